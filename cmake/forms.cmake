# Which forms this build makes. Each has a setting of AUTO (the default: on
# where its tools are found, else off with a line saying what is missing),
# ON (a missing tool stops the configure) or OFF. build/zek, its manual and
# its install are always made. After this file each ZEK_WITH_* reads ON or
# OFF, and a form that takes another's products is on only where that one is.

# Adds the words that name a missing tool to the list named by var where
# the variable found (a find_program or find_file result) is not set.
macro(zek_need var found words)
    if(NOT ${found})
        list(APPEND ${var} "${words}")
    endif()
endmacro()

# Settles the form's setting: what (the products, for the lines), missing
# (what of its tools is not here), then the settings of the forms it takes.
function(zek_form option what missing)
    set(${option} AUTO CACHE STRING "Build ${what}: AUTO (where its tools are found), ON or OFF")
    set_property(CACHE ${option} PROPERTY STRINGS AUTO ON OFF)
    set(asked ${${option}})
    string(TOUPPER "${asked}" asked)
    foreach(form ${ARGN})
        if(NOT ${form})
            list(APPEND missing "${form}")
        endif()
    endforeach()
    string(REPLACE ";" ", " wanted "${missing}")
    if(asked STREQUAL "AUTO")
        if(missing)
            message(STATUS "${option} is off (${what}), missing: ${wanted}")
            set(on OFF)
        else()
            set(on ON)
        endif()
    elseif(asked)
        if(missing)
            message(FATAL_ERROR "${option} is ON, but ${what} cannot be built, missing: ${wanted}")
        endif()
        set(on ON)
    else()
        message(STATUS "${option} is off (${what}), as set")
        set(on OFF)
    endif()
    set(${option} ${on} PARENT_SCOPE)
endfunction()

# The manual, the boot images and the tests' texts are made by Python.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# ZEK.COM: GCC's 16-bit code for x86 (-m16) and its linker.
set(missing)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    list(APPEND missing "GNU g++ on x86 (-m16)")
endif()
zek_form(ZEK_WITH_DOS "build/ZEK.COM" "${missing}")

# The UEFI programs: clang and lld-link, for the firmware's calling
# convention on each processor.
find_program(ZEK_CLANGXX NAMES clang++ clang++-14)
find_program(ZEK_LLD_LINK NAMES lld-link lld-link-14)
set(missing)
zek_need(missing ZEK_CLANGXX "clang++ (Debian's clang)")
zek_need(missing ZEK_LLD_LINK "lld-link (Debian's lld)")
zek_form(ZEK_WITH_UEFI "build/ZEK.EFI and the UEFI boot programs" "${missing}")

# The boot floppy carries ZEK.COM and the UEFI programs.
zek_form(ZEK_WITH_BOOT "build/ZEKBOOT.IMG" "" ZEK_WITH_DOS ZEK_WITH_UEFI)

# The USB stick: the boot programs behind Debian's signed loaders and key
# managers, signed with sbsign. Debian's packages of the other architectures
# do not install beside the x86-64 ones: tests/need.sh's
# need_foreign_loaders takes their files out.
set(ZEK_FOREIGN_LOADERS /usr/local/lib/zek/shim CACHE PATH
    "Where the signed loaders and key managers of IA32 and ARM64 are")
set(missing)
foreach(file shimx64 mmx64 shimia32 mmia32 shimaa64 mmaa64)
    string(TOUPPER ${file} name)
    find_file(ZEK_${name} ${file}.efi.signed PATHS /usr/lib/shim ${ZEK_FOREIGN_LOADERS}
              NO_DEFAULT_PATH)
    if(file MATCHES "x64$")
        zek_need(missing ZEK_${name} "${file}.efi.signed in /usr/lib/shim (Debian's shim-signed)")
    else()
        string(CONCAT words "${file}.efi.signed in ${ZEK_FOREIGN_LOADERS} "
                         "(as root, 'source tests/need.sh && need_foreign_loaders')")
        zek_need(missing ZEK_${name} "${words}")
    endif()
endforeach()
find_program(ZEK_SBSIGN sbsign)
find_program(ZEK_OPENSSL openssl)
zek_need(missing ZEK_SBSIGN "sbsign (Debian's sbsigntool)")
zek_need(missing ZEK_OPENSSL "openssl")
zek_form(ZEK_WITH_USB "build/ZEKUSB.IMG" "${missing}" ZEK_WITH_BOOT)

# ZEK.EXE: Debian's mingw-w64 for x86-64 Windows.
find_program(ZEK_MINGW_CXX NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
set(missing)
zek_need(missing ZEK_MINGW_CXX "x86_64-w64-mingw32-g++ (Debian's g++-mingw-w64-x86-64)")
zek_form(ZEK_WITH_WINDOWS "build/ZEK.EXE" "${missing}")

# build/arm64/zek: Debian's cross compiler for ARM64 Linux.
find_program(ZEK_ARM64_CXX aarch64-linux-gnu-g++)
set(missing)
zek_need(missing ZEK_ARM64_CXX "aarch64-linux-gnu-g++ (Debian's g++-aarch64-linux-gnu)")
zek_form(ZEK_WITH_ARM64 "build/arm64/zek" "${missing}")

# The Debian packages of the Linux builds, made on x86-64 by dpkg-deb.
find_program(ZEK_DPKG_DEB dpkg-deb)
set(missing)
zek_need(missing ZEK_DPKG_DEB "dpkg-deb")
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    list(APPEND missing "an x86-64 machine")
endif()
zek_form(ZEK_WITH_DEB "the Debian packages" "${missing}")

# The tests of the forms this build makes: GoogleTest for the unit tests.
find_package(GTest QUIET)
set(missing)
zek_need(missing GTest_FOUND "GoogleTest (Debian's libgtest-dev)")
zek_form(BUILD_TESTING "tests" "${missing}")

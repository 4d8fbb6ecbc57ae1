# ZEK.EFI, the program for the UEFI Shell, and the boot program: the core
# and forms/uefi compiled by clang for the firmware of each processor
# (the calling convention of its Windows target) and linked by lld-link as
# EFI applications.
# No run time and no start code: the firmware calls EfiMain.

find_program(ZEK_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(ZEK_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# The flags of every UEFI object; each processor adds its target.
set(ZEK_EFI_COMMON_FLAGS
    -std=c++17 -O2 ${ZEK_CORE_FLAGS}
    # Firmware interrupts may use the stack below it; it has no stack probes
    # and no guard against overruns.
    -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
    # No floating point nor vector registers, as firmware's own code: some
    # firmware leaves them off (SSE on x86), and any use would stop the
    # machine.
    -mgeneral-regs-only
    -I${CMAKE_SOURCE_DIR})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND ZEK_EFI_COMMON_FLAGS -D${def})
endforeach()

# Compiles one source for UEFI, with the flags and into the object folder
# of the processor being built (ZEK_EFI_FLAGS, ZEK_EFI_OBJDIR), and appends
# the object to the list named by var; extra compiler flags follow.
function(zek_efi_compile var src)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${ZEK_EFI_OBJDIR}/${name}.obj)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${ZEK_CLANGXX} ${ZEK_EFI_FLAGS} ${ARGN}
                -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "UEFI ${ZEK_EFI_ARCH}: ${rel}"
        VERBATIM)
    set(${var} ${${var}} ${obj} PARENT_SCOPE)
endfunction()

# Links the program out of the shared objects (zek_efi_objects) and those
# of the sources that follow.
function(zek_efi_program out)
    set(objects ${zek_efi_objects})
    foreach(src ${ARGN})
        zek_efi_compile(objects ${CMAKE_SOURCE_DIR}/${src} -flto)
    endforeach()
    get_filename_component(name ${out} NAME)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${ZEK_LLD_LINK} /nologo /subsystem:efi_application /entry:EfiMain
                /nodefaultlib /Brepro /map:${ZEK_EFI_OBJDIR}/${name}.map /out:${out}
                ${objects}
        DEPENDS ${objects}
        COMMENT "UEFI ${ZEK_EFI_ARCH}: linking ${name}"
        VERBATIM)
endfunction()

# The loader of Secure Boot PCs refuses a program without its generation
# table (forms/uefi/sbat.cpp): ZEK's row, six fields that hold no comma.
set(zek_sbat_row "zek,1,ZEK,zek,${PROJECT_VERSION},${ZEK_PRIMARY_SITE}")
if(ZEK_PRIMARY_SITE MATCHES "[,\r\n\"\\\\]" OR ZEK_PRIMARY_SITE STREQUAL "")
    message(FATAL_ERROR "ZEK_PRIMARY_SITE goes into the UEFI programs' SBAT row: "
                        "it must not be empty nor hold a comma, quote, backslash or line break")
endif()

# Both programs for one processor (arch: x64, ia32 or aa64; triple: clang's
# Windows target of it, whose calling convention is the firmware's), the
# Shell's program as shell and the boot program as bootfile, their objects
# in objdir.
function(zek_efi_arch arch triple objdir shell bootfile)
    set(ZEK_EFI_ARCH ${arch})
    set(ZEK_EFI_OBJDIR ${objdir})
    set(ZEK_EFI_FLAGS -target ${triple} ${ZEK_EFI_COMMON_FLAGS})
    # ARM64 puts a switch's jump table, byte offsets, among the read-only
    # texts, where it reads as one; a chain of compares serves as well.
    if(arch STREQUAL aa64)
        list(APPEND ZEK_EFI_FLAGS -fno-jump-tables)
    endif()
    file(MAKE_DIRECTORY ${objdir})
    # What both programs are made of: the core, the disks over Block I/O and
    # the firmware's ticker. Each program is optimised as one at the link:
    # every sector read goes from the core through the BIOS gate to the
    # read-ahead window, across six sources.
    set(zek_efi_objects)
    foreach(src ${ZEK_CORE_SOURCES} forms/uefi/firmware.cpp forms/uefi/disks.cpp
                serve/prefetch.cpp serve/int13.cpp
                serve/memory.cpp)
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
        zek_efi_compile(zek_efi_objects ${src} -flto)
    endforeach()
    zek_efi_compile(zek_efi_objects ${CMAKE_SOURCE_DIR}/forms/uefi/sbat.cpp -flto
                    "-DZEK_SBAT_ROW=\"${zek_sbat_row}\"")
    # The memory routines the compiler may call; it must not make calls to
    # them out of their own loops. Outside the link-time optimisation,
    # which would not keep them for the calls that code generation makes.
    zek_efi_compile(zek_efi_objects ${CMAKE_SOURCE_DIR}/base/mem.cpp
                    -fno-builtin)
    # IA32 divides 64-bit numbers with a call.
    if(arch STREQUAL ia32)
        zek_efi_compile(zek_efi_objects ${CMAKE_SOURCE_DIR}/forms/uefi/divide_ia32.cpp)
    endif()
    zek_efi_program(${shell} forms/uefi/uefi.cpp)
    zek_efi_program(${bootfile} forms/uefi/boot.cpp forms/uefi/stack_${arch}.cpp
                    forms/uefi/term.cpp forms/uefi/consoles.cpp prompt/prompt.cpp
                    prompt/size.cpp
                    prompt/editor.cpp prompt/terminal.cpp base/tail.cpp)
endfunction()

# ZEK.EFI for the Shell; BOOTX64.EFI, the boot prompt that the firmware
# starts from the boot image. The same for 32-bit UEFI on x86 (IA32) and for
# ARM64: ZEKIA32.EFI and BOOTIA32.EFI, ZEKAA64.EFI and BOOTAA64.EFI.
set(ZEK_EFI ${CMAKE_BINARY_DIR}/ZEK.EFI)
set(ZEK_EFI_IA32 ${CMAKE_BINARY_DIR}/ZEKIA32.EFI)
set(ZEK_EFI_AA64 ${CMAKE_BINARY_DIR}/ZEKAA64.EFI)
set(ZEK_BOOTX64 ${CMAKE_BINARY_DIR}/uefi/BOOTX64.EFI)
set(ZEK_BOOTIA32 ${CMAKE_BINARY_DIR}/uefi-ia32/BOOTIA32.EFI)
set(ZEK_BOOTAA64 ${CMAKE_BINARY_DIR}/uefi-aa64/BOOTAA64.EFI)
zek_efi_arch(x64 x86_64-unknown-windows ${CMAKE_BINARY_DIR}/uefi ${ZEK_EFI} ${ZEK_BOOTX64})
zek_efi_arch(ia32 i686-unknown-windows ${CMAKE_BINARY_DIR}/uefi-ia32 ${ZEK_EFI_IA32}
             ${ZEK_BOOTIA32})
zek_efi_arch(aa64 aarch64-unknown-windows ${CMAKE_BINARY_DIR}/uefi-aa64 ${ZEK_EFI_AA64}
             ${ZEK_BOOTAA64})
add_custom_target(zekefi ALL DEPENDS ${ZEK_EFI} ${ZEK_BOOTX64} ${ZEK_EFI_IA32} ${ZEK_BOOTIA32}
                                     ${ZEK_EFI_AA64} ${ZEK_BOOTAA64})

# Signed copies for the USB stick, which PCs with Secure Boot start through
# the loader that Linux distributions ship (Debian's shim-signed): the loader
# runs programs signed by a key that the PC's owner has enrolled. A release
# is signed with the maintainer's key and certificate (PEM files, kept out
# of the tree): -DZEK_SIGN_KEY=... -DZEK_SIGN_CERT=.... Without them the
# build makes a key pair of its own in the build directory, once.
find_program(ZEK_SBSIGN sbsign)
find_program(ZEK_OPENSSL openssl)
if(NOT ZEK_SBSIGN OR NOT ZEK_OPENSSL)
    message(FATAL_ERROR "The USB stick's programs are signed with sbsign and openssl: "
                        "install Debian's sbsigntool and openssl")
endif()
set(ZEK_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) that signs the USB stick's UEFI programs")
set(ZEK_SIGN_CERT "" CACHE FILEPATH "Its certificate (PEM), which the stick carries as ZEK.CER")
if(ZEK_SIGN_KEY STREQUAL "" AND ZEK_SIGN_CERT STREQUAL "")
    set(zek_key_dir ${CMAKE_BINARY_DIR}/signing)
    set(zek_sign_key ${zek_key_dir}/zek.key)
    set(zek_sign_cert ${zek_key_dir}/zek.crt)
    if(NOT EXISTS ${zek_sign_key} OR NOT EXISTS ${zek_sign_cert})
        file(MAKE_DIRECTORY ${zek_key_dir})
        # For code signing alone: the loader skips a certificate that is
        # also for kernel modules. Its name tells keys apart: the day it was
        # made and the start of the SHA-256 of its public key.
        set(zek_cert_options -x509 -sha256 -days 3650
            -addext "basicConstraints=critical,CA:FALSE"
            -addext "keyUsage=critical,digitalSignature"
            -addext "extendedKeyUsage=codeSigning")
        execute_process(
            COMMAND ${ZEK_OPENSSL} req ${zek_cert_options} -newkey rsa:2048 -nodes
                    -subj "/CN=ZEK" -keyout ${zek_sign_key} -out ${zek_sign_cert}
            RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(NOT failed)
            execute_process(
                COMMAND ${ZEK_OPENSSL} pkey -in ${zek_sign_key} -pubout -outform DER
                        -out ${zek_key_dir}/public.der
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(NOT failed)
            file(SHA256 ${zek_key_dir}/public.der zek_public)
            string(SUBSTRING ${zek_public} 0 8 zek_public)
            string(TIMESTAMP zek_made "%Y-%m-%d" UTC)
            execute_process(
                COMMAND ${ZEK_OPENSSL} req ${zek_cert_options} -new -key ${zek_sign_key}
                        -subj "/CN=ZEK ${PROJECT_VERSION} build key ${zek_made} ${zek_public}"
                        -out ${zek_sign_cert}
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(failed)
            file(REMOVE ${zek_sign_key} ${zek_sign_cert})
            message(FATAL_ERROR "openssl could not make the signing key in ${zek_key_dir}")
        endif()
    endif()
elseif(EXISTS "${ZEK_SIGN_KEY}" AND EXISTS "${ZEK_SIGN_CERT}")
    set(zek_sign_key ${ZEK_SIGN_KEY})
    set(zek_sign_cert ${ZEK_SIGN_CERT})
else()
    message(FATAL_ERROR "ZEK_SIGN_KEY and ZEK_SIGN_CERT name the signing key and its "
                        "certificate, both or neither")
endif()

# The certificate's name and SHA-1 fingerprint, which the key manager shows
# before it enrols the key: printed, and kept beside the stick as ZEK.SHA1.
execute_process(
    COMMAND ${ZEK_OPENSSL} x509 -in ${zek_sign_cert} -noout -subject -fingerprint -sha1
    OUTPUT_VARIABLE zek_cert_id OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${CMAKE_BINARY_DIR}/ZEK.SHA1 "${zek_cert_id}\n")
string(REPLACE "\n" "; " zek_cert_id "${zek_cert_id}")
message(STATUS "The USB stick's key: ${zek_cert_id}")

set(ZEK_SIGNED_DIR ${CMAKE_BINARY_DIR}/signed)
set(ZEK_EFI_SIGNED ${ZEK_SIGNED_DIR}/ZEK.EFI)
set(ZEK_BOOTX64_SIGNED ${ZEK_SIGNED_DIR}/BOOTX64.EFI)
set(ZEK_BOOTIA32_SIGNED ${ZEK_SIGNED_DIR}/BOOTIA32.EFI)
set(ZEK_BOOTAA64_SIGNED ${ZEK_SIGNED_DIR}/BOOTAA64.EFI)
set(ZEK_CER ${CMAKE_BINARY_DIR}/ZEK.CER)
foreach(pair "${ZEK_EFI}=${ZEK_EFI_SIGNED}" "${ZEK_BOOTX64}=${ZEK_BOOTX64_SIGNED}"
             "${ZEK_BOOTIA32}=${ZEK_BOOTIA32_SIGNED}" "${ZEK_BOOTAA64}=${ZEK_BOOTAA64_SIGNED}")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 in)
    list(GET pair 1 out)
    get_filename_component(name ${out} NAME)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEK_SIGNED_DIR}
        COMMAND ${ZEK_SBSIGN} --key ${zek_sign_key} --cert ${zek_sign_cert}
                --output ${out} ${in}
        DEPENDS ${in} ${zek_sign_key} ${zek_sign_cert}
        COMMENT "UEFI: signing ${name}"
        VERBATIM)
endforeach()
# The certificate as the key manager enrols it from the stick: DER.
add_custom_command(
    OUTPUT ${ZEK_CER}
    COMMAND ${ZEK_OPENSSL} x509 -in ${zek_sign_cert} -outform DER -out ${ZEK_CER}
    DEPENDS ${zek_sign_cert}
    COMMENT "UEFI: the certificate ZEK.CER"
    VERBATIM)
add_custom_target(zeksigned ALL DEPENDS ${ZEK_EFI_SIGNED} ${ZEK_BOOTX64_SIGNED}
                  ${ZEK_BOOTIA32_SIGNED} ${ZEK_BOOTAA64_SIGNED} ${ZEK_CER})
add_dependencies(zeksigned zekefi)

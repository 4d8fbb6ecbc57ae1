# build/arm64/zek, the Linux build for ARM64 (Raspberry Pi-class machines,
# ARM servers): the same sources as build/zek, cross-compiled by Debian's
# g++-aarch64-linux-gnu when it is installed. Its tests run it through
# qemu-user (tests/linux/arm64.sh).

find_program(ZEK_ARM64_CXX aarch64-linux-gnu-g++)
if(NOT ZEK_ARM64_CXX)
    message(STATUS "No aarch64-linux-gnu-g++: build/arm64/zek is not built "
                   "(install g++-aarch64-linux-gnu)")
    return()
endif()

set(ZEK_ARM64_DIR ${CMAKE_BINARY_DIR}/arm64)
set(ZEK_ARM64 ${ZEK_ARM64_DIR}/zek)
file(MAKE_DIRECTORY ${ZEK_ARM64_DIR})
set(zek_arm64_flags -std=c++17 -O2 -DNDEBUG -flto -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR})
set(zek_arm64_core_flags ${ZEK_CORE_FLAGS})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND zek_arm64_core_flags -D${def})
endforeach()

# One source to an object; extra flags follow.
function(zek_arm64_compile var src)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${ZEK_ARM64_DIR}/${name}.o)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${ZEK_ARM64_CXX} ${zek_arm64_flags} ${ARGN}
                -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "ARM64 Linux: ${rel}"
        VERBATIM)
    set(${var} ${${var}} ${obj} PARENT_SCOPE)
endfunction()

set(zek_arm64_objects)
foreach(src ${ZEK_CORE_SOURCES})
    zek_arm64_compile(zek_arm64_objects ${src} ${zek_arm64_core_flags})
endforeach()
foreach(src serve/memory.cpp ${ZEK_HOST_SOURCES} forms/linux/linux.cpp)
    zek_arm64_compile(zek_arm64_objects ${src})
endforeach()
add_custom_command(
    OUTPUT ${ZEK_ARM64}
    COMMAND ${ZEK_ARM64_CXX} -O2 -flto -o ${ZEK_ARM64} ${zek_arm64_objects}
    DEPENDS ${zek_arm64_objects}
    COMMENT "ARM64 Linux: linking zek"
    VERBATIM)
add_custom_target(zekarm64 ALL DEPENDS ${ZEK_ARM64})

# ZEK.EXE, the Windows console program: the core and forms/windows
# cross-compiled by Debian's mingw-w64 for x86-64 Windows. No C run time and
# no start code: Windows calls ZekMain, and the program imports KERNEL32
# alone. Its package build/zek-<version>-win64.zip holds it, the manual as
# text and the licence.
#
# Run as a script (cmake -P) by the package's command it lays out and zips
# the package.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SIGN_IN)
    # In: SIGN_IN, SIGN_OUT, KEY, CERT, OSSLSIGNCODE: SIGN_IN signed into
    # SIGN_OUT with an Authenticode signature; without KEY, copied.
    cmake_minimum_required(VERSION 3.20)
    file(REMOVE ${SIGN_OUT})
    if(KEY STREQUAL "")
        configure_file(${SIGN_IN} ${SIGN_OUT} COPYONLY)
        return()
    endif()
    execute_process(COMMAND ${OSSLSIGNCODE} sign -key ${KEY} -certs ${CERT} -h sha256 -n ZEK
                            -in ${SIGN_IN} -out ${SIGN_OUT}
                    RESULT_VARIABLE failed OUTPUT_QUIET)
    if(failed)
        message(FATAL_ERROR "osslsigncode could not sign ${SIGN_IN}")
    endif()
    return()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.20)
    # In: STAGE (a folder to lay out), ZIP, EXE, TXT, LICENSE, MTIME.
    file(REMOVE_RECURSE ${STAGE})
    file(MAKE_DIRECTORY ${STAGE})
    configure_file(${EXE} ${STAGE}/ZEK.EXE COPYONLY)
    configure_file(${TXT} ${STAGE}/ZEK.TXT COPYONLY)
    configure_file(${LICENSE} ${STAGE}/LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)
    file(REMOVE ${ZIP})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=${MTIME}
                            ZEK.EXE ZEK.TXT LICENSE.TXT
                    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Windows package: could not write ${ZIP}")
    endif()
    return()
endif()

find_program(ZEK_MINGW_CXX NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
if(NOT ZEK_MINGW_CXX)
    message(FATAL_ERROR "ZEK.EXE is built by mingw-w64: install Debian's g++-mingw-w64-x86-64")
endif()

set(ZEK_EXE ${CMAKE_BINARY_DIR}/ZEK.EXE)
set(ZEK_EXE_OBJDIR ${CMAKE_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${ZEK_EXE_OBJDIR})
set(ZEK_EXE_FLAGS -std=c++17 -O2 ${ZEK_CORE_FLAGS} -fno-stack-protector -I${CMAKE_SOURCE_DIR})
foreach(def ${ZEK_CORE_DEFINES})
    list(APPEND ZEK_EXE_FLAGS -D${def})
endforeach()

# Optimised as one program at the link, as ZEK.EFI is; the memory routines
# that the compiler calls stay out of it, and their loops stay loops.
set(zek_exe_objects)
foreach(src ${ZEK_CORE_SOURCES} forms/windows/windows.cpp forms/windows/disks.cpp
            forms/windows/walk.cpp forms/windows/volumes.cpp forms/windows/meter.cpp
            serve/progress.cpp
            serve/prefetch.cpp serve/int13.cpp serve/memory.cpp
            base/mem.cpp)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" name ${rel})
    set(obj ${ZEK_EXE_OBJDIR}/${name}.o)
    if(rel STREQUAL "base/mem.cpp")
        set(extra -fno-builtin -fno-tree-loop-distribute-patterns)
    else()
        set(extra -flto)
    endif()
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${ZEK_MINGW_CXX} ${ZEK_EXE_FLAGS} ${extra} -MD -MF ${obj}.d -MT ${obj} -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Windows: ${rel}"
        VERBATIM)
    list(APPEND zek_exe_objects ${obj})
endforeach()
# libgcc for the stack probe of frames over a page; no time stamp, so that
# the same sources give the same bytes.
set(zek_exe_linked ${ZEK_EXE_OBJDIR}/ZEK.EXE)
add_custom_command(
    OUTPUT ${zek_exe_linked}
    COMMAND ${ZEK_MINGW_CXX} -O2 -flto -nostdlib -s -Wl,--subsystem,console -Wl,-e,ZekMain
            -Wl,--no-insert-timestamp -o ${zek_exe_linked} ${zek_exe_objects} -lkernel32 -lgcc
    DEPENDS ${zek_exe_objects}
    COMMENT "Windows: linking ZEK.EXE"
    VERBATIM)
# Signed when the build is given a code-signing key and its certificate (PEM
# files, kept out of the tree): -DZEK_EXE_SIGN_KEY=... -DZEK_EXE_SIGN_CERT=....
set(ZEK_EXE_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) that signs ZEK.EXE")
set(ZEK_EXE_SIGN_CERT "" CACHE FILEPATH "Its code-signing certificate (PEM)")
find_program(ZEK_OSSLSIGNCODE osslsigncode)
if(NOT ZEK_EXE_SIGN_KEY STREQUAL "" OR NOT ZEK_EXE_SIGN_CERT STREQUAL "")
    if(NOT EXISTS "${ZEK_EXE_SIGN_KEY}" OR NOT EXISTS "${ZEK_EXE_SIGN_CERT}")
        message(FATAL_ERROR "ZEK_EXE_SIGN_KEY and ZEK_EXE_SIGN_CERT name ZEK.EXE's signing key and "
                            "its certificate, both or neither")
    endif()
    if(NOT ZEK_OSSLSIGNCODE)
        message(FATAL_ERROR "ZEK.EXE is signed with osslsigncode: install Debian's osslsigncode")
    endif()
endif()
add_custom_command(
    OUTPUT ${ZEK_EXE}
    COMMAND ${CMAKE_COMMAND} -DSIGN_IN=${zek_exe_linked} -DSIGN_OUT=${ZEK_EXE} -DKEY=${ZEK_EXE_SIGN_KEY}
            -DCERT=${ZEK_EXE_SIGN_CERT} -DOSSLSIGNCODE=${ZEK_OSSLSIGNCODE} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${zek_exe_linked} ${ZEK_EXE_SIGN_KEY} ${ZEK_EXE_SIGN_CERT} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Windows: ZEK.EXE, signed when given a key"
    VERBATIM)
add_custom_target(zekexe ALL DEPENDS ${ZEK_EXE})

set(ZEK_WIN_ZIP ${CMAKE_BINARY_DIR}/zek-${PROJECT_VERSION}-win64.zip)
add_custom_command(
    OUTPUT ${ZEK_WIN_ZIP}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${CMAKE_BINARY_DIR}/package-win64 -DZIP=${ZEK_WIN_ZIP}
            -DEXE=${ZEK_EXE} -DTXT=${ZEK_TXT} -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE
            -DMTIME=${ZEK_DATE} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${ZEK_EXE} ${ZEK_TXT} ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Windows package: ${ZEK_WIN_ZIP}"
    VERBATIM)
add_custom_target(package-win64 ALL DEPENDS ${ZEK_WIN_ZIP})
add_dependencies(package-win64 zekexe manual)

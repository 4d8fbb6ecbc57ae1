# Run as a script (cmake -P) by the rules of ZEK.EXE (forms/windows/): it
# signs the program when given a key, and lays out and zips its package.

cmake_minimum_required(VERSION 3.20)
if(NOT CMAKE_SCRIPT_MODE_FILE)
    message(FATAL_ERROR "cmake/windows.cmake is run as a script (cmake -P)")
endif()

if(DEFINED SIGN_IN)
    # In: SIGN_IN, SIGN_OUT, KEY, CERT, OSSLSIGNCODE: SIGN_IN signed into
    # SIGN_OUT with an Authenticode signature; without KEY, copied.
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

# The DOS package build/zek-<version>.zip.
#
# Included from the top CMakeLists.txt it defines the target; run as a script
# (cmake -P) by the package-dos target it lays out and zips the package.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.20)

    # Sets OUT to the sources of the tree at DIR: the files git tracks there
    # in a checkout, else those that the tree's MANIFEST lists (an unpacked
    # SOURCES.ZIP carries one), never whatever else lies in the tree: a key
    # or a leftover there is no source. MANIFEST itself is one.
    function(zek_sources dir out)
        find_program(ZEK_GIT git)
        set(tracked 1)
        if(ZEK_GIT AND EXISTS ${dir}/.git)
            execute_process(COMMAND ${ZEK_GIT} -C ${dir} -c core.quotePath=off ls-files --cached
                            OUTPUT_VARIABLE listed RESULT_VARIABLE tracked)
            string(REPLACE "\n" ";" listed "${listed}")
        endif()
        if(NOT tracked EQUAL 0)
            if(NOT EXISTS ${dir}/MANIFEST)
                message(FATAL_ERROR "package-dos: ${dir} is neither a git checkout (with git "
                                    "installed) nor an unpacked SOURCES.ZIP with its MANIFEST")
            endif()
            file(STRINGS ${dir}/MANIFEST listed)
        endif()
        set(found MANIFEST)
        foreach(path ${listed})
            if(NOT path STREQUAL "" AND NOT path STREQUAL "MANIFEST" AND EXISTS ${dir}/${path}
               AND NOT IS_DIRECTORY ${dir}/${path})
                list(APPEND found ${path})
            endif()
        endforeach()
        list(SORT found)
        set(${out} ${found} PARENT_SCOPE)
    endfunction()

    # In: SRC (source tree), STAGE (empty folder to lay out), ZIP, COM, EFI
    # (the program for the UEFI Shell), IMG (the boot image), USB (the USB
    # stick), TXT, LSM, MTIME (the date every entry carries).
    file(REMOVE_RECURSE ${STAGE})
    file(MAKE_DIRECTORY ${STAGE}/APPINFO ${STAGE}/BIN ${STAGE}/DOC/ZEK ${STAGE}/SOURCE/ZEK)
    configure_file(${LSM} ${STAGE}/APPINFO/ZEK.LSM COPYONLY)
    configure_file(${COM} ${STAGE}/BIN/ZEK.COM COPYONLY)
    configure_file(${EFI} ${STAGE}/BIN/ZEK.EFI COPYONLY)
    configure_file(${IMG} ${STAGE}/BIN/ZEKBOOT.IMG COPYONLY)
    configure_file(${USB} ${STAGE}/BIN/ZEKUSB.IMG COPYONLY)
    configure_file(${TXT} ${STAGE}/DOC/ZEK/ZEK.TXT COPYONLY)
    configure_file(${SRC}/LICENSE ${STAGE}/DOC/ZEK/LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)

    # The sources, copied with their MANIFEST to a folder of their own and
    # zipped from there.
    zek_sources(${SRC} sources)
    if(NOT "LICENSE" IN_LIST sources OR NOT "CMakeLists.txt" IN_LIST sources)
        message(FATAL_ERROR "package-dos: ${SRC} is not a complete source tree")
    endif()
    set(tree ${STAGE}/sources)
    foreach(path ${sources})
        if(NOT path STREQUAL "MANIFEST")
            get_filename_component(sub ${path} DIRECTORY)
            file(COPY ${SRC}/${path} DESTINATION ${tree}/${sub})
        endif()
    endforeach()
    string(REPLACE ";" "\n" listed "${sources}")
    file(WRITE ${tree}/MANIFEST "${listed}\n")
    file(WRITE ${STAGE}/sources.txt "${listed}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${STAGE}/SOURCE/ZEK/SOURCES.ZIP
                            --format=zip --mtime=${MTIME} --files-from=${STAGE}/sources.txt
                    WORKING_DIRECTORY ${tree} RESULT_VARIABLE failed)
    file(REMOVE_RECURSE ${tree} ${STAGE}/sources.txt)
    if(failed)
        message(FATAL_ERROR "package-dos: could not zip the sources")
    endif()

    file(REMOVE ${ZIP})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=${MTIME}
                            APPINFO BIN DOC SOURCE
                    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "package-dos: could not write ${ZIP}")
    endif()
    return()
endif()

# cmake --build build --target package-dos: build/zek-<version>.zip, which
# carries ZEK.COM, ZEK.EFI and both boot images.
if(NOT (ZEK_WITH_DOS AND ZEK_WITH_UEFI AND ZEK_WITH_BOOT AND ZEK_WITH_USB))
    message(STATUS "No DOS package (package-dos): it carries the DOS, UEFI, boot and USB forms")
    return()
endif()
set(ZEK_LSM ${CMAKE_BINARY_DIR}/ZEK.LSM)
configure_file(${CMAKE_SOURCE_DIR}/doc/zek.lsm.in ${ZEK_LSM} @ONLY NEWLINE_STYLE CRLF)
# Always run: the sources in the package may change without a rebuild.
add_custom_target(package-dos
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/package
            -DZIP=${ZEK_ZIP} -DCOM=${ZEK_COM} -DEFI=${ZEK_EFI} -DIMG=${ZEK_BOOT_IMG} -DUSB=${ZEK_USB_IMG}
            -DTXT=${ZEK_TXT}
            -DLSM=${ZEK_LSM} -DMTIME=${ZEK_DATE} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${ZEK_COM} ${ZEK_EFI} ${ZEK_BOOT_IMG} ${ZEK_USB_IMG} ${ZEK_TXT}
    BYPRODUCTS ${ZEK_ZIP}
    COMMENT "DOS package: ${ZEK_ZIP}"
    VERBATIM)
add_dependencies(package-dos zekcom zekefi zekboot zekusb manual)

# The Linux builds as Debian packages, build/zek_<version>_amd64.deb and,
# where build/arm64/zek is built, build/zek_<version>_arm64.deb: the
# program, its man page, the copyright file and a changelog
# (tools/mkdeb.sh, with plain dpkg-deb).

if(NOT ZEK_WITH_DEB)
    return()
endif()
set(ZEK_MKDEB ${CMAKE_SOURCE_DIR}/tools/mkdeb.sh)
set(zek_deb_maintainer "ZEK maintainers <${ZEK_MAINTAINER}>")
set(ZEK_DEBS)

# One package: Debian's name of the architecture, the program, the strip
# of its binutils.
function(zek_deb arch program strip depends)
    set(out ${CMAKE_BINARY_DIR}/zek_${PROJECT_VERSION}_${arch}.deb)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E env ZEK_HOMEPAGE=${ZEK_PRIMARY_SITE}
                bash ${ZEK_MKDEB} ${arch} ${program} ${strip} ${ZEK_MAN}
                ${CMAKE_SOURCE_DIR}/LICENSE ${PROJECT_VERSION} ${ZEK_DATE}
                ${zek_deb_maintainer} ${out}
        DEPENDS ${ZEK_MKDEB} ${depends} ${ZEK_MAN} ${CMAKE_SOURCE_DIR}/LICENSE
        COMMENT "Debian package: ${out}"
        VERBATIM)
    set(ZEK_DEBS ${ZEK_DEBS} ${out} PARENT_SCOPE)
endfunction()

find_program(ZEK_STRIP strip REQUIRED)
zek_deb(amd64 $<TARGET_FILE:zek> ${ZEK_STRIP} zek)
if(ZEK_WITH_ARM64)
    find_program(ZEK_ARM64_STRIP aarch64-linux-gnu-strip REQUIRED)
    zek_deb(arm64 ${ZEK_ARM64} ${ZEK_ARM64_STRIP} ${ZEK_ARM64})
endif()
add_custom_target(package-deb ALL DEPENDS ${ZEK_DEBS})
add_dependencies(package-deb manual)
if(ZEK_WITH_ARM64)
    add_dependencies(package-deb zekarm64)
endif()

# The texts the C++ tests expect, as a header made from tests/zektest/text.py, the
# module the Python suites import: one place for the tests' copy of every
# text, apart from the program's own.
if(TARGET zektext)
    return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZEK_TEXT_DIR ${CMAKE_BINARY_DIR}/zektext)
add_custom_command(
    OUTPUT ${ZEK_TEXT_DIR}/zektext.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEK_TEXT_DIR}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zektest/text.py --header ${ZEK_TEXT_DIR}/zektext.h
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/zektest/text.py ${CMAKE_SOURCE_DIR}/tests/zektest/doc.py
            ${CMAKE_SOURCE_DIR}/doc/mkman.py
    VERBATIM)
add_custom_target(zektext_header DEPENDS ${ZEK_TEXT_DIR}/zektext.h)
add_library(zektext INTERFACE)
target_include_directories(zektext INTERFACE ${ZEK_TEXT_DIR})
add_dependencies(zektext zektext_header)

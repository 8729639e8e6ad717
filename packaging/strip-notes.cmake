# Run by cpack on the staged files before it makes the package: the sections
# Debian's own packaging strips besides the symbols (dh_strip does the same),
# which cpack's strip leaves in the executables.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
    message(FATAL_ERROR "no staging folder: '${CPACK_TEMPORARY_DIRECTORY}'")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(stripped 0)
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${file}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "strip failed on ${file}")
        endif()
        math(EXPR stripped "${stripped} + 1")
    endif()
endforeach()
message(STATUS "strip-notes: ${stripped} executables in ${CPACK_TEMPORARY_DIRECTORY}")

# qv_baseline_checked(name target): the target bin/<name>, a copy of the program `target` made
# only once check-glibc-baseline has passed it, so that bin/ never holds a program that needs
# more than the baseline. A failed check runs again on the next build.
function(qv_baseline_checked name target)
    set(checked ${CMAKE_BINARY_DIR}/bin/${name})
    add_custom_command(OUTPUT ${checked}
        COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP}
            ${CMAKE_SOURCE_DIR}/cmake/check-glibc-baseline ${QV_GLIBC_BASELINE}
            $<TARGET_FILE:${target}>
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${checked}
        DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/check-glibc-baseline
        COMMENT "Checking the glibc that ${name} needs"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${checked})
endfunction()

# Brands both launchers with the Linux quorvel-brand into OUT/linux and with the Windows one, under
# Wine, into OUT/windows; the two must write the same bytes.
if(NOT EXISTS "${LINUX_TOOL}")
    message(FATAL_ERROR "${LINUX_TOOL} is not built: build the Linux leg first (./dev test does)")
endif()
file(MAKE_DIRECTORY ${OUT}/linux ${OUT}/windows)

# The Windows tool takes Wine's spelling of the same paths.
function(wine_path out path)
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
wine_path(wine_icon "${ICON}")

foreach(launcher quorvel-launcher quorvel-launcherw)
    set(options --name "${NAME}" --vendor "${VENDOR}" --copyright "${COPYRIGHT}"
        --version "${VERSION}" --exe-name "${EXE_NAME}")
    execute_process(COMMAND "${LINUX_TOOL}" ${options} --icon "${ICON}"
            "${LAUNCHERS}/${launcher}.exe" "${OUT}/linux/${launcher}.exe"
        RESULT_VARIABLE linux_result)
    wine_path(wine_in "${LAUNCHERS}/${launcher}.exe")
    wine_path(wine_out "${OUT}/windows/${launcher}.exe")
    # Wine reads its arguments in the locale's character set.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${WINE} "${WINDOWS_TOOL}" ${options} --icon "${wine_icon}" "${wine_in}" "${wine_out}"
        RESULT_VARIABLE windows_result)
    if(NOT linux_result EQUAL 0 OR NOT windows_result EQUAL 0)
        message(FATAL_ERROR "branding ${launcher}.exe failed: Linux ${linux_result}, "
            "Windows ${windows_result}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
            "${OUT}/linux/${launcher}.exe" "${OUT}/windows/${launcher}.exe"
        RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        message(FATAL_ERROR "the Linux and the Windows quorvel-brand wrote different bytes "
            "for ${launcher}.exe")
    endif()
    message(STATUS "${launcher}.exe: the same bytes from both tools")
endforeach()

# The arm64 Linux build: the Debian 11 root's cross GCC 10 (bullseye's g++-aarch64-linux-gnu, with
# glibc 2.31's arm64 headers and libraries) compiles and links, for the same glibc baseline as the
# x86-64 release build; the tests run in the Debian arm64 root under qemu-user (arm64-run).
#   cmake -S . -B build/linux-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#       -DQV_CROSS_ROOT=~/.cache/quorvel-bullseye -DQV_ARM64_ROOT=~/.cache/quorvel-bullseye-arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The checks' own projects read this file again, in folders of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_CROSS_TOOLS QV_CROSS_ROOT QV_ARM64_ROOT)

get_filename_component(top ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
# Each tool is a script that runs the root's own with the source and build trees bound at their
# paths, so that every path on a command line reads the same inside.
if(NOT QV_CROSS_TOOLS)
    if(NOT QV_CROSS_ROOT OR NOT EXISTS ${QV_CROSS_ROOT}/usr/bin/aarch64-linux-gnu-g++)
        message(FATAL_ERROR "QV_CROSS_ROOT must name the Debian 11 root with "
            "g++-aarch64-linux-gnu (./dev makes it)")
    endif()
    set(tools ${CMAKE_BINARY_DIR}/cross-tools)
    foreach(tool gcc g++ ar ranlib nm objcopy objdump readelf strip)
        file(WRITE ${tools}/partial/aarch64-linux-gnu-${tool} "#!/bin/sh\nexec \
'${top}/cmake/bullseye-run' '${QV_CROSS_ROOT}' '${top}' '${CMAKE_BINARY_DIR}' \
/usr/src/googletest -- aarch64-linux-gnu-${tool} \"$@\"\n")
        file(COPY ${tools}/partial/aarch64-linux-gnu-${tool} DESTINATION ${tools}
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    endforeach()
    file(REMOVE_RECURSE ${tools}/partial)
    set(QV_CROSS_TOOLS ${tools} CACHE INTERNAL "The cross tools' scripts")
endif()
set(CMAKE_C_COMPILER ${QV_CROSS_TOOLS}/aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${QV_CROSS_TOOLS}/aarch64-linux-gnu-g++)

# Tests and the Java tools of the arm64 root run there, with the trees, /tmp and /proc at their
# paths.
set(CMAKE_CROSSCOMPILING_EMULATOR ${top}/cmake/arm64-run --proc ${QV_ARM64_ROOT} ${top}
    ${CMAKE_BINARY_DIR} /tmp --)
# The JDK in the arm64 root, at its path there: the tests' outside runtime and their jlink.
set(QV_TARGET_JDK /usr/lib/jvm/java-17-openjdk-arm64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# -DQV_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer in every target, the first
# report ending the program with an error, so that a test or a corpus replay that shows one fails.
# The C++ library stays dynamic there: the sanitizers intercept its exception throwing.
if(NOT QV_PLATFORM STREQUAL "linux" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_SANITIZE is for the native Linux build with clang "
        "(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
set(QV_FUZZ ON)
# Tests that need what cannot run under the sanitizers (the real JVM) skip themselves.
add_compile_definitions(QV_SANITIZED)

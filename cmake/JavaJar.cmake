# qv_java_jar(dir jar main-class release source-root): dir/jar.jar from every .java file under
# source-root, compiled by the host's javac (QV_JAVAC, QV_JAR) for the Java release given.
function(qv_java_jar dir jar mainClass release sourceRoot)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${sourceRoot}/*.java)
    set(classes ${dir}/${jar}-classes)
    add_custom_command(OUTPUT ${dir}/${jar}.jar
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
        COMMAND ${QV_JAVAC} --release ${release} -d ${classes} ${sources}
        COMMAND ${QV_JAR} --create --file ${dir}/${jar}.jar --main-class ${mainClass}
            -C ${classes} .
        DEPENDS ${sources}
        COMMENT "Compiling ${jar}.jar for Java ${release}"
        VERBATIM)
endfunction()

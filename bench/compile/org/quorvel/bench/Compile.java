package org.quorvel.bench;

import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

// The class-data archive benchmark's application: javac compiling one file, some two thousand
// classes of the runtime's jdk.compiler module. The first line comes before the compiler's classes
// load, so that its time shows what a start costs before the application's own work.
//   Compile <source file> <output folder>
public final class Compile {
    public static void main(String[] args) {
        System.out.println("compiling " + args[0]);
        System.out.flush();
        JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
        // The class path is the output folder: javac would otherwise open this program's own jar,
        // which needs the zip file system the runtime leaves out.
        int result = compiler.run(null, null, null, "-classpath", args[1], "-d", args[1], args[0]);
        System.out.println("compiled with result " + result);
        System.exit(result);
    }
}

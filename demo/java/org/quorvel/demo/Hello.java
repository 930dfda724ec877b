package org.quorvel.demo;

/**
 * The demo's application, started through the launcher from the image's private runtime on Linux
 * and on Windows. An argument --exit=N ends it with System.exit(N).
 */
public final class Hello {
    private Hello() {}

    public static void main(String[] args) {
        System.out.println(System.getProperty("demo.greeting", "Hello") + " from a Java application");
        System.out.println("  arguments (" + args.length + "):");
        for (String arg : args) {
            System.out.println("    [" + arg + "]");
        }
        System.out.println("  java.version:     " + System.getProperty("java.version"));
        System.out.println("  java.home:        " + System.getProperty("java.home"));
        System.out.println("  quorvel.app-path: " + System.getProperty("quorvel.app-path"));
        for (String arg : args) {
            if (arg.startsWith("--exit=")) {
                System.exit(Integer.parseInt(arg.substring(7)));
            }
        }
    }
}

package org.quorvel.demo;

/** The Linux demo's application, started through the launcher from a jlinked private runtime. */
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
    }
}

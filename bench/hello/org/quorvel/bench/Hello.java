package org.quorvel.bench;

import java.util.Map;
import java.util.TreeMap;

// The start-up benchmark's application: one line of output. With QUORVEL_BENCH_SHOW set it prints
// instead what reached the JVM, so that the benchmark can check that every starter passed the same;
// QUORVEL_BENCH_PID_FILE names a file to write "pid=" and its process id into, which tells the
// Windows benchmark which process runs the JVM.
public final class Hello {
    public static void main(String[] args) throws java.io.IOException {
        String pidFile = System.getenv("QUORVEL_BENCH_PID_FILE");
        if (pidFile != null) {
            java.nio.file.Files.write(java.nio.file.Paths.get(pidFile),
                    ("pid=" + ProcessHandle.current().pid()).getBytes("US-ASCII"));
        }
        if (System.getenv("QUORVEL_BENCH_SHOW") == null) {
            System.out.println("Hello");
            return;
        }
        Map<String, String> properties = new TreeMap<>();
        for (String name : System.getProperties().stringPropertyNames()) {
            properties.put(name, System.getProperty(name));
        }
        StringBuilder out = new StringBuilder();
        for (Map.Entry<String, String> e : properties.entrySet()) {
            out.append("property ").append(e.getKey()).append('=').append(escaped(e.getValue()));
            out.append('\n');
        }
        out.append("max heap ").append(Runtime.getRuntime().maxMemory()).append('\n');
        for (String arg : args) {
            out.append("argument ").append(escaped(arg)).append('\n');
        }
        System.out.print(out);
    }

    private static String escaped(String value) {
        return value.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
    }
}

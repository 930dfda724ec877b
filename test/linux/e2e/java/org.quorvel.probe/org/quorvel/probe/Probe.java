package org.quorvel.probe;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;

/**
 * The application of the Linux end-to-end tests. It prints what it received in a form the tests
 * compare exactly: every text as the hexadecimal code points of its Java string. PROBE_PROPS
 * names system properties to print (comma-separated); PROBE_ACTION asks for one more step:
 * "exit:N", "throw", "stdin" (echo standard input) or "spawn" (run quorvel.app-path once more
 * and pass its output on).
 */
public final class Probe {
    private Probe() {}

    static String codePoints(String text) {
        StringBuilder out = new StringBuilder();
        text.codePoints().forEach(c -> {
            if (out.length() > 0) {
                out.append(' ');
            }
            out.append(Integer.toHexString(c));
        });
        return out.toString();
    }

    static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) {
            out.append(String.format("%02x", b & 0xff));
        }
        return out.toString();
    }

    public static void main(String[] args) throws Exception {
        System.out.println("main=" + Probe.class.getName());
        System.out.println("module=" + Probe.class.getModule().getName());
        System.out.println("args=" + args.length);
        for (String arg : args) {
            System.out.println("arg=" + codePoints(arg));
        }
        System.out.println("app-path=" + codePoints(System.getProperty("quorvel.app-path", "")));
        System.out.println("java.home=" + codePoints(System.getProperty("java.home")));
        System.out.println("max-memory=" + Runtime.getRuntime().maxMemory());
        String props = System.getenv("PROBE_PROPS");
        if (props != null && !props.isEmpty()) {
            for (String name : props.split(",")) {
                String value = System.getProperty(name);
                System.out.println("prop." + name + "=" + (value == null ? "(unset)" : codePoints(value)));
            }
        }
        String action = System.getenv("PROBE_ACTION");
        if (action == null || action.isEmpty()) {
            return;
        }
        if (action.startsWith("exit:")) {
            System.out.flush();
            System.exit(Integer.parseInt(action.substring(5)));
        }
        if (action.equals("throw")) {
            throw new IllegalStateException("probe failure");
        }
        if (action.equals("stdin")) {
            System.out.println("stdin=" + hex(readAll(System.in)));
            return;
        }
        if (action.equals("spawn")) {
            List<String> command = new ArrayList<>();
            command.add(System.getProperty("quorvel.app-path"));
            command.add("from-child");
            ProcessBuilder builder = new ProcessBuilder(command);
            builder.environment().remove("PROBE_ACTION");
            builder.redirectErrorStream(true);
            Process child = builder.start();
            String output = new String(readAll(child.getInputStream()), "UTF-8");
            int code = child.waitFor();
            for (String line : output.split("\n")) {
                System.out.println("child." + line);
            }
            System.out.println("child-exit=" + code);
            return;
        }
        throw new IllegalArgumentException("unknown PROBE_ACTION " + action);
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buffer = new byte[4096];
        for (int n; (n = in.read(buffer)) > 0;) {
            out.write(buffer, 0, n);
        }
        return out.toByteArray();
    }
}

package org.quorvel.launcher;

import java.nio.charset.StandardCharsets;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The starts that a single-instance application's launcher hands to the running instance: with
 * {@code app.single-instance} set, a second start of the application passes its command-line
 * arguments and working directory here and ends.
 *
 * <p>Activations are delivered in order of arrival, one at a time, on one daemon thread of this
 * class's own. Those that arrive before {@link #setListener} wait for it. Without the launcher,
 * {@link #isSingleInstance()} is false and the listener is never called.
 */
public final class Activation {
    /** Receives the activations. */
    public interface Listener {
        /**
         * One later start.
         *
         * @param arguments the start's command-line arguments, as {@code main} would have
         *     received them; empty when it had none
         * @param workingDirectory the start's working directory; null when this system cannot
         *     form a path of it
         */
        void activated(List<String> arguments, Path workingDirectory);
    }

    private static final Object lock = new Object();
    private static final ArrayDeque<byte[][]> pending = new ArrayDeque<byte[][]>();
    private static Listener listener;
    private static Thread deliverer;

    private Activation() {}

    /**
     * Sets the listener; activations that came before are delivered to it first, in order of
     * arrival. Null holds further activations back until a listener is set again.
     */
    public static void setListener(Listener listener) {
        synchronized (lock) {
            Activation.listener = listener;
            lock.notifyAll();
        }
    }

    /** True when this JVM is the instance of a launcher with app.single-instance set. */
    public static boolean isSingleInstance() {
        return System.getProperty("quorvel.single-instance") != null;
    }

    // The launcher's entry, called through JNI: the working directory, then each argument, as
    // UTF-8. It only queues, so that the launcher can answer the start at once.
    private static void deliverFromLauncher(byte[][] texts) {
        synchronized (lock) {
            pending.addLast(texts);
            if (deliverer == null) {
                deliverer = new Thread(Activation::deliverAll, "Quorvel activation listener");
                deliverer.setDaemon(true);
                deliverer.start();
            }
            lock.notifyAll();
        }
    }

    private static void deliverAll() {
        for (;;) {
            byte[][] texts;
            Listener target;
            synchronized (lock) {
                while (listener == null || pending.isEmpty()) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
                texts = pending.removeFirst();
                target = listener;
            }
            try {
                target.activated(argumentsOf(texts), workingDirectoryOf(texts[0]));
            } catch (RuntimeException | Error e) {
                // One failing activation does not stop the ones after it.
                Thread.currentThread().getUncaughtExceptionHandler()
                        .uncaughtException(Thread.currentThread(), e);
            }
        }
    }

    private static List<String> argumentsOf(byte[][] texts) {
        List<String> arguments = new ArrayList<String>(texts.length - 1);
        for (int i = 1; i < texts.length; i++) {
            arguments.add(new String(texts[i], StandardCharsets.UTF_8));
        }
        return Collections.unmodifiableList(arguments);
    }

    private static Path workingDirectoryOf(byte[] text) {
        try {
            return Paths.get(new String(text, StandardCharsets.UTF_8));
        } catch (InvalidPathException e) {
            return null;
        }
    }
}

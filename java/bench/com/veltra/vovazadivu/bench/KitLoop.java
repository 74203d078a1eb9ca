package com.veltra.vovazadivu.bench;

import com.veltra.vovazadivu.kit.Session;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A kit model's own cost per step, measured in Java with no JNI at all: the kit's session
 * driven in a loop as the library drives it, so that a benchmark can tell the model and the
 * kit apart from the crossing into Java.
 *
 * <p>Each measurement instantiates the model class through {@link Session} (a temporary
 * resources folder naming it), sets it up, initialises it, warms the loop up and times
 * {@code steps} steps. Every failure is an {@link IllegalStateException} with a sentence.
 *
 * <pre>java -cp vtfmu-kit.jar:vtfmu-wide-models.jar com.veltra.vovazadivu.bench.KitLoop [STEPS]</pre>
 */
public final class KitLoop {
    private static final double H = 1e-3;
    private static final long WARM_UP_NANOS = 1_000_000_000L;
    private static final AtomicInteger INSTANCES = new AtomicInteger();
    // Read by nobody; keeps the loop's results alive so that nothing is optimised away.
    private static volatile double sink;

    private KitLoop() {
    }

    /**
     * Nanoseconds per step of {@code setReals} (the n inputs) and {@code doStepBatched}: one
     * call of each, as the library makes them for a kit model.
     *
     * @param modelClass a kit model class with n inputs
     * @param n the model's number of inputs
     * @param steps how many steps are timed, after a warm-up of as many (at most 20000)
     *     and of at least a second
     */
    public static double nanosPerStep(String modelClass, int n, int steps) {
        return measure(modelClass, n, steps, true, WARM_UP_NANOS);
    }

    /**
     * Nanoseconds per step of the single calls the library makes for a session class
     * without the batched ones: {@code setReal} per input, {@code doStepModel},
     * {@code getData}.
     */
    public static double rawNanosPerStep(String modelClass, int n, int steps) {
        return measure(modelClass, n, steps, false, WARM_UP_NANOS);
    }

    private static double measure(String modelClass, int n, int steps, boolean batched,
            long warmUpNanos) {
        if (n < 0 || steps <= 0) {
            throw new IllegalArgumentException("n = " + n + " and steps = " + steps
                    + ": n must not be negative and steps must be positive");
        }
        Path folder;
        try {
            folder = Files.createTempDirectory("vtfmu-kit-loop");
            Files.write(folder.resolve(Session.MODEL_FILE),
                    (Session.CLASS_KEY + "=" + modelClass + "\n").getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            throw new IllegalStateException("no resources folder for the loop: " + e, e);
        }
        Session session = new Session();
        String name = "kit-loop-" + INSTANCES.incrementAndGet();
        try {
            if (!session.instantiate(name, folder.toUri().toString())) {
                throw new IllegalStateException(Session.lastError());
            }
            try {
                int[] layout = session.layout(name);
                int reals = layout[0];
                int outputs = layout[1];
                if (layout[2] != n) {
                    throw new IllegalStateException(modelClass + " has " + layout[2]
                            + " input(s), not " + n);
                }
                if (!session.setupExperiment(name, 0.0, false, 0.0)
                        || !session.initialise(name)) {
                    throw new IllegalStateException(Session.lastError());
                }
                // The inputs' value references follow the outputs and their copies.
                int[] vrs = new int[n];
                for (int k = 0; k < n; k++) {
                    vrs[k] = 2 * outputs + k;
                }
                double[] inputs = new double[n];
                double[] t = {0.0};
                // Until the compiler is done with the loop: the generated copies of a wide
                // model are large methods, compiled late on a busy machine.
                long warmUpEnd = System.nanoTime() + warmUpNanos;
                int warmed = 0;
                while (warmed < Math.min(steps, 20000) || System.nanoTime() < warmUpEnd) {
                    run(session, name, batched, vrs, inputs, t, 1000, reals);
                    warmed += 1000;
                }
                long start = System.nanoTime();
                run(session, name, batched, vrs, inputs, t, steps, reals);
                return (double) (System.nanoTime() - start) / steps;
            } finally {
                session.free(name);
            }
        } finally {
            try {
                Files.deleteIfExists(folder.resolve(Session.MODEL_FILE));
                Files.deleteIfExists(folder);
            } catch (IOException e) {
                // A temporary folder left behind changes no measurement.
            }
        }
    }

    private static void run(Session session, String name, boolean batched, int[] vrs,
            double[] inputs, double[] time, int steps, int reals) {
        double[] values = new double[reals];
        double t = time[0];
        double sum = 0;
        for (int i = 0; i < steps; i++) {
            for (int k = 0; k < inputs.length; k++) {
                inputs[k] = ((i + k) & 7) * 0.125;
            }
            double[] data;
            if (batched) {
                // As the library makes it: the values set go with the step, into arrays it reuses.
                data = session.stepWith(name, t, H, vrs, inputs, inputs, values) == reals
                        ? values : null;
            } else {
                for (int k = 0; k < vrs.length; k++) {
                    session.setReal(name, vrs[k], inputs[k]);
                }
                data = session.step(name, t, H, inputs) ? session.data(name) : null;
            }
            if (data == null || data.length != reals) {
                throw new IllegalStateException("the step at t = " + t + " failed: "
                        + Session.lastError());
            }
            sum += data[0];
            t += H;
        }
        time[0] = t;
        sink = sum;
    }

    /**
     * Prints both costs for Wide2, Wide16 and Wide256: {@code [STEPS [WARM_UP_MS]]}, by
     * default 200000 steps after a second's warm-up each.
     */
    public static void main(String[] args) {
        int steps = args.length > 0 ? Integer.parseInt(args[0]) : 200000;
        long warmUp = args.length > 1 ? Long.parseLong(args[1]) * 1_000_000L : WARM_UP_NANOS;
        System.out.println("n,batched_ns_per_step,raw_ns_per_step");
        for (int n : new int[] {2, 16, 256}) {
            String cls = KitLoop.class.getPackageName() + ".Wide" + n;
            System.out.println(n + "," + String.format(Locale.ROOT, "%.1f",
                    measure(cls, n, steps, true, warmUp)) + "," + String.format(Locale.ROOT,
                    "%.1f", measure(cls, n, steps, false, warmUp)));
        }
    }
}

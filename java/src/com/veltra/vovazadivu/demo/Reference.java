package com.veltra.vovazadivu.demo;

import java.io.PrintStream;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Runs the mass-spring-damper on its own, without the native library, and prints
 * {@code time,position,velocity} as CSV: the answer a co-simulation through the FMU
 * must reproduce.
 *
 * <pre>java -cp vtfmu-demo.jar com.veltra.vovazadivu.demo.Reference
 *     PARAMETER_FILE START STOP STEP FORCE</pre>
 *
 * <p>Rows are written at START and after every step; times are START + k * STEP, the last
 * step shortened to end exactly at STOP. Numbers print in Java's shortest round-trip form,
 * so a reader parsing them gets the very doubles computed.
 */
public final class Reference {
    private static final String USAGE =
            "usage: Reference PARAMETER_FILE START STOP STEP FORCE";

    private Reference() {
    }

    public static void main(String[] args) {
        int status = run(args, System.out, System.err);
        System.out.flush();
        if (status != 0) {
            System.exit(status);
        }
    }

    /** Whole program with its streams given; returns the exit status. */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        if (args.length != 5) {
            err.println("Reference: expected 5 arguments, got " + args.length + "; " + USAGE);
            return 2;
        }
        try {
            Path file;
            try {
                file = Paths.get(args[0]);
            } catch (InvalidPathException e) {
                throw new IllegalArgumentException("bad parameter file name '" + args[0] + "'");
            }
            double start = number("START", args[1]);
            double stop = number("STOP", args[2]);
            double step = number("STEP", args[3]);
            double force = number("FORCE", args[4]);
            if (!(step > 0)) {
                throw new IllegalArgumentException("STEP = " + args[3] + " must be positive");
            }
            if (stop < start) {
                throw new IllegalArgumentException("STOP = " + args[2]
                        + " is before START = " + args[1]);
            }
            MassSpringDamper model = new MassSpringDamper(MsdParameters.load(file));
            long steps = (long) Math.ceil((stop - start) / step - 1e-9);
            StringBuilder csv = new StringBuilder("time,position,velocity\n");
            row(csv, start, model);
            for (long k = 0; k < steps; k++) {
                double t = start + k * step;
                double next = k + 1 == steps ? stop : start + (k + 1) * step;
                String problem = model.advance(next - t, force);
                if (problem != null) {
                    throw new IllegalArgumentException("at t = " + t + ": " + problem);
                }
                row(csv, next, model);
                if (csv.length() > 1 << 16) {
                    out.print(csv);
                    csv.setLength(0);
                }
            }
            out.print(csv);
            return 0;
        } catch (IllegalArgumentException e) {
            err.println("Reference: " + e.getMessage());
            return 1;
        }
    }

    private static void row(StringBuilder csv, double t, MassSpringDamper model) {
        csv.append(t).append(',').append(model.position()).append(',')
                .append(model.velocity()).append('\n');
    }

    private static double number(String what, String text) {
        double value;
        try {
            value = Double.parseDouble(text);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException(what + " = '" + text + "' is not a number");
        }
        if (!Double.isFinite(value)) {
            throw new IllegalArgumentException(what + " = '" + text + "' is not finite");
        }
        return value;
    }
}

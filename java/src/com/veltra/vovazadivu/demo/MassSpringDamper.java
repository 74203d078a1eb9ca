package com.veltra.vovazadivu.demo;

/**
 * State and integrator of one mass-spring-damper,
 * {@code mass * x'' = force - damping * x' - stiffness * x}.
 *
 * <p>A communication step is cut into equal RK4 substeps no longer than
 * {@link #MAX_INTERNAL_STEP}, so the answer does not depend on how coarsely
 * the host communicates. The force is held constant over a step.
 */
public final class MassSpringDamper {
    /** Longest internal RK4 step in seconds. */
    public static final double MAX_INTERNAL_STEP = 1e-3;

    /**
     * Most substeps one call may take. A host passing a step of days would
     * otherwise keep the thread busy for hours; such a step is refused.
     */
    public static final long MAX_SUBSTEPS = 100_000_000L;

    private final MsdParameters parameters;
    private double position;
    private double velocity;

    public MassSpringDamper(MsdParameters parameters) {
        String problem = parameters.problem();
        if (problem != null) {
            throw new IllegalArgumentException(problem);
        }
        this.parameters = parameters;
        reset();
    }

    /** Back to x0 and v0. */
    public void reset() {
        position = parameters.x0;
        velocity = parameters.v0;
    }

    public MsdParameters parameters() {
        return parameters;
    }

    public double position() {
        return position;
    }

    public double velocity() {
        return velocity;
    }

    /** Number of substeps for a communication step h, or -1 when h is too long. */
    public static long substeps(double h) {
        // The small allowance keeps h = 0.01 at 10 substeps although
        // 0.01 / 1e-3 is a hair above 10 in binary.
        double n = Math.ceil(h / MAX_INTERNAL_STEP - 1e-9);
        if (n > MAX_SUBSTEPS) {
            return -1;
        }
        return Math.max(1L, (long) n);
    }

    /**
     * Advances the state by h seconds under a constant force.
     *
     * @return null on success, otherwise a sentence saying why the state was left unchanged
     */
    public String advance(double h, double force) {
        if (!(h > 0) || !Double.isFinite(h)) {
            return "step size h = " + h + " must be a positive finite number";
        }
        if (!Double.isFinite(force)) {
            return "force = " + force + " must be finite";
        }
        long n = substeps(h);
        if (n < 0) {
            return "step size h = " + h + " s would need more than " + MAX_SUBSTEPS
                    + " internal steps of " + MAX_INTERNAL_STEP + " s";
        }
        double dt = h / n;
        double m = parameters.mass;
        double k = parameters.stiffness;
        double c = parameters.damping;
        double x = position;
        double v = velocity;
        for (long i = 0; i < n; i++) {
            double k1x = v;
            double k1v = (force - c * v - k * x) / m;
            double x2 = x + 0.5 * dt * k1x;
            double v2 = v + 0.5 * dt * k1v;
            double k2x = v2;
            double k2v = (force - c * v2 - k * x2) / m;
            double x3 = x + 0.5 * dt * k2x;
            double v3 = v + 0.5 * dt * k2v;
            double k3x = v3;
            double k3v = (force - c * v3 - k * x3) / m;
            double x4 = x + dt * k3x;
            double v4 = v + dt * k3v;
            double k4x = v4;
            double k4v = (force - c * v4 - k * x4) / m;
            x += dt / 6.0 * (k1x + 2.0 * k2x + 2.0 * k3x + k4x);
            v += dt / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
        }
        if (!Double.isFinite(x) || !Double.isFinite(v)) {
            return "the state overflowed to x = " + x + ", v = " + v
                    + " (force or parameters too large)";
        }
        position = x;
        velocity = v;
        return null;
    }
}

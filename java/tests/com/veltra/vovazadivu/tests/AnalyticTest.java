package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Co-simulation through the session against the closed-form solution of
 * {@code m x'' + c x' + k x = F} with constant F, over 10 s.
 *
 * <p>Tolerance: |numeric - exact| <= 1e-8 * max(1, |exact|) at every communication point.
 * RK4 with internal steps of at most 1e-3 s stays orders of magnitude inside this for the
 * frequencies below; an integrator of lower order, a wrong substep count or a force applied
 * with the wrong sign misses it by far.
 *
 * <p>Also checks that the shipped msd.properties (VTFMU_MSD_PROPERTIES), the reference
 * program's input, holds the documented defaults, and that the model starts from them.
 */
public final class AnalyticTest {
    private static final double TOLERANCE = 1e-8;
    private static final String MODEL = "com.veltra.vovazadivu.demo.MsdModel";

    private AnalyticTest() {
    }

    /** One case of the table. */
    private static final class Case {
        final String name;
        final double m, k, c, x0, v0, force, h;

        Case(String name, double m, double k, double c, double x0, double v0, double force,
                double h) {
            this.name = name;
            this.m = m;
            this.k = k;
            this.c = c;
            this.x0 = x0;
            this.v0 = v0;
            this.force = force;
            this.h = h;
        }
    }

    /** Exact {position, velocity} at time t after the start. */
    static double[] exact(Case p, double t) {
        if (p.k == 0 && p.c == 0) {
            double a = p.force / p.m;
            return new double[] {p.x0 + p.v0 * t + 0.5 * a * t * t, p.v0 + a * t};
        }
        if (p.k == 0) {
            double vInf = p.force / p.c;
            double decay = Math.exp(-p.c * t / p.m);
            return new double[] {p.x0 + vInf * t + (p.v0 - vInf) * p.m / p.c * (1 - decay),
                    vInf + (p.v0 - vInf) * decay};
        }
        double xEq = p.force / p.k;
        double y0 = p.x0 - xEq;
        double disc = p.c * p.c - 4 * p.m * p.k;
        if (disc < 0) {
            double sigma = -p.c / (2 * p.m);
            double omega = Math.sqrt(-disc) / (2 * p.m);
            double a = y0;
            double b = (p.v0 - sigma * y0) / omega;
            double e = Math.exp(sigma * t);
            double cos = Math.cos(omega * t);
            double sin = Math.sin(omega * t);
            double y = e * (a * cos + b * sin);
            double dy = sigma * y + e * omega * (-a * sin + b * cos);
            return new double[] {xEq + y, dy};
        }
        if (disc == 0) {
            double r = -p.c / (2 * p.m);
            double a = y0;
            double b = p.v0 - r * y0;
            double e = Math.exp(r * t);
            return new double[] {xEq + (a + b * t) * e, (b + r * (a + b * t)) * e};
        }
        double r1 = (-p.c + Math.sqrt(disc)) / (2 * p.m);
        double r2 = (-p.c - Math.sqrt(disc)) / (2 * p.m);
        double c1 = (p.v0 - r2 * y0) / (r1 - r2);
        double c2 = y0 - c1;
        double e1 = Math.exp(r1 * t);
        double e2 = Math.exp(r2 * t);
        return new double[] {xEq + c1 * e1 + c2 * e2, r1 * c1 * e1 + r2 * c2 * e2};
    }

    public static void main(String[] args) throws IOException {
        Case[] cases = {
            new Case("shipped defaults, free", 1, 4, 0.4, 1, 0, 0, 0.01),
            new Case("underdamped, forced", 1, 4, 0.4, 1, 0, 2, 0.01),
            new Case("underdamped, coarse steps", 1.5, 6, 0.3, -0.2, 0.7, -1, 0.25),
            new Case("underdamped, steps below the internal step", 1, 4, 0.4, 1, 0, 1, 0.0004),
            new Case("underdamped, uneven step", 1, 4, 0.4, 1, 0, 1, 0.0037),
            new Case("critically damped", 2, 8, 8, -0.5, 1, 1, 0.01),
            new Case("overdamped", 1, 1, 5, 0, 2, -3, 0.01),
            new Case("undamped", 0.5, 2, 0, 0.3, -1, 0.5, 0.01),
            new Case("no spring, damped", 2, 0, 0.5, 0, 1, 1, 0.01),
            new Case("no spring, no damper", 2, 0, 0, 1, -1, 3, 0.01),
        };

        Path shipped = Paths.get(Check.env("VTFMU_MSD_PROPERTIES"));
        MsdParameters defaults = MsdParameters.load(shipped);
        Check.equal(MsdParameters.defaults().toString(), defaults.toString(),
                "shipped msd.properties holds the documented defaults");

        Path root = Files.createTempDirectory("vtfmu-analytic");
        try {
            VeltraSim sim = VeltraSim.create();
            int index = 0;
            for (Case p : cases) {
                String location = Check.modelFolder(root, "case" + index, MODEL);
                String name = "analytic" + index++;
                long steps = Math.round(10.0 / p.h);
                if (!sim.doInstantiate(name, location)) {
                    Check.isTrue(false, p.name + ": instantiate failed: " + sim.getLasterror());
                    continue;
                }
                // The first case runs on the model's own start values, which are the
                // documented defaults; the others set every parameter and start value
                // as a host does: position 0, velocity 1, mass 5, stiffness 6, damping 7.
                if (index > 1) {
                    double[] values = {p.x0, p.v0, p.m, p.k, p.c};
                    int[] refs = {0, 1, 5, 6, 7};
                    for (int j = 0; j < refs.length; j++) {
                        sim.setReal(name, refs[j], values[j]);
                    }
                }
                if (!sim.doSetupExperiment(name, 0.0, true, steps * p.h)
                        || !sim.doInitializeModel(name)) {
                    Check.isTrue(false, p.name + ": setup failed: " + sim.getLasterror());
                    continue;
                }
                double worst = 0;
                double t = 0;
                boolean ok = true;
                for (long i = 0; i < steps && ok; i++) {
                    double next = (i + 1) * p.h;
                    ok = sim.doStepModel(name, t, next - t, new double[] {p.force});
                    Check.isTrue(ok, p.name + ": step at t = " + t + " refused: "
                            + sim.getLasterror());
                    t = next;
                    double[] got = sim.getData(name);
                    double[] want = exact(p, t);
                    for (int j = 0; j < 2; j++) {
                        double err = Math.abs(got[j] - want[j]) / Math.max(1, Math.abs(want[j]));
                        worst = Math.max(worst, err);
                    }
                }
                Check.isTrue(worst <= TOLERANCE, p.name + ": largest scaled error " + worst
                        + " exceeds " + TOLERANCE);
                System.out.println(p.name + ": largest scaled error " + worst);
                sim.doTerminate(name);
                sim.doFreeInstance(name);
            }
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }
}

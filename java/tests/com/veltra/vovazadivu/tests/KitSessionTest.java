package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * The kit's session as the library drives it: dimensions and layout, parameters and output
 * start values set by the host, tunable parameters between steps, a host's reset (of which
 * the library tells Java nothing), several instances, the variable order the FMU pinned,
 * and the hooks in their order.
 *
 * <p>Layout of the Recorder: y 0, ku 1, y_copy 2, ku_copy 3, u 4, T 5, K 6.
 */
public final class KitSessionTest {
    private KitSessionTest() {
    }

    /** The Recorder's y after a step of h from y under input u, gain k, time constant tc. */
    private static double lag(double y, double u, double k, double tc, double h) {
        double ku = k * u;
        return ku + (y - ku) * Math.exp(-h / tc);
    }

    public static void main(String[] args) throws IOException {
        Path root = Files.createTempDirectory("vtfmu-kit-session");
        try {
            run(root);
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }

    private static void run(Path root) throws IOException {
        String uri = Check.modelFolder(root, "a", KitModels.Recorder.class.getName(),
                "y", "ku", "u", "T", "K");
        VeltraSim first = VeltraSim.create();
        Check.isTrue(first.doInstantiate("A", uri), "instantiate A: " + first.getLasterror());
        Check.equal("2", first.getProp("A", "number_of_outputs"), "number_of_outputs");
        Check.equal("1", first.getProp("A", "number_of_inputs"),
                "number_of_inputs counts inputs only: doStepModel's array holds exactly them");
        Check.equal("7", first.getProp("A", "number_of_reals"),
                "number_of_reals: outputs, copies, inputs, parameters");
        Check.equal(Arrays.toString(new double[] {0.25, 0, 0.25, 0, 1, 2, 1}),
                Arrays.toString(first.getData("A")),
                "getData before initialisation: every value reference at its start value");

        // The host sets a parameter of each kind and the start of y before initialisation.
        KitModels.CALLS.clear();
        first.setReal("A", 5, 4.0);
        first.setReal("A", 6, 3.0);
        first.setReal("A", 0, 0.75);
        first.setReal("A", 4, 2.0);
        Check.isTrue(first.doSetupExperiment("A", 1.0, true, 3.0), "setup A");
        Check.isTrue(first.doInitializeModel("A"), "initialise A: " + first.getLasterror());
        Check.equal(List.of("A:setup 1.0 3.0", "A:initialise y=0.75 T=4.0 K=3.0"),
                KitModels.CALLS, "the hooks see what the host set");
        Check.equal(Arrays.toString(new double[] {0.75, 6, 0.75, 6, 2, 4, 3}),
                Arrays.toString(first.getData("A")), "getData after initialisation");

        // A second instance through a newer session object, with its own values.
        String uriB = Check.modelFolder(root, "b", KitModels.Recorder.class.getName());
        VeltraSim second = VeltraSim.create();
        Check.isTrue(second.doInstantiate("B", uriB), "instantiate B: " + second.getLasterror());
        Check.isTrue(second.doInitializeModel("B"), "B initialises without set-up");
        Check.equal("B:setup 0.0 Infinity", KitModels.CALLS.get(2),
                "a skipped set-up starts at 0 with no stop time");

        double yA = 0.75;
        double yB = 0.25;
        double t = 1.0;
        for (int i = 0; i < 4; i++) {
            if (i == 2) {
                // Tunable between steps; the inputs come with the step.
                second.setReal("A", 6, 0.5);
            }
            double kA = i < 2 ? 3.0 : 0.5;
            Check.isTrue(second.doStepModel("A", t, 0.5, new double[] {-1.0}),
                    "step A: " + second.getLasterror());
            Check.isTrue(first.doStepModel("B", t - 1.0, 0.5, new double[] {2.0}),
                    "step B through the older object: " + first.getLasterror());
            yA = lag(yA, -1.0, kA, 4.0, 0.5);
            yB = lag(yB, 2.0, 1.0, 2.0, 0.5);
            t += 0.5;
            Check.equal(yA, second.getData("A")[0], "A's y after step " + i);
            Check.equal(yB, first.getData("B")[0], "B's y after step " + i);
        }
        Check.equal(-1.0, second.getData("A")[4], "A's input is the step's");
        Check.contains(KitModels.CALLS.toString(), "A:step 2.0 0.5 u=-1.0 K=0.5",
                "the tunable gain reached the step");

        // fmi2Reset tells Java nothing: values set afterwards, then a new set-up. The
        // instance must start over as a fresh one would, with those values.
        KitModels.CALLS.clear();
        second.setReal("A", 5, 1.5);
        second.setReal("A", 0, -1.0);
        Check.isTrue(second.doSetupExperiment("A", 0.0, true, 2.0), "set-up after a reset: "
                + second.getLasterror());
        Check.isTrue(second.doInitializeModel("A"), "initialise after a reset: "
                + second.getLasterror());
        Check.equal(List.of("A:terminate", "A:reset", "A:setup 0.0 2.0",
                "A:initialise y=-1.0 T=1.5 K=1.0"), KitModels.CALLS,
                "the old run ends, the new object gets only what was set since the reset");
        Check.isTrue(second.doStepModel("A", 0.0, 0.5, new double[] {1.0}), "step after reset");
        Check.equal(lag(-1.0, 1.0, 1.0, 1.5, 0.5), second.getData("A")[0], "y after reset");

        // Freeing a running instance ends its run; the other instance goes on.
        KitModels.CALLS.clear();
        second.doFreeInstance("A");
        Check.equal(List.of("A:terminate"), KitModels.CALLS, "free ends the run");
        Check.equal(0, second.getData("A").length, "A is gone");
        Check.isTrue(second.doStepModel("B", 2.0, 0.5, new double[] {2.0}), "B still steps");
        second.doTerminate("B");
        KitModels.CALLS.clear();
        second.doFreeInstance("B");
        Check.equal(List.of(), KitModels.CALLS, "a terminated run is not ended twice");

        // The name can be used again, and the pinned order is followed.
        String pinnedUri = Check.modelFolder(root, "c", KitModels.Derived.class.getName(),
                "y", "ku", "z", "u", "T", "K", "offset");
        Check.isTrue(second.doInstantiate("A", pinnedUri), "reuse the name A: "
                + second.getLasterror());
        Check.equal("10", second.getProp("A", "number_of_reals"), "Derived's reals");
        second.doFreeInstance("A");
    }
}

package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.MassSpringDamper;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Two instances driven in turn, through different session objects as the library does
 * (create() at every instantiation, the newest object used for all), must each match a
 * model run alone, bit for bit; terminating and freeing one leaves the other intact.
 */
public final class InstancesTest {
    private InstancesTest() {
    }

    private static final String MODEL = "com.veltra.vovazadivu.demo.MsdModel";

    /** Sets mass, stiffness, damping, x0 and v0 as a host does. */
    private static void set(VeltraSim sim, String name, MsdParameters p) {
        sim.setReal(name, 5, p.mass);
        sim.setReal(name, 6, p.stiffness);
        sim.setReal(name, 7, p.damping);
        sim.setReal(name, 0, p.x0);
        sim.setReal(name, 1, p.v0);
    }

    public static void main(String[] args) throws IOException {
        Path root = Files.createTempDirectory("vtfmu-instances");
        try {
            String resA = Check.modelFolder(root, "a", MODEL);
            String resB = Check.modelFolder(root, "b", MODEL);
            MsdParameters pA = new MsdParameters(1, 4, 0.4, 1, 0);
            MsdParameters pB = new MsdParameters(2, 1, 0.1, -1, 0.5);
            MassSpringDamper aloneA = new MassSpringDamper(pA);
            MassSpringDamper aloneB = new MassSpringDamper(pB);

            VeltraSim first = VeltraSim.create();
            Check.isTrue(first.doInstantiate("A", resA), "instantiate A: " + first.getLasterror());
            VeltraSim second = VeltraSim.create();
            Check.isTrue(second.doInstantiate("B", resB), "instantiate B: " + second.getLasterror());
            set(first, "A", pA);
            set(second, "B", pB);
            // From here on only the newest object is used, for both instances.
            Check.isTrue(second.doInitializeModel("A"), "initialise A through the newer object");
            Check.isTrue(second.doInitializeModel("B"), "initialise B");
            Check.equal("8", second.getProp("A", "number_of_reals"), "A number_of_reals");
            Check.equal("2", second.getProp("B", "number_of_outputs"), "B number_of_outputs");
            Check.equal("1", second.getProp("B", "number_of_inputs"), "B number_of_inputs");

            double t = 0;
            double h = 0.01;
            for (int i = 0; i < 300; i++) {
                Check.isTrue(second.doStepModel("A", t, h, new double[] {1.0}), "step A");
                Check.isTrue(second.doStepModel("B", t, h, new double[] {-2.0}), "step B");
                aloneA.advance(h, 1.0);
                aloneB.advance(h, -2.0);
                t += h;
            }
            double[] a = second.getData("A");
            double[] b = first.getData("B");
            Check.isTrue(a.length == 8 && a[0] == aloneA.position() && a[1] == aloneA.velocity(),
                    "A equals the model run alone");
            Check.isTrue(b.length == 8 && b[0] == aloneB.position() && b[1] == aloneB.velocity(),
                    "B equals the model run alone, seen through the older object");
            Check.isTrue(a[0] != b[0], "the two instances differ");

            second.doTerminate("A");
            second.doFreeInstance("A");
            Check.equal(0, second.getData("A").length, "A is gone after doFreeInstance");
            Check.isTrue(second.doStepModel("B", t, h, new double[] {-2.0}),
                    "B still steps after A is freed: " + second.getLasterror());
            aloneB.advance(h, -2.0);
            double[] b2 = second.getData("B");
            Check.isTrue(b2[0] == aloneB.position() && b2[1] == aloneB.velocity(),
                    "B unchanged by A's end");

            // A freed name can be used again, with its own fresh state.
            VeltraSim third = VeltraSim.create();
            Check.isTrue(third.doInstantiate("A", resB), "reuse the name A: "
                    + third.getLasterror());
            double[] again = third.getData("A");
            Check.isTrue(again.length == 8 && again[0] == MsdParameters.DEFAULT_X0
                    && again[1] == MsdParameters.DEFAULT_V0 && again[5] == MsdParameters.DEFAULT_MASS,
                    "new A starts from the model's own start values, not the old A's");
            third.doFreeInstance("A");
            third.doFreeInstance("B");
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }
}

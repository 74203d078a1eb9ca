package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.MassSpringDamper;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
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

    private static String resources(Path root, String name, String text) throws IOException {
        Path dir = Files.createDirectory(root.resolve(name));
        Files.write(dir.resolve(MsdParameters.FILE_NAME), text.getBytes(StandardCharsets.UTF_8));
        return dir.toUri().toString();
    }

    public static void main(String[] args) throws IOException {
        Path root = Files.createTempDirectory("vtfmu-instances");
        try {
            String resA = resources(root, "a", "mass=1\nstiffness=4\ndamping=0.4\nx0=1\nv0=0\n");
            String resB = resources(root, "b", "mass=2\nstiffness=1\ndamping=0.1\nx0=-1\nv0=0.5\n");
            MassSpringDamper aloneA = new MassSpringDamper(new MsdParameters(1, 4, 0.4, 1, 0));
            MassSpringDamper aloneB = new MassSpringDamper(new MsdParameters(2, 1, 0.1, -1, 0.5));

            VeltraSim first = VeltraSim.create();
            Check.isTrue(first.doInstantiate("A", resA), "instantiate A: " + first.getLasterror());
            VeltraSim second = VeltraSim.create();
            Check.isTrue(second.doInstantiate("B", resB), "instantiate B: " + second.getLasterror());
            // From here on only the newest object is used, for both instances.
            Check.isTrue(second.doInitializeModel("A"), "initialise A through the newer object");
            Check.isTrue(second.doInitializeModel("B"), "initialise B");
            Check.equal("5", second.getProp("A", "number_of_reals"), "A number_of_reals");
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
            Check.isTrue(a.length == 2 && a[0] == aloneA.position() && a[1] == aloneA.velocity(),
                    "A equals the model run alone");
            Check.isTrue(b.length == 2 && b[0] == aloneB.position() && b[1] == aloneB.velocity(),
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
            Check.isTrue(again.length == 2 && again[0] == -1 && again[1] == 0.5,
                    "new A starts at x0, v0 of its own parameter file");
            third.doFreeInstance("A");
            third.doFreeInstance("B");
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }
}

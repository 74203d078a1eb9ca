package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BooleanSupplier;

/**
 * Every refusal of the session: the call answers false (or an empty answer), throws nothing,
 * leaves the instance as it was, and getLasterror names what went wrong.
 */
public final class ErrorPathsTest {
    private ErrorPathsTest() {
    }

    private static final class Case {
        final String name;
        final BooleanSupplier refused;
        final String[] expected;

        Case(String name, BooleanSupplier refused, String... expected) {
            this.name = name;
            this.refused = refused;
            this.expected = expected;
        }
    }

    private static Path root;
    private static int folders;

    /** A resources folder holding msd.properties with the given bytes; its URI. */
    private static String withFile(byte[] content) throws IOException {
        Path dir = Files.createDirectory(root.resolve("res" + folders++));
        Files.write(dir.resolve(MsdParameters.FILE_NAME), content);
        return dir.toUri().toString();
    }

    private static String withFile(String text) throws IOException {
        return withFile(text.getBytes(StandardCharsets.UTF_8));
    }

    private static String fileOf(String uri) {
        return Path.of(java.net.URI.create(uri)).resolve(MsdParameters.FILE_NAME).toString();
    }

    public static void main(String[] args) throws IOException {
        root = Files.createTempDirectory("vtfmu-errors");
        try {
            run();
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }

    private static void run() throws IOException {
        VeltraSim sim = VeltraSim.create();
        String good = withFile("mass=1\n");
        Path emptyDir = Files.createDirectory(root.resolve("empty"));
        String missing = emptyDir.toUri().toString();
        String badNumber = withFile("mass=1\nstiffness=abc\n");
        String nanNumber = withFile("damping=NaN\n");
        String hugeNumber = withFile("x0=1e999\n");
        String zeroMass = withFile("mass=0\n");
        String negativeDamping = withFile("damping=-0.5\n");
        String unknownKey = withFile("stifness=3\n");
        String twice = withFile("mass=1\nmass=2\n");
        String badEscape = withFile("mass=\\u12\n");
        String notUtf8 = withFile(new byte[] {'x', '0', '=', '1', ' ', '#', (byte) 0xff, '\n'});
        Path asDirectory = Files.createDirectory(root.resolve("dirfile"));
        Files.createDirectory(asDirectory.resolve(MsdParameters.FILE_NAME));

        Check.isTrue(sim.doInstantiate("E", good), "instantiate E: " + sim.getLasterror());
        Check.isTrue(sim.doInstantiate("S", good), "instantiate S: " + sim.getLasterror());
        Check.isTrue(sim.doInstantiate("T", good), "instantiate T: " + sim.getLasterror());
        double[] one = {0.5};

        List<Case> cases = new ArrayList<>(Arrays.asList(
            // Parameter file and resource location.
            new Case("missing parameter file", () -> !sim.doInstantiate("m1", missing),
                    emptyDir.resolve(MsdParameters.FILE_NAME).toString(), "does not exist"),
            new Case("bad number", () -> !sim.doInstantiate("m2", badNumber),
                    fileOf(badNumber), "stiffness = 'abc' is not a decimal number"),
            new Case("NaN is no number", () -> !sim.doInstantiate("m3", nanNumber),
                    "damping = 'NaN' is not a decimal number"),
            new Case("number too large", () -> !sim.doInstantiate("m4", hugeNumber),
                    "x0 = '1e999' is out of range"),
            new Case("zero mass", () -> !sim.doInstantiate("m5", zeroMass),
                    fileOf(zeroMass), "mass = 0.0 must be positive"),
            new Case("negative damping", () -> !sim.doInstantiate("m6", negativeDamping),
                    "damping = -0.5 must be zero or positive"),
            new Case("misspelt key", () -> !sim.doInstantiate("m7", unknownKey),
                    "unknown key 'stifness'"),
            new Case("key given twice", () -> !sim.doInstantiate("m8", twice),
                    "key 'mass' is given more than once"),
            new Case("broken escape", () -> !sim.doInstantiate("m9", badEscape), "malformed"),
            new Case("not UTF-8", () -> !sim.doInstantiate("m10", notUtf8), "not valid UTF-8"),
            new Case("parameter file is a folder",
                    () -> !sim.doInstantiate("m11", asDirectory.toUri().toString()),
                    "is a directory"),
            new Case("empty resource location", () -> !sim.doInstantiate("m12", ""),
                    "no resource location was given", "msd.properties"),
            new Case("null resource location", () -> !sim.doInstantiate("m13", null),
                    "no resource location was given"),
            new Case("other scheme", () -> !sim.doInstantiate("m14", "http://example.org/r"),
                    "scheme 'http'"),
            new Case("remote host", () -> !sim.doInstantiate("m15", "file://server/share/r"),
                    "names host 'server'"),
            new Case("relative path", () -> !sim.doInstantiate("m16", "file:res/here"),
                    "not an absolute path"),
            new Case("duplicate instance name", () -> !sim.doInstantiate("E", good),
                    "'E' already exists"),
            new Case("empty instance name", () -> !sim.doInstantiate("", good),
                    "instance name is empty"),
            new Case("null instance name", () -> !sim.doInstantiate(null, good),
                    "instance name is empty"),

            // Order of calls.
            new Case("step before initialisation", () -> !sim.doStepModel("E", 0, 0.1, one),
                    "'E'", "step before initialisation"),
            new Case("start time NaN", () -> !sim.doSetupExperiment("E", Double.NaN, false, 0),
                    "start time NaN"),
            new Case("stop before start", () -> !sim.doSetupExperiment("E", 2, true, 1),
                    "stop time 1.0 must be finite and not before the start time 2.0"),
            new Case("setup, initialise", () -> sim.doSetupExperiment("E", 0, true, 1)
                    && sim.doInitializeModel("E") && sim.doSetupExperiment("S", 0, false, 0)
                    && sim.doInitializeModel("S") && sim.doInitializeModel("T")
                    && !sim.doInitializeModel("E"), "already initialised"),
            new Case("setup after initialisation",
                    () -> !sim.doSetupExperiment("E", 0, false, 0), "before initialisation"),

            // Step arguments.
            new Case("zero step", () -> !sim.doStepModel("E", 0, 0, one), "step size h = 0.0"),
            new Case("negative step", () -> !sim.doStepModel("E", 0, -0.1, one),
                    "step size h = -0.1"),
            new Case("NaN step", () -> !sim.doStepModel("E", 0, Double.NaN, one),
                    "step size h = NaN"),
            new Case("infinite step", () -> !sim.doStepModel("E", 0, Double.POSITIVE_INFINITY,
                    one), "step size h = Infinity"),
            new Case("no inputs", () -> !sim.doStepModel("E", 0, 0.1, new double[0]),
                    "expected 1 input value(s) (force), got 0"),
            new Case("two inputs", () -> !sim.doStepModel("E", 0, 0.1, new double[2]),
                    "got 2"),
            new Case("null inputs", () -> !sim.doStepModel("E", 0, 0.1, null), "got none"),
            new Case("NaN input", () -> !sim.doStepModel("E", 0, 0.1, new double[] {Double.NaN}),
                    "input force = NaN is not finite"),
            new Case("step from the wrong time", () -> !sim.doStepModel("E", 0.5, 0.1, one),
                    "starts at t = 0.5 but the instance is at t = 0.0"),
            new Case("step past the stop time", () -> !sim.doStepModel("E", 0, 1.5, one),
                    "passes the stop time 1.0"),
            new Case("step needing too many substeps",
                    () -> !sim.doStepModel("S", 0, 1e6, one), "internal steps"),
            new Case("state overflow",
                    () -> !sim.doStepModel("S", 0, 1, new double[] {Double.MAX_VALUE}),
                    "overflowed"),

            // Unknown instances and keys.
            new Case("getProp, unknown instance", () -> sim.getProp("nope", "number_of_reals")
                    .isEmpty(), "getProp: unknown instance 'nope'"),
            new Case("getProp, unknown key", () -> sim.getProp("E", "number_of_states")
                    .isEmpty(), "unknown key 'number_of_states'"),
            new Case("getProp, null key", () -> sim.getProp("E", null).isEmpty(),
                    "key is null"),
            new Case("setReal, unknown instance", () -> {
                sim.setReal("nope", 4, 1.0);
                return true;
            }, "setReal: unknown instance 'nope'"),
            new Case("setReal, reference out of range", () -> {
                sim.setReal("E", 5, 1.0);
                return true;
            }, "value reference 5 is outside 0..4"),
            new Case("getData, unknown instance", () -> sim.getData("nope").length == 0,
                    "getData: unknown instance 'nope'"),
            new Case("getData, null name", () -> sim.getData(null).length == 0,
                    "unknown instance 'null'"),
            new Case("doStepModel, unknown instance",
                    () -> !sim.doStepModel("nope", 0, 0.1, one),
                    "doStepModel: unknown instance 'nope'"),
            new Case("doSetupExperiment, unknown instance",
                    () -> !sim.doSetupExperiment("nope", 0, false, 0),
                    "doSetupExperiment: unknown instance 'nope'"),
            new Case("doInitializeModel, unknown instance",
                    () -> !sim.doInitializeModel("nope"),
                    "doInitializeModel: unknown instance 'nope'"),
            new Case("doTerminate, unknown instance", () -> {
                sim.doTerminate("nope");
                return true;
            }, "doTerminate: unknown instance 'nope'"),
            new Case("doFreeInstance, unknown instance", () -> {
                sim.doFreeInstance("nope");
                return true;
            }, "doFreeInstance: unknown instance 'nope'"),
            new Case("step after terminate", () -> {
                sim.doTerminate("T");
                return !sim.doStepModel("T", 0, 0.1, one);
            }, "'T'", "terminated"),
            new Case("initialise after terminate", () -> !sim.doInitializeModel("T"),
                    "terminated")));

        int index = 0;
        for (Case c : cases) {
            // A fresh, unrelated message first, so a stale one cannot pass for this case.
            String marker = "marker" + index++;
            sim.doFreeInstance(marker);
            double[] before = sim.getData("E");
            boolean refused;
            try {
                refused = c.refused.getAsBoolean();
            } catch (RuntimeException e) {
                Check.isTrue(false, c.name + ": threw " + e);
                continue;
            }
            Check.isTrue(refused, c.name + ": not refused");
            String message = sim.getLasterror();
            Check.isTrue(!message.contains(marker), c.name + ": no error was recorded");
            for (String part : c.expected) {
                Check.contains(message, part, c.name);
            }
            System.out.println(c.name + " -> " + message);
            Check.isTrue(Arrays.equals(before, sim.getData("E")),
                    c.name + ": the state of E changed");
        }

        // Refusals left every instance usable, and the state as it was.
        Check.isTrue(Arrays.equals(new double[] {1, 0}, sim.getData("E")), "E still at x0, v0");
        Check.isTrue(sim.doStepModel("E", 0, 0.1, one), "E steps after all refusals: "
                + sim.getLasterror());
        Check.isTrue(Arrays.equals(new double[] {1, 0}, sim.getData("S")),
                "S unchanged by its refused steps");
        sim.setProp(null, null, null);
        sim.setProp("E", "x", "y");
        for (String name : new String[] {"E", "S", "T"}) {
            sim.doFreeInstance(name);
        }
        for (int i = 1; i <= 16; i++) {
            Check.equal(0, sim.getData("m" + i).length, "refused instance m" + i
                    + " was not registered");
        }
    }
}

package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.BooleanSupplier;

/**
 * Every refusal of the kit's session: the call answers false (or an empty answer), throws
 * nothing, leaves the other instances as they were, and getLasterror names what went wrong.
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

    private static final String RECORDER = KitModels.Recorder.class.getName();
    private static final String MSD = "com.veltra.vovazadivu.demo.MsdModel";
    private static Path root;
    private static int folders;

    /** A resources folder for the Recorder whose hook `failIn` refuses. */
    private static String failing(String failIn) throws IOException {
        String uri = Check.modelFolder(root, "fail" + folders++, RECORDER);
        Files.write(Path.of(java.net.URI.create(uri)).resolve("fail.txt"),
                failIn.getBytes(StandardCharsets.UTF_8));
        return uri;
    }

    private static String folder(String text) throws IOException {
        Path dir = Files.createDirectory(root.resolve("res" + folders++));
        if (text != null) {
            Files.write(dir.resolve("vtfmu-model.properties"), text.getBytes(StandardCharsets.UTF_8));
        }
        return dir.toUri().toString();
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

    private static boolean ready(VeltraSim sim, String name, String location) {
        return sim.doInstantiate(name, location) && sim.doSetupExperiment(name, 0, true, 1)
                && sim.doInitializeModel(name);
    }

    private static void run() throws IOException {
        VeltraSim sim = VeltraSim.create();
        String good = Check.modelFolder(root, "good", RECORDER);
        String msd = Check.modelFolder(root, "msd", MSD);
        Check.isTrue(sim.doInstantiate("E", good), "instantiate E: " + sim.getLasterror());
        Check.isTrue(sim.doInstantiate("T", good), "instantiate T: " + sim.getLasterror());
        Check.isTrue(sim.doInstantiate("M", msd), "instantiate M: " + sim.getLasterror());
        Check.isTrue(sim.doSetupExperiment("E", 0, true, 1) && sim.doInitializeModel("E"),
                "initialise E: " + sim.getLasterror());
        double[] one = {0.5};
        String P = KitModels.class.getName() + "$";

        List<Case> cases = new ArrayList<>(Arrays.asList(
            // What the resources folder says.
            new Case("no model file", () -> !sim.doInstantiate("r1", folderOrNull(null)),
                    "doInstantiate 'r1': the resources folder", "holds no vtfmu-model.properties",
                    "vtfmu-pack --model-class"),
            new Case("model file without a class", () -> !sim.doInstantiate("r2",
                    folderOrNull("model.variables=y\n")), "names no model class (key model.class)"),
            new Case("class not on the class path", () -> !sim.doInstantiate("r3",
                    folderOrNull("model.class=com.example.Gone\n")),
                    "model class 'com.example.Gone' is not on the class path"),
            new Case("class that is no model", () -> !sim.doInstantiate("r4",
                    folderOrNull("model.class=" + P + "NotAModel\n")),
                    "does not extend com.veltra.vovazadivu.kit.Model"),
            new Case("class changed since packaging", () -> !sim.doInstantiate("r5",
                    folderOrNull("model.class=" + RECORDER + "\nmodel.variables=y,ku,u,T\n")),
                    "the FMU was packaged for the variables y, ku, u, T but " + RECORDER
                            + " now declares y (output), ku (output), u (input), T (fixed"
                            + " parameter), K (tunable parameter); package the FMU again"),
            new Case("variables reordered since packaging", () -> !sim.doInstantiate("r6",
                    folderOrNull("model.class=" + RECORDER + "\nmodel.variables=y,ku,T,u,K\n")),
                    "packaged for the variables y, ku, T, u, K"),
            new Case("constructor fails", () -> !sim.doInstantiate("r7",
                    folderOrNull("model.class=" + P + "ConstructorThrows\n")),
                    "java.lang.IllegalStateException: no licence"),
            new Case("empty resource location", () -> !sim.doInstantiate("r8", ""),
                    "no resource location was given"),
            new Case("null resource location", () -> !sim.doInstantiate("r9", null),
                    "no resource location was given"),
            new Case("other scheme", () -> !sim.doInstantiate("r10", "http://example.org/r"),
                    "scheme 'http'"),
            new Case("remote host", () -> !sim.doInstantiate("r11", "file://server/share/r"),
                    "names host 'server'"),
            new Case("relative path", () -> !sim.doInstantiate("r12", "file:res/here"),
                    "not an absolute path"),
            new Case("duplicate instance name", () -> !sim.doInstantiate("E", good),
                    "'E' already exists"),
            new Case("empty instance name", () -> !sim.doInstantiate("", good),
                    "instance name is empty"),
            new Case("null instance name", () -> !sim.doInstantiate(null, good),
                    "instance name is empty"),

            // Order of calls and the experiment.
            new Case("step before initialisation", () -> !sim.doStepModel("T", 0, 0.1, one),
                    "doStepModel 'T': step before initialisation"),
            new Case("start time NaN", () -> !sim.doSetupExperiment("T", Double.NaN, false, 0),
                    "doSetupExperiment 'T': start time NaN is not a finite number"),
            new Case("stop before start", () -> !sim.doSetupExperiment("T", 2, true, 1),
                    "stop time 1.0 must be finite and not before the start time 2.0"),
            new Case("copy set before initialisation", () -> {
                sim.setReal("T", 2, 5.0);
                return !sim.doInitializeModel("T");
            }, "doInitializeModel 'T': value reference 2 is 'y_copy', the copy of output 'y',"
                    + " which cannot be set"),
            new Case("computed output set", () -> {
                sim.setReal("T", 1, 5.0);
                return true;
            }, "setReal 'T': output 'ku' (value reference 1) is computed by the model;"
                    + " a host cannot set it"),
            new Case("reference out of range", () -> {
                sim.setReal("T", 7, 1.0);
                return true;
            }, "setReal 'T': value reference 7 is outside 0..6"),
            new Case("initialisation refused", () -> !sim.doStepModel("T", 0, 0.1, one),
                    "doStepModel 'T': step before initialisation"),

            // Step arguments.
            new Case("zero step", () -> !sim.doStepModel("E", 0, 0, one), "step size h = 0.0"),
            new Case("negative step", () -> !sim.doStepModel("E", 0, -0.1, one),
                    "step size h = -0.1"),
            new Case("NaN step", () -> !sim.doStepModel("E", 0, Double.NaN, one),
                    "step size h = NaN"),
            new Case("infinite step", () -> !sim.doStepModel("E", 0, Double.POSITIVE_INFINITY,
                    one), "step size h = Infinity"),
            new Case("no inputs", () -> !sim.doStepModel("E", 0, 0.1, new double[0]),
                    "expected 1 input value(s) (u), got 0"),
            new Case("two inputs", () -> !sim.doStepModel("E", 0, 0.1, new double[2]),
                    "got 2"),
            new Case("null inputs", () -> !sim.doStepModel("E", 0, 0.1, null), "got none"),
            new Case("step from the wrong time", () -> !sim.doStepModel("E", 0.5, 0.1, one),
                    "starts at t = 0.5 but the instance is at t = 0.0"),
            new Case("step past the stop time", () -> !sim.doStepModel("E", 0, 1.5, one),
                    "passes the stop time 1.0"),
            new Case("fixed parameter changed during the run", () -> {
                sim.setReal("E", 5, 9.0);
                return !sim.doStepModel("E", 0, 0.1, one);
            }, "doStepModel 'E': fixed parameter 'T' was set to 9.0 after initialisation; it can"
                    + " only be set before fmi2ExitInitializationMode (declare it"
                    + " Variability.TUNABLE to change it during the run)"),
            new Case("output start set during the run", () -> {
                String uri = recorder("late");
                ready(sim, "L", uri);
                sim.setReal("L", 0, 3.0);
                return !sim.doStepModel("L", 0, 0.1, one);
            }, "the start value of output 'y' was set to 3.0 after initialisation"),

            // The model refuses.
            new Case("setup hook", () -> {
                String uri = failingOrNull("setup");
                return sim.doInstantiate("h1", uri) && !sim.doSetupExperiment("h1", 0, false, 0);
            }, "doSetupExperiment 'h1': setup refused as told"),
            new Case("initialise hook", () -> {
                String uri = failingOrNull("initialise");
                return sim.doInstantiate("h2", uri) && sim.doSetupExperiment("h2", 0, false, 0)
                        && !sim.doInitializeModel("h2");
            }, "doInitializeModel 'h2': initialise refused as told"),
            new Case("parameter the model refuses", () -> {
                String uri = recorder("zeroT");
                sim.doInstantiate("h3", uri);
                sim.setReal("h3", 5, 0.0);
                return !sim.doInitializeModel("h3");
            }, "doInitializeModel 'h3': time constant T = 0.0 must be positive"),
            new Case("step hook", () -> {
                String uri = failingOrNull("step");
                return ready(sim, "h4", uri) && !sim.doStepModel("h4", 0, 0.1, one);
            }, "doStepModel 'h4': step at t = 0.0: step refused as told"),
            new Case("unexpected exception in a step", () -> {
                String uri = failingOrNull("npe");
                return ready(sim, "h5", uri) && !sim.doStepModel("h5", 0, 0.1, one);
            }, "doStepModel 'h5': step at t = 0.0: java.lang.NullPointerException",
                    "at " + P + "Recorder.step("),
            new Case("checked exception in a step", () -> {
                String uri = failingOrNull("io");
                return ready(sim, "h6", uri) && !sim.doStepModel("h6", 0, 0.1, one);
            }, "java.io.IOException: sensor file gone at " + P + "Recorder.step("),
            new Case("exception thrown inside java.lang, called by the model", () -> {
                String uri = failingOrNull("parse");
                return ready(sim, "h6b", uri) && !sim.doStepModel("h6b", 0, 0.1, one);
            }, "java.lang.NumberFormatException: For input string: \"12x\" at " + P
                    + "Recorder.step("),
            new Case("output not a number", () -> {
                String uri = failingOrNull("nan");
                return ready(sim, "h7", uri) && !sim.doStepModel("h7", 0, 0.1, one);
            }, "doStepModel 'h7': output 'y' is NaN after the step at t = 0.0"),
            new Case("terminate hook", () -> {
                String uri = failingOrNull("terminate");
                ready(sim, "h8", uri);
                sim.doTerminate("h8");
                return true;
            }, "doTerminate 'h8': terminate refused as told"),
            new Case("step after terminate", () -> {
                String uri = recorder("ended");
                ready(sim, "h9", uri);
                sim.doTerminate("h9");
                return !sim.doStepModel("h9", 0, 0.1, one);
            }, "doStepModel 'h9': the instance is terminated"),
            new Case("terminate twice", () -> {
                sim.doTerminate("h9");
                return true;
            }, "doTerminate 'h9': the instance is already terminated"),
            new Case("demo: zero mass", () -> {
                sim.setReal("M", 5, 0.0);
                return !sim.doInitializeModel("M");
            }, "doInitializeModel 'M': mass = 0.0 must be positive"),
            new Case("demo: step needing too many substeps", () -> {
                sim.setReal("M", 5, 1.0);
                return sim.doInitializeModel("M") && !sim.doStepModel("M", 0, 1e6, one);
            }, "doStepModel 'M': step at t = 0.0: step size h = 1000000.0 s would need more than"),
            new Case("demo: state overflow", () -> !sim.doStepModel("M", 0, 1,
                    new double[] {Double.MAX_VALUE}), "overflowed"),

            // Unknown instances and keys.
            new Case("getProp, unknown instance", () -> sim.getProp("nope", "number_of_reals")
                    .isEmpty(), "getProp: unknown instance 'nope' (instances: "),
            new Case("getProp, unknown key", () -> sim.getProp("E", "number_of_states")
                    .isEmpty(), "getProp 'E': unknown key 'number_of_states'"),
            new Case("getProp, null key", () -> sim.getProp("E", null).isEmpty(),
                    "key is null"),
            new Case("setReal, unknown instance", () -> {
                sim.setReal("nope", 4, 1.0);
                return true;
            }, "setReal: unknown instance 'nope'"),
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
            }, "doFreeInstance: unknown instance 'nope'")));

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

        // The other side of "passes the stop time": a host that adds its steps up lands a
        // rounding error past the stop (0.2 + 0.1 = 0.30000000000000004 > 0.3). That last
        // step ends at the stop time and is taken, not refused.
        Check.isTrue(sim.doInstantiate("S", good) && sim.doSetupExperiment("S", 0, true, 0.3)
                && sim.doInitializeModel("S"), "instantiate S: " + sim.getLasterror());
        double t = 0;
        for (int k = 0; k < 3; k++) {
            Check.isTrue(sim.doStepModel("S", t, 0.1, one), "step " + k + " from t = " + t
                    + " to the stop time 0.3 refused: " + sim.getLasterror());
            t += 0.1;
        }
        Check.isTrue(t > 0.3, "the steps did not add up past the stop time");
        sim.doFreeInstance("S");

        sim.setProp(null, null, null);
        sim.setProp("E", "x", "y");
        for (int i = 1; i <= 12; i++) {
            Check.equal(0, sim.getData("r" + i).length, "refused instance r" + i
                    + " was not registered");
        }
        for (String name : new String[] {"E", "T", "M", "L", "h1", "h2", "h3", "h4", "h5", "h6",
                "h7", "h8", "h9"}) {
            sim.doFreeInstance(name);
        }
    }

    private static String folderOrNull(String text) {
        try {
            return folder(text);
        } catch (IOException e) {
            return null;
        }
    }

    private static String recorder(String folder) {
        try {
            return Check.modelFolder(root, folder, RECORDER);
        } catch (IOException e) {
            return null;
        }
    }

    private static String failingOrNull(String failIn) {
        try {
            return failing(failIn);
        } catch (IOException e) {
            return null;
        }
    }
}

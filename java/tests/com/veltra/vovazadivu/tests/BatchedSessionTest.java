package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The kit's batched calls against the single calls they stand for: the same scripted run
 * (parameters, start values, tunable changes, refused values and steps, resets after steps,
 * a run after termination) through setReal per value + doStepModel + getData, and again
 * through setReals + doStepBatched, must leave the same transcript to the bit: every answer,
 * every value, every sentence, every hook the model saw. Then getLayout, and arrays that
 * cannot be honoured.
 */
public final class BatchedSessionTest {
    private BatchedSessionTest() {
    }

    /** The two ways of setting values and stepping. */
    private interface Calls {
        void set(VeltraSim sim, String name, int[] vrs, double[] values);

        /** The values after the step, or null when it was refused. */
        double[] step(VeltraSim sim, String name, double t, double h, double[] inputs);
    }

    private static final Calls RAW = new Calls() {
        @Override
        public void set(VeltraSim sim, String name, int[] vrs, double[] values) {
            for (int i = 0; i < vrs.length; i++) {
                sim.setReal(name, vrs[i], values[i]);
            }
        }

        @Override
        public double[] step(VeltraSim sim, String name, double t, double h, double[] inputs) {
            return sim.doStepModel(name, t, h, inputs) ? sim.getData(name) : null;
        }
    };

    private static final Calls BATCHED = new Calls() {
        @Override
        public void set(VeltraSim sim, String name, int[] vrs, double[] values) {
            sim.setReals(name, vrs, values);
        }

        @Override
        public double[] step(VeltraSim sim, String name, double t, double h, double[] inputs) {
            int[] layout = sim.getLayout(name);
            double[] values = new double[layout == null ? 0 : layout[0]];
            int n = sim.doStepBatched(name, t, h, new int[0], new double[0], inputs, values);
            return n < 0 ? null : Arrays.copyOf(values, n);
        }
    };

    /**
     * A model as the script drives it: value references of each kind (-1 where it has none)
     * and values that the model accepts.
     */
    private static final class Subject {
        final String label;
        final String uri;
        final int outputs;
        final int inputs;
        final int reals;
        final int fixed;
        final double fixedValue;
        final int tunable;
        final double tunableValue;
        final int start;
        final int computed;

        Subject(String label, String uri, int outputs, int inputs, int reals, int fixed,
                double fixedValue, int tunable, double tunableValue, int start, int computed) {
            this.label = label;
            this.uri = uri;
            this.outputs = outputs;
            this.inputs = inputs;
            this.reals = reals;
            this.fixed = fixed;
            this.fixedValue = fixedValue;
            this.tunable = tunable;
            this.tunableValue = tunableValue;
            this.start = start;
            this.computed = computed;
        }

        int input(int k) {
            return 2 * outputs + k;
        }
    }

    /** What one run leaves, one line per call. */
    private static final class Transcript {
        final List<String> lines = new ArrayList<>();
        private final VeltraSim sim;

        Transcript(VeltraSim sim) {
            this.sim = sim;
        }

        void add(String call, Object answer) {
            lines.add(call + " -> " + answer + " | lastError=" + sim.getLasterror()
                    + " | hooks=" + KitModels.CALLS);
            KitModels.CALLS.clear();
        }
    }

    /** Values as their bits, so that equal transcripts mean equal to the bit. */
    private static String bits(double[] values) {
        if (values == null) {
            return "null";
        }
        StringBuilder s = new StringBuilder("[");
        for (double v : values) {
            s.append(Long.toHexString(Double.doubleToRawLongBits(v))).append(' ');
        }
        return s.append(']').toString();
    }

    /** Pairs of value references and values, leaving out the references a model lacks. */
    private static final class Values {
        final List<Integer> vrs = new ArrayList<>();
        final List<Double> values = new ArrayList<>();

        Values put(int vr, double value) {
            if (vr >= 0) {
                vrs.add(vr);
                values.add(value);
            }
            return this;
        }

        int[] vrs() {
            return vrs.stream().mapToInt(Integer::intValue).toArray();
        }

        double[] values() {
            return values.stream().mapToDouble(Double::doubleValue).toArray();
        }

        @Override
        public String toString() {
            return vrs + "=" + values;
        }
    }

    private static double[] inputs(Subject s, int step) {
        double[] u = new double[s.inputs];
        for (int k = 0; k < u.length; k++) {
            u[k] = 0.5 + 0.25 * k - 0.1 * step;
        }
        return u;
    }

    private static void set(Transcript tr, Calls calls, VeltraSim sim, String name, Values v) {
        calls.set(sim, name, v.vrs(), v.values());
        tr.add("set " + v, "");
        tr.add("getData", bits(sim.getData(name)));
    }

    /** Steps from t by h; answers where the instance is afterwards. */
    private static double step(Transcript tr, Calls calls, VeltraSim sim, String name,
            Subject s, double t, double h, double[] inputs, int i) {
        double[] after = calls.step(sim, name, t, h, inputs);
        tr.add("step " + i + " t=" + t + " h=" + h + " inputs=" + Arrays.toString(inputs),
                bits(after));
        return after == null ? t : t + h;
    }

    private static List<String> script(Subject s, Calls calls) {
        VeltraSim sim = VeltraSim.create();
        Transcript tr = new Transcript(sim);
        String name = "S";
        // A known last error to start from.
        sim.doFreeInstance("no such instance");
        KitModels.CALLS.clear();
        tr.add("instantiate", sim.doInstantiate(name, s.uri));
        tr.add("getData", bits(sim.getData(name)));

        // Before initialisation: a parameter of each kind, an output's start, the inputs.
        Values before = new Values().put(s.fixed, s.fixedValue).put(s.tunable, s.tunableValue)
                .put(s.start, 0.75);
        for (int k = 0; k < s.inputs; k++) {
            before.put(s.input(k), 0.1 * k);
        }
        set(tr, calls, sim, name, before);
        tr.add("setup", sim.doSetupExperiment(name, 1.0, true, 50.0));
        tr.add("initialise", sim.doInitializeModel(name));

        double t = 1.0;
        int i = 0;
        for (; i < 3; i++) {
            t = step(tr, calls, sim, name, s, t, 0.25, inputs(s, i), i);
        }
        // Steps the instance refuses and then goes on from.
        step(tr, calls, sim, name, s, t + 1.0, 0.25, inputs(s, i), i);
        step(tr, calls, sim, name, s, t, 0.25, new double[s.inputs + 1], i);
        step(tr, calls, sim, name, s, t, 0.25, null, i);
        step(tr, calls, sim, name, s, t, -0.25, inputs(s, i), i);
        step(tr, calls, sim, name, s, t, Double.NaN, inputs(s, i), i);
        step(tr, calls, sim, name, s, t, 100.0, inputs(s, i), i);

        // Inputs alone between steps, as a host sets them before each step.
        Values only = new Values();
        for (int k = 0; k < s.inputs; k++) {
            only.put(s.input(k), 1.5 - 0.1 * k);
        }
        set(tr, calls, sim, name, only);
        t = step(tr, calls, sim, name, s, t, 0.25, inputs(s, i), i);
        i++;
        Values reversed = new Values();
        for (int k = s.inputs - 1; k >= 0; k--) {
            reversed.put(s.input(k), -1.5 + 0.2 * k);
        }
        set(tr, calls, sim, name, reversed);
        t = step(tr, calls, sim, name, s, t, 0.25, inputs(s, i), i);
        i++;

        // A tunable parameter and the inputs between steps.
        Values during = new Values().put(s.tunable, 2 * s.tunableValue);
        for (int k = 0; k < s.inputs; k++) {
            during.put(s.input(k), -0.2 * k);
        }
        set(tr, calls, sim, name, during);
        for (int j = 0; j < 2; j++, i++) {
            t = step(tr, calls, sim, name, s, t, 0.125, inputs(s, i), i);
        }

        // Values that only initialisation makes final, set between steps among good ones:
        // the first refusal is held and refuses the steps until the host starts over.
        set(tr, calls, sim, name, new Values().put(s.fixed, 7.0).put(s.tunable, 0.5)
                .put(s.start, 3.0).put(s.input(0), 0.3));
        step(tr, calls, sim, name, s, t, 0.125, inputs(s, i), i++);
        step(tr, calls, sim, name, s, t, 0.125, inputs(s, i), i++);

        // The host reset the instance (the session hears nothing of it), set values and
        // set up again: a fresh model with what was set since the last step, refused values
        // included, which are now accepted before initialisation.
        set(tr, calls, sim, name, new Values().put(s.fixed, s.fixedValue * 1.5).put(s.start, -0.5));
        tr.add("setup after reset", sim.doSetupExperiment(name, 0.0, true, 20.0));
        tr.add("initialise after reset", sim.doInitializeModel(name));
        t = 0.0;
        for (int j = 0; j < 3; j++, i++) {
            t = step(tr, calls, sim, name, s, t, 0.5, inputs(s, i), i);
        }

        // Reset again, straight to initialisation: no set-up, so from t = 0.
        set(tr, calls, sim, name, new Values().put(s.tunable, s.tunableValue / 4));
        tr.add("initialise after second reset", sim.doInitializeModel(name));
        t = 0.0;
        for (int j = 0; j < 2; j++, i++) {
            t = step(tr, calls, sim, name, s, t, 0.5, inputs(s, i), i);
        }

        // After termination: steps are refused, values kept for the next run.
        sim.doTerminate(name);
        tr.add("terminate", "");
        step(tr, calls, sim, name, s, t, 0.5, inputs(s, i), i++);
        set(tr, calls, sim, name, new Values().put(s.fixed, s.fixedValue).put(s.input(0), 9.0));
        tr.add("setup after termination", sim.doSetupExperiment(name, 2.0, false, 0.0));
        tr.add("initialise after termination", sim.doInitializeModel(name));
        t = 2.0;
        for (int j = 0; j < 2; j++, i++) {
            t = step(tr, calls, sim, name, s, t, 0.5, inputs(s, i), i);
        }
        // Values no phase admits, among a good one: refused again by every replay.
        Values never = new Values().put(s.outputs, 2.0).put(s.computed, 1.0).put(s.reals, 1.0)
                .put(s.input(0), 0.3);
        for (int negative : new int[] {-1, Integer.MIN_VALUE}) {
            never.vrs.add(negative);
            never.values.add(4.0);
        }
        set(tr, calls, sim, name, never);
        step(tr, calls, sim, name, s, t, 0.5, inputs(s, i), i++);
        tr.add("initialise after refusals", sim.doInitializeModel(name));
        step(tr, calls, sim, name, s, 0.0, 0.5, inputs(s, i), i++);
        sim.doFreeInstance(name);
        tr.add("free", "");

        // An instance that does not exist.
        set(tr, calls, sim, "gone", new Values().put(0, 1.0).put(1, 2.0));
        tr.add("step gone", bits(calls.step(sim, "gone", 0.0, 0.1, inputs(s, 0))));
        return tr.lines;
    }

    /** Runs the script both ways; answers the transcript. */
    private static List<String> compare(Subject s) {
        List<String> raw = script(s, RAW);
        List<String> batched = script(s, BATCHED);
        Check.equal(raw.size(), batched.size(), s.label + ": transcript lengths");
        for (int i = 0; i < Math.min(raw.size(), batched.size()); i++) {
            if (!raw.get(i).equals(batched.get(i))) {
                Check.equal(raw.get(i), batched.get(i), s.label + ": line " + i
                        + " of the transcript");
                break;
            }
        }
        // The script reached what it means to show.
        String all = String.join("\n", raw);
        Check.contains(all, "setReal 'S': value reference -2147483648 is outside",
                s.label + ": the last refusal's sentence is left");
        if (s.fixed >= 0) {
            Check.contains(all, "-> null | lastError=doStepModel 'S': fixed parameter",
                    s.label + ": a value held back until initialisation refuses the step");
        }
        Check.contains(all, "-> null | lastError=doStepModel 'S': value reference " + s.outputs
                + " is '", s.label + ": the first refusal of several is held");
        Check.contains(all, "initialise after refusals -> false | lastError=doInitializeModel"
                + " 'S': value reference " + s.outputs + " is '",
                s.label + ": values no phase admits are refused again after a reset");
        Check.contains(all, "expected " + s.inputs + " input value(s)",
                s.label + ": a refused step");
        Check.contains(all, "setReal: unknown instance 'gone'", s.label + ": unknown instance");
        Check.contains(all, "doStepModel: unknown instance 'gone'",
                s.label + ": unknown instance");
        Check.isTrue(raw.stream().filter(l -> l.startsWith("step ") && !l.contains("-> null"))
                .count() >= 12, s.label + ": steps taken in every run");
        Check.isTrue(raw.stream().anyMatch(l -> l.startsWith("initialise after termination -> true")),
                s.label + ": a run after termination");
        return raw;
    }

    private static List<String> withoutHooks(List<String> transcript) {
        List<String> lines = new ArrayList<>();
        for (String line : transcript) {
            lines.add(line.substring(0, line.lastIndexOf(" | hooks=")));
        }
        return lines;
    }

    /** A model whose step answers a non-finite output: the sentence is made on refusal. */
    private static void nonFiniteOutput(Path root) throws IOException {
        String uri = Check.modelFolder(root, "nan", KitModels.Recorder.class.getName());
        Files.write(Path.of(java.net.URI.create(uri)).resolve("fail.txt"),
                "nan".getBytes(StandardCharsets.UTF_8));
        List<String> answers = new ArrayList<>();
        for (Calls calls : List.of(RAW, BATCHED)) {
            VeltraSim sim = VeltraSim.create();
            Check.isTrue(sim.doInstantiate("N", uri) && sim.doInitializeModel("N"),
                    "N initialises: " + sim.getLasterror());
            answers.add(bits(calls.step(sim, "N", 0.0, 0.5, new double[] {1.0})) + " "
                    + sim.getLasterror());
            sim.doFreeInstance("N");
        }
        Check.equal("null doStepModel 'N': output 'y' is NaN after the step at t = 0.0",
                answers.get(0), "the raw step's refusal");
        Check.equal(answers.get(0), answers.get(1), "the batched step's refusal");
    }

    private static void layout(String recorderUri) {
        VeltraSim sim = VeltraSim.create();
        Check.isTrue(sim.doInstantiate("L", recorderUri), "instantiate L: " + sim.getLasterror());
        int[] layout = sim.getLayout("L");
        Check.equal("[7, 2, 1]", Arrays.toString(layout),
                "getLayout: number_of_reals, number_of_outputs, number_of_inputs");
        Check.equal(Arrays.toString(new String[] {sim.getProp("L", "number_of_reals"),
                sim.getProp("L", "number_of_outputs"), sim.getProp("L", "number_of_inputs")}),
                Arrays.toString(Arrays.stream(layout).mapToObj(Integer::toString)
                        .toArray(String[]::new)), "getLayout answers what getProp does");
        sim.getProp("nobody", "number_of_reals");
        String propError = sim.getLasterror();
        sim.doFreeInstance("no such instance");
        Check.isTrue(sim.getLayout("nobody") == null, "getLayout of an unknown instance: null");
        Check.equal(propError, sim.getLasterror(),
                "getLayout of an unknown instance leaves getProp's sentence");
        Check.isTrue(sim.getLayout(null) == null, "getLayout of a null name: null");
        sim.doFreeInstance("L");
    }

    /** Arrays setReals cannot pair up: a sentence, and nothing set. */
    private static void badArrays(String recorderUri) {
        VeltraSim sim = VeltraSim.create();
        Check.isTrue(sim.doInstantiate("B", recorderUri) && sim.doInitializeModel("B"),
                "instantiate B: " + sim.getLasterror());
        String before = Arrays.toString(sim.getData("B"));
        Object[][] cases = {
            {null, new double[] {1}, "setReals 'B': the array of value references is null;"
                    + " nothing was set"},
            {new int[] {6}, null, "setReals 'B': the array of values is null; nothing was set"},
            {new int[] {6, 4}, new double[] {1}, "setReals 'B': 2 value reference(s) came with"
                    + " 1 value(s); they must pair up; nothing was set"},
            {new int[] {6}, new double[] {1, 2}, "setReals 'B': 1 value reference(s) came with"
                    + " 2 value(s); they must pair up; nothing was set"},
        };
        for (Object[] c : cases) {
            sim.setReals("B", (int[]) c[0], (double[]) c[1]);
            Check.equal(c[2], sim.getLasterror(), "bad arrays");
            Check.equal(before, Arrays.toString(sim.getData("B")), "bad arrays set nothing");
        }
        // A bad value among them is no reason to keep the next step from running.
        Check.isTrue(sim.doStepBatched("B", 0.0, 0.5, new int[0], new double[0],
                new double[] {1.0}, new double[sim.getLayout("B")[0]]) >= 0,
                "a step after bad arrays: " + sim.getLasterror());
        // Nothing to set is no call at all, even for an unknown instance.
        sim.doFreeInstance("no such instance");
        String marker = sim.getLasterror();
        sim.setReals("nobody", new int[0], new double[0]);
        sim.setReals("B", new int[0], new double[0]);
        Check.equal(marker, sim.getLasterror(), "empty arrays leave the last error alone");
        sim.doFreeInstance("B");
    }

    public static void main(String[] args) throws IOException {
        Path root = Files.createTempDirectory("vtfmu-batched");
        try {
            String recorder = Check.modelFolder(root, "recorder",
                    KitModels.Recorder.class.getName(), "y", "ku", "u", "T", "K");
            String msd = Check.modelFolder(root, "msd", "com.veltra.vovazadivu.demo.MsdModel",
                    "position", "velocity", "force", "mass", "stiffness", "damping");
            // Layout of the Recorder: y 0, ku 1, copies 2 3, u 4, T 5, K 6.
            List<String> copied =
                    compare(new Subject("Recorder", recorder, 2, 1, 7, 5, 4.0, 6, 3.0, 0, 1));
            // The same model with private fields, which the kit reaches through each
            // variable's own handle instead of the class it makes for the Recorder.
            List<String> handled = compare(new Subject("PrivateLag", Check.modelFolder(root,
                    "private", KitModels.PrivateLag.class.getName()), 2, 1, 7, 5, 4.0, 6, 3.0,
                    0, 1));
            Check.equal(withoutHooks(copied), withoutHooks(handled),
                    "fields copied in bulk and through handles: the same transcript");
            // Packaged with another order within the groups, which the kit follows; again
            // the same with bulk copies and with handles.
            String[] reordered = {"ku", "y", "u", "K", "T"};
            copied = compare(new Subject("Recorder reordered", Check.modelFolder(root,
                    "reordered", KitModels.Recorder.class.getName(), reordered),
                    2, 1, 7, 6, 4.0, 5, 3.0, 1, 0));
            handled = compare(new Subject("PrivateLag reordered", Check.modelFolder(root,
                    "private-reordered", KitModels.PrivateLag.class.getName(), reordered),
                    2, 1, 7, 6, 4.0, 5, 3.0, 1, 0));
            Check.equal(withoutHooks(copied), withoutHooks(handled),
                    "reordered, fields copied in bulk and through handles: the same transcript");
            // Of the demo: position 0, velocity 1, copies 2 3, force 4, mass 5,
            // stiffness 6, damping 7.
            compare(new Subject("MsdModel", msd, 2, 1, 8, 5, 2.0, 7, 0.7, 1, -1));
            String wide = System.getenv("VTFMU_WIDE_MODEL_CLASS");
            if (wide != null && !wide.isEmpty()) {
                // Sixteen lags: y 0..15, copies, u 32..47, rate 48.
                compare(new Subject("Wide16", Check.modelFolder(root, "wide", wide),
                        16, 16, 49, -1, 0, 48, 2.0, -1, 0));
            }
            nonFiniteOutput(root);
            layout(recorder);
            badArrays(recorder);
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }
}

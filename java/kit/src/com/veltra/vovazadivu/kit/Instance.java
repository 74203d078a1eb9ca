package com.veltra.vovazadivu.kit;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * One instance of a model as the host drives it: the model object, its phase and the value
 * references of the library's layout (outputs, their copies, inputs, parameters).
 *
 * <p>Every method throws {@link Refusal} with a sentence (without the call and instance
 * prefix, which the session adds) when the host's call cannot be honoured.
 */
final class Instance {
    enum Phase { INSTANTIATED, INITIALISED, TERMINATED }

    static final class Refusal extends Exception {
        private static final long serialVersionUID = 1L;

        Refusal(String message) {
            super(message);
        }
    }

    private final Declarations declarations;
    // The layout and the declared groups as arrays, read at every step.
    private final Variable[] variables;
    private final Variable[] inputs;
    private final Variable[] outputs;
    private final int nOut;
    private final int nIn;
    private final int nReals;
    // Bulk copies of the fields where the model class allows them (else null), into
    // values in declaration order, and where each of those goes in the library's layout.
    private final FieldCopier copier;
    private final double[] declaredValues;
    private final int[] layoutOfDeclared;
    private final int[] declaredOfLayout;
    private final double[] inputValues;
    // Whether the packaged order is the declared one (as it is unless the class has been
    // reordered within a group since): then whole runs of values are copied at once.
    private final boolean declaredLayout;
    private final String name;
    private final Path resources;
    private Model model;
    private Phase phase = Phase.INSTANTIATED;
    private boolean setUp;
    private double time;
    private double stopTime = Double.POSITIVE_INFINITY;
    // Everything set since the last initialisation or step, in order: after a host's
    // fmi2Reset, of which the library tells us nothing, it is replayed onto the fresh
    // object. Value references and values side by side, so that a set value costs no object.
    private int[] sinceLastStepVrs = new int[8];
    private double[] sinceLastStepValues = new double[8];
    private int sinceLastStepCount;
    // The first value set that could not be honoured, reported by the next call that can
    // fail; a reset that shows the host had started over forgets it.
    private String heldRefusal;

    Instance(Declarations declarations, List<Variable> order, String name, Path resources) {
        this.declarations = declarations;
        this.variables = order.toArray(new Variable[0]);
        this.inputs = declarations.inputs.toArray(new Variable[0]);
        this.outputs = declarations.outputs.toArray(new Variable[0]);
        this.nOut = outputs.length;
        this.nIn = inputs.length;
        this.nReals = declarations.numberOfReals();
        this.copier = declarations.copier();
        List<Variable> declared = declarations.all();
        this.declaredValues = new double[declared.size()];
        this.layoutOfDeclared = new int[declared.size()];
        this.inputValues = new double[nIn];
        this.declaredOfLayout = new int[nReals];
        Arrays.fill(declaredOfLayout, -1);
        for (int j = 0; j < declared.size(); j++) {
            for (int p = 0; p < variables.length; p++) {
                if (variables[p] == declared.get(j)) {
                    layoutOfDeclared[j] = p < nOut ? p : p + nOut;
                    declaredOfLayout[layoutOfDeclared[j]] = j;
                }
            }
        }
        boolean same = true;
        for (int j = 0; j < declared.size(); j++) {
            same &= variables[j] == declared.get(j);
        }
        this.declaredLayout = same;
        this.name = name;
        this.resources = resources;
        this.model = fresh();
    }

    private Model fresh() {
        Model m = declarations.newModel();
        m.attach(name, resources);
        return m;
    }

    int numberOfReals() {
        return nReals;
    }

    int numberOfOutputs() {
        return nOut;
    }

    int numberOfInputs() {
        return nIn;
    }

    Phase phase() {
        return phase;
    }

    /** Variable at a value reference, null for a copy. */
    private Variable at(int vr) {
        if (vr < nOut) {
            return variables[vr];
        }
        if (vr < 2 * nOut) {
            return null;
        }
        return variables[vr - nOut];
    }

    /**
     * Stores a value the host set. setReal cannot fail towards the host, so a value that
     * cannot be honoured is kept as a refusal for the next call that can fail
     * (initialisation or step); its sentence is also the answer here.
     *
     * @return null when the value was taken, else the sentence
     */
    String setReal(int vr, double value) {
        String refusal = judge(vr, value);
        if (refusal == null && phase != Phase.TERMINATED) {
            at(vr).set(model, value);
        }
        if (refusal != null && heldRefusal == null) {
            heldRefusal = refusal;
        }
        remember(vr, value);
        return refusal;
    }

    /** Whether {@link #setReals} serves these values, rather than one call each. */
    boolean takesInBulk(int[] vrs) {
        // Reading and writing the fields concerned once beats a handle per value from
        // about a quarter of them on.
        return copier != null
                && 4L * vrs.length >= (onlyInputs(vrs) ? nIn : declaredValues.length);
    }

    /** Whether every value reference is an input's (which any phase admits). */
    private boolean onlyInputs(int[] vrs) {
        // Whatever the order within the group, the inputs follow the outputs and copies.
        for (int vr : vrs) {
            if (vr < 2 * nOut || vr >= 2 * nOut + nIn) {
                return false;
            }
        }
        return true;
    }

    /** Whether the value references are all inputs, once each, in declaration order. */
    private boolean allInputsInOrder(int[] vrs) {
        if (!declaredLayout || vrs.length != nIn) {
            return false;
        }
        for (int i = 0; i < vrs.length; i++) {
            if (vrs[i] != 2 * nOut + i) {
                return false;
            }
        }
        return true;
    }

    /**
     * {@link #setReal} for each pair in order, the values taken written in one pass over
     * the fields (each written with the value it holds, unless the host set it).
     *
     * @return the sentence of the last value refused, or null when all were taken
     */
    String setReals(int[] vrs, double[] values) {
        boolean write = phase != Phase.TERMINATED;
        if (allInputsInOrder(vrs)) {
            // What a host does before each step: the values are the inputs as they stand.
            if (write) {
                copier.writeInputs(model, values);
            }
            rememberAll(vrs, values);
            return null;
        }
        if (onlyInputs(vrs)) {
            // Otherwise between steps: no refusal is possible, only inputs move.
            if (write) {
                copier.readInputs(model, inputValues);
            }
            for (int i = 0; i < vrs.length; i++) {
                if (write) {
                    inputValues[declaredOfLayout[vrs[i]] - nOut] = values[i];
                }
                remember(vrs[i], values[i]);
            }
            if (write) {
                copier.writeInputs(model, inputValues);
            }
            return null;
        }
        if (write) {
            copier.readAll(model, declaredValues);
        }
        String last = null;
        for (int i = 0; i < vrs.length; i++) {
            int vr = vrs[i];
            double value = values[i];
            String refusal = judge(vr, value);
            if (refusal == null) {
                if (write) {
                    declaredValues[declaredOfLayout[vr]] = value;
                }
            } else {
                if (heldRefusal == null) {
                    heldRefusal = refusal;
                }
                last = refusal;
            }
            remember(vr, value);
        }
        if (write) {
            copier.writeAll(model, declaredValues);
        }
        return last;
    }

    private void rememberAll(int[] vrs, double[] values) {
        int needed = sinceLastStepCount + vrs.length;
        if (needed > sinceLastStepVrs.length) {
            int grown = Math.max(needed, 2 * sinceLastStepVrs.length);
            sinceLastStepVrs = Arrays.copyOf(sinceLastStepVrs, grown);
            sinceLastStepValues = Arrays.copyOf(sinceLastStepValues, grown);
        }
        System.arraycopy(vrs, 0, sinceLastStepVrs, sinceLastStepCount, vrs.length);
        System.arraycopy(values, 0, sinceLastStepValues, sinceLastStepCount, vrs.length);
        sinceLastStepCount = needed;
    }

    private void remember(int vr, double value) {
        if (sinceLastStepCount == sinceLastStepVrs.length) {
            int grown = 2 * sinceLastStepCount;
            sinceLastStepVrs = Arrays.copyOf(sinceLastStepVrs, grown);
            sinceLastStepValues = Arrays.copyOf(sinceLastStepValues, grown);
        }
        sinceLastStepVrs[sinceLastStepCount] = vr;
        sinceLastStepValues[sinceLastStepCount] = value;
        sinceLastStepCount++;
    }

    private String judge(int vr, double value) {
        if (vr < 0 || vr >= numberOfReals()) {
            return "value reference " + vr + " is outside 0.." + (numberOfReals() - 1);
        }
        Variable v = at(vr);
        if (v == null) {
            Variable of = variables[vr - nOut];
            return "value reference " + vr + " is '" + of.name + "_copy', the copy of output '"
                    + of.name + "', which cannot be set";
        }
        if (v.causality == Variable.Causality.OUTPUT && !v.settableStart) {
            return "output '" + v.name + "' (value reference " + vr
                    + ") is computed by the model; a host cannot set it";
        }
        boolean anyTime = v.causality == Variable.Causality.INPUT
                || (v.causality == Variable.Causality.PARAMETER
                        && v.variability == Variability.TUNABLE);
        if (phase == Phase.INITIALISED && !anyTime) {
            return (v.causality == Variable.Causality.OUTPUT
                    ? "the start value of output '" + v.name + "'"
                    : "fixed parameter '" + v.name + "'")
                    + " was set to " + value + " after initialisation; it can only be set"
                    + " before fmi2ExitInitializationMode"
                    + (v.causality == Variable.Causality.PARAMETER
                            ? " (declare it Variability.TUNABLE to change it during the run)"
                            : "");
        }
        return null;
    }

    /** After the host reset the instance: a fresh model with what was set since. */
    private void startOver() throws Refusal {
        int[] replayVrs = Arrays.copyOf(sinceLastStepVrs, sinceLastStepCount);
        double[] replayValues = Arrays.copyOf(sinceLastStepValues, sinceLastStepCount);
        Model old = model;
        try {
            if (phase == Phase.INITIALISED) {
                old.terminate();
            }
            old.reset();
        } catch (Exception | LinkageError | AssertionError | StackOverflowError e) {
            throw new Refusal("resetting the model failed: " + Failures.describe(e));
        }
        model = fresh();
        phase = Phase.INSTANTIATED;
        setUp = false;
        heldRefusal = null;
        sinceLastStepCount = 0;
        for (int i = 0; i < replayVrs.length; i++) {
            setReal(replayVrs[i], replayValues[i]);
        }
    }

    void setupExperiment(double start, boolean stopDefined, double stop) throws Refusal {
        if (phase != Phase.INSTANTIATED) {
            startOver();
        }
        if (!Double.isFinite(start)) {
            throw new Refusal("start time " + start + " is not a finite number");
        }
        if (stopDefined && !(Double.isFinite(stop) && stop >= start)) {
            throw new Refusal("stop time " + stop
                    + " must be finite and not before the start time " + start);
        }
        setup(start, stopDefined ? stop : Double.POSITIVE_INFINITY);
    }

    private void setup(double start, double stop) throws Refusal {
        model.experiment(start, stop);
        try {
            model.setup(start, stop);
        } catch (Exception | LinkageError | AssertionError | StackOverflowError e) {
            throw new Refusal(Failures.describe(e));
        }
        time = start;
        stopTime = stop;
        setUp = true;
    }

    void initialise() throws Refusal {
        if (phase != Phase.INSTANTIATED) {
            startOver();
        }
        if (heldRefusal != null) {
            throw new Refusal(heldRefusal);
        }
        if (!setUp) {
            // The host skipped fmi2SetupExperiment: start at 0 with no stop time.
            setup(0.0, Double.POSITIVE_INFINITY);
        }
        try {
            model.initialise();
        } catch (Exception | LinkageError | AssertionError | StackOverflowError e) {
            throw new Refusal(Failures.describe(e));
        }
        Variable bad = nonFiniteOutput();
        if (bad != null) {
            throw new Refusal(nonFinite(bad, "after initialise()"));
        }
        phase = Phase.INITIALISED;
        sinceLastStepCount = 0;
    }

    void step(double t, double h, double[] inputs) throws Refusal {
        if (phase != Phase.INITIALISED) {
            throw new Refusal(phase == Phase.INSTANTIATED
                    ? "step before initialisation (fmi2ExitInitializationMode first)"
                    : "the instance is terminated");
        }
        if (heldRefusal != null) {
            throw new Refusal(heldRefusal);
        }
        if (inputs == null || inputs.length != nIn) {
            throw new Refusal("expected " + nIn + " input value(s) (" + names(declarations.inputs)
                    + "), got " + (inputs == null ? "none" : Integer.toString(inputs.length)));
        }
        if (!(h > 0) || !Double.isFinite(h)) {
            throw new Refusal("step size h = " + h + " must be a positive finite number");
        }
        double slack = 1e-9 * Math.max(1.0, Math.abs(time));
        if (!Double.isFinite(t) || Math.abs(t - time) > slack) {
            throw new Refusal("the step starts at t = " + t + " but the instance is at t = "
                    + time);
        }
        if (t + h > stopTime + 1e-9 * Math.max(1.0, Math.abs(stopTime))) {
            throw new Refusal("the step from t = " + t + " by h = " + h
                    + " passes the stop time " + stopTime);
        }
        if (copier != null) {
            copier.writeInputs(model, inputs);
        } else {
            for (int i = 0; i < nIn; i++) {
                this.inputs[i].set(model, inputs[i]);
            }
        }
        model.at(t);
        try {
            model.step(t, h);
        } catch (Exception | LinkageError | AssertionError | StackOverflowError e) {
            throw new Refusal("step at t = " + t + ": " + Failures.describe(e));
        }
        Variable bad = nonFiniteOutput();
        if (bad != null) {
            // The sentence is made only when it is needed: a step that goes well builds none.
            throw new Refusal(nonFinite(bad, "after the step at t = " + t));
        }
        time = t + h;
        model.at(time);
        sinceLastStepCount = 0;
    }

    /** {@link #data()} right after a step that went well, which has just read the fields. */
    /**
     * What {@link #data} answers, right after a step, into {@code into} as far as it
     * reaches; the number of values data answers.
     */
    int dataAfterStep(double[] into) {
        if (copier != null && into.length == nReals) {
            layout(into);
        } else {
            double[] all = copier != null ? layout(new double[nReals]) : data();
            System.arraycopy(all, 0, into, 0, Math.min(all.length, into.length));
        }
        return nReals;
    }

    /** The values read into declaredValues, in the library's layout. */
    private double[] layout(double[] values) {
        if (declaredLayout) {
            System.arraycopy(declaredValues, 0, values, 0, nOut);
            System.arraycopy(declaredValues, nOut, values, 2 * nOut, declaredValues.length - nOut);
            System.arraycopy(values, 0, values, nOut, nOut);
            return values;
        }
        for (int j = 0; j < declaredValues.length; j++) {
            values[layoutOfDeclared[j]] = declaredValues[j];
        }
        System.arraycopy(values, 0, values, nOut, nOut);
        return values;
    }

    /** The first output in declaration order that is not a finite number, or null. */
    private Variable nonFiniteOutput() {
        if (copier != null) {
            // The outputs come first in declaration order. All are read: right after a
            // step, dataAfterStep answers from them.
            copier.readAll(model, declaredValues);
            for (int i = 0; i < nOut; i++) {
                if (!Double.isFinite(declaredValues[i])) {
                    return outputs[i];
                }
            }
            return null;
        }
        for (Variable v : outputs) {
            if (!Double.isFinite(v.get(model))) {
                return v;
            }
        }
        return null;
    }

    private String nonFinite(Variable v, String when) {
        return "output '" + v.name + "' is " + v.get(model) + " " + when;
    }

    /** Outputs, their copies, inputs, parameters: the whole layout, so that the library's
     *  array also holds the start values of what the host has not set. */
    double[] data() {
        double[] values = new double[numberOfReals()];
        if (copier != null) {
            copier.readAll(model, declaredValues);
            return layout(values);
        }
        for (int i = 0; i < nOut; i++) {
            values[i] = variables[i].get(model);
            values[nOut + i] = values[i];
        }
        for (int i = nOut; i < variables.length; i++) {
            values[nOut + i] = variables[i].get(model);
        }
        return values;
    }

    void terminate() throws Refusal {
        if (phase != Phase.INITIALISED) {
            throw new Refusal(phase == Phase.INSTANTIATED ? "the instance was never initialised"
                    : "the instance is already terminated");
        }
        phase = Phase.TERMINATED;
        try {
            model.terminate();
        } catch (Exception | LinkageError | AssertionError | StackOverflowError e) {
            throw new Refusal(Failures.describe(e));
        }
    }

    /** Before the instance is dropped: the model's terminate() if the run did not end. */
    void release() throws Refusal {
        if (phase == Phase.INITIALISED) {
            terminate();
        }
    }

    static String names(List<Variable> vars) {
        StringBuilder s = new StringBuilder();
        for (Variable v : vars) {
            s.append(s.length() == 0 ? "" : ", ").append(v.name);
        }
        return s.length() == 0 ? "none" : s.toString();
    }
}

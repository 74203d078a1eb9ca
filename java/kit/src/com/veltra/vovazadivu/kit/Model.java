package com.veltra.vovazadivu.kit;

import java.nio.file.Path;

/**
 * Base class of a model. Declare the variables as {@code double} fields marked
 * {@link Output}, {@link Input} or {@link Parameter}; their values after construction are the
 * start values. Implement {@link #step(double, double)} and override the other hooks where
 * needed. The class needs a constructor without arguments (any visibility).
 *
 * <p>One object serves one instance of the FMU. The kit calls the hooks in this order:
 * constructor, {@link #setup(double, double)}, {@link #initialise()}, {@link #step} for every
 * communication step, {@link #terminate()}. When the host resets the instance the kit calls
 * {@link #reset()} and continues with a new object from the constructor.
 *
 * <p>To refuse a call, throw {@link ModelException} with a sentence; it reaches the host's
 * log. Hooks may also throw checked exceptions (for example reading a file from
 * {@link #resources()}); they are reported the same way.
 */
public abstract class Model {
    private String instanceName = "";
    private Path resources;
    private double startTime;
    private double stopTime = Double.POSITIVE_INFINITY;
    private double time;

    /**
     * The experiment as the host set it up; called once before {@link #initialise()}.
     *
     * @param stopTime the stop time, or positive infinity when the host gave none
     */
    protected void setup(double startTime, double stopTime) throws Exception {
    }

    /**
     * After the host has set parameters, inputs and start values: compute the initial outputs
     * and any internal state from them.
     */
    protected void initialise() throws Exception {
    }

    /**
     * Advance from {@code t} to {@code t + h}: the input fields hold the step's inputs, the
     * output fields must hold the outputs at {@code t + h} when this returns.
     */
    protected abstract void step(double t, double h) throws Exception;

    /** The run ends; release what the model holds. */
    protected void terminate() throws Exception {
    }

    /**
     * The host starts this instance over. The kit continues with a new object made by the
     * constructor, so that nothing of this run is left; release here what this object holds
     * if {@link #terminate()} has not done it.
     */
    protected void reset() throws Exception {
    }

    /** The instance name the host gave. */
    protected final String instanceName() {
        return instanceName;
    }

    /** The FMU's resources folder, holding the files packaged with {@code --resource}. */
    protected final Path resources() {
        return resources;
    }

    protected final double startTime() {
        return startTime;
    }

    /** Positive infinity when the host gave no stop time. */
    protected final double stopTime() {
        return stopTime;
    }

    /** The start of the current step, or the start time before the first step. */
    protected final double time() {
        return time;
    }

    void attach(String name, Path folder) {
        instanceName = name;
        resources = folder;
    }

    void experiment(double start, double stop) {
        startTime = start;
        stopTime = stop;
        time = start;
    }

    void at(double t) {
        time = t;
    }
}

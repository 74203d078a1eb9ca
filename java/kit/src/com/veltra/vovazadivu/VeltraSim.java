package com.veltra.vovazadivu;

import com.veltra.vovazadivu.kit.Session;

/**
 * The session object the native FMU library drives through JNI, serving any model written
 * with the kit ({@link com.veltra.vovazadivu.kit.Model}). The work is done by
 * {@link Session}; this class only carries the name and signatures the library looks for:
 * the single calls every session class offers, and the batched ones the library uses where
 * a class offers them.
 */
public class VeltraSim {
    private final Session session = new Session();

    public VeltraSim() {
    }

    public static VeltraSim create() {
        return new VeltraSim();
    }

    public boolean doInitConnection() {
        return true;
    }

    public boolean doInstantiate(String instanceName, String resourceLocation) {
        return session.instantiate(instanceName, resourceLocation);
    }

    public String getProp(String instanceName, String key) {
        return session.property(instanceName, key);
    }

    /** Nothing is configured this way; accepted and ignored. */
    public void setProp(String a, String b, String c) {
    }

    public String getLasterror() {
        return Session.lastError();
    }

    public boolean doSetupExperiment(String instanceName, double startTime,
            boolean stopTimeDefined, double stopTime) {
        return session.setupExperiment(instanceName, startTime, stopTimeDefined, stopTime);
    }

    public boolean doInitializeModel(String instanceName) {
        return session.initialise(instanceName);
    }

    public void setReal(String instanceName, int vr, double value) {
        session.setReal(instanceName, vr, value);
    }

    public boolean doStepModel(String instanceName, double t, double h, double[] inputs) {
        return session.step(instanceName, t, h, inputs);
    }

    public double[] getData(String instanceName) {
        return session.data(instanceName);
    }

    // The batched contract: the library finds these three once per session class and then
    // makes a step one Java call instead of one per value. Each answers exactly what the
    // sequence of single calls it replaces would.

    /** {number_of_reals, number_of_outputs, number_of_inputs}; null for an unknown instance. */
    public int[] getLayout(String instanceName) {
        return session.layout(instanceName);
    }

    /** setReal(instanceName, vrs[i], values[i]) for every i, in order. */
    public void setReals(String instanceName, int[] vrs, double[] values) {
        session.setReals(instanceName, vrs, values);
    }

    /**
     * setReals(instanceName, setVrs, setValues) when any were set since the last call, then
     * doStepModel, then getData's answer written into {@code values}: how many values getData
     * answers, or -1 when the step failed. The library reuses all four arrays for the
     * instance's next step: they are read and written during this call only.
     */
    public int doStepBatched(String instanceName, double t, double h, int[] setVrs,
            double[] setValues, double[] inputs, double[] values) {
        return session.stepWith(instanceName, t, h, setVrs, setValues, inputs, values);
    }

    public void doTerminate(String instanceName) {
        session.terminate(instanceName);
    }

    public void doFreeInstance(String instanceName) {
        session.free(instanceName);
    }
}

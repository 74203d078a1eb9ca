package com.veltra.vovazadivu;

import com.veltra.vovazadivu.kit.Session;

/**
 * The session object the native FMU library drives through JNI, serving any model written
 * with the kit ({@link com.veltra.vovazadivu.kit.Model}). The work is done by
 * {@link Session}; this class only carries the name and signatures the library looks for.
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

    public void doTerminate(String instanceName) {
        session.terminate(instanceName);
    }

    public void doFreeInstance(String instanceName) {
        session.free(instanceName);
    }
}

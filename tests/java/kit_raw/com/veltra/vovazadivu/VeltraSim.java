package com.veltra.vovazadivu;

import com.veltra.vovazadivu.kit.Session;

/**
 * The kit's session class as it was before the batched calls: the single calls only, each
 * handed to the kit's {@link Session} as the kit's own class does. With it, the same kit
 * model runs through the library's call-per-value protocol, for comparison.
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

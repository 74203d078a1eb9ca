package com.veltra.vovazadivu;

/** A session class that breaks the library's contract in one way: setReal takes a long value reference. */
public final class VeltraSim {
    public static VeltraSim create() { return new VeltraSim(); }
    public boolean doInitConnection() { return true; }
    public boolean doInstantiate(String name, String location) { return true; }
    public String getProp(String name, String key) { return key.equals("number_of_reals") ? "6" : "2"; }
    public String getLasterror() { return ""; }
    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) { return true; }
    public boolean doInitializeModel(String name) { return true; }
    public void setReal(String name, long vr, double value) { }
    public double[] getData(String name) { return new double[] {0, 0, 0, 0, 0, 0}; }
    public boolean doStepModel(String name, double t, double h, double[] inputs) { return true; }
    public void doTerminate(String name) { }
    public void doFreeInstance(String name) { }
}

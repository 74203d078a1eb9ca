package com.veltra.vovazadivu;

/** A session class with the batched contract whose layout has two dimensions instead of three. */
public final class VeltraSim {
    public static VeltraSim create() { return new VeltraSim(); }
    public boolean doInitConnection() { return true; }
    public boolean doInstantiate(String name, String location) { return true; }
    public String getProp(String name, String key) { return key.equals("number_of_reals") ? "6" : "2"; }
    public String getLasterror() { return ""; }
    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) { return true; }
    public boolean doInitializeModel(String name) { return true; }
    public void setReal(String name, int vr, double value) { }
    public double[] getData(String name) { return new double[] {0, 0, 0, 0, 0, 0}; }
    public boolean doStepModel(String name, double t, double h, double[] inputs) { return true; }
    public void doTerminate(String name) { }
    public void doFreeInstance(String name) { }
    public int[] getLayout(String name) { return new int[] {6, 2}; }
    public void setReals(String name, int[] vrs, double[] values) { }
    public int doStepBatched(String name, double t, double h, int[] vrs, double[] set, double[] inputs,
                             double[] values) { return 6; }
}

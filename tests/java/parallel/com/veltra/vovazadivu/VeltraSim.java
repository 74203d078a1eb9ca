package com.veltra.vovazadivu;

import java.util.concurrent.ConcurrentHashMap;

/**
 * A session class for many instances at once, whose outputs are a known function of each
 * instance's inputs: after a step from t with size h, output k is 2 * input k + t + h. Instances
 * are kept apart by name (every instantiation makes a new current session object, so the models
 * live in the class). The number after the last ':' of a name is the instance's number of inputs
 * and of outputs (2 without one); the values are laid out as outputs, their copies, inputs.
 */
public final class VeltraSim {
    private static final ConcurrentHashMap<String, Model> MODELS = new ConcurrentHashMap<>();
    private static volatile String lastError = "";

    private static final class Model {
        final int n;
        final String reals;
        final String count;
        final double[] inputs;
        final double[] outputs;

        Model(int n) {
            this.n = n;
            reals = Integer.toString(3 * n);
            count = Integer.toString(n);
            inputs = new double[n];
            outputs = new double[n];
        }
    }

    private static int dimension(String name) {
        int colon = name.lastIndexOf(':');
        if (colon < 0) return 2;
        return Integer.parseInt(name.substring(colon + 1));
    }

    private static Model model(String name) {
        Model model = MODELS.get(name);
        if (model == null) lastError = "no instance named " + name;
        return model;
    }

    public static VeltraSim create() {
        return new VeltraSim();
    }

    public boolean doInitConnection() {
        return true;
    }

    public boolean doInstantiate(String name, String resourceLocation) {
        if (MODELS.putIfAbsent(name, new Model(dimension(name))) != null) {
            lastError = "an instance named " + name + " exists already";
            return false;
        }
        return true;
    }

    public String getProp(String name, String key) {
        Model model = model(name);
        if (model == null) return "0";
        switch (key) {
            case "number_of_reals":
                return model.reals;
            case "number_of_outputs":
            case "number_of_inputs":
                return model.count;
            default:
                return "";
        }
    }

    public void setProp(String a, String b, String c) {}

    public String getLasterror() {
        return lastError;
    }

    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) {
        return model(name) != null;
    }

    public boolean doInitializeModel(String name) {
        return model(name) != null;
    }

    public void setReal(String name, int vr, double value) {
        Model model = model(name);
        if (model == null) return;
        synchronized (model) {
            int k = vr - 2 * model.n;
            if (k >= 0 && k < model.n) model.inputs[k] = value;
        }
    }

    public boolean doStepModel(String name, double t, double h, double[] inputs) {
        Model model = model(name);
        if (model == null) return false;
        synchronized (model) {
            if (inputs.length != model.n) {
                lastError = name + ": " + inputs.length + " inputs, expected " + model.n;
                return false;
            }
            for (int k = 0; k < model.n; k++) {
                if (inputs[k] != model.inputs[k]) {
                    lastError = name + ": input " + k + " is " + inputs[k] + " in the step but "
                            + model.inputs[k] + " by setReal";
                    return false;
                }
                model.outputs[k] = 2 * inputs[k] + t + h;
            }
        }
        return true;
    }

    public double[] getData(String name) {
        Model model = model(name);
        if (model == null) return null;
        synchronized (model) {
            return model.outputs.clone();
        }
    }

    public void doTerminate(String name) {}

    public void doFreeInstance(String name) {
        MODELS.remove(name);
    }
}

package com.veltra.vovazadivu;

import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A session class for many instances at once, whose outputs are a known function of each
 * instance's inputs: after a step from t with size h, output k is 2 * input k + t + h. Instances
 * are kept apart by name (every instantiation makes a new current session object, so the models
 * live in the class). The number after the last ':' of a name is the instance's number of inputs
 * and of outputs (2 without one); the values are laid out as outputs, their copies, inputs.
 *
 * <p>The library calls the session class under one lock, so no two calls may ever be in flight
 * at once. Every method counts itself in and out; once two overlap, every later call fails and
 * names the overlap. A step of an instance whose name starts with "overlap" waits a while for
 * another call to come in, so that two threads stepping at once overlap for certain when the
 * lock is not taken.
 */
public final class VeltraSim {
    private static final ConcurrentHashMap<String, Model> MODELS = new ConcurrentHashMap<>();
    private static volatile String lastError = "";
    private static final AtomicInteger IN_FLIGHT = new AtomicInteger();
    private static volatile String overlap = null;
    private static final long OVERLAP_WAIT_NANOS = 300_000_000L;

    /** Counts a call in; false (with lastError set) once any two calls overlapped. */
    private static boolean enter(String method) {
        if (IN_FLIGHT.incrementAndGet() > 1 && overlap == null) {
            overlap = method + " was called while another call of the session class was in flight";
        }
        if (overlap != null) lastError = overlap;
        return overlap == null;
    }

    private static void leave() {
        IN_FLIGHT.decrementAndGet();
    }

    /** In a step of an "overlap" instance: gives another thread's call the time to come in. */
    private static boolean noOtherCallComesIn(String name) {
        if (!name.startsWith("overlap")) return true;
        long end = System.nanoTime() + OVERLAP_WAIT_NANOS;
        while (System.nanoTime() < end && IN_FLIGHT.get() < 2) Thread.onSpinWait();
        if (IN_FLIGHT.get() < 2) return true;
        if (overlap == null) overlap = "a call came in during the step of " + name;
        lastError = overlap;
        return false;
    }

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
        enter("create");
        try {
            return new VeltraSim();
        } finally {
            leave();
        }
    }

    public boolean doInitConnection() {
        try {
            return enter("doInitConnection");
        } finally {
            leave();
        }
    }

    public boolean doInstantiate(String name, String resourceLocation) {
        try {
            if (!enter("doInstantiate")) return false;
            // java.sql is a platform module: only a loader whose parent is the platform class
            // loader (as for any class path) sees it, not one parented to the boot loader. A
            // self-contained FMU's own loader must see what the class path would.
            if (new java.sql.Date(0L).getTime() != 0L) {
                lastError = "java.sql.Date(0) is not the epoch";
                return false;
            }
            if (MODELS.putIfAbsent(name, new Model(dimension(name))) != null) {
                lastError = "an instance named " + name + " exists already";
                return false;
            }
            return true;
        } finally {
            leave();
        }
    }

    public String getProp(String name, String key) {
        try {
            enter("getProp");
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
        } finally {
            leave();
        }
    }

    public void setProp(String a, String b, String c) {
        enter("setProp");
        leave();
    }

    public String getLasterror() {
        try {
            enter("getLasterror");
            return lastError;
        } finally {
            leave();
        }
    }

    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) {
        try {
            return enter("doSetupExperiment") && model(name) != null;
        } finally {
            leave();
        }
    }

    public boolean doInitializeModel(String name) {
        try {
            return enter("doInitializeModel") && model(name) != null;
        } finally {
            leave();
        }
    }

    public void setReal(String name, int vr, double value) {
        try {
            enter("setReal");
            Model model = model(name);
            if (model == null) return;
            synchronized (model) {
                int k = vr - 2 * model.n;
                if (k >= 0 && k < model.n) model.inputs[k] = value;
            }
        } finally {
            leave();
        }
    }

    public boolean doStepModel(String name, double t, double h, double[] inputs) {
        try {
            if (!enter("doStepModel") || !noOtherCallComesIn(name)) return false;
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
        } finally {
            leave();
        }
    }

    public double[] getData(String name) {
        try {
            if (!enter("getData")) return null;
            Model model = model(name);
            if (model == null) return null;
            synchronized (model) {
                return model.outputs.clone();
            }
        } finally {
            leave();
        }
    }

    public void doTerminate(String name) {
        enter("doTerminate");
        leave();
    }

    public void doFreeInstance(String name) {
        try {
            enter("doFreeInstance");
            MODELS.remove(name);
        } finally {
            leave();
        }
    }
}

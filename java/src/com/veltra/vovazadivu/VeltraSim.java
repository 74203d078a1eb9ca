package com.veltra.vovazadivu;

import com.veltra.vovazadivu.demo.MassSpringDamper;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.nio.file.Path;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Session object the native FMU library drives through JNI; this one computes the demo
 * mass-spring-damper.
 *
 * <p>The library calls {@link #create()} at every instantiation and from then on talks to the
 * newest object only, for all instances of the process. Instances therefore live in a static
 * map keyed by instance name, and the last error is process-wide too: any session object sees
 * every instance.
 *
 * <p>Value references as the library lays them out: outputs 0..nOut-1, a copy of the outputs
 * at nOut..2nOut-1, inputs from 2nOut. Here nOut = 2 (position, velocity) and nIn = 1 (force).
 *
 * <p>No method throws for bad arguments: each reports false, an empty answer or nothing, and
 * leaves a sentence for {@link #getLasterror()}.
 */
public class VeltraSim {
    public static final int NUMBER_OF_OUTPUTS = 2;
    public static final int NUMBER_OF_INPUTS = 1;
    public static final int NUMBER_OF_REALS = 2 * NUMBER_OF_OUTPUTS + NUMBER_OF_INPUTS;
    private static final String[] INPUT_NAMES = {"force"};

    private enum Phase { INSTANTIATED, INITIALIZED, TERMINATED }

    private static final class Instance {
        final MassSpringDamper model;
        final double[] inputs = new double[NUMBER_OF_INPUTS];
        Phase phase = Phase.INSTANTIATED;
        double startTime;
        boolean stopTimeDefined;
        double stopTime;
        double time;

        Instance(MassSpringDamper model) {
            this.model = model;
        }
    }

    private static final Map<String, Instance> INSTANCES = new ConcurrentHashMap<>();
    private static volatile String lastError = "";

    public VeltraSim() {
    }

    public static VeltraSim create() {
        return new VeltraSim();
    }

    public boolean doInitConnection() {
        return true;
    }

    public boolean doInstantiate(String instanceName, String resourceLocation) {
        try {
            if (instanceName == null || instanceName.isEmpty()) {
                return fail("doInstantiate: the instance name is empty");
            }
            if (INSTANCES.containsKey(instanceName)) {
                return fail("doInstantiate: an instance named '" + instanceName
                        + "' already exists; instance names must be unique");
            }
            Path folder;
            try {
                folder = ResourceLocation.toPath(resourceLocation);
            } catch (IllegalArgumentException e) {
                return fail("doInstantiate '" + instanceName + "': " + e.getMessage()
                        + "; the parameter file " + MsdParameters.FILE_NAME
                        + " is read from the resources folder");
            }
            MsdParameters parameters;
            try {
                parameters = MsdParameters.load(folder.resolve(MsdParameters.FILE_NAME));
            } catch (IllegalArgumentException e) {
                return fail("doInstantiate '" + instanceName + "': " + e.getMessage());
            }
            Instance created = new Instance(new MassSpringDamper(parameters));
            if (INSTANCES.putIfAbsent(instanceName, created) != null) {
                return fail("doInstantiate: an instance named '" + instanceName
                        + "' already exists; instance names must be unique");
            }
            return true;
        } catch (RuntimeException e) {
            return fail("doInstantiate '" + instanceName + "': unexpected " + e);
        }
    }

    public String getProp(String instanceName, String key) {
        try {
            if (find("getProp", instanceName) == null) {
                return "";
            }
            if (key == null) {
                fail("getProp '" + instanceName + "': the key is null");
                return "";
            }
            switch (key) {
                case "number_of_reals":
                    return Integer.toString(NUMBER_OF_REALS);
                case "number_of_outputs":
                    return Integer.toString(NUMBER_OF_OUTPUTS);
                case "number_of_inputs":
                    return Integer.toString(NUMBER_OF_INPUTS);
                default:
                    fail("getProp '" + instanceName + "': unknown key '" + key
                            + "' (known: number_of_reals, number_of_outputs, number_of_inputs)");
                    return "";
            }
        } catch (RuntimeException e) {
            fail("getProp '" + instanceName + "': unexpected " + e);
            return "";
        }
    }

    /** The demo has nothing to configure this way; accepted and ignored. */
    public void setProp(String a, String b, String c) {
    }

    public String getLasterror() {
        return lastError;
    }

    public boolean doSetupExperiment(String instanceName, double startTime,
            boolean stopTimeDefined, double stopTime) {
        try {
            Instance in = find("doSetupExperiment", instanceName);
            if (in == null) {
                return false;
            }
            synchronized (in) {
                if (in.phase != Phase.INSTANTIATED) {
                    return fail("doSetupExperiment '" + instanceName
                            + "': the experiment can only be set up before initialisation");
                }
                if (!Double.isFinite(startTime)) {
                    return fail("doSetupExperiment '" + instanceName + "': start time "
                            + startTime + " is not a finite number");
                }
                if (stopTimeDefined && !(Double.isFinite(stopTime) && stopTime >= startTime)) {
                    return fail("doSetupExperiment '" + instanceName + "': stop time "
                            + stopTime + " must be finite and not before the start time "
                            + startTime);
                }
                in.startTime = startTime;
                in.stopTimeDefined = stopTimeDefined;
                in.stopTime = stopTime;
                return true;
            }
        } catch (RuntimeException e) {
            return fail("doSetupExperiment '" + instanceName + "': unexpected " + e);
        }
    }

    public boolean doInitializeModel(String instanceName) {
        try {
            Instance in = find("doInitializeModel", instanceName);
            if (in == null) {
                return false;
            }
            synchronized (in) {
                if (in.phase != Phase.INSTANTIATED) {
                    return fail("doInitializeModel '" + instanceName + "': the instance is "
                            + (in.phase == Phase.INITIALIZED ? "already initialised"
                                    : "terminated"));
                }
                in.model.reset();
                in.time = in.startTime;
                in.phase = Phase.INITIALIZED;
                return true;
            }
        } catch (RuntimeException e) {
            return fail("doInitializeModel '" + instanceName + "': unexpected " + e);
        }
    }

    public void setReal(String instanceName, int vr, double value) {
        try {
            Instance in = find("setReal", instanceName);
            if (in == null) {
                return;
            }
            if (vr < 0 || vr >= NUMBER_OF_REALS) {
                fail("setReal '" + instanceName + "': value reference " + vr
                        + " is outside 0.." + (NUMBER_OF_REALS - 1));
                return;
            }
            // Outputs and their copies are computed, never set.
            if (vr < 2 * NUMBER_OF_OUTPUTS) {
                return;
            }
            synchronized (in) {
                in.inputs[vr - 2 * NUMBER_OF_OUTPUTS] = value;
            }
        } catch (RuntimeException e) {
            fail("setReal '" + instanceName + "': unexpected " + e);
        }
    }

    public boolean doStepModel(String instanceName, double t, double h, double[] inputs) {
        try {
            Instance in = find("doStepModel", instanceName);
            if (in == null) {
                return false;
            }
            synchronized (in) {
                if (in.phase != Phase.INITIALIZED) {
                    return fail("doStepModel '" + instanceName + "': "
                            + (in.phase == Phase.INSTANTIATED
                                    ? "step before initialisation (doInitializeModel first)"
                                    : "the instance is terminated"));
                }
                if (inputs == null || inputs.length != NUMBER_OF_INPUTS) {
                    return fail("doStepModel '" + instanceName + "': expected "
                            + NUMBER_OF_INPUTS + " input value(s) (" + String.join(", ",
                                    INPUT_NAMES) + "), got "
                            + (inputs == null ? "none" : Integer.toString(inputs.length)));
                }
                if (!(h > 0) || !Double.isFinite(h)) {
                    return fail("doStepModel '" + instanceName + "': step size h = " + h
                            + " must be a positive finite number");
                }
                double slack = 1e-9 * Math.max(1.0, Math.abs(in.time));
                if (!Double.isFinite(t) || Math.abs(t - in.time) > slack) {
                    return fail("doStepModel '" + instanceName + "': the step starts at t = "
                            + t + " but the instance is at t = " + in.time);
                }
                if (in.stopTimeDefined
                        && t + h > in.stopTime + 1e-9 * Math.max(1.0, Math.abs(in.stopTime))) {
                    return fail("doStepModel '" + instanceName + "': the step from t = " + t
                            + " by h = " + h + " passes the stop time " + in.stopTime);
                }
                for (int i = 0; i < NUMBER_OF_INPUTS; i++) {
                    if (!Double.isFinite(inputs[i])) {
                        return fail("doStepModel '" + instanceName + "': input "
                                + INPUT_NAMES[i] + " = " + inputs[i] + " is not finite");
                    }
                }
                String problem = in.model.advance(h, inputs[0]);
                if (problem != null) {
                    return fail("doStepModel '" + instanceName + "' at t = " + t + ": "
                            + problem);
                }
                System.arraycopy(inputs, 0, in.inputs, 0, NUMBER_OF_INPUTS);
                in.time = t + h;
                return true;
            }
        } catch (RuntimeException e) {
            return fail("doStepModel '" + instanceName + "': unexpected " + e);
        }
    }

    public double[] getData(String instanceName) {
        try {
            Instance in = find("getData", instanceName);
            if (in == null) {
                return new double[0];
            }
            synchronized (in) {
                return new double[] {in.model.position(), in.model.velocity()};
            }
        } catch (RuntimeException e) {
            fail("getData '" + instanceName + "': unexpected " + e);
            return new double[0];
        }
    }

    public void doTerminate(String instanceName) {
        try {
            Instance in = find("doTerminate", instanceName);
            if (in == null) {
                return;
            }
            synchronized (in) {
                in.phase = Phase.TERMINATED;
            }
        } catch (RuntimeException e) {
            fail("doTerminate '" + instanceName + "': unexpected " + e);
        }
    }

    public void doFreeInstance(String instanceName) {
        try {
            if (instanceName == null || INSTANCES.remove(instanceName) == null) {
                fail("doFreeInstance: unknown instance '" + instanceName + "'");
            }
        } catch (RuntimeException e) {
            fail("doFreeInstance '" + instanceName + "': unexpected " + e);
        }
    }

    private static Instance find(String method, String instanceName) {
        Instance in = instanceName == null ? null : INSTANCES.get(instanceName);
        if (in == null) {
            fail(method + ": unknown instance '" + instanceName + "'");
        }
        return in;
    }

    private static boolean fail(String message) {
        lastError = message;
        return false;
    }
}

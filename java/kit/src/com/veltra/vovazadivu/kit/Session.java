package com.veltra.vovazadivu.kit;

import com.veltra.vovazadivu.ResourceLocation;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.ConcurrentHashMap;

/**
 * What the session object does for every model of the kit: instances by name, the layout of
 * value references, the calls in the order the library makes them, and a sentence for every
 * failure.
 *
 * <p>The library creates a new session object at every instantiation and from then on talks
 * to the newest one for all instances of the process, so instances and the last error are
 * process-wide. No method throws: each failure answers false, an empty answer or nothing,
 * and leaves its sentence for {@link #lastError()}.
 */
public final class Session {
    /** Written into the FMU's resources folder by vtfmu-pack --model-class. */
    public static final String MODEL_FILE = "vtfmu-model.properties";
    /** Key of the model class's name in that file. */
    public static final String CLASS_KEY = "model.class";
    /** Key of the variable names in value-reference order (copies left out). */
    public static final String VARIABLES_KEY = "model.variables";

    private static final Map<String, Instance> INSTANCES = new ConcurrentHashMap<>();
    private static volatile String lastError = "";

    public static String lastError() {
        return lastError;
    }

    private static boolean fail(String message) {
        lastError = message;
        return false;
    }

    private static String prefix(String call, String instanceName) {
        return call + " '" + instanceName + "': ";
    }

    private static Instance find(String call, String instanceName) {
        Instance in = instanceName == null ? null : INSTANCES.get(instanceName);
        if (in == null) {
            fail(call + ": unknown instance '" + instanceName + "'"
                    + (INSTANCES.isEmpty() ? "" : " (instances: "
                            + String.join(", ", new ArrayList<>(INSTANCES.keySet())) + ")"));
        }
        return in;
    }

    public boolean instantiate(String instanceName, String resourceLocation) {
        try {
            if (instanceName == null || instanceName.isEmpty()) {
                return fail("doInstantiate: the instance name is empty");
            }
            if (INSTANCES.containsKey(instanceName)) {
                return fail("doInstantiate: an instance named '" + instanceName
                        + "' already exists; instance names must be unique");
            }
            Path folder;
            Properties file;
            Declarations declarations;
            List<Variable> order;
            try {
                folder = ResourceLocation.toPath(resourceLocation);
                file = readModelFile(folder.resolve(MODEL_FILE));
                declarations = Declarations.load(file.getProperty(CLASS_KEY),
                        Session.class.getClassLoader());
                order = pinnedOrder(declarations, file.getProperty(VARIABLES_KEY));
            } catch (IllegalArgumentException e) {
                return fail(prefix("doInstantiate", instanceName) + e.getMessage());
            }
            Instance created;
            try {
                created = new Instance(declarations, order, instanceName, folder);
            } catch (IllegalArgumentException e) {
                return fail(prefix("doInstantiate", instanceName) + e.getMessage());
            }
            if (INSTANCES.putIfAbsent(instanceName, created) != null) {
                return fail("doInstantiate: an instance named '" + instanceName
                        + "' already exists; instance names must be unique");
            }
            return true;
        } catch (RuntimeException | LinkageError e) {
            return fail(prefix("doInstantiate", instanceName) + "unexpected " + e);
        }
    }

    private static Properties readModelFile(Path file) {
        Properties p = new Properties();
        try (InputStream in = Files.newInputStream(file);
                Reader reader = new InputStreamReader(in, StandardCharsets.UTF_8)) {
            p.load(reader);
        } catch (NoSuchFileException e) {
            throw new IllegalArgumentException("the resources folder " + file.getParent()
                    + " holds no " + MODEL_FILE + ", which names the model class;"
                    + " package the model with vtfmu-pack --model-class");
        } catch (IOException | IllegalArgumentException e) {
            throw new IllegalArgumentException(file + " cannot be read: " + e.getMessage());
        }
        if (p.getProperty(CLASS_KEY, "").trim().isEmpty()) {
            throw new IllegalArgumentException(file + " names no model class (key "
                    + CLASS_KEY + ")");
        }
        return p;
    }

    /**
     * The value-reference order the FMU was packaged with. The FMU's model description was
     * generated from the class's declarations; a class that has changed since would answer
     * for other variables than the host expects, so it is refused.
     */
    static List<Variable> pinnedOrder(Declarations d, String pinned) {
        List<Variable> declared = d.all();
        if (pinned == null) {
            return declared;
        }
        List<String> names = new ArrayList<>();
        for (String n : pinned.split(",", -1)) {
            if (!n.trim().isEmpty()) {
                names.add(n.trim());
            }
        }
        Map<String, Variable> byName = new HashMap<>();
        for (Variable v : declared) {
            byName.put(v.name, v);
        }
        List<Variable> order = new ArrayList<>();
        for (String n : names) {
            Variable v = byName.get(n);
            if (v != null) {
                order.add(v);
            }
        }
        List<String> groups = new ArrayList<>();
        for (Variable v : order) {
            groups.add(v.causality.name());
        }
        List<String> declaredGroups = new ArrayList<>();
        for (Variable v : declared) {
            declaredGroups.add(v.causality.name());
        }
        if (order.size() != names.size() || order.size() != declared.size()
                || !groups.equals(declaredGroups)) {
            throw new IllegalArgumentException("the FMU was packaged for the variables "
                    + String.join(", ", names) + " but " + d.modelClass.getName()
                    + " now declares " + describe(declared)
                    + "; package the FMU again with vtfmu-pack");
        }
        return order;
    }

    private static String describe(List<Variable> vars) {
        List<String> names = new ArrayList<>();
        for (Variable v : vars) {
            names.add(v.name + " (" + v.kind() + ")");
        }
        return String.join(", ", names);
    }

    public String property(String instanceName, String key) {
        try {
            Instance in = find("getProp", instanceName);
            if (in == null) {
                return "";
            }
            if (key == null) {
                fail(prefix("getProp", instanceName) + "the key is null");
                return "";
            }
            switch (key) {
                case "number_of_reals":
                    return Integer.toString(in.numberOfReals());
                case "number_of_outputs":
                    return Integer.toString(in.numberOfOutputs());
                case "number_of_inputs":
                    return Integer.toString(in.numberOfInputs());
                default:
                    fail(prefix("getProp", instanceName) + "unknown key '" + key
                            + "' (known: number_of_reals, number_of_outputs, number_of_inputs)");
                    return "";
            }
        } catch (RuntimeException e) {
            fail(prefix("getProp", instanceName) + "unexpected " + e);
            return "";
        }
    }

    /**
     * The three dimensions at once, as {@link #property} answers them: number_of_reals,
     * number_of_outputs, number_of_inputs. They never change while an instance lives, so
     * the library asks once. Null for an unknown instance, with the sentence getProp leaves,
     * since the host sees the same failure whichever way it was asked.
     */
    public int[] layout(String instanceName) {
        try {
            Instance in = find("getProp", instanceName);
            if (in == null) {
                return null;
            }
            return new int[] {in.numberOfReals(), in.numberOfOutputs(), in.numberOfInputs()};
        } catch (RuntimeException e) {
            fail(prefix("getProp", instanceName) + "unexpected " + e);
            return null;
        }
    }

    public boolean setupExperiment(String instanceName, double startTime,
            boolean stopTimeDefined, double stopTime) {
        return call("doSetupExperiment", instanceName,
                in -> in.setupExperiment(startTime, stopTimeDefined, stopTime));
    }

    public boolean initialise(String instanceName) {
        return call("doInitializeModel", instanceName, Instance::initialise);
    }

    public void setReal(String instanceName, int vr, double value) {
        try {
            Instance in = find("setReal", instanceName);
            if (in == null) {
                return;
            }
            String refusal;
            synchronized (in) {
                refusal = in.setReal(vr, value);
            }
            if (refusal != null) {
                fail(prefix("setReal", instanceName) + refusal);
            }
        } catch (RuntimeException | LinkageError e) {
            fail(prefix("setReal", instanceName) + "unexpected " + e);
        }
    }

    /**
     * Several values at once: exactly what {@link #setReal} does for each pair in order (the
     * same refusals, the same sentence left last, the same values kept for a reset's
     * replay), under one look-up and one lock. Arrays that do not pair up set nothing.
     */
    public void setReals(String instanceName, int[] vrs, double[] values) {
        if (vrs == null || values == null || vrs.length != values.length) {
            fail(prefix("setReals", instanceName) + (vrs == null
                    ? "the array of value references is null"
                    : values == null ? "the array of values is null"
                    : vrs.length + " value reference(s) came with " + values.length
                            + " value(s); they must pair up")
                    + "; nothing was set");
            return;
        }
        if (vrs.length == 0) {
            return;
        }
        try {
            Instance in = find("setReal", instanceName);
            if (in == null) {
                return;
            }
            String last;
            synchronized (in) {
                last = setRealsHeld(in, instanceName, vrs, values);
            }
            if (last != null) {
                fail(last);
            }
        } catch (RuntimeException | LinkageError e) {
            fail(prefix("setReal", instanceName) + "unexpected " + e);
        }
    }

    /**
     * setReals on an instance whose lock is held: the sentence the last refused value leaves
     * (only the last survives a run of setReal calls), null when all were taken.
     */
    private static String setRealsHeld(Instance in, String instanceName, int[] vrs,
            double[] values) {
        try {
            if (in.takesInBulk(vrs)) {
                String refusal = in.setReals(vrs, values);
                return refusal == null ? null : prefix("setReal", instanceName) + refusal;
            }
        } catch (RuntimeException | LinkageError e) {
            return prefix("setReal", instanceName) + "unexpected " + e;
        }
        String last = null;
        for (int i = 0; i < vrs.length; i++) {
            try {
                String refusal = in.setReal(vrs[i], values[i]);
                if (refusal != null) {
                    last = prefix("setReal", instanceName) + refusal;
                }
            } catch (RuntimeException | LinkageError e) {
                last = prefix("setReal", instanceName) + "unexpected " + e;
            }
        }
        return last;
    }

    public boolean step(String instanceName, double t, double h, double[] inputs) {
        // Written out rather than through call(): a capturing lambda would be an object
        // per step.
        try {
            Instance in = find("doStepModel", instanceName);
            if (in == null) {
                return false;
            }
            synchronized (in) {
                in.step(t, h, inputs);
            }
            return true;
        } catch (Instance.Refusal e) {
            return fail(prefix("doStepModel", instanceName) + e.getMessage());
        } catch (RuntimeException | LinkageError e) {
            return fail(prefix("doStepModel", instanceName) + "unexpected " + e);
        }
    }

    /**
     * The batched step: what {@link #setReals} does with the values set since the last call,
     * then what {@link #step} does, then, when the step succeeded, what {@link #data} would
     * answer right after it, written into {@code values} (as far as it reaches). Answers how
     * many values getData would answer (0 when they cannot be read), or -1 when the step was
     * refused, with the step's sentence. One look-up and one lock for all of it.
     */
    public int stepWith(String instanceName, double t, double h, int[] setVrs,
            double[] setValues, double[] inputs, double[] values) {
        if (setVrs == null || setValues == null || setVrs.length != setValues.length
                || values == null) {
            fail(prefix("doStepBatched", instanceName) + (values == null
                    ? "the array for the values is null"
                    : "the values set do not pair up with their value references")
                    + "; no step was taken");
            return -1;
        }
        try {
            Instance in = find("doStepModel", instanceName);
            if (in == null) {
                return -1;
            }
            synchronized (in) {
                if (setVrs.length > 0) {
                    String last = setRealsHeld(in, instanceName, setVrs, setValues);
                    if (last != null) {
                        fail(last);
                    }
                }
                in.step(t, h, inputs);
                try {
                    return in.dataAfterStep(values);
                } catch (RuntimeException | LinkageError e) {
                    // The step was taken: the answer is getData's after it.
                    fail(prefix("getData", instanceName) + "unexpected " + e);
                    return 0;
                }
            }
        } catch (Instance.Refusal e) {
            fail(prefix("doStepModel", instanceName) + e.getMessage());
            return -1;
        } catch (RuntimeException | LinkageError e) {
            fail(prefix("doStepModel", instanceName) + "unexpected " + e);
            return -1;
        }
    }

    public double[] data(String instanceName) {
        try {
            Instance in = find("getData", instanceName);
            if (in == null) {
                return new double[0];
            }
            synchronized (in) {
                return in.data();
            }
        } catch (RuntimeException | LinkageError e) {
            fail(prefix("getData", instanceName) + "unexpected " + e);
            return new double[0];
        }
    }

    public void terminate(String instanceName) {
        call("doTerminate", instanceName, Instance::terminate);
    }

    public void free(String instanceName) {
        try {
            Instance in = instanceName == null ? null : INSTANCES.remove(instanceName);
            if (in == null) {
                fail("doFreeInstance: unknown instance '" + instanceName + "'");
                return;
            }
            synchronized (in) {
                in.release();
            }
        } catch (Instance.Refusal e) {
            fail(prefix("doFreeInstance", instanceName) + e.getMessage());
        } catch (RuntimeException | LinkageError e) {
            fail(prefix("doFreeInstance", instanceName) + "unexpected " + e);
        }
    }

    private interface Action {
        void run(Instance in) throws Instance.Refusal;
    }

    private static boolean call(String call, String instanceName, Action action) {
        try {
            Instance in = find(call, instanceName);
            if (in == null) {
                return false;
            }
            synchronized (in) {
                action.run(in);
            }
            return true;
        } catch (Instance.Refusal e) {
            return fail(prefix(call, instanceName) + e.getMessage());
        } catch (RuntimeException | LinkageError e) {
            return fail(prefix(call, instanceName) + "unexpected " + e);
        }
    }
}

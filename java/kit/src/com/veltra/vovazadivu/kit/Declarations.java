package com.veltra.vovazadivu.kit;

import java.lang.reflect.Constructor;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The variables a model class declares, checked, in value-reference order: outputs, inputs,
 * parameters, each group in declaration order (fields of a superclass first).
 *
 * <p>Every problem is an {@link IllegalArgumentException} whose message is a sentence naming
 * the class and, where there is one, the field.
 */
public final class Declarations {
    public final Class<? extends Model> modelClass;
    public final List<Variable> outputs;
    public final List<Variable> inputs;
    public final List<Variable> parameters;
    private final Constructor<? extends Model> constructor;
    // Null where the class's fields cannot be copied by generated code; set before the
    // declarations are published.
    private FieldCopier copier;

    private Declarations(Class<? extends Model> modelClass, Constructor<? extends Model> ctor,
            List<Variable> outputs, List<Variable> inputs, List<Variable> parameters) {
        this.modelClass = modelClass;
        this.constructor = ctor;
        this.outputs = Collections.unmodifiableList(outputs);
        this.inputs = Collections.unmodifiableList(inputs);
        this.parameters = Collections.unmodifiableList(parameters);
    }

    /** Loads the class by name with the given loader and reads its declarations. */
    public static Declarations load(String className, ClassLoader loader) {
        if (className == null || className.trim().isEmpty()) {
            throw new IllegalArgumentException("no model class was named");
        }
        Class<?> cls;
        try {
            cls = Class.forName(className.trim(), false, loader);
        } catch (ClassNotFoundException e) {
            throw new IllegalArgumentException("model class '" + className.trim()
                    + "' is not on the class path (is its jar packaged with the FMU?)");
        } catch (LinkageError e) {
            throw new IllegalArgumentException("model class '" + className.trim()
                    + "' cannot be loaded: " + e);
        }
        return of(cls);
    }

    // Read once per class: the check constructs an object, and a model's constructor
    // should run once per instance, not once more at every instantiation.
    private static final Map<Class<?>, Declarations> CHECKED = new ConcurrentHashMap<>();

    public static Declarations of(Class<?> cls) {
        Declarations known = CHECKED.get(cls);
        if (known == null) {
            known = read(cls);
            CHECKED.putIfAbsent(cls, known);
        }
        return known;
    }

    private static Declarations read(Class<?> cls) {
        String name = cls.getName();
        if (!Model.class.isAssignableFrom(cls)) {
            throw new IllegalArgumentException("class '" + name + "' does not extend "
                    + Model.class.getName());
        }
        if (Modifier.isAbstract(cls.getModifiers())) {
            throw new IllegalArgumentException("model class '" + name + "' is abstract");
        }
        if (cls.getEnclosingClass() != null && !Modifier.isStatic(cls.getModifiers())) {
            throw new IllegalArgumentException("model class '" + name
                    + "' is an inner class; declare it static");
        }
        Class<? extends Model> modelClass = cls.asSubclass(Model.class);
        Constructor<? extends Model> ctor;
        try {
            ctor = modelClass.getDeclaredConstructor();
            ctor.setAccessible(true);
        } catch (NoSuchMethodException e) {
            throw new IllegalArgumentException("model class '" + name
                    + "' has no constructor without arguments");
        } catch (RuntimeException e) {
            throw new IllegalArgumentException("the constructor of model class '" + name
                    + "' cannot be used: " + e);
        }

        List<Class<?>> chain = new ArrayList<>();
        for (Class<?> c = cls; c != Model.class; c = c.getSuperclass()) {
            chain.add(0, c);
        }
        List<Variable> outputs = new ArrayList<>();
        List<Variable> inputs = new ArrayList<>();
        List<Variable> parameters = new ArrayList<>();
        Map<String, Class<?>> seen = new HashMap<>();
        for (Class<?> c : chain) {
            for (Field f : c.getDeclaredFields()) {
                Variable v = variable(name, f);
                if (v == null) {
                    continue;
                }
                Class<?> earlier = seen.putIfAbsent(f.getName(), c);
                if (earlier != null) {
                    throw new IllegalArgumentException("variable '" + f.getName()
                            + "' is declared twice, in " + earlier.getName() + " and in "
                            + c.getName());
                }
                (v.causality == Variable.Causality.OUTPUT ? outputs
                        : v.causality == Variable.Causality.INPUT ? inputs : parameters).add(v);
            }
        }
        if (outputs.isEmpty()) {
            throw new IllegalArgumentException("model class '" + name
                    + "' declares no @Output field; a model needs at least one output");
        }
        for (Variable o : outputs) {
            String copy = o.name + "_copy";
            if (seen.containsKey(copy)) {
                throw new IllegalArgumentException("the name of variable '" + copy + "' in "
                        + name + " is taken by the copy of output '" + o.name
                        + "'; rename the field");
            }
        }
        Declarations d = new Declarations(modelClass, ctor, outputs, inputs, parameters);
        // The start values come from a constructed object: it must construct, and they
        // must be numbers.
        Model sample = d.newModel();
        for (Variable v : d.all()) {
            double start = v.get(sample);
            if (v.hasStart() && !Double.isFinite(start)) {
                throw new IllegalArgumentException("the start value of " + v.kind() + " '"
                        + v.name + "' in " + name + " is " + start
                        + "; give the field a finite initial value");
            }
        }
        // The sample's values are checked; it can now try out the copier.
        d.copier = FieldCopier.of(modelClass, d.all(), d.inputs, sample);
        return d;
    }

    private static Variable variable(String className, Field f) {
        Output out = f.getAnnotation(Output.class);
        Input in = f.getAnnotation(Input.class);
        Parameter par = f.getAnnotation(Parameter.class);
        int marks = (out != null ? 1 : 0) + (in != null ? 1 : 0) + (par != null ? 1 : 0);
        if (marks == 0) {
            return null;
        }
        String where = "field '" + f.getName() + "' of " + className;
        if (marks > 1) {
            throw new IllegalArgumentException(where
                    + " carries more than one of @Output, @Input and @Parameter");
        }
        if (f.getType() != double.class) {
            throw new IllegalArgumentException(where + " is of type " + f.getType().getName()
                    + "; model variables are double fields");
        }
        int mod = f.getModifiers();
        if (Modifier.isStatic(mod)) {
            throw new IllegalArgumentException(where
                    + " is static; model variables are instance fields");
        }
        if (Modifier.isFinal(mod)) {
            throw new IllegalArgumentException(where
                    + " is final; the kit writes the values the host sets into it");
        }
        if (f.getName().indexOf('$') >= 0) {
            throw new IllegalArgumentException(where + " has a '$' in its name, which a model"
                    + " description does not allow");
        }
        String unit = out != null ? out.unit() : in != null ? in.unit() : par.unit();
        String description = out != null ? out.description()
                : in != null ? in.description() : par.description();
        checkText(where, "unit", unit);
        checkText(where, "description", description);
        for (int i = 0; i < unit.length(); i++) {
            if (Character.isWhitespace(unit.charAt(i))) {
                throw new IllegalArgumentException(where + ": unit '" + unit
                        + "' contains white space");
            }
        }
        try {
            f.setAccessible(true);
        } catch (RuntimeException e) {
            throw new IllegalArgumentException(where + " cannot be made accessible: " + e);
        }
        if (out != null) {
            return new Variable(f, Variable.Causality.OUTPUT, unit, description, null,
                    out.settableStart());
        }
        if (in != null) {
            return new Variable(f, Variable.Causality.INPUT, unit, description, null, false);
        }
        return new Variable(f, Variable.Causality.PARAMETER, unit, description,
                par.variability(), false);
    }

    static void checkText(String where, String what, String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c < 0x20 || c == 0x7f || (Character.isSurrogate(c)
                    && !(Character.isHighSurrogate(c) && i + 1 < text.length()
                            && Character.isLowSurrogate(text.charAt(++i))))) {
                throw new IllegalArgumentException(where + ": the " + what
                        + " contains a line break or another control character");
            }
        }
    }

    FieldCopier copier() {
        return copier;
    }

    /** Outputs, inputs, parameters: the order of their value references, copies left out. */
    public List<Variable> all() {
        List<Variable> all = new ArrayList<>(outputs);
        all.addAll(inputs);
        all.addAll(parameters);
        return all;
    }

    public int numberOfReals() {
        return 2 * outputs.size() + inputs.size() + parameters.size();
    }

    /** A new object of the model class. */
    public Model newModel() {
        try {
            return constructor.newInstance();
        } catch (InvocationTargetException e) {
            throw new IllegalArgumentException("the constructor of model class '"
                    + modelClass.getName() + "' failed: " + Failures.describe(e.getCause()));
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new IllegalArgumentException("model class '" + modelClass.getName()
                    + "' cannot be constructed: " + e);
        }
    }
}

package com.veltra.vovazadivu.kit;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Field;

/** One declared variable of a model class: a double field and what its annotation says. */
public final class Variable {
    /** Causality as the model description names it. */
    public enum Causality { OUTPUT, INPUT, PARAMETER }

    private static final MethodType GETTER = MethodType.methodType(double.class, Model.class);
    private static final MethodType SETTER =
            MethodType.methodType(void.class, Model.class, double.class);

    public final String name;
    public final Causality causality;
    public final String unit;
    public final String description;
    /** Parameters only. */
    public final Variability variability;
    /** Outputs only. */
    public final boolean settableStart;
    final Field field;
    // Made once: every step reads and writes each variable, and a handle does not repeat
    // the access checks Field does at every call. Null where no handle can be made; the
    // Field then answers, with its own sentences.
    private final MethodHandle getter;
    private final MethodHandle setter;

    Variable(Field field, Causality causality, String unit, String description,
            Variability variability, boolean settableStart) {
        this.name = field.getName();
        this.field = field;
        this.causality = causality;
        this.unit = unit;
        this.description = description;
        this.variability = variability;
        this.settableStart = settableStart;
        this.getter = handle(field, false);
        this.setter = handle(field, true);
    }

    /** A handle of the field typed for any model object, or null. */
    private static MethodHandle handle(Field field, boolean setter) {
        if (field.getType() != double.class
                || !Model.class.isAssignableFrom(field.getDeclaringClass())) {
            return null;
        }
        try {
            // unreflect* honour the accessible flag the declarations have set.
            MethodHandles.Lookup lookup = MethodHandles.lookup();
            return setter ? lookup.unreflectSetter(field).asType(SETTER)
                    : lookup.unreflectGetter(field).asType(GETTER);
        } catch (IllegalAccessException | RuntimeException e) {
            return null;
        }
    }

    /** Whether the model description carries a start value for it. */
    public boolean hasStart() {
        return causality != Causality.OUTPUT || settableStart;
    }

    double get(Model model) {
        if (getter != null) {
            try {
                return (double) getter.invokeExact(model);
            } catch (RuntimeException | Error e) {
                throw e;
            } catch (Throwable e) {
                throw new IllegalStateException("field '" + name + "' cannot be read: " + e, e);
            }
        }
        try {
            return field.getDouble(model);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException("field '" + name + "' cannot be read: " + e, e);
        }
    }

    void set(Model model, double value) {
        if (setter != null) {
            try {
                setter.invokeExact(model, value);
                return;
            } catch (RuntimeException | Error e) {
                throw e;
            } catch (Throwable e) {
                throw new IllegalStateException("field '" + name + "' cannot be written: " + e,
                        e);
            }
        }
        try {
            field.setDouble(model, value);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException("field '" + name + "' cannot be written: " + e, e);
        }
    }

    String kind() {
        switch (causality) {
            case OUTPUT:
                return "output";
            case INPUT:
                return "input";
            default:
                return (variability == Variability.TUNABLE ? "tunable" : "fixed") + " parameter";
        }
    }
}

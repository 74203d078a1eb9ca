package com.veltra.vovazadivu.kit;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.lang.reflect.Field;

/** One declared variable of a model class: a double field and what its annotation says. */
public final class Variable {
    /** Causality as the model description names it. */
    public enum Causality { OUTPUT, INPUT, PARAMETER }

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
    private final VarHandle handle;

    Variable(Field field, Causality causality, String unit, String description,
            Variability variability, boolean settableStart) {
        this.name = field.getName();
        this.field = field;
        this.causality = causality;
        this.unit = unit;
        this.description = description;
        this.variability = variability;
        this.settableStart = settableStart;
        this.handle = handle(field);
    }

    /** A handle of the field, or null. */
    private static VarHandle handle(Field field) {
        if (field.getType() != double.class
                || !Model.class.isAssignableFrom(field.getDeclaringClass())) {
            return null;
        }
        try {
            // A var handle ignores the accessible flag: it needs a lookup with private
            // access to the class that declares the field.
            return MethodHandles.privateLookupIn(field.getDeclaringClass(),
                    MethodHandles.lookup()).unreflectVarHandle(field);
        } catch (IllegalAccessException | RuntimeException e) {
            return null;
        }
    }

    /** Whether the model description carries a start value for it. */
    public boolean hasStart() {
        return causality != Causality.OUTPUT || settableStart;
    }

    double get(Model model) {
        if (handle != null) {
            return (double) handle.get(model);
        }
        try {
            return field.getDouble(model);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException("field '" + name + "' cannot be read: " + e, e);
        }
    }

    void set(Model model, double value) {
        if (handle != null) {
            handle.set(model, value);
            return;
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

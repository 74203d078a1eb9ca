package com.veltra.vovazadivu.kit;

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

    Variable(Field field, Causality causality, String unit, String description,
            Variability variability, boolean settableStart) {
        this.name = field.getName();
        this.field = field;
        this.causality = causality;
        this.unit = unit;
        this.description = description;
        this.variability = variability;
        this.settableStart = settableStart;
    }

    /** Whether the model description carries a start value for it. */
    public boolean hasStart() {
        return causality != Causality.OUTPUT || settableStart;
    }

    double get(Model model) {
        try {
            return field.getDouble(model);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException("field '" + name + "' cannot be read: " + e, e);
        }
    }

    void set(Model model, double value) {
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

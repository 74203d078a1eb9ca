package com.veltra.vovazadivu.kit;

import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Locale;

/**
 * Prints the model description of a model class in vtfmu-pack's description format, for
 * vtfmu-pack {@code --model-class}; the model class and its jars on the class path.
 *
 * <pre>java -cp vtfmu-kit.jar:model.jar com.veltra.vovazadivu.kit.Describe CLASS</pre>
 *
 * <p>Exit status 0 with the description on standard output, or 1 with one sentence on
 * standard error.
 */
public final class Describe {
    private Describe() {
    }

    public static void main(String[] args) {
        PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
        if (args.length != 1) {
            System.err.println("usage: Describe MODEL_CLASS");
            System.exit(2);
        }
        try {
            out.print(describe(Declarations.load(args[0], Describe.class.getClassLoader())));
            out.flush();
        } catch (IllegalArgumentException e) {
            System.err.println(e.getMessage());
            System.exit(1);
        }
    }

    /** The description text of a checked model class. */
    public static String describe(Declarations d) {
        Class<?> cls = d.modelClass;
        ModelInfo info = cls.getAnnotation(ModelInfo.class);
        String where = "@ModelInfo of " + cls.getName();
        StringBuilder s = new StringBuilder();
        s.append("# ").append(cls.getName()).append('\n');
        String name = info != null && !info.name().isEmpty() ? info.name() : cls.getSimpleName();
        for (int i = 0; i < name.length(); i++) {
            if (Character.isWhitespace(name.charAt(i)) || name.charAt(i) == '"'
                    || name.charAt(i) == '#') {
                throw new IllegalArgumentException(where + ": the name '" + name
                        + "' contains white space, a quote or '#'");
            }
        }
        s.append("model ").append(name).append('\n');
        if (info != null) {
            text(s, where, "description", info.description());
            text(s, where, "author", info.author());
            text(s, where, "version", info.version());
            StringBuilder e = new StringBuilder();
            experiment(e, where, "start", info.startTime());
            experiment(e, where, "stop", info.stopTime());
            experiment(e, where, "step", info.stepSize());
            if (e.length() > 0) {
                s.append("experiment").append(e).append('\n');
            }
        }
        Object sample = d.newModel();
        for (Variable v : d.all()) {
            String keyword = v.causality == Variable.Causality.OUTPUT ? "output"
                    : v.causality == Variable.Causality.INPUT ? "input" : "parameter";
            s.append(keyword).append(' ').append(v.name);
            if (!v.unit.isEmpty()) {
                s.append(" unit=").append(v.unit);
            }
            if (v.hasStart()) {
                s.append(" start=").append(number(v.get((Model) sample)));
            }
            if (v.causality == Variable.Causality.OUTPUT && v.settableStart) {
                s.append(" initial=exact");
            }
            if (v.causality == Variable.Causality.PARAMETER) {
                s.append(" variability=").append(v.variability.name().toLowerCase(Locale.ROOT));
            }
            if (!v.description.isEmpty()) {
                s.append(" description=").append(quote(v.description));
            }
            s.append('\n');
        }
        return s.toString();
    }

    private static void text(StringBuilder s, String where, String key, String value) {
        if (value.isEmpty()) {
            return;
        }
        Declarations.checkText(where, key, value);
        s.append(key).append(' ').append(quote(value)).append('\n');
    }

    private static void experiment(StringBuilder s, String where, String key, double value) {
        if (Double.isNaN(value)) {
            return;
        }
        if (Double.isInfinite(value)) {
            throw new IllegalArgumentException(where + ": the default experiment's " + key
                    + " is infinite");
        }
        s.append(' ').append(key).append('=').append(number(value));
    }

    /** Java's shortest round-trip form, which vtfmu-pack reads back as the same double. */
    static String number(double value) {
        return Double.toString(value);
    }

    static String quote(String text) {
        return '"' + text.replace("\\", "\\\\").replace("\"", "\\\"") + '"';
    }
}

package com.veltra.vovazadivu.kit;

/** Sentences for what a model threw. */
final class Failures {
    private Failures() {
    }

    /**
     * A {@link ModelException}'s own message; anything else as its type and message with the
     * first frame of the model's code, so the modeller finds the line.
     */
    static String describe(Throwable t) {
        if (t instanceof ModelException && t.getMessage() != null
                && !t.getMessage().isEmpty()) {
            return t.getMessage();
        }
        StringBuilder s = new StringBuilder(t.getClass().getName());
        if (t.getMessage() != null && !t.getMessage().isEmpty()) {
            s.append(": ").append(t.getMessage());
        }
        for (StackTraceElement e : t.getStackTrace()) {
            if (isModelCode(e.getClassName())) {
                s.append(" at ").append(e);
                break;
            }
        }
        return s.toString();
    }

    private static boolean isModelCode(String className) {
        int dot = className.lastIndexOf('.');
        String pkg = dot < 0 ? "" : className.substring(0, dot);
        return !pkg.equals(Failures.class.getPackage().getName())
                && !pkg.equals("com.veltra.vovazadivu") && !className.startsWith("java.")
                && !className.startsWith("jdk.") && !className.startsWith("sun.");
    }
}

package com.veltra.vovazadivu.kit;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Checks that a session class has every method the library calls during a co-simulation run,
 * with the signature it looks for, instantiates it once as the library would, and prints the
 * dimensions it answers, one {@code key=value} a line: vtfmu-pack compares them with the
 * description it is given.
 *
 * <pre>java -cp vtfmu-kit.jar com.veltra.vovazadivu.kit.SessionProbe RESOURCES JAR...</pre>
 *
 * <p>The session class is loaded from the given jars alone, so the kit's own session class
 * cannot stand in for a missing one. Exit status 0, or 1 with one sentence on standard error.
 */
public final class SessionProbe {
    static final String SESSION_CLASS = "com.veltra.vovazadivu.VeltraSim";
    static final String[] KEYS = {"number_of_outputs", "number_of_inputs", "number_of_reals"};

    private SessionProbe() {
    }

    public static void main(String[] args) {
        if (args.length < 2) {
            System.err.println("usage: SessionProbe RESOURCES_FOLDER JAR...");
            System.exit(2);
        }
        try {
            System.out.print(probe(Paths.get(args[0]), args));
            System.out.flush();
        } catch (IllegalArgumentException e) {
            System.err.println(e.getMessage());
            System.exit(1);
        }
    }

    private static final java.util.Set<String> BATCHED =
            java.util.Set.of("getLayout", "setReals", "doStepBatched");

    private static String probe(Path resources, String[] args) {
        URL[] jars = new URL[args.length - 1];
        for (int i = 1; i < args.length; i++) {
            try {
                jars[i - 1] = Paths.get(args[i]).toUri().toURL();
            } catch (MalformedURLException e) {
                throw new IllegalArgumentException("bad jar path '" + args[i] + "'");
            }
        }
        String name = "vtfmu-pack";
        try (URLClassLoader loader = new URLClassLoader(jars,
                ClassLoader.getPlatformClassLoader())) {
            Class<?> cls = Class.forName(SESSION_CLASS, true, loader);
            // A method the library cannot find makes its FMI call fail at run time with no
            // reason of the class's own: refuse such a class before it is packaged.
            method(cls, "doSetupExperiment", "boolean", String.class, double.class,
                    boolean.class, double.class);
            method(cls, "doInitializeModel", "boolean", String.class);
            method(cls, "setReal", "void", String.class, int.class, double.class);
            method(cls, "doStepModel", "boolean", String.class, double.class, double.class,
                    double[].class);
            method(cls, "getData", "double[]", String.class);
            method(cls, "doTerminate", "void", String.class);
            method(cls, "doFreeInstance", "void", String.class);
            // The batched contract is all or nothing: the library refuses a class that offers
            // part of it, or any of it with another signature, at every instantiation.
            for (Method m : cls.getMethods()) {
                if (BATCHED.contains(m.getName())) {
                    method(cls, "getLayout", "int[]", String.class);
                    method(cls, "setReals", "void", String.class, int[].class, double[].class);
                    method(cls, "doStepBatched", "int", String.class, double.class, double.class,
                            int[].class, double[].class, double[].class, double[].class);
                    break;
                }
            }
            Object session = method(cls, "create", SESSION_CLASS).invoke(null);
            if (session == null) {
                throw new IllegalArgumentException("VeltraSim.create() answered null");
            }
            Method lastError = method(cls, "getLasterror", "java.lang.String");
            if (!(Boolean) method(cls, "doInitConnection", "boolean").invoke(session)) {
                throw new IllegalArgumentException("doInitConnection answered false: "
                        + lastError.invoke(session));
            }
            Method instantiate = method(cls, "doInstantiate", "boolean", String.class, String.class);
            if (!(Boolean) instantiate.invoke(session, name, resources.toUri().toString())) {
                throw new IllegalArgumentException("doInstantiate refused the instance: "
                        + lastError.invoke(session));
            }
            Method getProp = method(cls, "getProp", "java.lang.String", String.class, String.class);
            StringBuilder out = new StringBuilder();
            for (String key : KEYS) {
                out.append(key).append('=').append(getProp.invoke(session, name, key))
                        .append('\n');
            }
            method(cls, "doFreeInstance", "void", String.class).invoke(session, name);
            return out.toString();
        } catch (ClassNotFoundException e) {
            throw new IllegalArgumentException("none of the jars holds " + SESSION_CLASS);
        } catch (InvocationTargetException e) {
            throw new IllegalArgumentException("the session class threw "
                    + Failures.describe(e.getCause()));
        } catch (ReflectiveOperationException | java.io.IOException | LinkageError
                | ClassCastException e) {
            throw new IllegalArgumentException("the session class cannot be probed: " + e);
        }
    }

    private static Method method(Class<?> cls, String name, String returns,
            Class<?>... parameters) {
        StringBuilder s = new StringBuilder();
        for (Class<?> p : parameters) {
            s.append(s.length() == 0 ? "" : ", ").append(p.getSimpleName());
        }
        String wanted = returns + " " + name + "(" + s + ")";
        Method m;
        try {
            m = cls.getMethod(name, parameters);
        } catch (NoSuchMethodException e) {
            throw new IllegalArgumentException("the session class has no public method "
                    + wanted);
        }
        if (Modifier.isStatic(m.getModifiers()) != name.equals("create")) {
            throw new IllegalArgumentException("the session class's " + name + " is "
                    + (name.equals("create") ? "not " : "") + "static; the library calls "
                    + (name.equals("create") ? "static " : "") + wanted);
        }
        if (!m.getReturnType().getTypeName().equals(returns)) {
            throw new IllegalArgumentException("the session class's " + name + " returns "
                    + m.getReturnType().getTypeName() + "; the library calls " + wanted);
        }
        return m;
    }
}

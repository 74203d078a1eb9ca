package com.veltra.vovazadivu.kit;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Instantiates a hand-written session class once, as the library would, and prints the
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
            try {
                method(cls, "doFreeInstance", "void", String.class).invoke(session, name);
            } catch (IllegalArgumentException e) {
                // Without doFreeInstance the probe has nothing to release.
            }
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
        if (!m.getReturnType().getName().equals(returns)) {
            throw new IllegalArgumentException("the session class's " + name + " returns "
                    + m.getReturnType().getName() + "; the library calls " + wanted);
        }
        return m;
    }
}

package com.veltra.vovazadivu.script;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The record and the script behind a test session class: what each method answers or throws, the
 * properties getProp hands out, and every call received, in order. Tests drive it through the
 * session class's static control methods; the library never sees this class.
 */
public final class SessionScript {
    /** How a method's scripted answer is read. */
    public enum Kind { CREATE, BOOLEAN, STRING, DOUBLES, PROP, VOID }

    /** The answer text that makes a method return null. */
    public static final String NULL = "<null>";

    private final Map<String, Kind> kinds = new HashMap<>();
    private final Map<String, String> defaults = new HashMap<>();

    private final List<String> calls = new ArrayList<>();
    private final List<Integer> receivers = new ArrayList<>();
    private final Map<String, String> answers = new HashMap<>();
    private final Map<String, String> throwing = new HashMap<>();
    private final Map<String, String> props = new HashMap<>();
    private int created;
    // Weakly held: whether the library still keeps them alive is what tests ask.
    private final List<WeakReference<Object>> sessions = new ArrayList<>();
    private final List<Integer> sessionSerials = new ArrayList<>();
    private final List<WeakReference<Object>> arguments = new ArrayList<>();
    private boolean recording = true;
    private long callCount;

    /** Declares one method of the session class with its answer before any script. */
    public SessionScript declare(String method, Kind kind, String defaultAnswer) {
        kinds.put(method, kind);
        defaults.put(method, defaultAnswer);
        return this;
    }

    public synchronized void reset() {
        calls.clear();
        receivers.clear();
        answers.clear();
        throwing.clear();
        props.clear();
        props.put("number_of_reals", "5");
        props.put("number_of_outputs", "2");
        props.put("number_of_inputs", "1");
        created = 0;
        sessions.clear();
        sessionSerials.clear();
        arguments.clear();
        recording = true;
        callCount = 0;
    }

    /** Off: calls are counted but not recorded, so that a long run keeps no record. */
    public synchronized void setRecording(boolean on) {
        recording = on;
    }

    /** Every call received since reset, recorded or not. */
    public synchronized long callCount() {
        return callCount;
    }

    public synchronized void setAnswer(String method, String answer) {
        Kind kind = kindOf(method);
        if (answer == null) throw new IllegalArgumentException("answer for " + method + " is null");
        switch (kind) {
            case VOID:
                throw new IllegalArgumentException(method + " returns nothing; script it with setThrow");
            case PROP:
                throw new IllegalArgumentException(method + " answers by key; script it with putProp");
            case CREATE:
                if (!answer.equals(NULL) && !answer.equals("new")) {
                    throw new IllegalArgumentException("create answers \"new\" or " + NULL + ", not " + answer);
                }
                break;
            case BOOLEAN:
                if (!answer.equals("true") && !answer.equals("false")) {
                    throw new IllegalArgumentException(method + " answers true or false, not " + answer);
                }
                break;
            case DOUBLES:
                parseDoubles(answer);
                break;
            case STRING:
                break;
        }
        answers.put(method, answer);
    }

    /** The method throws a RuntimeException with this message; {@link #NULL} throws one without. */
    public synchronized void setThrow(String method, String message) {
        kindOf(method);
        throwing.put(method, message);
    }

    public synchronized void putProp(String key, String value) {
        if (key == null || value == null) throw new IllegalArgumentException("putProp needs a key and a value");
        props.put(key, value);
    }

    public synchronized String[] calls() {
        return calls.toArray(new String[0]);
    }

    public synchronized int[] receivers() {
        return receivers.stream().mapToInt(Integer::intValue).toArray();
    }

    public synchronized int created() {
        return created;
    }

    /** Serial number for a new session object: 1, 2, ... */
    public synchronized int newSerial() {
        return ++created;
    }

    /** Remembers a new session object without keeping it alive. */
    public synchronized void track(Object session, int serial) {
        sessions.add(new WeakReference<>(session));
        sessionSerials.add(serial);
    }

    /** After a full collection: the serials of the session objects still reachable. */
    public int[] liveSessions() {
        collect();
        synchronized (this) {
            List<Integer> live = new ArrayList<>();
            for (int i = 0; i < sessions.size(); i++) {
                if (sessions.get(i).get() != null) live.add(sessionSerials.get(i));
            }
            return live.stream().mapToInt(Integer::intValue).toArray();
        }
    }

    /**
     * After a full collection: how many of the objects the library passed in as arguments (texts,
     * arrays) since the last reset are still reachable, each counted once. The library's
     * references keep them alive.
     */
    public int liveArguments() {
        collect();
        synchronized (this) {
            // Distinct objects: the library may keep one string per instance
            // name and property key for every call, which is not a leak.
            java.util.Set<Object> live =
                    java.util.Collections.newSetFromMap(new java.util.IdentityHashMap<>());
            for (WeakReference<Object> ref : arguments) {
                Object argument = ref.get();
                if (argument != null) live.add(argument);
            }
            return live.size();
        }
    }

    private static void collect() {
        // A weak reference is cleared by the collection that finds its object unreachable.
        for (int i = 0; i < 3; i++) System.gc();
    }

    /**
     * Records one call, then throws when the test scripted a throw for the method. Boxed doubles,
     * ints and booleans print through their toString, double arrays as Arrays.toString.
     */
    public synchronized void enter(int receiver, String method, Object... args) {
        kindOf(method);
        callCount++;
        if (recording) {
            StringBuilder text = new StringBuilder(method).append('(');
            for (int i = 0; i < args.length; i++) {
                if (i > 0) text.append(", ");
                Object arg = args[i];
                if (arg instanceof String || arg instanceof double[]) {
                    arguments.add(new WeakReference<>(arg));
                }
                text.append(arg instanceof double[] ? Arrays.toString((double[]) arg) : String.valueOf(arg));
            }
            calls.add(text.append(')').toString());
            receivers.add(receiver);
        }
        if (throwing.containsKey(method)) {
            String message = throwing.get(method);
            throw new RuntimeException(message.equals(NULL) ? null : message);
        }
    }

    public synchronized boolean createsObject() {
        return !answerText("create").equals(NULL);
    }

    public synchronized boolean answerBoolean(String method) {
        return answerText(method).equals("true");
    }

    public synchronized String answerString(String method) {
        String answer = answerText(method);
        return answer.equals(NULL) ? null : answer;
    }

    public synchronized double[] answerDoubles(String method) {
        return parseDoubles(answerText(method));
    }

    public synchronized String prop(String key) {
        String value = props.getOrDefault(key, "");
        return value.equals(NULL) ? null : value;
    }

    private String answerText(String method) {
        return answers.getOrDefault(method, defaults.get(method));
    }

    private Kind kindOf(String method) {
        Kind kind = kinds.get(method);
        if (kind == null) throw new IllegalArgumentException("this session class has no method " + method);
        return kind;
    }

    private static double[] parseDoubles(String text) {
        if (text.equals(NULL)) return null;
        if (text.isEmpty()) return new double[0];
        String[] parts = text.split(",", -1);
        double[] values = new double[parts.length];
        for (int i = 0; i < parts.length; i++) values[i] = Double.parseDouble(parts[i].trim());
        return values;
    }
}

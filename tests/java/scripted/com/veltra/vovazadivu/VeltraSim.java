package com.veltra.vovazadivu;

import com.veltra.vovazadivu.script.SessionScript;
import com.veltra.vovazadivu.script.SessionScript.Kind;

/**
 * The session class with every method the library can call. Each call is recorded with the
 * serial number of the object that received it, then answers as the test scripted it.
 */
public final class VeltraSim {
    private static final SessionScript SCRIPT = new SessionScript()
            .declare("create", Kind.CREATE, "new")
            .declare("doInitConnection", Kind.BOOLEAN, "true")
            .declare("doInstantiate", Kind.BOOLEAN, "true")
            .declare("getProp", Kind.PROP, null)
            .declare("setProp", Kind.VOID, null)
            .declare("getLasterror", Kind.STRING, "")
            .declare("doSetupExperiment", Kind.BOOLEAN, "true")
            .declare("doInitializeModel", Kind.BOOLEAN, "true")
            .declare("setReal", Kind.VOID, null)
            .declare("doStepModel", Kind.BOOLEAN, "true")
            .declare("getData", Kind.DOUBLES, "1.5,2.5")
            .declare("doTerminate", Kind.VOID, null)
            .declare("doFreeInstance", Kind.VOID, null);

    static {
        SCRIPT.reset();
    }

    private final int serial;

    private VeltraSim() {
        serial = SCRIPT.newSerial();
        SCRIPT.track(this, serial);
    }

    // Called by the library.

    public static VeltraSim create() {
        SCRIPT.enter(0, "create");
        return SCRIPT.createsObject() ? new VeltraSim() : null;
    }

    public boolean doInitConnection() {
        SCRIPT.enter(serial, "doInitConnection");
        return SCRIPT.answerBoolean("doInitConnection");
    }

    public boolean doInstantiate(String name, String resourceLocation) {
        SCRIPT.enter(serial, "doInstantiate", name, resourceLocation);
        return SCRIPT.answerBoolean("doInstantiate");
    }

    public String getProp(String name, String key) {
        SCRIPT.enter(serial, "getProp", name, key);
        return SCRIPT.prop(key);
    }

    public void setProp(String a, String b, String c) {
        SCRIPT.enter(serial, "setProp", a, b, c);
    }

    public String getLasterror() {
        SCRIPT.enter(serial, "getLasterror");
        return SCRIPT.answerString("getLasterror");
    }

    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) {
        SCRIPT.enter(serial, "doSetupExperiment", name, start, stopDefined, stop);
        return SCRIPT.answerBoolean("doSetupExperiment");
    }

    public boolean doInitializeModel(String name) {
        SCRIPT.enter(serial, "doInitializeModel", name);
        return SCRIPT.answerBoolean("doInitializeModel");
    }

    public void setReal(String name, int vr, double value) {
        SCRIPT.enter(serial, "setReal", name, vr, value);
    }

    public boolean doStepModel(String name, double t, double h, double[] inputs) {
        SCRIPT.enter(serial, "doStepModel", name, t, h, inputs);
        return SCRIPT.answerBoolean("doStepModel");
    }

    public double[] getData(String name) {
        SCRIPT.enter(serial, "getData", name);
        return SCRIPT.answerDoubles("getData");
    }

    public void doTerminate(String name) {
        SCRIPT.enter(serial, "doTerminate", name);
    }

    public void doFreeInstance(String name) {
        SCRIPT.enter(serial, "doFreeInstance", name);
    }

    // Called by the tests.

    public static void reset() {
        SCRIPT.reset();
    }

    public static void setAnswer(String method, String answer) {
        SCRIPT.setAnswer(method, answer);
    }

    public static void setThrow(String method, String message) {
        SCRIPT.setThrow(method, message);
    }

    public static void putProp(String key, String value) {
        SCRIPT.putProp(key, value);
    }

    public static String[] calls() {
        return SCRIPT.calls();
    }

    public static int[] receivers() {
        return SCRIPT.receivers();
    }

    public static int created() {
        return SCRIPT.created();
    }

    public static int[] liveSessions() {
        return SCRIPT.liveSessions();
    }

    public static int liveArguments() {
        return SCRIPT.liveArguments();
    }

    public static void setRecording(boolean on) {
        SCRIPT.setRecording(on);
    }

    public static long callCount() {
        return SCRIPT.callCount();
    }
}

package com.veltra.vovazadivu;

import com.veltra.vovazadivu.script.SessionScript;
import com.veltra.vovazadivu.script.SessionScript.Kind;

/**
 * A session class of an older simulator: no setProp, doInitializeModel, doStepModel, getData,
 * doTerminate or doFreeInstance. Records and answers like the full one.
 */
public final class VeltraSim {
    private static final SessionScript SCRIPT = new SessionScript()
            .declare("create", Kind.CREATE, "new")
            .declare("doInitConnection", Kind.BOOLEAN, "true")
            .declare("doInstantiate", Kind.BOOLEAN, "true")
            .declare("getProp", Kind.PROP, null)
            .declare("getLasterror", Kind.STRING, "")
            .declare("doSetupExperiment", Kind.BOOLEAN, "true")
            .declare("setReal", Kind.VOID, null);

    static {
        SCRIPT.reset();
    }

    private final int serial;

    private VeltraSim() {
        serial = SCRIPT.newSerial();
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

    public String getLasterror() {
        SCRIPT.enter(serial, "getLasterror");
        return SCRIPT.answerString("getLasterror");
    }

    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) {
        SCRIPT.enter(serial, "doSetupExperiment", name, start, stopDefined, stop);
        return SCRIPT.answerBoolean("doSetupExperiment");
    }

    public void setReal(String name, int vr, double value) {
        SCRIPT.enter(serial, "setReal", name, vr, value);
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
}

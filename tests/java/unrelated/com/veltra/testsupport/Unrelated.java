package com.veltra.testsupport;

/** The only class on the class path of the tests that run without a session class. */
public final class Unrelated {
    private Unrelated() {}

    public static String name() {
        return "unrelated";
    }
}

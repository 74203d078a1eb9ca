package com.veltra.vovazadivu;

import java.io.IOException;
import java.io.Reader;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.Properties;

/**
 * The packaging tests' session class with a doStepModel of another signature than the
 * library calls.
 */
public class VeltraSim {
    private static final Map<String, Properties> DIMENSIONS = new HashMap<>();
    private static String lastError = "";

    public static VeltraSim create() {
        return new VeltraSim();
    }

    public boolean doInitConnection() {
        return true;
    }

    public boolean doInstantiate(String name, String location) {
        Path file = Path.of(URI.create(location)).resolve("session.properties");
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(file)) {
            p.load(r);
        } catch (IOException e) {
            lastError = "cannot read " + file + ": " + e;
            return false;
        }
        DIMENSIONS.put(name, p);
        return true;
    }

    public String getProp(String name, String key) {
        Properties p = DIMENSIONS.get(name);
        return p == null ? "" : p.getProperty(key, "");
    }

    public String getLasterror() {
        return lastError;
    }

    public boolean doSetupExperiment(String name, double start, boolean stopDefined, double stop) {
        return true;
    }

    public boolean doInitializeModel(String name) {
        return true;
    }

    public void setReal(String name, int vr, double value) {
    }

    /** Inputs as floats: not what the library looks for. */
    public boolean doStepModel(String name, double t, double h, float[] inputs) {
        return true;
    }

    public double[] getData(String name) {
        return new double[0];
    }

    public void doTerminate(String name) {
    }

    public void doFreeInstance(String name) {
        DIMENSIONS.remove(name);
    }
}

package com.veltra.vovazadivu.demo;

import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Properties;
import java.util.regex.Pattern;

/** The five numbers of the mass-spring-damper, as read from msd.properties. */
public final class MsdParameters {
    /** Name of the parameter file inside the FMU's resources folder. */
    public static final String FILE_NAME = "msd.properties";

    public static final double DEFAULT_MASS = 1.0;
    public static final double DEFAULT_STIFFNESS = 4.0;
    public static final double DEFAULT_DAMPING = 0.4;
    public static final double DEFAULT_X0 = 1.0;
    public static final double DEFAULT_V0 = 0.0;

    // Plain decimals only: Double.parseDouble would also take "NaN", "1d" or
    // hex floats, none of which a person means in a parameter file.
    private static final Pattern DECIMAL =
            Pattern.compile("[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?");

    public final double mass;
    public final double stiffness;
    public final double damping;
    public final double x0;
    public final double v0;

    public MsdParameters(double mass, double stiffness, double damping, double x0, double v0) {
        this.mass = mass;
        this.stiffness = stiffness;
        this.damping = damping;
        this.x0 = x0;
        this.v0 = v0;
    }

    public static MsdParameters defaults() {
        return new MsdParameters(DEFAULT_MASS, DEFAULT_STIFFNESS, DEFAULT_DAMPING, DEFAULT_X0,
                DEFAULT_V0);
    }

    /**
     * Reads and checks a parameter file. Keys left out keep their defaults.
     *
     * @throws IllegalArgumentException with a sentence naming the file and, where there is
     *     one, the offending key and value
     */
    public static MsdParameters load(Path file) {
        Map<String, String> entries = readEntries(file);
        Map<String, Double> values = new LinkedHashMap<>();
        values.put("mass", DEFAULT_MASS);
        values.put("stiffness", DEFAULT_STIFFNESS);
        values.put("damping", DEFAULT_DAMPING);
        values.put("x0", DEFAULT_X0);
        values.put("v0", DEFAULT_V0);
        for (Map.Entry<String, String> e : entries.entrySet()) {
            String key = e.getKey();
            String text = e.getValue().trim();
            if (!values.containsKey(key)) {
                throw new IllegalArgumentException("parameter file " + file + ": unknown key '"
                        + key + "' (known keys: mass, stiffness, damping, x0, v0)");
            }
            if (!DECIMAL.matcher(text).matches()) {
                throw new IllegalArgumentException("parameter file " + file + ": " + key + " = '"
                        + text + "' is not a decimal number");
            }
            double value = Double.parseDouble(text);
            if (!Double.isFinite(value)) {
                throw new IllegalArgumentException("parameter file " + file + ": " + key + " = '"
                        + text + "' is out of range");
            }
            values.put(key, value);
        }
        MsdParameters p = new MsdParameters(values.get("mass"), values.get("stiffness"),
                values.get("damping"), values.get("x0"), values.get("v0"));
        String problem = p.problem();
        if (problem != null) {
            throw new IllegalArgumentException("parameter file " + file + ": " + problem);
        }
        return p;
    }

    /** The first physically meaningless value, as a sentence; null when all are usable. */
    public String problem() {
        if (!(mass > 0) || !Double.isFinite(mass)) {
            return "mass = " + mass + " must be positive";
        }
        if (!(stiffness >= 0) || !Double.isFinite(stiffness)) {
            return "stiffness = " + stiffness + " must be zero or positive";
        }
        if (!(damping >= 0) || !Double.isFinite(damping)) {
            return "damping = " + damping + " must be zero or positive";
        }
        if (!Double.isFinite(x0)) {
            return "x0 = " + x0 + " must be finite";
        }
        if (!Double.isFinite(v0)) {
            return "v0 = " + v0 + " must be finite";
        }
        return null;
    }

    private static Map<String, String> readEntries(Path file) {
        Map<String, String> entries = new LinkedHashMap<>();
        // Properties silently keeps the last of two equal keys; a file that
        // says mass twice is a mistake we want to name.
        Properties props = new Properties() {
            private static final long serialVersionUID = 1L;

            @Override
            public synchronized Object put(Object key, Object value) {
                if (entries.containsKey((String) key)) {
                    throw new BadFile("parameter file " + file + ": key '" + key
                            + "' is given more than once");
                }
                entries.put((String) key, (String) value);
                return super.put(key, value);
            }
        };
        if (Files.isDirectory(file)) {
            throw new IllegalArgumentException("parameter file " + file
                    + " is a directory, not a file");
        }
        try (InputStream in = Files.newInputStream(file);
                Reader reader = new InputStreamReader(in, StandardCharsets.UTF_8.newDecoder()
                        .onMalformedInput(CodingErrorAction.REPORT)
                        .onUnmappableCharacter(CodingErrorAction.REPORT))) {
            props.load(reader);
        } catch (NoSuchFileException e) {
            throw new IllegalArgumentException("parameter file " + file + " does not exist");
        } catch (CharacterCodingException e) {
            throw new IllegalArgumentException("parameter file " + file + " is not valid UTF-8");
        } catch (IOException e) {
            throw new IllegalArgumentException("parameter file " + file + " cannot be read: "
                    + e.getMessage());
        } catch (BadFile e) {
            throw e;
        } catch (IllegalArgumentException e) {
            // Properties' own complaint, e.g. about a broken unicode escape.
            throw new IllegalArgumentException("parameter file " + file + " is malformed: "
                    + e.getMessage());
        }
        return entries;
    }

    /** Our own complaint from inside Properties.load, passed on unchanged. */
    private static final class BadFile extends IllegalArgumentException {
        private static final long serialVersionUID = 1L;

        BadFile(String message) {
            super(message);
        }
    }

    @Override
    public String toString() {
        return "mass=" + mass + ", stiffness=" + stiffness + ", damping=" + damping + ", x0=" + x0
                + ", v0=" + v0;
    }
}

package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.kit.Input;
import com.veltra.vovazadivu.kit.Model;
import com.veltra.vovazadivu.kit.ModelException;
import com.veltra.vovazadivu.kit.ModelInfo;
import com.veltra.vovazadivu.kit.Output;
import com.veltra.vovazadivu.kit.Parameter;
import com.veltra.vovazadivu.kit.Variability;
import java.io.IOException;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/** Model classes the kit tests instantiate: good ones, and one per declaration mistake. */
public final class KitModels {
    private KitModels() {
    }

    /** Every hook call of every Recorder, in order: "name:hook". */
    static final List<String> CALLS = new ArrayList<>();

    /**
     * y' = (K u - y) / T, exact over a step for constant u; records its hooks. The tunable
     * gain and the settable start of y show parameters and start values arriving.
     */
    @ModelInfo(name = "Recorder", description = "A lag \"that records\"", author = "Kit tests",
            version = "1.2", startTime = 0, stopTime = 4, stepSize = 0.5)
    public static class Recorder extends Model {
        @Output(unit = "1", description = "Lagged signal", settableStart = true)
        double y = 0.25;
        @Output(description = "K times u")
        double ku;
        @Input(unit = "1", description = "Signal in")
        double u = 1;
        @Parameter(unit = "s", description = "Time constant")
        double T = 2;
        @Parameter(description = "Gain", variability = Variability.TUNABLE)
        double K = 1;
        /** Which hook fails, set through the resources folder's fail.txt. */
        private String failIn = "";

        @Override
        protected void setup(double startTime, double stopTime) throws IOException {
            CALLS.add(instanceName() + ":setup " + startTime + " " + stopTime);
            if (Files.exists(resources().resolve("fail.txt"))) {
                failIn = Files.readString(resources().resolve("fail.txt")).trim();
            }
            fail("setup");
        }

        @Override
        protected void initialise() {
            CALLS.add(instanceName() + ":initialise y=" + y + " T=" + T + " K=" + K);
            fail("initialise");
            if (!(T > 0)) {
                throw new ModelException("time constant T = " + T + " must be positive");
            }
            ku = K * u;
        }

        @Override
        protected void step(double t, double h) throws Exception {
            CALLS.add(instanceName() + ":step " + t + " " + h + " u=" + u + " K=" + K);
            fail("step");
            if (failIn.equals("npe")) {
                String nothing = null;
                y = nothing.length();
            }
            if (failIn.equals("io")) {
                throw new IOException("sensor file gone");
            }
            if (failIn.equals("parse")) {
                // Thrown inside java.lang: the model's own line is further down the stack.
                y = Integer.parseInt("12x");
            }
            if (failIn.equals("nan")) {
                y = Double.NaN;
                return;
            }
            ku = K * u;
            y = ku + (y - ku) * Math.exp(-h / T);
        }

        @Override
        protected void terminate() {
            CALLS.add(instanceName() + ":terminate");
            fail("terminate");
        }

        @Override
        protected void reset() {
            CALLS.add(instanceName() + ":reset");
        }

        private void fail(String hook) {
            if (failIn.equals(hook)) {
                throw new ModelException(hook + " refused as told");
            }
        }
    }

    /** Variables in a superclass come first in their group. */
    public static class Derived extends Recorder {
        @Output
        double z = 0;
        @Parameter(variability = Variability.TUNABLE)
        double offset = 0;

        @Override
        protected void step(double t, double h) throws Exception {
            super.step(t, h);
            z = y + offset;
        }
    }

    /**
     * The Recorder's lag with private fields, which the kit cannot copy with generated code
     * next to the class: it reaches them through each variable's handle instead.
     */
    public static class PrivateLag extends Model {
        @Output(settableStart = true)
        private double y = 0.25;
        @Output
        private double ku;
        @Input
        private double u = 1;
        @Parameter
        private double T = 2;
        @Parameter(variability = Variability.TUNABLE)
        private double K = 1;

        @Override
        protected void initialise() {
            ku = K * u;
        }

        @Override
        protected void step(double t, double h) {
            ku = K * u;
            y = ku + (y - ku) * Math.exp(-h / T);
        }
    }

    /** Backslashes in texts, one right before where the describer's closing quote goes. */
    @ModelInfo(name = "Paths", description = "C:\\models\\lag")
    public static class Backslashes extends Model {
        @Output(description = "ends in \\")
        double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class NoOutput extends Model {
        @Input
        double u;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class IntField extends Model {
        @Output
        int n;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class StaticField extends Model {
        @Output
        static double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class FinalField extends Model {
        @Output
        final double y = 1;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class TwoMarks extends Model {
        @Output
        @Input
        double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public abstract static class Abstract extends Model {
        @Output
        double y;
    }

    public static class NoDefaultConstructor extends Model {
        @Output
        double y;

        public NoDefaultConstructor(double y) {
            this.y = y;
        }

        @Override
        protected void step(double t, double h) {
        }
    }

    public class Inner extends Model {
        @Output
        double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class ConstructorThrows extends Model {
        @Output
        double y;

        public ConstructorThrows() {
            throw new IllegalStateException("no licence");
        }

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class NanStart extends Model {
        @Output
        double y;
        @Parameter
        double T = Double.NaN;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class CopyClash extends Model {
        @Output
        double y;
        @Input
        double y_copy;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class UnitWithSpace extends Model {
        @Output(unit = "m s")
        double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class DescriptionWithNewline extends Model {
        @Output(description = "two\nlines")
        double y;

        @Override
        protected void step(double t, double h) {
        }
    }

    public static class Shadowing extends Recorder {
        @Input
        double u;
    }

    /** Not a model at all. */
    public static class NotAModel {
        double y;
    }
}

package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.kit.Declarations;
import com.veltra.vovazadivu.kit.Describe;
import com.veltra.vovazadivu.kit.Variable;
import java.util.ArrayList;
import java.util.List;

/**
 * What the kit reads from a model class: the description vtfmu-pack turns into
 * modelDescription.xml, the value-reference order, and a sentence for every declaration
 * mistake.
 */
public final class KitDeclarationsTest {
    private KitDeclarationsTest() {
    }

    private static final String P = KitModels.class.getName() + "$";

    public static void main(String[] args) {
        String described = Describe.describe(Declarations.of(KitModels.Recorder.class));
        Check.equal("# " + P + "Recorder\n"
                + "model Recorder\n"
                + "description \"A lag \\\"that records\\\"\"\n"
                + "author \"Kit tests\"\n"
                + "version \"1.2\"\n"
                + "experiment start=0.0 stop=4.0 step=0.5\n"
                + "output y unit=1 start=0.25 initial=exact description=\"Lagged signal\"\n"
                + "output ku description=\"K times u\"\n"
                + "input u unit=1 start=1.0 description=\"Signal in\"\n"
                + "parameter T unit=s start=2.0 variability=fixed description=\"Time constant\"\n"
                + "parameter K start=1.0 variability=tunable description=\"Gain\"\n",
                described, "description of Recorder");

        // vtfmu-pack reads quoted text with \\ and \" escapes: a backslash written as it is
        // would escape the character after it, or the closing quote.
        String paths = Describe.describe(Declarations.of(KitModels.Backslashes.class));
        Check.contains(paths, "description \"C:\\\\models\\\\lag\"\n", "backslashes of a model text");
        Check.contains(paths, "output y description=\"ends in \\\\\"\n", "a backslash before the closing quote");

        Declarations derived = Declarations.of(KitModels.Derived.class);
        List<String> order = new ArrayList<>();
        for (Variable v : derived.all()) {
            order.add(v.name);
        }
        Check.equal("[y, ku, z, u, T, K, offset]", order.toString(),
                "groups in order, superclass fields first");
        Check.equal(2 * 3 + 1 + 3, derived.numberOfReals(), "number of reals of Derived");
        Check.contains(Describe.describe(derived), "model Derived\n", "a model without"
                + " @ModelInfo of its own is named after its class");

        Object[][] bad = {
            {KitModels.NotAModel.class.getName(), "class '" + P + "NotAModel' does not extend"
                    + " com.veltra.vovazadivu.kit.Model"},
            {"com.example.Missing", "model class 'com.example.Missing' is not on the class path"},
            {"", "no model class was named"},
            {P + "NoOutput", "declares no @Output field"},
            {P + "IntField", "field 'n' of " + P + "IntField is of type int; model variables"
                    + " are double fields"},
            {P + "StaticField", "field 'y' of " + P + "StaticField is static"},
            {P + "FinalField", "field 'y' of " + P + "FinalField is final"},
            {P + "TwoMarks", "carries more than one of @Output, @Input and @Parameter"},
            {P + "Abstract", "model class '" + P + "Abstract' is abstract"},
            {P + "NoDefaultConstructor", "has no constructor without arguments"},
            {P + "Inner", "is an inner class; declare it static"},
            {P + "ConstructorThrows", "the constructor of model class '" + P
                    + "ConstructorThrows' failed: java.lang.IllegalStateException: no licence"
                    + " at " + P + "ConstructorThrows.<init>"},
            {P + "NanStart", "the start value of fixed parameter 'T' in " + P
                    + "NanStart is NaN"},
            {P + "CopyClash", "the name of variable 'y_copy' in " + P + "CopyClash is taken"
                    + " by the copy of output 'y'"},
            {P + "UnitWithSpace", "unit 'm s' contains white space"},
            {P + "DescriptionWithNewline", "the description contains a line break"},
            {P + "Shadowing", "variable 'u' is declared twice, in " + P + "Recorder and in " + P
                    + "Shadowing"},
        };
        for (Object[] c : bad) {
            String name = (String) c[0];
            try {
                Declarations.load(name, KitDeclarationsTest.class.getClassLoader());
                Check.isTrue(false, name + ": accepted");
            } catch (IllegalArgumentException e) {
                Check.contains(e.getMessage(), (String) c[1], name);
                System.out.println(name + " -> " + e.getMessage());
            }
        }
        Check.finish();
    }
}

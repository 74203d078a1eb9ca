package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.Reference;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The standalone reference prints what the session computes on the same grid, to the last
 * bit, and refuses bad arguments with a sentence and a non-zero status.
 */
public final class ReferenceTest {
    private ReferenceTest() {
    }

    private static final class Result {
        int status;
        String out;
        String err;
    }

    private static Result run(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Result r = new Result();
        r.status = Reference.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                new PrintStream(err, true, StandardCharsets.UTF_8));
        r.out = out.toString(StandardCharsets.UTF_8);
        r.err = err.toString(StandardCharsets.UTF_8);
        return r;
    }

    public static void main(String[] args) throws IOException {
        Path shipped = Paths.get(Check.env("VTFMU_MSD_PROPERTIES"));
        String file = shipped.toString();

        // 0.5 .. 3.0 by 0.25 under a force of 1.5 N, row for row against the session.
        Result r = run(file, "0.5", "3", "0.25", "1.5");
        Check.equal(0, r.status, "status; stderr: " + r.err);
        String[] lines = r.out.split("\n");
        Check.equal("time,position,velocity", lines[0], "header");
        Check.equal(12, lines.length, "rows: header, start and 10 steps");
        VeltraSim sim = VeltraSim.create();
        Path folder = Files.createTempDirectory("vtfmu-reference");
        String location = Check.modelFolder(folder, "resources",
                "com.veltra.vovazadivu.demo.MsdModel");
        Check.isTrue(sim.doInstantiate("ref", location) && sim.doSetupExperiment("ref", 0.5,
                true, 3.0) && sim.doInitializeModel("ref"), "session: " + sim.getLasterror());
        for (int k = 0; k + 1 < lines.length; k++) {
            double t = 0.5 + k * 0.25;
            if (k > 0) {
                double from = 0.5 + (k - 1) * 0.25;
                Check.isTrue(sim.doStepModel("ref", from, t - from, new double[] {1.5}),
                        "session step: " + sim.getLasterror());
            }
            double[] d = sim.getData("ref");
            Check.equal(t + "," + d[0] + "," + d[1], lines[k + 1], "row " + (k + 1));
        }
        sim.doFreeInstance("ref");
        Check.deleteTree(folder);

        // A span that is not a whole number of steps ends exactly at STOP.
        Result partial = run(file, "0", "0.25", "0.1", "0");
        String[] rows = partial.out.split("\n");
        Check.equal(5, rows.length, "rows for 0..0.25 by 0.1");
        Check.isTrue(rows[rows.length - 1].startsWith("0.25,"), "last row at STOP: "
                + rows[rows.length - 1]);

        Object[][] bad = {
            {new String[] {file, "0", "1"}, 2, "expected 5 arguments, got 3"},
            {new String[] {file, "zero", "1", "0.1", "0"}, 1, "START = 'zero' is not a number"},
            {new String[] {file, "0", "1", "0", "0"}, 1, "STEP = 0 must be positive"},
            {new String[] {file, "0", "1", "-0.1", "0"}, 1, "STEP = -0.1 must be positive"},
            {new String[] {file, "2", "1", "0.1", "0"}, 1, "STOP = 1 is before START = 2"},
            {new String[] {file, "0", "1", "0.1", "NaN"}, 1, "FORCE = 'NaN' is not finite"},
            {new String[] {file + ".missing", "0", "1", "0.1", "0"}, 1, "does not exist"},
        };
        for (Object[] c : bad) {
            String[] a = (String[]) c[0];
            Result e = run(a);
            String what = String.join(" ", a);
            Check.equal(c[1], e.status, "status of '" + what + "'");
            Check.contains(e.err, (String) c[2], "message of '" + what + "'");
            Check.equal("", e.out, "no CSV for '" + what + "'");
            Check.equal(1, e.err.split("\n").length, "one line for '" + what + "'");
        }

        // The parameter file it reads: each mistake named with the file.
        Path files = Files.createTempDirectory("vtfmu-reference-files");
        Object[][] badFiles = {
            {"mass=1\nstiffness=abc\n".getBytes(StandardCharsets.UTF_8),
                "stiffness = 'abc' is not a decimal number"},
            {"damping=NaN\n".getBytes(StandardCharsets.UTF_8),
                "damping = 'NaN' is not a decimal number"},
            {"x0=1e999\n".getBytes(StandardCharsets.UTF_8), "x0 = '1e999' is out of range"},
            {"mass=0\n".getBytes(StandardCharsets.UTF_8), "mass = 0.0 must be positive"},
            {"damping=-0.5\n".getBytes(StandardCharsets.UTF_8),
                "damping = -0.5 must be zero or positive"},
            {"stifness=3\n".getBytes(StandardCharsets.UTF_8), "unknown key 'stifness'"},
            {"mass=1\nmass=2\n".getBytes(StandardCharsets.UTF_8),
                "key 'mass' is given more than once"},
            {"mass=\\u12\n".getBytes(StandardCharsets.UTF_8), "malformed"},
            {new byte[] {'x', '0', '=', '1', ' ', '#', (byte) 0xff, '\n'}, "not valid UTF-8"},
        };
        int n = 0;
        for (Object[] c : badFiles) {
            Path f = files.resolve("p" + n++ + ".properties");
            Files.write(f, (byte[]) c[0]);
            Result e = run(f.toString(), "0", "1", "0.1", "0");
            Check.equal(1, e.status, "status for " + c[1]);
            Check.contains(e.err, f.toString(), "the file is named for " + c[1]);
            Check.contains(e.err, (String) c[1], "message");
        }
        Files.createDirectory(files.resolve("dir.properties"));
        Check.contains(run(files.resolve("dir.properties").toString(), "0", "1", "0.1", "0").err,
                "is a directory", "a folder as parameter file");
        Check.deleteTree(files);
        Check.finish();
    }
}

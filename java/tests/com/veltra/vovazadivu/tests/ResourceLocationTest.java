package com.veltra.vovazadivu.tests;

import com.veltra.vovazadivu.ResourceLocation;
import com.veltra.vovazadivu.VeltraSim;
import com.veltra.vovazadivu.demo.MsdParameters;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/** The forms of resource location hosts pass, to folder or to a sentence. */
public final class ResourceLocationTest {
    private ResourceLocationTest() {
    }

    private static final String[][] ACCEPTED = {
        {"file:///opt/fmu/resources", "/opt/fmu/resources"},
        {"file:///opt/fmu/resources/", "/opt/fmu/resources"},
        {"file:/opt/fmu/resources", "/opt/fmu/resources"},
        {"file:/opt/fmu/resources/", "/opt/fmu/resources"},
        {"file://localhost/opt/fmu/resources", "/opt/fmu/resources"},
        {"FILE:///opt/fmu/resources", "/opt/fmu/resources"},
        {"file:///opt/my%20model/resources", "/opt/my model/resources"},
        {"file:///opt/my model/resources", "/opt/my model/resources"},
        {"file:///opt/%C3%A4%e2%82%ac/resources", "/opt/\u00e4\u20ac/resources"},
        {"file:///opt/\u00e4\u20ac/resources", "/opt/\u00e4\u20ac/resources"},
        {"file:///opt/100%25/resources", "/opt/100%/resources"},
        {"file:///opt/a/./b/../resources", "/opt/a/resources"},
        {"/opt/fmu/resources", "/opt/fmu/resources"},
        {"/opt/fmu%20x/resources", "/opt/fmu%20x/resources"},
    };

    private static final String[][] REFUSED = {
        {"", "no resource location was given"},
        {"file:///opt/%2", "bad percent escape at position 12"},
        {"file:///opt/%zz/r", "bad percent escape"},
        {"file:///opt/%ff/r", "not UTF-8"},
        {"file:///opt/%00/r", "NUL"},
        {"http://example.org/resources", "scheme 'http'"},
        {"jar:file:///opt/x.jar!/resources", "scheme 'jar'"},
        {"file://server/share/resources", "names host 'server'"},
        {"file:resources", "not an absolute path"},
        {"file:", "not an absolute path"},
        {"resources/here", "not an absolute path"},
        // The library refuses these with the same sentence.
        {"file:///opt/what?/resources", "' has a query or a fragment ('?' or '#'), which the file URI"
                + " of a local folder cannot have; write '?' as %3F and '#' as %23"},
        {"file:///opt/fmu/resources#top", "has a query or a fragment"},
    };

    public static void main(String[] args) throws IOException {
        for (String[] c : ACCEPTED) {
            try {
                Check.equal(Paths.get(c[1]), ResourceLocation.toPath(c[0]), "'" + c[0] + "'");
            } catch (IllegalArgumentException e) {
                Check.isTrue(false, "'" + c[0] + "' refused: " + e.getMessage());
            }
        }
        Check.isTrue(nullRefused(), "null location refused");
        for (String[] c : REFUSED) {
            try {
                Path p = ResourceLocation.toPath(c[0]);
                Check.isTrue(false, "'" + c[0] + "' accepted as " + p);
            } catch (IllegalArgumentException e) {
                Check.contains(e.getMessage(), c[1], "'" + c[0] + "'");
                if (!c[0].isEmpty()) {
                    Check.contains(e.getMessage(), "'" + c[0] + "'", "message quotes location");
                }
            }
        }

        // End to end: a real folder whose name needs escaping, in each spelling.
        Path root = Files.createTempDirectory("vtfmu-location");
        try {
            Path dir = Files.createDirectories(root.resolve("my model \u00e4").resolve("resources"));
            Files.write(dir.resolve("vtfmu-model.properties"),
                    "model.class=com.veltra.vovazadivu.demo.MsdModel\n"
                            .getBytes(StandardCharsets.UTF_8));
            String abs = dir.toAbsolutePath().toString();
            String[] spellings = {
                dir.toUri().toString(),
                dir.toUri().toString().replaceAll("/$", ""),
                "file://" + abs,
                "file:" + abs + "/",
                "file://localhost" + abs,
                abs,
            };
            VeltraSim sim = VeltraSim.create();
            int i = 0;
            for (String location : spellings) {
                String name = "loc" + i++;
                Check.isTrue(sim.doInstantiate(name, location),
                        "instantiate from '" + location + "': " + sim.getLasterror());
                double[] data = sim.getData(name);
                Check.isTrue(data.length == 8 && data[0] == MsdParameters.DEFAULT_X0,
                        "'" + location + "' read this folder's model file");
                sim.doFreeInstance(name);
            }
        } finally {
            Check.deleteTree(root);
        }
        Check.finish();
    }

    private static boolean nullRefused() {
        try {
            ResourceLocation.toPath(null);
            return false;
        } catch (IllegalArgumentException e) {
            return e.getMessage().contains("no resource location");
        }
    }
}

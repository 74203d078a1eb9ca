package com.veltra.vovazadivu.tests;

import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;

/** Counts failed checks; a test main ends with {@link #finish()}. */
final class Check {
    private static int failures;
    private static int checks;

    private Check() {
    }

    static void isTrue(boolean condition, String what) {
        checks++;
        if (!condition) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    static void equal(Object expected, Object actual, String what) {
        isTrue(expected == null ? actual == null : expected.equals(actual),
                what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static void contains(String text, String part, String what) {
        isTrue(text != null && text.contains(part),
                what + ": expected text containing <" + part + ">, got <" + text + ">");
    }

    static void near(double expected, double actual, double tolerance, String what) {
        isTrue(Math.abs(expected - actual) <= tolerance, what + ": expected " + expected
                + ", got " + actual + " (tolerance " + tolerance + ")");
    }

    static String env(String name) {
        String value = System.getenv(name);
        if (value == null || value.isEmpty()) {
            System.out.println("FAIL: environment variable " + name + " is not set");
            System.exit(1);
        }
        return value;
    }

    /**
     * A resources folder under root naming the model class as vtfmu-pack writes it, with
     * the variable order pinned when given; its file: URI.
     */
    static String modelFolder(Path root, String folder, String modelClass, String... pinned)
            throws IOException {
        Path dir = Files.createDirectories(root.resolve(folder));
        String text = "model.class=" + modelClass + "\n"
                + (pinned.length > 0 ? "model.variables=" + String.join(",", pinned) + "\n" : "");
        Files.write(dir.resolve("vtfmu-model.properties"),
                text.getBytes(java.nio.charset.StandardCharsets.UTF_8));
        return dir.toUri().toString();
    }

    static void deleteTree(Path root) {
        try {
            Files.walkFileTree(root, new SimpleFileVisitor<Path>() {
                @Override
                public FileVisitResult visitFile(Path file, BasicFileAttributes attrs)
                        throws IOException {
                    Files.delete(file);
                    return FileVisitResult.CONTINUE;
                }

                @Override
                public FileVisitResult postVisitDirectory(Path dir, IOException e)
                        throws IOException {
                    Files.delete(dir);
                    return FileVisitResult.CONTINUE;
                }
            });
        } catch (IOException e) {
            System.out.println("note: could not remove " + root + ": " + e);
        }
    }

    static void finish() {
        if (failures > 0) {
            System.out.println(failures + " of " + checks + " checks failed");
            System.exit(1);
        }
        System.out.println("all " + checks + " checks passed");
    }
}

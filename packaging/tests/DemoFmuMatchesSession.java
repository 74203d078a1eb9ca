package com.veltra.vovazadivu.packtests;

import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.NodeList;

/**
 * Unpacks the demo FMU as a host would and loads the session class from the FMU's own jar
 * only; its answers must agree with the FMU's modelDescription.xml: the number of outputs,
 * inputs and reals, and the start value of every output, input and parameter against what
 * the session answers right after instantiation from the FMU's resources folder.
 *
 * <p>Usage: DemoFmuMatchesSession FMU
 */
public final class DemoFmuMatchesSession {
    private static int failures;

    private DemoFmuMatchesSession() {
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.out.println("FAIL: usage: DemoFmuMatchesSession FMU");
            System.exit(1);
        }
        Path dir = Files.createTempDirectory("vtfmu-demo-fmu");
        try {
            run(Paths.get(args[0]), dir);
        } finally {
            deleteTree(dir);
        }
        if (failures > 0) {
            System.exit(1);
        }
        System.out.println("the FMU's session agrees with its modelDescription.xml");
    }

    private static void run(Path fmu, Path dir) throws Exception {
        unzip(fmu, dir);
        Document doc = DocumentBuilderFactory.newInstance().newDocumentBuilder()
                .parse(dir.resolve("modelDescription.xml").toFile());
        NodeList vars = doc.getElementsByTagName("ScalarVariable");
        int outputs = 0;
        int inputs = 0;
        int parameters = 0;
        List<Element> all = new ArrayList<>();
        for (int i = 0; i < vars.getLength(); i++) {
            Element v = (Element) vars.item(i);
            all.add(v);
            if (v.getAttribute("causality").equals("output")) {
                outputs++;
            } else if (v.getAttribute("causality").equals("input")) {
                inputs++;
            } else if (v.getAttribute("causality").equals("parameter")) {
                parameters++;
            }
        }

        List<URL> jars = new ArrayList<>();
        try (var files = Files.list(dir.resolve("resources"))) {
            for (Path p : (Iterable<Path>) files::iterator) {
                if (p.toString().endsWith(".jar")) {
                    jars.add(p.toUri().toURL());
                }
            }
        }
        check(!jars.isEmpty(), "the FMU holds no jar");
        // No parent but the platform's: the class must come from the FMU itself.
        try (URLClassLoader loader = new URLClassLoader(jars.toArray(new URL[0]),
                ClassLoader.getPlatformClassLoader())) {
            Class<?> cls = Class.forName("com.veltra.vovazadivu.VeltraSim", true, loader);
            Object sim = cls.getMethod("create").invoke(null);
            Method instantiate = cls.getMethod("doInstantiate", String.class, String.class);
            Method getProp = cls.getMethod("getProp", String.class, String.class);
            Method getData = cls.getMethod("getData", String.class);
            Method lastError = cls.getMethod("getLasterror");
            String location = dir.resolve("resources").toUri().toString();
            boolean ok = (Boolean) instantiate.invoke(sim, "fmu", location);
            check(ok, "doInstantiate from " + location + ": " + lastError.invoke(sim));
            if (!ok) {
                return;
            }
            check(String.valueOf(outputs).equals(getProp.invoke(sim, "fmu", "number_of_outputs")),
                    "number_of_outputs: xml " + outputs + ", session "
                            + getProp.invoke(sim, "fmu", "number_of_outputs"));
            check(String.valueOf(inputs).equals(getProp.invoke(sim, "fmu", "number_of_inputs")),
                    "number_of_inputs: xml " + inputs + ", session "
                            + getProp.invoke(sim, "fmu", "number_of_inputs"));
            check(String.valueOf(all.size()).equals(getProp.invoke(sim, "fmu", "number_of_reals")),
                    "number_of_reals: xml " + all.size() + ", session "
                            + getProp.invoke(sim, "fmu", "number_of_reals"));
            check(all.size() == 2 * outputs + inputs + parameters,
                    "the xml lists 2 * outputs + inputs + parameters reals");

            // The whole layout, so that the library's array holds every start value.
            double[] data = (double[]) getData.invoke(sim, "fmu");
            check(data.length == all.size(), "getData returns " + data.length + " values");
            for (Element v : all) {
                int vr = Integer.parseInt(v.getAttribute("valueReference"));
                Element real = (Element) v.getElementsByTagName("Real").item(0);
                String start = real.getAttribute("start");
                String causality = v.getAttribute("causality");
                if (!causality.equals("local") && !start.isEmpty() && vr < data.length) {
                    check(Double.parseDouble(start) == data[vr], v.getAttribute("name")
                            + ": start " + start + " in the xml, " + data[vr]
                            + " in the session");
                }
            }
            cls.getMethod("doFreeInstance", String.class).invoke(sim, "fmu");
        }
    }

    private static void unzip(Path fmu, Path dir) throws IOException {
        try (ZipFile zip = new ZipFile(fmu.toFile())) {
            Enumeration<? extends ZipEntry> entries = zip.entries();
            while (entries.hasMoreElements()) {
                ZipEntry e = entries.nextElement();
                Path target = dir.resolve(e.getName()).normalize();
                check(target.startsWith(dir), "entry outside the FMU folder: " + e.getName());
                if (e.isDirectory() || !target.startsWith(dir)) {
                    continue;
                }
                Files.createDirectories(target.getParent());
                try (InputStream in = zip.getInputStream(e)) {
                    Files.copy(in, target);
                }
            }
        }
    }

    private static void deleteTree(Path root) throws IOException {
        Files.walkFileTree(root, new SimpleFileVisitor<Path>() {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attrs)
                    throws IOException {
                Files.delete(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path d, IOException e) throws IOException {
                Files.delete(d);
                return FileVisitResult.CONTINUE;
            }
        });
    }
}

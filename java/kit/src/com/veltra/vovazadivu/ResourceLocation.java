package com.veltra.vovazadivu;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Locale;

/**
 * Turns the resource location a host passes at instantiation into a folder.
 *
 * <p>Hosts differ: "file:///abs/dir", "file:/abs/dir", "file://localhost/abs/dir", with or
 * without a trailing slash, percent-encoded or with raw spaces and non-ASCII letters, and
 * now and then a bare absolute path. java.net.URI refuses the raw forms, so we parse by
 * hand and accept all of these.
 */
public final class ResourceLocation {
    private ResourceLocation() {
    }

    /**
     * @return the absolute folder the location names
     * @throws IllegalArgumentException with a sentence quoting the location when it names
     *     no local folder (empty, other scheme, remote host, relative, bad escape)
     */
    public static Path toPath(String location) {
        if (location == null || location.isEmpty()) {
            throw new IllegalArgumentException("no resource location was given");
        }
        String rest = location;
        boolean isUri = false;
        int colon = rest.indexOf(':');
        // "C:/x" is a Windows path, not a URI with scheme "C".
        if (colon > 1 && rest.substring(0, colon).matches("[A-Za-z][A-Za-z0-9+.-]*")) {
            String scheme = rest.substring(0, colon).toLowerCase(Locale.ROOT);
            if (!scheme.equals("file")) {
                throw new IllegalArgumentException("resource location '" + location
                        + "' uses scheme '" + scheme + "'; only file: locations are supported");
            }
            rest = rest.substring(colon + 1);
            isUri = true;
            // The library refuses these in the same words: a folder's URI has neither.
            if (rest.indexOf('?') >= 0 || rest.indexOf('#') >= 0) {
                throw new IllegalArgumentException("resource location '" + location
                        + "' has a query or a fragment ('?' or '#'), which the file URI of a"
                        + " local folder cannot have; write '?' as %3F and '#' as %23");
            }
        }
        if (isUri && rest.startsWith("//")) {
            int slash = rest.indexOf('/', 2);
            String host = slash < 0 ? rest.substring(2) : rest.substring(2, slash);
            if (!host.isEmpty() && !host.equalsIgnoreCase("localhost")) {
                throw new IllegalArgumentException("resource location '" + location
                        + "' names host '" + host + "'; only local folders are supported");
            }
            rest = slash < 0 ? "" : rest.substring(slash);
        }
        String decoded = isUri ? percentDecode(rest, location) : rest;
        if (decoded.indexOf('\0') >= 0) {
            throw new IllegalArgumentException("resource location '" + location
                    + "' contains a NUL character");
        }
        // file:///C:/dir on Windows leaves "/C:/dir".
        if (File.separatorChar == '\\' && decoded.matches("/[A-Za-z]:.*")) {
            decoded = decoded.substring(1);
        }
        Path path;
        try {
            path = Paths.get(decoded);
        } catch (InvalidPathException e) {
            throw new IllegalArgumentException("resource location '" + location
                    + "' is not a valid path: " + e.getReason());
        }
        if (!path.isAbsolute()) {
            throw new IllegalArgumentException("resource location '" + location
                    + "' is not an absolute path");
        }
        return path.normalize();
    }

    private static String percentDecode(String text, String location) {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        for (int i = 0; i < text.length(); ) {
            char ch = text.charAt(i);
            if (ch == '%') {
                int hi = i + 2 < text.length() ? Character.digit(text.charAt(i + 1), 16) : -1;
                int lo = i + 2 < text.length() ? Character.digit(text.charAt(i + 2), 16) : -1;
                if (hi < 0 || lo < 0) {
                    throw new IllegalArgumentException("resource location '" + location
                            + "' has a bad percent escape at position "
                            + (location.length() - text.length() + i));
                }
                bytes.write(hi * 16 + lo);
                i += 3;
            } else {
                int cp = text.codePointAt(i);
                byte[] utf8 = new String(Character.toChars(cp)).getBytes(StandardCharsets.UTF_8);
                bytes.write(utf8, 0, utf8.length);
                i += Character.charCount(cp);
            }
        }
        try {
            return StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes.toByteArray()))
                    .toString();
        } catch (CharacterCodingException e) {
            throw new IllegalArgumentException("resource location '" + location
                    + "' decodes to bytes that are not UTF-8");
        }
    }
}

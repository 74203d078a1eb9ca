// What the library reads of an FMU's resources by itself: the folder a
// resource location URI names, and the Java VM settings file's lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "javabridge/fmu_resources.h"
#include "javabridge/jvm_settings.h"

namespace {

using vt::bridge::JvmSettings;

// Each case pairs a location with the folder localFolderOfUri must give, or nullopt where it must
// refuse: escapes are decoded, so %20 becomes a blank and %2f a slash, a trailing slash and a
// localhost host are dropped, and an escape that is not two hex digits stays as written.
TEST(ResourceLocation, FileUrisBecomeLocalFolders) {
    struct Case {
        const char* uri;
        // nullopt marks a location that names no local folder: another host, a relative path, a
        // query or fragment, an escaped NUL, another scheme, a bare path, empty text or a null
        // pointer.
        std::optional<std::string> folder;
    };
    const std::vector<Case> cases = {
        {"file:///tmp/fmu/resources", "/tmp/fmu/resources"},
        {"file:///tmp/fmu/resources/", "/tmp/fmu/resources"},
        {"file:/tmp/fmu/resources", "/tmp/fmu/resources"},
        {"file://localhost/tmp/fmu/resources", "/tmp/fmu/resources"},
        {"FILE:///tmp/x", "/tmp/x"},
        {"file:///tmp/my%20fmu/r%C3%A9sources", "/tmp/my fmu/r\xC3\xA9sources"},
        {"file:///tmp/a%2fb%25c", "/tmp/a/b%c"},
        // Hosts that do not escape: taken as written.
        {"file:///tmp/my fmu/100%/resources", "/tmp/my fmu/100%/resources"},
        {"file:///tmp/x%4", "/tmp/x%4"},
        {"file:///tmp/x?query#fragment", std::nullopt},
        {"file:///tmp/what?/resources", std::nullopt},
        {"file:///", "/"},
        {"file://server/share/resources", std::nullopt},
        {"file:relative/resources", std::nullopt},
        {"file:///tmp/a%00b", std::nullopt},
        {"http://host/resources", std::nullopt},
        {"/tmp/fmu/resources", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // The case's URI labels any failure, with a placeholder for the null pointer, which cannot
        // be streamed.
        SCOPED_TRACE(c.uri ? c.uri : "(null)");
        EXPECT_EQ(vt::bridge::localFolderOfUri(c.uri), c.folder);
    }
}

// A folder's URI has no query and no fragment: such a location is refused,
// in the words the kit's session class uses, never cut short to another folder.
TEST(ResourceLocation, QueriesAndFragmentsAreRefusedNotCut) {
    // resourceUriProblem returns the empty string when it finds nothing to object to, and
    // otherwise the full message that is checked word for word here.
    EXPECT_EQ(vt::bridge::resourceUriProblem("file:///opt/what?/resources"),
              "resource location 'file:///opt/what?/resources' has a query or a fragment ('?' or "
              "'#'), which the file URI of a local folder cannot have; write '?' as %3F and '#' as %23");
    EXPECT_NE(vt::bridge::resourceUriProblem("file:///opt/fmu/resources#top"), "");
    // Only a query or fragment in a file URI draws a message: an escaped question mark, another
    // scheme, empty text and null all give the empty string.
    for (const char* fine : {"file:///opt/what%3F/resources", "http://host/x?y", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(vt::bridge::resourceUriProblem(fine), "") << (fine ? fine : "(null)");
    }
}

TEST(JvmSettingsFile, LinesAreReadInOrder) {
    JvmSettings settings;
    // The second argument is the name that error messages start with; an empty result means
    // success. Only the first '=' splits key from value, so "-Dname=a = b" stays whole, and both
    // sides lose the blanks around them.
    EXPECT_EQ(vt::bridge::parseJvmSettings("# comment\r\n\n  jvm.option = -Xmx64m  \r\n"
                                           "\tjvm.option=-Dname=a = b\n"
                                           "jvm.library =  /opt/my jdk \n"
                                           "   # indented comment\n"
                                           "jvm.option = -Xcheck:jni",
                                           "f", settings),
              "");
    // Options keep the file's order, while jvm.library keeps its inner blank and loses only the
    // outer ones.
    EXPECT_EQ(settings.options,
              (std::vector<std::string>{"-Xmx64m", "-Dname=a = b", "-Xcheck:jni"}));
    EXPECT_EQ(settings.library, "/opt/my jdk");

    JvmSettings empty;
    // Empty text is no error and leaves both the options and the library empty.
    EXPECT_EQ(vt::bridge::parseJvmSettings("", "f", empty), "");
    EXPECT_TRUE(empty.options.empty());
    EXPECT_TRUE(empty.library.empty());
}

// Line ends of every platform, and the mark some editors put first: an
// option never hides behind the line end of a comment.
TEST(JvmSettingsFile, EveryLineEndEndsALine) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
    };
    // CR alone, CRLF and LF each end a line, and a UTF-8 byte-order mark before the first line is
    // skipped, so neither the first key nor a comment swallows the next line.
    const std::vector<Case> cases = {
        {"CR only", "# c\rjvm.option = -Xmx64m\r", {"-Xmx64m"}},
        {"CRLF", "# c\r\njvm.option = -Xmx64m\r\njvm.option = -Xss2m", {"-Xmx64m", "-Xss2m"}},
        {"mixed", "jvm.option = -Da=1\rjvm.option = -Db=2\njvm.option = -Dc=3\r\n", {"-Da=1", "-Db=2", "-Dc=3"}},
        {"byte-order mark", "\xEF\xBB\xBFjvm.option = -Xmx64m\n", {"-Xmx64m"}},
        {"mark before a comment", "\xEF\xBB\xBF# c\njvm.option = -Xmx64m", {"-Xmx64m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JvmSettings settings;
        EXPECT_EQ(vt::bridge::parseJvmSettings(c.text, "f", settings), "");
        EXPECT_EQ(settings.options, c.options);
    }
    // Line numbers count every kind of line end.
    JvmSettings settings;
    EXPECT_EQ(vt::bridge::parseJvmSettings("# a\r# b\r\nbogus\n", "f", settings),
              "f line 3: expected key = value, got 'bogus'");
}

TEST(JvmSettingsFile, ALinkToNowhereIsNamed) {
    // The process id in the name keeps runs in parallel from sharing the folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vtfmu-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink("/nonexistent/settings", folder / vt::bridge::kJvmSettingsFile);
    const vt::bridge::JvmSettingsRead read = vt::bridge::readJvmSettings(folder.string());
    // The folder is removed before the checks, so a failed expectation does not leave it behind.
    std::filesystem::remove_all(folder);
    // A link to a missing file reads as bad, not absent, and the error names the link's target.
    EXPECT_EQ(read.outcome, vt::bridge::JvmSettingsRead::Outcome::bad);
    EXPECT_EQ(read.error,
              "resources/vtfmu-jvm.properties is a symbolic link to /nonexistent/settings, which does "
              "not exist");
    // No file at all: the FMU simply has no settings.
    EXPECT_EQ(vt::bridge::readJvmSettings("/nonexistent").outcome, vt::bridge::JvmSettingsRead::Outcome::absent);
}

TEST(JvmSettingsFile, OptionsAreBounded) {
    std::string text;
    for (std::size_t i = 0; i < vt::bridge::kJvmSettingsMaxOptions; ++i) text += "jvm.option = -Da=1\n";
    JvmSettings settings;
    EXPECT_EQ(vt::bridge::parseJvmSettings(text, "f", settings), "");
    JvmSettings tooMany;
    EXPECT_EQ(vt::bridge::parseJvmSettings(text + "jvm.option = -Db=2\n", "f", tooMany),
              "f line 257: more than 256 jvm.option lines");
}

}  // namespace

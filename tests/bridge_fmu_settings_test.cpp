// What the library reads of an FMU's resources by itself: the folder a
// resource location URI names, and the Java VM settings file's lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "javabridge/fmu_resources.h"
#include "javabridge/jvm_settings.h"

namespace {

using vt::bridge::JvmSettings;

TEST(ResourceLocation, FileUrisBecomeLocalFolders) {
    struct Case {
        const char* uri;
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
        {"file:///tmp/x?query#fragment", "/tmp/x"},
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
        SCOPED_TRACE(c.uri ? c.uri : "(null)");
        EXPECT_EQ(vt::bridge::localFolderOfUri(c.uri), c.folder);
    }
}

TEST(JvmSettingsFile, LinesAreReadInOrder) {
    JvmSettings settings;
    EXPECT_EQ(vt::bridge::parseJvmSettings("# comment\r\n\n  jvm.option = -Xmx64m  \r\n"
                                           "\tjvm.option=-Dname=a = b\n"
                                           "jvm.library =  /opt/my jdk \n"
                                           "   # indented comment\n"
                                           "jvm.option = -Xcheck:jni",
                                           "f", settings),
              "");
    EXPECT_EQ(settings.options,
              (std::vector<std::string>{"-Xmx64m", "-Dname=a = b", "-Xcheck:jni"}));
    EXPECT_EQ(settings.library, "/opt/my jdk");

    JvmSettings empty;
    EXPECT_EQ(vt::bridge::parseJvmSettings("", "f", empty), "");
    EXPECT_TRUE(empty.options.empty());
    EXPECT_TRUE(empty.library.empty());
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

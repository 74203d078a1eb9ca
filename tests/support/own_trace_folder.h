// A trace socket folder of this test program's own, named to the library
// (and to every tool the program starts) through the trace-folder variable.
// With it no other process of the user, a viewer or a traced run, ever
// reaches the program's listeners, nor do its lines reach theirs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/debug_channel.h"

namespace vt::test {

class OwnTraceFolder {
public:
    // A private temporary folder holds the trace folder (mode 0700, as the
    // library asks), so that tests may put things beside it (a folder it
    // is made to link to) and all of it goes with this object.
    OwnTraceFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/vtfmu-trace-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a trace folder: mkdtemp failed");
        base_ = buffer.data();
        path_ = base_ + "/trace";
        if (mkdir(path_.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path_);
        setenv(vt::platform::kTraceFolderVariable, path_.c_str(), 1);
    }
    // Whatever the tests left in it (a socket file, a folder they made).
    ~OwnTraceFolder() { removeTree(base_); }
    OwnTraceFolder(const OwnTraceFolder&) = delete;
    OwnTraceFolder& operator=(const OwnTraceFolder&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    static void removeTree(const std::string& path) {
        if (unlink(path.c_str()) == 0) return;  // a file, a socket or a link
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }

    std::string base_;
    std::string path_;
};

}  // namespace vt::test

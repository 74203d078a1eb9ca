#include "platform/vm_creation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__linux__)
#include <dirent.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/vm_creation_record.h"

namespace vt::platform {

namespace {

// This copy's way to the record, once it has one.
std::mutex mappedLock;
VmCreation::Shared* mapped = nullptr;

#if defined(__linux__)

// Waits in the kernel on the shared page itself: not a private futex, since
// each copy maps the page at an address of its own.
void waitWhileCreating(VmCreation::Shared* shared) {
    while (shared->state.load(std::memory_order_acquire) == VmCreation::Shared::kCreating) {
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&shared->state), FUTEX_WAIT,
                VmCreation::Shared::kCreating, nullptr, nullptr, 0);
    }
}

void wakeWaiters(VmCreation::Shared* shared) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&shared->state), FUTEX_WAKE, INT_MAX,
            nullptr, nullptr, 0);
}

// The name is this process's: its pid alone could be met again in another
// pid namespace that shares the network namespace, its start time with it not.
std::string recordName() {
    std::string stat;
    std::ifstream in("/proc/self/stat");
    std::getline(in, stat);
    std::string start;
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        // Field 22 (starttime): the blank after the parenthesis precedes field 3.
        std::size_t pos = close + 1;
        for (int field = 3; field < 22 && pos != std::string::npos; ++field) pos = stat.find(' ', pos + 1);
        if (pos != std::string::npos) start = stat.substr(pos + 1, stat.find(' ', pos + 1) - pos - 1);
    }
    return "vtfmu-jvm-" + std::to_string(getpid()) + "-" + start;
}

VmCreation::Shared* mapRecord(int fd) {
    void* page = mmap(nullptr, sizeof(VmCreation::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return page == MAP_FAILED ? nullptr : static_cast<VmCreation::Shared*>(page);
}

// The record the winner of the claim made, found among this process's open
// files by its name. It appears right after the winner's claim; a moment's
// search covers that gap.
VmCreation::Shared* findRecord(const std::string& name) {
    const std::string target = "/memfd:" + name + " (deleted)";
    for (int attempt = 0; attempt < 5000; ++attempt) {
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir)) {
                const std::string link = std::string("/proc/self/fd/") + entry->d_name;
                char buffer[PATH_MAX];
                const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
                if (n <= 0 || target.compare(0, std::string::npos, buffer, static_cast<std::size_t>(n)) != 0) {
                    continue;
                }
                const int fd = open(link.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat info {};
                VmCreation::Shared* shared = nullptr;
                // Sized only after it was made: mapping it before would fault.
                if (fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(sizeof(VmCreation::Shared))) {
                    shared = mapRecord(fd);
                }
                close(fd);
                if (shared != nullptr) {
                    closedir(dir);
                    return shared;
                }
            }
            closedir(dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// The claim itself: binding a name in the abstract socket namespace succeeds
// for one caller only and lasts as long as the process. The socket and the
// record's file stay open for that long; both are closed on exec.
enum class Claim { won, lost, unavailable };

Claim claimName(const std::string& name) {
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return Claim::unavailable;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) {
        close(sock);
        return Claim::unavailable;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), length) == 0) return Claim::won;
    const int error = errno;
    close(sock);
    return error == EADDRINUSE ? Claim::lost : Claim::unavailable;
}

VmCreation::Shared* makeRecord(const std::string& name) {
    const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, sizeof(VmCreation::Shared)) != 0) {
        close(fd);
        return nullptr;
    }
    return mapRecord(fd);  // fd stays open: it is how the others find the record
}

#else

void waitWhileCreating(VmCreation::Shared* shared) {
    while (shared->state.load(std::memory_order_acquire) == VmCreation::Shared::kCreating) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
void wakeWaiters(VmCreation::Shared*) {}

#endif

// Where the process offers no shared record, this copy keeps its own.
VmCreation::Shared* localRecord(bool& claimed) {
    static VmCreation::Shared record{};
    static std::atomic<bool> taken{false};
    claimed = !taken.exchange(true);
    return &record;
}

}  // namespace

VmCreation VmCreation::claim() {
    Shared* shared = nullptr;
    bool creator = false;
    {
        std::lock_guard<std::mutex> guard(mappedLock);
        if (mapped == nullptr) {
#if defined(__linux__)
            const std::string name = recordName();
            switch (claimName(name)) {
                case Claim::won:
                    mapped = makeRecord(name);
                    creator = mapped != nullptr;
                    break;
                case Claim::lost:
                    mapped = findRecord(name);
                    // Someone else holds the attempt: never a second one here.
                    if (mapped == nullptr) {
                        return VmCreation(Role::failed, nullptr,
                                          "another part of this process claimed the creation of the "
                                          "Java VM, and its outcome could not be read");
                    }
                    break;
                case Claim::unavailable:
                    // No shared record to be had: this copy keeps its own.
                    mapped = localRecord(creator);
                    break;
            }
            // A claim won without a page to share keeps this copy's record.
            if (mapped == nullptr) mapped = localRecord(creator);
#else
            mapped = localRecord(creator);
#endif
            if (creator) return VmCreation(Role::creator, mapped, {});
        }
        shared = mapped;
    }
    waitWhileCreating(shared);
    const Role outcome = shared->role();
    return VmCreation(outcome, shared, outcome == Role::failed ? shared->text() : std::string());
}

void VmCreation::finish(const std::string& failureReason) {
    if (role_ != Role::creator || shared_ == nullptr) return;
    shared_->write(failureReason);
    wakeWaiters(shared_);
    role_ = failureReason.empty() ? Role::created : Role::failed;
    reason_ = failureReason;
}

}  // namespace vt::platform

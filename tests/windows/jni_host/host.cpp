/*
 * Records check failures and the FMI logger's messages behind mutexes, so that threads the tests
 * start can share them, and supplies the FMI callbacks: a logger that prints and stores each
 * message, and an allocator that counts its live blocks. takeMessages empties the message store in
 * one swap, so each caller receives the messages since the last take. The rest are helpers: UTF-8
 * to wide conversion, file copies and URIs, reading and writing files, splitting and comparing
 * record sections, and a per-call check of local references and attachment.
 */
#include "jni_host/host.h"

namespace vt::winhost {

namespace {

std::mutex failuresMutex;
int failures = 0;

// What the host's logger received, from every thread.
std::mutex messagesMutex;
std::vector<Message> messages;

// Raised by each block handed out by allocate and lowered by each non-null block released.
std::atomic<long> blocks{0};

void logger(fmi2ComponentEnvironment, fmi2String instance, fmi2Status status, fmi2String category,
            fmi2String format, ...) {
    // Texts longer than 2047 characters are cut short by vsnprintf.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The lock also keeps the printed lines of different threads apart.
    std::lock_guard<std::mutex> lock(messagesMutex);
    std::printf("logger: [%s] status %d, %s: %s\n", instance ? instance : "(null)",
                static_cast<int>(status), category ? category : "(null)", text);
    // A null category is stored as "(null)", so expected messages can still compare categories.
    messages.push_back({status, category ? category : "(null)", text});
}

void* allocate(size_t count, size_t size) {
    // A zero count or size is raised to 1, so a request for nothing still gets a counted block.
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) ++blocks;
    return block;
}

void release(void* block) {
    if (block != nullptr) --blocks;
    std::free(block);
}

}  // namespace

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::lock_guard<std::mutex> lock(failuresMutex);
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

std::wstring widen(const std::string& text) {
    // The length includes the terminator, which pop_back removes; on a failed conversion n is 0
    // and the result is empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    if (!out.empty()) out.pop_back();
    return out;
}

std::vector<Message> takeMessages() {
    std::lock_guard<std::mutex> lock(messagesMutex);
    std::vector<Message> taken;
    // The swap leaves the store empty while the lock is held, so no message is taken twice or
    // lost.
    taken.swap(messages);
    return taken;
}

std::string show(const std::vector<Message>& list) {
    std::string out;
    for (const Message& m : list) {
        out += "\n    " + std::to_string(m.status) + " | " + m.category + " | " + m.text;
    }
    return out.empty() ? " (none)" : out;
}

long liveBlocks() { return blocks.load(); }

int failedChecks() {
    std::lock_guard<std::mutex> lock(failuresMutex);
    return failures;
}

// The logger, allocator and releaser, with no step-finished callback and no component environment.
const fmi2CallbackFunctions callbacks = {logger, allocate, release, nullptr, nullptr};

std::string copyOf(const std::string& dll, const std::string& folder, const std::string& name) {
    const std::string copy = folder + "\\" + name + ".dll";
    // FALSE lets an existing copy of the same name be overwritten.
    if (!CopyFileW(widen(dll).c_str(), widen(copy).c_str(), FALSE)) {
        std::printf("FAIL: cannot copy %s to %s (error %lu)\n", dll.c_str(), copy.c_str(),
                    GetLastError());
        std::exit(1);
    }
    return copy;
}

std::string fileUri(const std::string& windowsPath) {
    std::string uri = "file:///";
    for (char c : windowsPath) {
        if (c == '\\') {
            uri += '/';
        } else if (c == ' ') {
            uri += "%20";
        } else {
            uri += c;
        }
    }
    return uri;
}

std::string expectedSection(const std::string& record, const std::string& name) {
    const std::string head = "== " + name + "\n";
    const std::size_t begin = record.find(head);
    if (begin == std::string::npos) return "(no section " + name + ")";
    // The section runs from its "== name" line up to and including the newline before the next
    // "\n== ", or to the end of the record.
    const std::size_t end = record.find("\n== ", begin + head.size());
    return record.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

void compareRecord(const std::string& got, const std::string& want, const std::string& what) {
    if (got == want) return;
    std::istringstream a(got), b(want);
    std::string x, y;
    int line = 0;
    // Reports the first differing line only, counting lines from 1.
    while (true) {
        const bool more = static_cast<bool>(std::getline(a, x));
        const bool wanted = static_cast<bool>(std::getline(b, y));
        ++line;
        if (!more && !wanted) break;
        if (x != y) {
            check(false, what + ": line " + std::to_string(line) + " of the record is\n    " + x +
                             "\n  the Linux library's is\n    " + y);
            return;
        }
    }
}

// After every FMI call: no local reference left behind on this thread, and
// the thread attached exactly when it should be.
std::function<void(const char*)> afterEachCall(const StandIn& vm, int expectedLocals,
                                               int expectAttached, const std::string& who) {
    // The lambda keeps a reference to vm, so the StandIn must outlive it; a negative
    // expectAttached skips the attachment check.
    return [&vm, expectedLocals, expectAttached, who](const char* call) {
        const int locals = vm.localRefs();
        check(locals == expectedLocals, who + ": " + call + " left " +
                                            std::to_string(locals - expectedLocals) +
                                            " local references");
        if (expectAttached >= 0) {
            check(vm.attached() == expectAttached,
                  who + ": after " + call + " the thread is " +
                      (vm.attached() ? "attached" : "not attached"));
        }
    };
}

void writeFile(const std::string& path, const std::string& content) {
    // Binary mode writes the content byte for byte, without turning newlines into CRLF.
    std::ofstream out(widen(path).c_str(), std::ios::binary);
    out << content;
    check(static_cast<bool>(out), "cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


}  // namespace vt::winhost

// The libraries an FMU carries, checked for the platform folder they go in
// before a host finds out by failing to load them.
#pragma once

#include <string>

namespace vt::pack {

// Throw std::runtime_error naming `path` when `bytes` are not an x86-64 ELF
// shared object (linux64) or an x86-64 PE32+ DLL (win64).
void checkLibrary(const std::string& bytes, const std::string& path);
void checkWindowsLibrary(const std::string& bytes, const std::string& path);

}  // namespace vt::pack

// A call made on a thread when it ends, for as long as this copy of the
// library stays loaded.
#pragma once

namespace vt::platform {

// Runs on the ending thread itself, with the value that thread armed it with.
using ThreadExitHook = void (*)(void* value) noexcept;

// Asks that `hook(value)` run on the calling thread when it ends. Every
// caller passes the same hook; `value` must not be null; arming a thread
// again replaces its value. The platform's resource for it (a thread key, a
// fiber-local slot) is taken at the first call and given back when the
// library is unloaded, after which no hook runs: a thread that outlives the
// library never runs its code. False when the platform refused (no key or
// slot left): the caller must then undo at the end of its call what it
// meant the hook to undo.
bool runAtThreadExit(ThreadExitHook hook, void* value) noexcept;

}  // namespace vt::platform

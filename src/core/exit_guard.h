// The exit guard: one process-wide lock that every file write of an interruptible run holds, and
// that the run's exit routine takes before it ends the process. A signal that ends the run while
// a write is in flight then waits for the write to finish, so each file is found either old or
// new, never half written and never with a temporary file left beside it.
//
//   { auto held = core::HoldExitGuard(); core::SafeWriteFile(path, text, 0644); }
//
// Recursive, so an exit routine called from inside a held write does not deadlock. Never hold it
// around a child program's run: the exit would then wait for the child.
#pragma once

#include <mutex>

namespace core {

std::recursive_mutex& ExitGuard();

inline std::unique_lock<std::recursive_mutex> HoldExitGuard() {
  return std::unique_lock<std::recursive_mutex>(ExitGuard());
}

}  // namespace core

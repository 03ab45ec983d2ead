#include "core/exit_guard.h"

namespace core {

std::recursive_mutex& ExitGuard() {
  // Never destroyed: the exit routine may take it while static destructors would run.
  static auto* guard = new std::recursive_mutex;
  return *guard;
}

}  // namespace core

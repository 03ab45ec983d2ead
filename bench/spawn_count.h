// Counts the child processes a benchmark program starts: every child goes through posix_spawn
// (the command runner) or fork, which are interposed here. Include it in exactly one source file
// of a program, and read bench::Spawned() around the work.
#pragma once

#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>

namespace bench {
inline std::atomic<int>& Spawned() {
  static std::atomic<int> count{0};
  return count;
}
}  // namespace bench

extern "C" {
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                     char* const[], char* const[]);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_spawn"));
  ++bench::Spawned();
  return real(pid, path, actions, attr, argv, envp);
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Fn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                     char* const[], char* const[]);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_spawnp"));
  ++bench::Spawned();
  return real(pid, file, actions, attr, argv, envp);
}
pid_t fork() {
  using Fn = pid_t (*)();
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fork"));
  ++bench::Spawned();
  return real();
}
}

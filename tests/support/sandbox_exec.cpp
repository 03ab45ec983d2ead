// sandbox-exec -- CMD [ARGS...]: runs a command inside the same sandbox as the tests.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: sandbox-run -- COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  sandbox::Enter();
  execvp(argv[first], argv + first);
  std::fprintf(stderr, "sandbox-run: cannot run %s: %s\n", argv[first], std::strerror(errno));
  return 127;
}

// sandbox-exec [--update-server DIR] -- CMD [ARGS...]: runs a command inside the same sandbox as
// the tests. With --update-server the update-server stand-in serves DIR (on the update host's
// name, trusted by the sandbox) while the command runs.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/sandbox.h"
#include "support/update_server.h"

int main(int argc, char** argv) {
  int first = 1;
  std::string serve;
  bool serving = false;
  if (first + 1 < argc && std::strcmp(argv[first], "--update-server") == 0) {
    serving = true;
    serve = argv[first + 1];
    first += 2;
  }
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: sandbox-run [--update-server DIR] -- COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  sandbox::Enter();
  if (serving) {
    // Kept alive past the exec below: the server runs as a child process until the sandbox ends.
    auto* server = new sandbox::UpdateServer();
    if (std::string error = server->Start(serve); !error.empty()) {
      std::fprintf(stderr, "sandbox-run: update server: %s\n", error.c_str());
      return 2;
    }
  }
  execvp(argv[first], argv + first);
  std::fprintf(stderr, "sandbox-run: cannot run %s: %s\n", argv[first], std::strerror(errno));
  return 127;
}

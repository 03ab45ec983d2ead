// The database daemon stand-in as a program, for whole-program runs:
//   wdb-daemon AGENTS.json [SOCKET] [PAGE]
// AGENTS.json is a list of agent objects with the daemon's keys (an integer "id" each); SOCKET
// defaults to /var/ossec/queue/db/wdb. It serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <fstream>

#include "support/stand-ins/wdb_daemon.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wdb-daemon AGENTS.json [SOCKET] [PAGE]\n");
    return 2;
  }
  nlohmann::json agents;
  try {
    std::ifstream in(argv[1]);
    agents = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wdb-daemon: %s: %s\n", argv[1], e.what());
    return 2;
  }
  standin::WdbDaemon d(argc > 2 ? argv[2] : "/var/ossec/queue/db/wdb");
  for (const auto& a : agents) d.agents[a.at("id").get<std::int64_t>()] = a;
  if (argc > 3) d.page = static_cast<std::size_t>(std::stoul(argv[3]));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (!d.Start()) {
    std::fprintf(stderr, "wdb-daemon: cannot listen\n");
    return 1;
  }
  int sig = 0;
  sigwait(&set, &sig);
  d.Stop();
  return 0;
}

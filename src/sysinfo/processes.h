// The host's process list ("ps -A"), in which the areas look for their daemons. One build of the
// inventory hub lists the processes once and every area reads that listing, so the start-up runs
// no command twice across areas.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/exec.h"

namespace sysinfo::processes {

// Runs "ps -A".
exec::CmdResult List();

// Where an area takes its listing from: List by default, the hub's shared listing in a hub build.
using Source = std::function<exec::CmdResult()>;

// What "ps -A | grep NAME" gives for a listing: the lines that hold `name` (a plain word, no
// pattern), in order, each ending in LF; exit status 1 and "exit status 1" when no line does, as
// grep; the listing's own failure when ps failed.
exec::CmdResult Grep(const exec::CmdResult& listing, std::string_view name);

// The number of lines of Grep's output: what "ps -A | grep NAME | wc -l" counts; 0 when ps failed.
int Count(const exec::CmdResult& listing, std::string_view name);

// The listing one build of the hub shares. Each area takes it at most once: an area that takes it
// again (its rebuild, later in the run) lists afresh, and the other areas then share that newer
// listing. Used under the hub's lock.
class Shared {
 public:
  // The listing for `area`, listed on first use.
  exec::CmdResult For(std::string_view area);
  // A Source that takes the listing for `area`; valid while this object lives.
  Source SourceFor(std::string_view area);
  // Forgets the listing: the next area lists afresh.
  void Reset();

 private:
  std::optional<exec::CmdResult> listing_;
  std::set<std::string, std::less<>> taken_;
};

}  // namespace sysinfo::processes

// The deferred tasks of an update run: numbered follow-up actions that the installers and checks
// queue on the context, run pass by pass at the end of the run.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "core/protocol.h"

namespace zib {

struct Task {
  std::function<void(protocol::Interaction&)> Run;
  // The tasks this one may queue while it runs (each queues at most these).
  std::vector<int> MayQueue;
};
using TaskTable = std::map<int, Task>;

// The real tasks: 11 Apache restart, 19 HIDS restart, 20 HIDS reload, 29 and 31 ClamAV start,
// 51 nginx restart, 60, 61, 62 rule installation for Apache, the HIDS and nginx.
const TaskTable& DefaultTasks();

// The table runUpdateDeferredTasks uses; tests may replace it (ResetTasks puts the real one back).
TaskTable& ActiveTasks();
void ResetTasks();

// Runs the queue in passes until it is empty. Per pass: the queue is copied into the history and
// emptied; each task runs in queue order with Modes.Fix set when its mode is "f" or "fix", and
// every Modes flag is put back after it; 20 is skipped when 19 was queued during this pass. Then
// the mode map is emptied and Modes.Fix put back as the pass found it. A number the table lacks
// does nothing; no task's outcome stops the others.
void runUpdateDeferredTasks(protocol::Interaction& context);

// Task 51: when nginx is installed and its configuration test passes, restarts it (running) or
// starts it, printing "OK" or "FAILED".
void restartNginx(protocol::Interaction& context);

}  // namespace zib

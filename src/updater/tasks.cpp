/*
 * Maps task numbers to actions and works off the numbers queued in the context, pass by pass,
 * until a pass queues nothing new. The active table is a changeable, process-wide copy of the
 * constant default one, and ResetTasks restores it. Actions share the context: they may queue more
 * numbers, while changes they make to its modes are undone after each task.
 */
#include "updater/tasks.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/exec.h"
#include "hids/c_ossec.h"
#include "scan/c_apache_service.h"
#include "scan/c_clamav.h"
#include "scan/rulemanager_apache.h"
#include "scan/rulemanager_nginx.h"
#include "scan/rulemanager_ossec.h"
#include "sysinfo/sysinfo.h"

namespace zib {
namespace {

sysinfo::SI& Hub(protocol::Interaction& context) {
  return context.Sysinfo ? *context.Sysinfo : sysinfo::Instance();
}

TaskTable MakeDefault() {
  TaskTable table;
  table[11] = {[](protocol::Interaction& c) { (void)c_apache::Restart(c); }, {}};
  table[19] = {[](protocol::Interaction& c) { c_ossec::Restart(c); }, {}};
  table[20] = {[](protocol::Interaction& c) { c_ossec::Reload(c); }, {}};
  table[29] = {c_clamav::Start, {}};
  table[31] = {c_clamav::Start, {}};
  table[51] = {restartNginx, {}};
  table[60] = {rulemanager::apache::Apply, {11}};
  table[61] = {[](protocol::Interaction& c) { (void)rulemanager::ossec::Apply(c); }, {}};
  table[62] = {rulemanager::nginx::Apply, {51}};
  return table;
}

}  // namespace

const TaskTable& DefaultTasks() {
  static const TaskTable table = MakeDefault();
  return table;
}

TaskTable& ActiveTasks() {
  static TaskTable table = DefaultTasks();
  return table;
}

void ResetTasks() { ActiveTasks() = DefaultTasks(); }

void runUpdateDeferredTasks(protocol::Interaction& context) {
  while (!context.TasksDeferred.empty()) {
    // The queue is moved out and cleared so that tasks can append to it without disturbing this
    // loop; their numbers run in the next pass.
    std::vector<int> pass = std::move(context.TasksDeferred);
    context.TasksDeferred.clear();
    context.TasksHistory.insert(context.TasksHistory.end(), pass.begin(), pass.end());
    const bool fix = context.Modes.Fix;
    for (int number : pass) {
      const protocol::Modes modes = context.Modes;
      context.SetModeForTask(number);
      // A copy: a task may replace the table entry (tests do) while it runs.
      auto it = ActiveTasks().find(number);
      // A reload is pointless before the restart queued during this pass (next pass).
      bool restart_follows =
          number == 20 && std::find(context.TasksDeferred.begin(), context.TasksDeferred.end(), 19) !=
                              context.TasksDeferred.end();
      // A number without a table entry is skipped, though it is already in the history.
      if (it != ActiveTasks().end() && !restart_follows) {
        auto run = it->second.Run;
        if (run) run(context);
      }
      context.Modes = modes;
    }
    context.TasksDeferredMode = {};
    context.Modes.Fix = fix;
  }
}

void restartNginx(protocol::Interaction& context) {
  auto nginx = Hub(context).Nginx;
  if (!nginx || !nginx->IsInstalled()) return;
  // Tested before any action, so a broken configuration never takes down a running server.
  if (!nginx->TestConfig()) {
    context.Output("Nginx configuration has errors, not restarting.\n");
    return;
  }
  const char* action = "start";
  if (nginx->IsRunning()) {
    context.Output("Restarting nginx...\n");
    action = "restart";
  } else {
    context.Output("Starting nginx...\n");
  }
  auto run = exec::Exec({{"systemctl", action, "nginx.service"}});
  context.Output(exec::Succeeded(run) ? "OK\n" : "FAILED\n");
}

}  // namespace zib

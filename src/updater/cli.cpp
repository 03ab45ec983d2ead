/*
 * Sorts command-line words into keys with their values, then maps the known keys onto a CLI
 * record. The second pass runs in the order of each key's last use, so the last command key wins:
 * "-u quv -list" gives command "list" with items still {"quv"}. Unknown keys and words before the
 * first key are dropped.
 */
#include "updater/cli.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text.h"

namespace zib {

CLI parseCLI(const std::vector<std::string>& arguments) {
  // Keys with their values, in the order of each key's last occurrence.
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::vector<std::string>* current = nullptr;
  for (const auto& arg : arguments) {
    // A lone "-" is a value, while "-1" is a key, so "-loglevel -1" leaves the level unchanged.
    if (arg.size() > 1 && arg.front() == '-') {
      std::string key = arg.substr(arg.find_first_not_of('-') == std::string::npos
                                       ? arg.size()
                                       : arg.find_first_not_of('-'));
      // Erasing first discards earlier values: "-u quv -f -u zib" leaves f, then u with {"zib"}.
      std::erase_if(keys, [&](const auto& entry) { return entry.first == key; });
      if (key.empty()) {
        current = nullptr;
        continue;
      }
      keys.emplace_back(std::move(key), std::vector<std::string>{});
      // Taken after the insertion, which may move the entries.
      current = &keys.back().second;
      continue;
    }
    if (current) current->push_back(arg);
  }

  CLI cli;
  for (const auto& [key, values] : keys) {
    if (key == "h" || key == "help") {
      cli.Command = "help";
    } else if (key == "f") {
      cli.Fix = true;
    } else if (key == "q" || key == "quiet" || key == "silent") {
      cli.Quiet = true;
    } else if (key == "u") {
      cli.Command = "update";
      cli.Items = values;
    } else if (key == "uf") {
      cli.Command = "update";
      cli.Fix = true;
    } else if (key == "ck" || key == "list") {
      cli.Command = "list";
    } else if (key == "info") {
      cli.Command = "info";
    } else if (key == "channel") {
      if (values.size() == 1) cli.Channel = values.front();
    } else if (key == "loglevel") {
      if (values.size() == 1) {
        auto level = core::ParseInt64(values.front());
        // Checked before narrowing; an out-of-range number leaves the level as it was.
        if (level && *level >= std::numeric_limits<int>::min() &&
            *level <= std::numeric_limits<int>::max()) {
          cli.LogLevel = static_cast<int>(*level);
        }
      }
    } else if (key == "configure") {
      cli.Command = "configure";
    }
  }
  return cli;
}

}  // namespace zib

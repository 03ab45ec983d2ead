// The recording stand-in: a program installed at the absolute path the code under test runs,
// which records each call (arguments, standard input, environment) and answers as the test set it
// (output, exit status, signal, delay), or cannot be started at all. Every stand-in of the tests
// is made from it.
//
//   sandbox::RecordingStandIn control("/var/ossec/bin/ossec-control", {.exit = 1});
//   ... run the code ...
//   EXPECT_EQ(control.Calls().at(0).argv, (std::vector<std::string>{path, "restart"}));
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sandbox {

struct StandInAnswer {
  std::string stdout_text{};
  std::string stderr_text{};
  int exit = 0;
  int signal = 0;    // end by this signal after writing the output
  int delay_ms = 0;  // wait before answering
};

struct StandInCall {
  std::vector<std::string> argv;  // argv[0] is the installed path
  std::string stdin_text;         // empty when standard input was a terminal
  std::map<std::string, std::string> env;
  // The bytes of each file named after a captured flag (CaptureFileAfter), as the call found
  // them; an unreadable one is absent.
  std::map<std::string, std::string> files;
};

class RecordingStandIn {
 public:
  // Installs the stand-in at an absolute path (parents created) with its first answer. Use it
  // inside a test, after the overlay reset; its state lives in the scratch directory.
  explicit RecordingStandIn(std::string path, const StandInAnswer& answer = {});
  RecordingStandIn(const RecordingStandIn&) = delete;
  RecordingStandIn& operator=(const RecordingStandIn&) = delete;

  // Applies from the next call on.
  void Answer(const StandInAnswer& answer);
  // From now on the program cannot be started (its execute bits are taken away); Restore gives
  // them back.
  void CannotStart();
  void Restore();
  // From the next call on, records the bytes of the file named by the argument after `flag`
  // ("-f" for "-f PATH"), so a test sees what the program was given at that moment.
  void CaptureFileAfter(const std::string& flag);
  // Every call so far, in order.
  std::vector<StandInCall> Calls() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string state_;
  std::vector<std::string> captured_;
};

}  // namespace sandbox

// An expect-like driver for a program on a pseudo-terminal: the program gets the terminal as its
// controlling terminal and its three streams, a fixed TERM and size; the test waits for texts,
// types lines and keys, sends signals and reads the terminal's echo flag.
//
//   sandbox::PtyDriver tty;
//   ASSERT_EQ(tty.Start({"/path/prog"}, "/root"), "");
//   ASSERT_TRUE(tty.Expect("Name:"));
//   tty.SendLine("alice");
//   EXPECT_EQ(tty.Wait(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

class PtyDriver {
 public:
  PtyDriver() = default;
  PtyDriver(const PtyDriver&) = delete;
  PtyDriver& operator=(const PtyDriver&) = delete;
  // Kills a program still running (SIGKILL) and reaps it.
  ~PtyDriver();

  // Starts the program (by path) in `cwd` with TERM=xterm, 24 rows by 80 columns, and `env`
  // ("NAME=value") added. Returns an error text, empty on success.
  std::string Start(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& env = {});

  // Waits until `text` appears in the output after the previous match; the search then goes on
  // after it. On timeout or end of output, adds a test failure that shows the transcript.
  bool Expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void Send(std::string_view bytes);
  void SendLine(std::string_view line) { Send(std::string(line) + "\r"); }
  // A signal to the program's process (not its group).
  void Signal(int signal);
  // Whether the terminal echoes typed input now.
  bool EchoOn() const;

  // Waits for the program's end, reading its output; its exit status, 128 + the signal for an
  // end by a signal, -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  const std::string& Transcript() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is there within `timeout`; false when the output has ended.
  bool ReadSome(std::chrono::milliseconds timeout);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace sandbox

/*
 * Puts a fake program on disk and exchanges data with it through files in one state directory. The
 * constructor creates that directory, writes the first answer and installs a shell wrapper that
 * hands each call to a Python script. Later answers and capture flags are written there as JSON,
 * and Calls reads the recorded calls back.
 */
#include "support/stand_in.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace sandbox {
namespace {

// JSON strings must be valid UTF-8, so each byte becomes the code point of the same value: 0xE9
// turns into 0xC3 0xA9.
std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Undoes Latin1ToUtf8: 0xC3 0xA9 gives 0xE9 again. Correct only for code points up to 0xFF.
std::string Utf8ToLatin1(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC0 && i + 1 < text.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

RecordingStandIn::RecordingStandIn(std::string path, const StandInAnswer& answer)
    : path_(std::move(path)) {
  static std::atomic<int> counter{0};
  state_ = fmt::format("{}/stand-in-{}", ScratchDir(), counter++);
  LayTree("", {{state_ + "/", ""}});
  // Written before the program is installed, so no call can find it without an answer.
  Answer(answer);
  std::string program = SourceDir() + "/tests/support/stand-ins/recording-stand-in";
  // "$0" passes on the path the caller used, and exec lets the script's exit status or signal
  // reach the caller directly.
  InstallStandIn(path_, fmt::format("#!/bin/sh\nexec /usr/bin/python3 '{}' '{}' \"$0\" \"$@\"\n",
                                    program, state_));
}

void RecordingStandIn::Answer(const StandInAnswer& answer) {
  nlohmann::json j = {{"stdout", Latin1ToUtf8(answer.stdout_text)},
                      {"stderr", Latin1ToUtf8(answer.stderr_text)},
                      {"exit", answer.exit},
                      {"signal", answer.signal},
                      {"delay_ms", answer.delay_ms}};
  // Written aside and renamed, so a call running meanwhile reads either the old answer or the new
  // one, never half.
  WriteFile(state_ + "/answer.json.new", j.dump(-1, ' ', /*ensure_ascii=*/true));
  ASSERT_EQ(::rename((state_ + "/answer.json.new").c_str(), (state_ + "/answer.json").c_str()), 0);
}

void RecordingStandIn::CaptureFileAfter(const std::string& flag) {
  captured_.push_back(flag);
  nlohmann::json j = {{"after", captured_}};
  WriteFile(state_ + "/capture.json", j.dump());
}

// Without any execute bit, exec fails even for root.
void RecordingStandIn::CannotStart() { ASSERT_EQ(::chmod(path_.c_str(), 0644), 0); }

void RecordingStandIn::Restore() { ASSERT_EQ(::chmod(path_.c_str(), 0755), 0); }

std::vector<StandInCall> RecordingStandIn::Calls() const {
  std::vector<StandInCall> calls;
  std::ifstream in(state_ + "/calls.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Parses without exceptions; a line that is not complete JSON is skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    StandInCall call;
    for (const auto& a : j["argv"]) call.argv.push_back(a.get<std::string>());
    call.stdin_text = Utf8ToLatin1(j["stdin"].get<std::string>());
    for (const auto& [k, v] : j["env"].items()) call.env[k] = v.get<std::string>();
    if (j.contains("files"))
      for (const auto& [k, v] : j["files"].items())
        if (v.is_string()) call.files[k] = Utf8ToLatin1(v.get<std::string>());
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace sandbox

#include "core/protocol.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "support/sandbox.h"

namespace sysinfo {
struct SI {
  int id = 0;
};
}  // namespace sysinfo

namespace {

constexpr const char* kSchema = R"({"section":[{"section_name":"General","config_setting":[
  {"name":"QUV_USER","value_default":"admin","setting_type":"string"},
  {"name":"QUV_MODE","value_default":"on","setting_type":"checkbox_onoff"}]}]})";

struct RecordingLogger : protocol::Logger {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<int> levels;
  int closed = 0;
  void Close() override { ++closed; }
  void Log(int level, std::string_view text) override { lines.emplace_back(level, text); }
  void SetLevel(int level) override { levels.push_back(level); }
};

struct RecordingAudit : protocol::LoggerAudit {
  std::vector<std::vector<std::string>> entries;
  void Log(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
           std::string_view e) override {
    entries.push_back({std::string(a), std::string(b), std::string(c), std::string(d),
                       std::string(e)});
  }
};

class ProtocolTest : public sandbox::Test {
 protected:
  void TearDown() override { protocol::SetSysinfoProvider(nullptr); }

  static std::unique_ptr<protocol::Interaction> Make(bool web = false) {
    return protocol::NewInteractionInternal(web, nullptr, nullptr);
  }

  // Output copied to a file: returns what the file got.
  static std::string FileCopy(protocol::Interaction& ctx, const std::string& path) {
    ::close(ctx.FileOutHandle);
    ctx.FileOutHandle = -1;
    return sandbox::ReadFile(path);
  }
};

TEST_F(ProtocolTest, NewInteractionReadsItsOwnSettings) {
  sandbox::WriteFile(core::paths::kSettingsSchema, kSchema);
  sandbox::WriteFile(core::paths::kSettingsFile, "QUV_USER=\"bob\"\n");
  auto logger = std::make_shared<RecordingLogger>();
  auto audit = std::make_shared<RecordingAudit>();
  auto ctx = protocol::NewInteractionInternal(false, logger, audit);

  ASSERT_NE(ctx->Config, nullptr);
  EXPECT_EQ(ctx->Config->GetVal("QUV_USER"), "bob");
  EXPECT_EQ(ctx->Config->GetVal("QUV_MODE"), "on");
  EXPECT_EQ(ctx->Config->FilePath, core::paths::kSettingsFile);
  EXPECT_EQ(ctx->Modes, protocol::Modes{});
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_TRUE(ctx->TasksDeferredMode.empty());
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(ctx->RBCFilesRemoved.empty());
  EXPECT_EQ(ctx->Vars.WAFRuleDisableId, 0);
  EXPECT_EQ(ctx->Vars.WAFRuleRBLId, 0);
  EXPECT_EQ(ctx->Sysinfo, nullptr);  // no inventory layer in this binary
  EXPECT_EQ(ctx->FileOutHandle, -1);
  EXPECT_EQ(ctx->Group, "");
  EXPECT_FALSE(ctx->HandlerOutput);

  // The loggers given are the ones used.
  ctx->Log(2, "hello");
  ctx->LogLevel(4);
  ctx->Audit("a", "b", "", "d", "e");
  EXPECT_EQ(logger->lines, (std::vector<std::pair<int, std::string>>{{2, "hello"}}));
  EXPECT_EQ(logger->levels, std::vector<int>{4});
  EXPECT_EQ(logger->closed, 0);
  EXPECT_EQ(audit->entries, (std::vector<std::vector<std::string>>{{"a", "b", "", "d", "e"}}));

  EXPECT_TRUE(protocol::NewInteractionInternal(true, nullptr, nullptr)->Modes.Web);
}

TEST_F(ProtocolTest, UnreadableSettingsLeaveAnEmptyStore) {
  // No schema at all, then a schema without a settings file.
  auto ctx = Make();
  ASSERT_NE(ctx->Config, nullptr);
  EXPECT_TRUE(ctx->Config->Mapped.empty());
  EXPECT_FALSE(ctx->Config->Get("QUV_USER").has_value());

  sandbox::WriteFile(core::paths::kSettingsSchema, kSchema);
  ctx = Make();
  EXPECT_TRUE(ctx->Config->Mapped.empty());
  EXPECT_EQ(ctx->Config->GetVal("QUV_USER"), "");

  // Without loggers, logging does nothing.
  ctx->Log(0, "dropped");
  ctx->LogLevel(3);
  ctx->Audit("a", "b", "c", "d", "e");
}

TEST_F(ProtocolTest, HubComesFromTheInstalledProvider) {
  sysinfo::SI hub{7};
  protocol::SetSysinfoProvider([&hub] { return &hub; });
  EXPECT_EQ(Make()->Sysinfo, &hub);
  protocol::SetSysinfoProvider(nullptr);
  EXPECT_EQ(Make()->Sysinfo, nullptr);
}

TEST_F(ProtocolTest, OutputByMode) {
  struct Case {
    const char* name;
    void (*set)(protocol::Modes&);
    bool handler_gets_it;
  };
  const Case cases[] = {
      {"plain", [](protocol::Modes&) {}, true},
      {"silent", [](protocol::Modes& m) { m.Silent = true; }, false},
      {"web", [](protocol::Modes& m) { m.Web = true; }, false},
      {"warn-only", [](protocol::Modes& m) { m.WarnOnly = true; }, true},
      {"no colour", [](protocol::Modes& m) { m.NoColor = true; }, true},
  };
  const std::string text = "A\33[1;31mX\33[0mB\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool file_out : {false, true}) {
      auto ctx = Make();
      std::vector<std::string> got;
      ctx->HandlerOutput = [&got, &ctx](protocol::Interaction& passed, std::string_view t) {
        EXPECT_EQ(&passed, ctx.get());
        got.emplace_back(t);
      };
      c.set(ctx->Modes);
      const std::string path = sandbox::ScratchDir() + "/copy";
      ctx->FileOutHandle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(ctx->FileOutHandle, 0);
      ctx->Modes.FileOut = file_out;

      ctx->Output(text);
      ctx->Output("");
      // The handler gets the text with its colour codes; the file copy goes without them.
      if (c.handler_gets_it) {
        EXPECT_EQ(got, (std::vector<std::string>{text, ""}));
      } else {
        EXPECT_TRUE(got.empty());
      }
      EXPECT_EQ(FileCopy(*ctx, path), file_out ? "AXB\n" : "");
    }
  }
}

TEST_F(ProtocolTest, OutputWithoutHandlerOrFile) {
  // Standard output and error go to a file for the while: text nobody takes must not land there.
  const std::string caught = sandbox::ScratchDir() + "/caught";
  const int fd = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_GE(::dup2(fd, 1), 0);
  ASSERT_GE(::dup2(fd, 2), 0);
  auto ctx = Make();
  ctx->Output("nobody listens");  // no handler set
  ctx->Modes.FileOut = true;      // file output on but no file open
  ctx->Output("still nothing");
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(fd);
  EXPECT_EQ(sandbox::ReadFile(caught), "");
  EXPECT_EQ(ctx->FileOutHandle, -1);

  // Nothing was kept for later, and the missing file does not stop the handler: it gets the next
  // text once, unchanged.
  std::vector<std::string> got;
  ctx->HandlerOutput = [&](protocol::Interaction&, std::string_view text) { got.emplace_back(text); };
  ctx->Output("\33[1;31mred\33[0m");
  EXPECT_EQ(got, std::vector<std::string>{"\33[1;31mred\33[0m"});
}

TEST_F(ProtocolTest, Titles) {
  struct Case {
    const char* name;
    void (*set)(protocol::Modes&);
    std::string header, scan_header;  // empty: nothing reaches the handler
  };
  const Case cases[] = {
      {"colour", [](protocol::Modes&) {}, "\n\33[1;36mTitle %s\33[0m\n\n",
       "\n\33[1;34mTitle %s\33[0m\n\n"},
      {"no colour", [](protocol::Modes& m) { m.NoColor = true; }, "\nTitle %s\n\n",
       "\nTitle %s\n\n"},
      {"silent", [](protocol::Modes& m) { m.Silent = true; }, "", ""},
      {"warn-only", [](protocol::Modes& m) { m.WarnOnly = true; }, "", ""},
      {"web", [](protocol::Modes& m) { m.Web = true; }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = Make();
    std::string got;
    ctx->HandlerOutput = [&got](protocol::Interaction&, std::string_view t) { got.append(t); };
    c.set(ctx->Modes);
    ctx->OutputHeader("Title %s");  // the title is text, not a format
    EXPECT_EQ(got, c.header);
    got.clear();
    ctx->OutputScanHeader2("Title %s");
    EXPECT_EQ(got, c.scan_header);
  }
}

TEST_F(ProtocolTest, TitlesInWarnOnlyModeStayOutOfTheFileCopy) {
  auto ctx = Make();
  const std::string path = sandbox::ScratchDir() + "/copy";
  ctx->FileOutHandle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ctx->Modes.FileOut = true;
  ctx->Modes.Web = true;
  ctx->OutputHeader("shown");
  ctx->Modes.WarnOnly = true;
  ctx->OutputScanHeader2("hidden");
  EXPECT_EQ(FileCopy(*ctx, path), "\nshown\n\n");
}

TEST(StripColors, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"A\33[1;31mX\33[0mB", "AXB"},
      {"plain text", "plain text"},
      {"", ""},
      // Only the last span of a line goes.
      {"\33[1;31mred\33[0m and \33[1;32mgreen\33[0m", "\33[1;31mred\33[0m and green"},
      // Each line by itself.
      {"\33[1;36mone\33[0m\n\33[1;34mtwo\33[0m\n", "one\ntwo\n"},
      // Only the exact shapes: one digit, ";", two digits; one digit to close.
      {"\33[1mbold\33[0m", "\33[1mbold\33[0m"},
      {"\33[01;31mX\33[0m", "\33[01;31mX\33[0m"},
      {"\33[1;31mX\33[00m", "\33[1;31mX\33[00m"},
      {"\33[1;31mopen only", "\33[1;31mopen only"},
      // A closing sequence before the opening one does not pair with it.
      {"\33[0mX\33[1;31m", "\33[0mX\33[1;31m"},
      // Bytes that are no UTF-8 pass through.
      {"\xff\33[1;31m\xfe\33[0m\xfd", "\xff\xfe\xfd"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::StripColors(c.in), c.want) << c.in;
}

TEST_F(ProtocolTest, DeferredTasks) {
  auto ctx = Make();
  ctx->TasksDeferredAdd(11);
  ctx->TasksDeferredAdd(19);
  ctx->TasksDeferredAdd(11);
  EXPECT_EQ(ctx->TasksDeferred, (std::vector<int>{11, 19}));

  ctx->TasksDeferredAdd(60);
  ctx->TasksDeferredAddWithMode(60, "f");  // already queued: keeps its place, gets the mode
  ctx->TasksDeferredAddWithMode(61, "x");
  EXPECT_EQ(ctx->TasksDeferred, (std::vector<int>{11, 19, 60, 61}));
  EXPECT_EQ(ctx->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "x"}}));
  ctx->TasksDeferredAddWithMode(60, "fix");
  EXPECT_EQ(ctx->TasksDeferredMode.at(60), "fix");

  ctx->TasksDeferredClear();
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_EQ(ctx->TasksDeferredMode.size(), 2u);  // the modes stay until cleared on their own
  ctx->TasksDeferredModeClear();
  EXPECT_TRUE(ctx->TasksDeferredMode.empty());
  ctx->TasksDeferredAdd(11);  // a cleared queue takes the number again
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{11});
}

TEST_F(ProtocolTest, SetModeForTask) {
  struct Case {
    const char* mode;  // nullptr: no mode recorded
    bool fix_before, fix_after;
  };
  const Case cases[] = {
      {"f", false, true},     {"fix", false, true},  {"F", false, false}, {"fixed", false, false},
      {"", false, false},     {nullptr, false, false},
      {"x", true, true},  // never clears fix mode
      {nullptr, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(none)");
    auto ctx = Make();
    if (c.mode) ctx->TasksDeferredAddWithMode(20, c.mode);
    ctx->TasksDeferredAddWithMode(21, "f");  // another task's mode does not count
    ctx->Modes.Fix = c.fix_before;
    ctx->SetModeForTask(20);
    EXPECT_EQ(ctx->Modes.Fix, c.fix_after);
  }
}

TEST_F(ProtocolTest, FilesChangedAdd) {
  auto ctx = Make();
  for (const char* p : {"/etc/a", "/etc/b", "/etc/a", "/etc/a/", "/etc/b"}) ctx->FilesChangedAdd(p);
  EXPECT_EQ(ctx->FilesChanged, (std::vector<std::string>{"/etc/a", "/etc/b", "/etc/a/"}));
}

TEST_F(ProtocolTest, ContextIsTheRevertibleWriter) {
  auto ctx = Make();
  rbc::Writer& writer = *ctx;
  EXPECT_TRUE(writer.RBCFilesChanged.empty());
}

// The standard handler writes through and flushes at once: a child that ends without flushing
// its buffers has still delivered every text, in order with a program that shares its output.
TEST_F(ProtocolTest, StdoutHandlerFlushesEachText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);  // nothing of ours may sit in the buffer the child inherits
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->HandlerOutput = protocol::OutputToStdout;
    ctx->Output("one ");
    if (sandbox::Run({"sh", "-c", "printf 'child '"}) != 0) ::_exit(3);
    ctx->OutputHeader("two");
    ::_exit(0);  // skips the flush at exit
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "one child \n\33[1;36mtwo\33[0m\n\n");
}

}  // namespace

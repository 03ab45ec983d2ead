// The real zib_setup asking its questions on a pseudo-terminal, inside the sandbox, with the real
// less and stty and a stand-in zib.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/quv_config.h"
#include "setup/installer_host.h"
#include "support/pty_driver.h"
#include "support/sandbox.h"

namespace {

using installer_test::kConfig;
using namespace std::chrono_literals;

// Drives the built zib_setup through a pseudo-terminal: wait for a prompt, send an answer, then
// check the exit status, the settings file and the lock. Lay prepares the host and remembers the
// settings bytes in laid, which tests of aborted runs compare with afterwards. Across the tests
// the same rules hold: answers reach the file just when the run completes, echo comes back, and
// the lock file is gone at the end. Prompts have to be awaited in order, because each answer
// belongs to the question then on screen.
constexpr const char* kLock = "/var/quv/data/.setup.lock";
constexpr const char* kAgreementText = "END-USER AGREEMENT OF THE DEMO PRODUCT";
constexpr const char* kInterrupted = "CTRL+C entered, exiting the installer...";

class Terminal : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    Lay();
  }
  // FEED_SOURCE already set: the initialisation leaves the settings file as it was laid.
  void Lay(const std::string& extra = "FEED_SOURCE=\"subscription\"\n",
           const std::string& feed_values = R"(["","subscription","free-waf","plesk"])") {
    // Runs again after an overlay reset, with other settings and allowed feed values where a test
    // needs them.
    installer_test::LayInstallerHost(extra, feed_values);
    // Prints its arguments, so a test can see from the terminal how zib was called without a real
    // update running.
    sandbox::InstallStandIn("/var/quv/bin/zib", "#!/bin/sh\necho \"zib stand-in $*\"\n");
    sandbox::WriteFile("/var/quv/data/license_agreement.txt", std::string(kAgreementText) + "\n\nTerms.\n");
    // As the installer's initialisation leaves it (the store adds what the schema implies).
    quv_config::TQUVConfig store;
    ASSERT_TRUE(store.Init(kConfig).has_value());
    // Taken after Init, because Init itself may write; a copy made earlier would differ even if
    // the installer changed nothing.
    laid = sandbox::ReadFile(kConfig);
  }
  // Returns an empty text on success. The working directory matters: a run in /root with xog.cfg
  // there asks no questions, while /tmp leads to the dialogue.
  std::string Start(sandbox::PtyDriver& tty, const std::string& cwd = "/tmp") {
    return tty.Start({sandbox::BuildDir() + "/zib_setup"}, cwd);
  }
  // Through the pager and the agreement question.
  void Accept(sandbox::PtyDriver& tty) {
    ASSERT_TRUE(tty.Expect(kAgreementText));
    // The pager acts on a single key, so no line end is sent. The installer's questions need a
    // whole line and get SendLine.
    tty.Send("q");
    ASSERT_TRUE(tty.Expect("  Do you accept the end-user agreement? (yes/no) [Default: no]:"));
    tty.SendLine("yes");
  }
  // The line breaks on both sides demand a whole line: USERNAME="" does not match inside
  // HTTP_PROXY_USERNAME="".
  static bool Has(const std::string& line) {
    return sandbox::ReadFile(kConfig).find("\n" + line + "\n") != std::string::npos;
  }
  std::string laid;
};

TEST_F(Terminal, Questions) {
  sandbox::PtyDriver tty;
  ASSERT_EQ(Start(tty), "");
  Accept(tty);
  ASSERT_TRUE(tty.Expect("\r\n  Enter Subscription Username [Default: ]:"));
  EXPECT_TRUE(tty.EchoOn());
  tty.SendLine("BOB1");
  // A refused answer repeats the question and does not end the run.
  ASSERT_TRUE(tty.Expect("invalid input entered\r\nEnter Subscription Username "));
  tty.SendLine("alice");
  // An empty password, then two that differ, then the same twice; nothing typed is echoed.
  ASSERT_TRUE(tty.Expect("  Enter Subscription Password [Default: ]:"));
  // The prompt can appear before echo is switched off, so the terminal gets a moment before it is
  // checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(tty.EchoOn());
  tty.SendLine("");
  ASSERT_TRUE(tty.Expect("\r\nPassword may not be empty.\r\n\r\n  Enter Subscription Password [Default: ]:"));
  tty.SendLine("first-pw");
  ASSERT_TRUE(tty.Expect("\r\n  Re-Enter Subscription Password [Default: ]:"));
  tty.SendLine("second-pw");
  // After a mismatch both entries start over; the first password is not kept.
  ASSERT_TRUE(tty.Expect("\r\nPasswords do not match.\r\n\r\n  Enter Subscription Password [Default: ]:"));
  tty.SendLine("s3cret pw");
  ASSERT_TRUE(tty.Expect("  Re-Enter Subscription Password [Default: ]:"));
  tty.SendLine("s3cret pw");
  ASSERT_TRUE(tty.Expect("\r\n  Enter your current Zendesk support email address [Default: ]:"));
  EXPECT_TRUE(tty.EchoOn());
  tty.SendLine("");
  ASSERT_TRUE(tty.Expect("\r\n\x1b[36;1mUpdate Policy\x1b[0m\r\nZib has the ability"));
  ASSERT_TRUE(tty.Expect("Off - Disable all automatic updates\r\n\r\n  Update Frequency? (none/hourly/daily) "
                         "[Default: daily]:"));
  tty.SendLine("weekly");
  ASSERT_TRUE(tty.Expect("invalid input entered\r\nUpdate Frequency? (none/hourly/daily) "));
  tty.SendLine("hourly");
  // Shows that zib is called with -uf once the questions are done.
  ASSERT_TRUE(tty.Expect("\r\nPreparing to run updates...\r\nzib stand-in -uf\r\n\r\nZIB setup complete. Exiting..."));
  EXPECT_EQ(tty.Wait(), 0);
  EXPECT_EQ(tty.Transcript().find("first-pw"), std::string::npos);
  EXPECT_EQ(tty.Transcript().find("s3cret"), std::string::npos);
  // The feed question is skipped because FEED_SOURCE already has a value.
  EXPECT_EQ(tty.Transcript().find("Rules feed source"), std::string::npos);
  EXPECT_TRUE(Has("USERNAME=\"alice\""));
  EXPECT_TRUE(Has("PASSWORD=\"s3cret pw\""));
  // Enter at the optional address stores an empty value.
  EXPECT_TRUE(Has("EMAIL_SUPPORT=\"\""));
  EXPECT_TRUE(Has("UPDATE_TYPE=\"rules-only\""));
  EXPECT_TRUE(Has("AUTOMATIC_UPDATES=\"hourly\""));
  EXPECT_TRUE(Has("CONFIGURED=\"yes\""));
  EXPECT_TRUE(Has("MODSEC_50_PLESK=\"no\""));
  EXPECT_FALSE(std::filesystem::exists(kLock));
}

TEST_F(Terminal, FeedSourceWhenNoneIsConfigured) {
  struct Case {
    // The answer, the feed values the schema allows, the two lines expected in the file, and
    // whether an error is shown. Enter alone picks the default "subscription", which the second
    // row's schema does not allow.
    const char* answer;
    const char* values;
    const char* feed_line;
    const char* plesk_line;
    bool error;
  } cases[] = {
      {"plesk", R"(["","free-waf","plesk"])", "FEED_SOURCE=\"plesk\"", "MODSEC_50_PLESK=\"yes\"", false},
      {"", R"(["","free-waf","plesk"])", "FEED_SOURCE=\"\"", "MODSEC_50_PLESK=\"no\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    // "subscription" is not allowed here, so the migration leaves the feed source empty.
    Lay("FEED_SOURCE=\"\"\n", c.values);
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty), "");
    Accept(tty);
    for (const char* prompt : {"Username", "Subscription Password", "Re-Enter"}) {
      ASSERT_TRUE(tty.Expect(prompt));
      // The user name may stay empty, but the password may not and must be the same both times.
      tty.SendLine(std::string(prompt) == "Username" ? "" : "pw");
    }
    ASSERT_TRUE(tty.Expect("Zendesk support email address"));
    tty.SendLine("");
    ASSERT_TRUE(tty.Expect("Update Frequency?"));
    tty.SendLine("");
    ASSERT_TRUE(tty.Expect("  Rules feed source? (subscription/free-waf/plesk) [Default: subscription]:"));
    tty.SendLine(c.answer);
    if (c.error) {
      // The refused value is reported but not fatal: setup completes with status 0 and FEED_SOURCE
      // stays empty.
      ASSERT_TRUE(tty.Expect("\r\n\r\nFEED_ERROR: must match allowed settings\r\n"));
    }
    ASSERT_TRUE(tty.Expect("ZIB setup complete. Exiting..."));
    EXPECT_EQ(tty.Wait(), 0);
    EXPECT_TRUE(Has(c.feed_line));
    EXPECT_TRUE(Has(c.plesk_line));
  }
}

TEST_F(Terminal, AgreementDeclinedOrPagerFailed) {
  {
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty), "");
    ASSERT_TRUE(tty.Expect(kAgreementText));
    tty.Send("q");
    ASSERT_TRUE(tty.Expect("[Default: no]:"));
    tty.SendLine("");  // acceptance is never a default
    ASSERT_TRUE(tty.Expect("\r\nUser terminated\r\n"));
    EXPECT_EQ(tty.Wait(), 1);
  }
  // Declining leaves the settings byte for byte as they were.
  EXPECT_EQ(sandbox::ReadFile(kConfig), laid);
  EXPECT_FALSE(std::filesystem::exists(kLock));
  // Without the text the pager has nothing to show, and the run must end before it asks for
  // acceptance.
  std::filesystem::remove("/var/quv/data/license_agreement.txt");
  {
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty), "");
    ASSERT_TRUE(tty.Expect("\r\nUser terminated\r\n"));
    EXPECT_EQ(tty.Wait(), 1);
    EXPECT_EQ(tty.Transcript().find("Do you accept"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(kLock));
}

TEST_F(Terminal, InterruptAnywhere) {
  // After how many steps the interrupt comes: in the pager, at the agreement, at the user name,
  // at the password (echo off), at the frequency.
  const std::vector<std::string> waits = {kAgreementText, "[Default: no]:", "Username [Default: ]:",
                                          "Subscription Password [Default: ]:", "Update Frequency?"};
  // Parallel to waits: answers[i] is sent after waits[i]. The last is empty because the loop stops
  // at that question at the latest. Enter is sent as a carriage return, as a keyboard does.
  const std::vector<std::string> answers = {"q", "yes\r", "\r", "pw\r", ""};
  for (std::size_t stop = 0; stop < waits.size(); ++stop) {
    SCOPED_TRACE(waits[stop]);
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty), "");
    for (std::size_t step = 0; step < stop; ++step) {
      ASSERT_TRUE(tty.Expect(waits[step]));
      tty.Send(answers[step]);
      // Two more questions lie between the password and the frequency, so this step answers them
      // as well.
      if (step == 3) {
        ASSERT_TRUE(tty.Expect("Re-Enter"));
        tty.Send("pw\r");
        ASSERT_TRUE(tty.Expect("email address"));
        tty.Send("\r");
      }
    }
    ASSERT_TRUE(tty.Expect(waits[stop]));
    // Lets the program get from printing the prompt to waiting for input, with echo already off at
    // the password.
    std::this_thread::sleep_for(100ms);
    tty.Send("\x03");  // the terminal's interrupt key
    ASSERT_TRUE(tty.Expect(kInterrupted));
    // An interrupt counts as a normal exit with status 0, unlike a declined agreement, which gives
    // 1.
    EXPECT_EQ(tty.Wait(), 0);
    EXPECT_TRUE(tty.EchoOn());
    EXPECT_FALSE(std::filesystem::exists(kLock));
    // Even at the last stop, with user name and password already entered, nothing has been
    // written.
    EXPECT_EQ(sandbox::ReadFile(kConfig), laid);
  }
}

TEST_F(Terminal, HangUpOrEndOfInputAtThePassword) {
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "SIGHUP" : "Ctrl-D");
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty), "");
    Accept(tty);
    ASSERT_TRUE(tty.Expect("Username [Default: ]:"));
    tty.SendLine("");
    ASSERT_TRUE(tty.Expect("Subscription Password [Default: ]:"));
    std::this_thread::sleep_for(100ms);
    if (hang_up) {
      tty.Signal(SIGHUP);
      ASSERT_TRUE(tty.Expect(kInterrupted));
      EXPECT_EQ(tty.Wait(), 0);
    } else {
      // Ctrl-D on an empty line is end of input. It counts as a refusal with status 1, while the
      // hang-up is handled like an interrupt.
      tty.Send("\x04");
      ASSERT_TRUE(tty.Expect("\r\nUser terminated\r\n"));
      EXPECT_EQ(tty.Wait(), 1);
    }
    // Both ways out happen while echo is off, and the user's shell would stay silent if it were
    // not restored.
    EXPECT_TRUE(tty.EchoOn());
    EXPECT_FALSE(std::filesystem::exists(kLock));
    EXPECT_EQ(sandbox::ReadFile(kConfig), laid);
  }
}

TEST_F(Terminal, SecondInstanceWhileTheFirstAsks) {
  sandbox::PtyDriver first;
  ASSERT_EQ(Start(first), "");
  ASSERT_TRUE(first.Expect(kAgreementText));
  std::string out;
  EXPECT_EQ(sandbox::Run({sandbox::BuildDir() + "/zib_setup"}, &out), 1);
  EXPECT_EQ(out, "\nAnother instance of the installer is already running\n");
  // The refused second run must leave the lock alone, since it belongs to the first.
  EXPECT_TRUE(std::filesystem::exists(kLock));
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.Expect(kInterrupted));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(kLock));
}

TEST_F(Terminal, StandardInputAPipeBesideTheTerminal) {
  sandbox::PtyDriver tty;
  // The pipe offers an endless "yes", which must not pass as consent. The shell returns the status
  // of the pipeline's last command, so Wait sees the installer's own.
  ASSERT_EQ(tty.Start({"/bin/sh", "-c", "yes yes | " + sandbox::BuildDir() + "/zib_setup"}, "/tmp"), "");
  ASSERT_TRUE(tty.Expect("\r\nNo terminal for the installer's questions; use an answers file\r\n", 5s));
  EXPECT_EQ(tty.Wait(5s), 1);
  EXPECT_EQ(tty.Transcript().find(kAgreementText), std::string::npos);
}

// SIGTERM at many points of an unattended run: the settings file is the old or the new one, with
// no temporary file left beside it.
TEST_F(Terminal, TerminationRacingTheWrite) {
  // Lies in the working directory of the runs below and supplies the answers, so no prompt has to
  // be awaited.
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"help@example.org\"\n", 0600);
  std::string written;
  {
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty, "/root"), "");
    EXPECT_EQ(tty.Wait(), 0);
    // One undisturbed run gives the new content that the interrupted ones are compared with.
    written = sandbox::ReadFile(kConfig);
  }
  // If both contents were equal, the comparison in the loop would prove nothing.
  ASSERT_NE(written, laid);
  for (int i = 0; i < 30; ++i) {
    // Every round starts from the old settings and without a lock, whatever the round before
    // reached.
    sandbox::WriteFile(kConfig, laid, 0640);
    std::filesystem::remove(kLock);
    sandbox::PtyDriver tty;
    ASSERT_EQ(Start(tty, "/root"), "");
    ASSERT_TRUE(tty.Expect("Performing component initializations"));
    // Moves the signal from 0 to 290 ms after the message in steps of 10 ms, to hit moments
    // before, during and after the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
    tty.Signal(SIGTERM);
    const int status = tty.Wait();
    // The status is 0 whether the signal came in time or the run had already finished.
    EXPECT_TRUE(status == 0) << status;
    const std::string now = sandbox::ReadFile(kConfig);
    EXPECT_TRUE(now == laid || now == written) << i;
    // A list of permitted names, so a leftover temporary file is caught whatever it is called. A
    // file that setup newly places in this directory has to be added here.
    for (const auto& entry : std::filesystem::directory_iterator("/var/quv/etc")) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "config" || name == "config.json" || name == "VERSION" || name == "os_detection.json" ||
                  name == "templates" || name == "agent_group_map" || name == "fernhollow")
          << name;
    }
    EXPECT_FALSE(std::filesystem::exists(kLock));
  }
}

}  // namespace

/*
 * Checks the installer's question table and the console dialogue that asks its rows. The fixture
 * resets the configuration and rebuilds the table for each test, so changes to either do not leak
 * into the next. Answers are checked first against the rows' patterns alone, then through
 * GetAnswer with a scripted console in place of the terminal. That console records both the
 * printed text and the kind of each read, so a test can tell a hidden prompt from a plain one.
 */
#include "setup/setup.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/quv_config.h"
#include "setup/wu_textmode.h"
#include "support/sandbox.h"

namespace setup {
namespace {

// The _DIM suffix turns attribute 1 into 2 and the rest is looked up as the colour, with case
// counting. An unknown or empty colour gives the bare sequence "\x1b[m", and the closing reset is
// still added.
TEST(ColorText, Codes) {
  struct Case {
    const char* colour;
    const char* want;
  } cases[] = {
      {"CYAN", "\x1b[36;1mUpdate Policy\x1b[0m"},
      {"BLACK", "\x1b[30;1mUpdate Policy\x1b[0m"},
      {"WHITE_DIM", "\x1b[37;2mUpdate Policy\x1b[0m"},
      {"RED_DIM", "\x1b[31;2mUpdate Policy\x1b[0m"},
      {"cyan", "\x1b[mUpdate Policy\x1b[0m"},
      {"_DIM", "\x1b[mUpdate Policy\x1b[0m"},
      {"", "\x1b[mUpdate Policy\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(wu_textmode::ColorText("Update Policy", c.colour), c.want) << c.colour;
}

class Table : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // The configuration is reset before the table is built, so that the rows are built from a
    // clean state.
    quv_config::ResetQUVConfig();
    BuildQuestions();
  }
  // Tests put functions into the terminal that point to a console on their own stack; they must be
  // gone before the next test uses it.
  void TearDown() override { ResetTerminal(); }
};

// A pattern passes when it is found anywhere in the answer, so "not daily" passes through "daily"
// and "nope" through "no". Patterns that are anchored or list every item still refuse: 65535 is
// accepted as a port and 65536 is not. Anchoring the patterns would change which answers users may
// give.
TEST_F(Table, PatternsAreSearchedNotMatchedWhole) {
  ASSERT_EQ(Questions().size(), 25u);
  struct Case {
    const char* key;
    const char* answer;
    bool valid;
  } cases[] = {
      {"username", "bob", true},
      {"username", "Bob", true},  // holds a lower-case letter
      {"username", "BOB1", false},
      {"username", "_", true},
      {"support_email", "a@b.c", true},
      {"support_email", "a@b c", false},
      {"support_email", "nobody", false},
      {"update_frequency", "hourly", true},
      {"update_frequency", "weekly", false},
      {"update_frequency", "not daily", true},
      {"feed_source", "plesk", true},
      {"feed_source", "free", false},
      {"ossec_authd_use_pass", "nope", true},
      {"ossec_authd_use_pass", "maybe", false},
      {"ossec_emails_per_hour", "99999", true},  // "\d{1,4}$" finds 9999 at the end
      {"ossec_emails_per_hour", "12a", false},
      {"administrators_list", "none", true},
      {"administrators_list", "root bob", true},
      {"administrators_list", "root  bob", false},
      {"ip_accesslist_add", "", true},
      {"ip_accesslist_add", "10.0.0.1 192.168.0.0/24", true},
      {"ip_accesslist_add", "10.0.0.1,10.0.0.2", false},
      {"firewall_quv_console_configure", "none", false},
      {"firewall_tcp_inbound_configure", "22,80,65535", true},
      {"firewall_tcp_inbound_configure", "22,65536", false},
      {"firewall_tcp_inbound_configure", "no", true},
      {"ossec_server", "address 10.1.2.3 here", true},
      {"virtualization_type", "virtuozzo", false},  // the pattern spells it virtuozza
      {"virtualization_type", "kvm", true},
      {"general_quv_mode", "hybrid", true},
  };
  for (const Case& c : cases) {
    TInstallerQA* row = Question(c.key);
    // Question gives a pointer, so a key that is not in the table has to stop the test before the
    // row is used.
    ASSERT_NE(row, nullptr) << c.key;
    EXPECT_EQ(row->Validate->Match(c.answer), c.valid) << c.key << " " << c.answer;
  }
  EXPECT_TRUE(Question("password")->Hidden);
  EXPECT_TRUE(Question("password2")->Hidden);
  EXPECT_FALSE(Question("username")->Hidden);
}

TEST_F(Table, CurrentAddressInRow18) {
  ::setenv("SSH_CLIENT", "198.51.100.7 52144 22", 1);
  // The address is the first field of SSH_CLIENT and is fixed while the table is built: the
  // variable is unset before the check, yet the row still shows 198.51.100.7. Only the next build
  // empties the parentheses.
  BuildQuestions();
  ::unsetenv("SSH_CLIENT");
  EXPECT_EQ(Question("current_ip_add")->Question, "Add your current IP (198.51.100.7) to accesslist? (yes/no)");
  BuildQuestions();
  EXPECT_EQ(Question("current_ip_add")->Question, "Add your current IP () to accesslist? (yes/no)");
}

// A console that answers from a script and records what was printed.
struct Scripted {
  std::deque<std::string> plain, hidden;
  std::string out;
  std::vector<std::string> reads;  // "plain" or "hidden", in order

  // The functions hold a pointer to this object, so it must stay in place and alive while they are
  // installed. In return, a test may refill the queues after installing.
  void Install() {
    Terminal().Write = [this](std::string_view text) { out.append(text); };
    Terminal().ReadPlain = [this] {
      reads.push_back("plain");
      // An exhausted plain script answers with an empty line, like a bare Enter, so a surplus
      // question shows up in reads and not as an error.
      std::string next = plain.empty() ? "" : plain.front();
      if (!plain.empty()) plain.pop_front();
      return next;
    };
    Terminal().ReadHidden = [this]() -> core::Result<std::string> {
      reads.push_back("hidden");
      // An exhausted hidden script fails instead, which lets a test play the end of input. The
      // read is recorded before that.
      if (hidden.empty()) return core::Fail("end of input");
      std::string next = hidden.front();
      hidden.pop_front();
      return next;
    };
  }
};

// The first prompt has two leading blanks and the default; the repeated one has neither. An empty
// answer takes the default at either prompt, and does so unchecked: the username's empty default
// is returned although its pattern needs a lower-case letter or underscore.
TEST_F(Table, PromptsAndReasking) {
  quv_config::QUVConfig().Values["AUTOMATIC_UPDATES"] = "daily";
  struct Case {
    const char* name;
    TInstallerQA row;
    std::deque<std::string> plain, hidden;
    std::string want, out;
    std::vector<std::string> reads;
  } cases[] = {
      {"valid", *Question("update_frequency"), {"hourly"}, {}, "hourly",
       "  Update Frequency? (none/hourly/daily) [Default: daily]:", {"plain"}},
      {"empty takes the default", *Question("update_frequency"), {""}, {}, "daily",
       "  Update Frequency? (none/hourly/daily) [Default: daily]:", {"plain"}},
      {"invalid, then valid", *Question("update_frequency"), {"weekly", "hourly"}, {}, "hourly",
       "  Update Frequency? (none/hourly/daily) [Default: daily]:\ninvalid input entered\n"
       "Update Frequency? (none/hourly/daily) ",
       {"plain", "plain"}},
      {"invalid, then empty", *Question("update_frequency"), {"weekly", ""}, {}, "daily",
       "  Update Frequency? (none/hourly/daily) [Default: daily]:\ninvalid input entered\n"
       "Update Frequency? (none/hourly/daily) ",
       {"plain", "plain"}},
      {"empty default that would fail", *Question("username"), {""}, {}, "",
       "  Enter Subscription Username [Default: ]:", {"plain"}},
      {"hidden", *Question("password"), {}, {"s3cret"}, "s3cret", "  Enter Subscription Password [Default: ]:",
       {"hidden"}},
      {"yes/no on the fly", YesNoQuestion("Do you accept the end-user agreement?", "no"), {"maybe", "yes"}, {},
       "yes",
       "  Do you accept the end-user agreement? (yes/no) [Default: no]:\ninvalid input entered\n"
       "Do you accept the end-user agreement? (yes/no) ",
       {"plain", "plain"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own console, so output and reads start empty.
    Scripted console{c.plain, c.hidden, "", {}};
    console.Install();
    auto answer = GetAnswer(c.row);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.want);
    EXPECT_EQ(console.out, c.out);
    EXPECT_EQ(console.reads, c.reads);
  }
}

TEST_F(Table, HiddenReadFailureIsAFailureAndInvalidHiddenIsReadHidden) {
  Scripted console;
  console.Install();
  auto failed = GetAnswer(*Question("password"));
  EXPECT_FALSE(failed.has_value());
  TInstallerQA strict = *Question("password");
  // The copied row borrows a pattern that refuses "weekly", which forces a second hidden read; the
  // table's own password row stays as built.
  strict.Validate = Question("update_frequency")->Validate;
  console.hidden = {"weekly", "daily"};
  auto answer = GetAnswer(strict);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "daily");
  // One read comes from the failed call, two from the refused and the accepted answer.
  EXPECT_EQ(console.reads, (std::vector<std::string>{"hidden", "hidden", "hidden"}));
  // A refused hidden answer must not be echoed in the error text.
  EXPECT_EQ(console.out.find("weekly"), std::string::npos);
}

}  // namespace
}  // namespace setup

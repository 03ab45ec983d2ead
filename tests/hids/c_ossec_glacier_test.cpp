/*
 * Checks in three layers how a shell job is made from glacier entries: placeholder replacement in
 * a template line, the walk that chooses between writing, removing and doing nothing, and the scan
 * that carries this out on disk. The first two get their input in memory, while the scan works on
 * files set up through the sandbox. There the overrides file is prepared, Scan runs, and the job
 * file, the log and the context's record of changed files are checked. The context outlives a
 * scan, so a second one needs NewContext first for a fresh record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "hids/c_ossec_glacier.h"
#include "hids/c_ossec_steps.h"
#include "support/sandbox.h"

using namespace c_ossec;
using documents::rulesuser::Glacier;

namespace {

std::string Data(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/sections/" + name);
}

// The default secret holds "/" and "+", which need no escaping inside single quotes, so it must
// show up in the job unaltered.
Glacier Entry(bool enabled, std::string vault, std::string key = "AKIDEXAMPLE", std::string secret = "s3cr3t/K+y") {
  Glacier g;
  g.Enabled = enabled;
  g.SettingType = "G";
  g.RuleType = "archive";
  g.ValueName = std::move(vault);
  g.AccessKey = std::move(key);
  g.SecretKey = std::move(secret);
  g.Region = "eu-west-1";
  g.Retention = "30";
  return g;
}

// A value is wrapped in single quotes, and a quote inside it closes the word, adds an escaped
// quote and opens the word again: it's becomes 'it'\''s'. An empty value still gives '' so that
// the shell sees an empty word. A replaced key sets the change flag but must leave the log empty.
TEST(GlacierJobLines, OneLineEach) {
  struct Case {
    std::string line, vault, out;
    bool changed;
    std::vector<std::string> log;
  } cases[] = {
      {"VAULT=@@VAULT@@", "v1", "VAULT='v1'", true, {"c_ossec.Scan: glacier archive option VAULT changed to 'v1'"}},
      {"VAULT=@@VAULT@@", "it's", "VAULT='it'\\''s'", true,
       {"c_ossec.Scan: glacier archive option VAULT changed to 'it'\\''s'"}},
      {"VAULT=@@VAULT@@", "", "VAULT=''", true, {"c_ossec.Scan: glacier archive option VAULT changed to ''"}},
      // No "=": the line stays.
      {"# vault @@VAULT@@", "v1", "# vault @@VAULT@@", false, {}},
      // Everything after the second "=" goes.
      {"export VAULT=@@VAULT@@=x # note", "v1", "export VAULT='v1'", true,
       {"c_ossec.Scan: glacier archive option export VAULT changed to 'v1'"}},
      // The value after the "=" is the placeholder's, whatever else stood there.
      {"VAULT='v1'@@VAULT@@", "v1", "VAULT='v1'", true,
       {"c_ossec.Scan: glacier archive option VAULT changed to 'v1'"}},
      {"DAYS=@@DAYS@@", "v1", "DAYS='30'", true, {"c_ossec.Scan: glacier archive option DAYS changed to '30'"}},
      // Later placeholders meet the line as changed: the second one is gone.
      {"TYPE=@@TYPE@@;REGION=@@REGION@@", "v1", "TYPE='archive'", true,
       {"c_ossec.Scan: glacier archive option TYPE changed to 'archive'"}},
      // The keys change without a word.
      {"AWS_ACCESS_KEY_ID=@@AWS_ACCESS_KEY_ID@@", "v1", "AWS_ACCESS_KEY_ID='AKIDEXAMPLE'", true, {}},
      {"AWS_SECRET_ACCESS_KEY=@@AWS_SECRET_ACCESS_KEY@@", "v1", "AWS_SECRET_ACCESS_KEY='s3cr3t/K+y'", true, {}},
      {"PLAIN=1", "v1", "PLAIN=1", false, {}},
  };
  for (const Case& c : cases) {
    // Flag and log are new for each row, so nothing left by an earlier row can make a later one
    // pass.
    bool changed = false;
    std::vector<std::string> log;
    auto lines = GlacierJobLines({c.line}, Entry(true, c.vault), changed, log);
    EXPECT_EQ(lines, std::vector<std::string>{c.out}) << c.line;
    EXPECT_EQ(changed, c.changed) << c.line;
    EXPECT_EQ(log, c.log) << c.line;
  }
}

// Entries are walked in order and a later decision replaces an earlier one: "a" enabled and then
// "b" disabled ends in kRemove with empty bytes, although the template was read for "a". A refused
// entry decides nothing, so what stood before it stays.
TEST(PlanGlacierJob, TheWalksFinalResult) {
  using A = TGlacierPlan::Action;
  // Lines are joined with a newline between them and none at the end, which is why the expected
  // bytes stop right after the closing quote.
  const std::vector<std::string> tmpl = {"#!/bin/sh", "VAULT=@@VAULT@@"};
  struct Case {
    const char* name;
    // Values with a NUL are built with an explicit length, because the constructor from a plain
    // literal would stop at the NUL.
    std::vector<Glacier> entries;
    A action;
    std::string bytes;
    // Disabled and refused entries must not read the template: enabled "a" followed by a refused
    // "b" gives 1, two enabled entries give 2.
    int reads;
  } cases[] = {
      {"no entry", {}, A::kRemove, "", 0},
      {"one disabled", {Entry(false, "a")}, A::kRemove, "", 0},
      {"one enabled", {Entry(true, "a")}, A::kWrite, "#!/bin/sh\nVAULT='a'", 1},
      {"last enabled stands", {Entry(true, "a"), Entry(true, "b")}, A::kWrite, "#!/bin/sh\nVAULT='b'", 2},
      {"disabled after enabled removes", {Entry(true, "a"), Entry(false, "b")}, A::kRemove, "", 1},
      {"enabled after disabled writes", {Entry(false, "a"), Entry(true, "b")}, A::kWrite, "#!/bin/sh\nVAULT='b'", 1},
      {"a NUL is refused", {Entry(true, std::string("a\0b", 3))}, A::kNone, "", 0},
      {"refused after written", {Entry(true, "a"), Entry(true, "b", std::string("k\0", 2))}, A::kWrite,
       "#!/bin/sh\nVAULT='a'", 1},
  };
  for (const Case& c : cases) {
    int reads = 0;
    TGlacierPlan plan = PlanGlacierJob(c.entries, [&] {
      ++reads;
      return tmpl;
    });
    EXPECT_EQ(plan.action, c.action) << c.name;
    EXPECT_EQ(plan.bytes, c.bytes) << c.name;
    EXPECT_EQ(reads, c.reads) << c.name;
    // A refusal text must not carry the NUL on into whatever prints it.
    for (const std::string& r : plan.refused) EXPECT_EQ(r.find('\0'), std::string::npos) << c.name;
  }
  // The change mark carries over: an entry whose template holds no placeholder writes after one
  // that changed a line.
  int n = 0;
  TGlacierPlan plan = PlanGlacierJob({Entry(true, "a"), Entry(true, "b")}, [&]() -> std::vector<std::string> {
    return ++n == 1 ? tmpl : std::vector<std::string>{"plain"};
  });
  EXPECT_EQ(plan.action, A::kWrite);
  EXPECT_EQ(plan.bytes, "plain");
  // With no earlier change to carry over, a template without placeholders leaves nothing to write.
  plan = PlanGlacierJob({Entry(true, "a")}, [] { return std::vector<std::string>{"plain"}; });
  EXPECT_EQ(plan.action, A::kNone);
  // An enabled entry that changes no line does not cancel the removal decided before it.
  plan = PlanGlacierJob({Entry(false, "a"), Entry(true, "b")}, [] { return std::vector<std::string>{"plain"}; });
  EXPECT_EQ(plan.action, A::kRemove);
}

class GlacierScan : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool changes = false;
  // Holds the record of changed and removed files, which the tests read after a scan.
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> log;

  void SetUp() override {
    sandbox::Test::SetUp();
    sandbox::WriteFile(kGlacierTemplate, Data("template.glacier-archive.cron"));
    std::filesystem::create_directories("/etc/cron.daily");
    NewContext();
  }
  void NewContext() {
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    // Fix mode is the default here; the check mode row switches it off again after calling this.
    ctx->Modes.Fix = true;
  }
  void Overrides(const std::vector<Glacier>& entries) {
    documents::rulesuser::Rules rules;
    rules.Glacier = entries;
    // Going through the JSON writer gets quotes, newlines and backslashes in the values escaped,
    // so the scan reads back what the test put in.
    auto text = core::json::Write(rules);
    ASSERT_TRUE(text);
    sandbox::WriteFile(kRulesOverrides, *text, 0600);
  }
  void Scan() {
    changes = false;
    log.clear();
    // The run refers to the fixture's own context and flag, so their state can be checked after it
    // is gone.
    TScanRun run{*ctx, changes, config};
    // Both logs go into one list in order of arrival, with a letter and the level in front: a
    // debug message at level 4 starts with "D4:".
    run.error_log = [this](int l, std::string_view m) { log.push_back("E" + std::to_string(l) + ":" + std::string(m)); };
    run.debug_log = [this](int l, std::string_view m) { log.push_back("D" + std::to_string(l) + ":" + std::string(m)); };
    scanGlacierArchive(run);
  }
  void NoKeyLogged(const std::vector<std::string>& keys) const {
    for (const std::string& line : log) {
      for (const std::string& k : keys) EXPECT_EQ(line.find(k), std::string::npos) << line;
    }
  }
};

// The job runs under the real shell: every value arrives as the one word it was, nothing in it
// expanded or run.
TEST_F(GlacierScan, JobCarriesEachValueAsOneWord) {
  // The touch commands serve as traps: if the shell ran one of them, its file under /tmp would
  // exist afterwards.
  Glacier g = Entry(true, "my 'vault' \"x\" $HOME `touch /tmp/ran1` $(touch /tmp/ran2)\nline2 \\n *",
                    "AK 'id'$PATH", "se`cr`et\n$(id)");
  g.RuleType = "  lead and trail  ";
  g.Region = "eu-west-1;touch /tmp/ran3";
  g.Retention = "30'";
  Overrides({g});
  Scan();
  EXPECT_FALSE(changes);  // a side file that needs no restart
  ASSERT_TRUE(std::filesystem::exists(kGlacierJob));
  std::string out;
  ASSERT_EQ(sandbox::Run({"/bin/sh", kGlacierJob}, &out), 0) << out;
  // The template prints each value between "<" and ">", which makes lost blanks visible: the type
  // has to come out as "<  lead and trail  >".
  EXPECT_EQ(out, "<" + g.RuleType + ">\n<" + g.ValueName + ">\n<" + g.AccessKey + ">\n<" + g.SecretKey + ">\n<" +
                     g.Region + ">\n<" + g.Retention + ">\n");
  for (const char* f : {"/tmp/ran1", "/tmp/ran2", "/tmp/ran3"}) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  // The job contains both keys in plain text, so group and others get no access.
  EXPECT_EQ(sandbox::StatOf(kGlacierJob), (sandbox::Stat{0700, 0, 0}));
  // The last pattern is the access key as it looks after quoting, the form a logged replacement
  // would have.
  NoKeyLogged({"AK 'id'", "se`cr`et", "AK '\\''id"});
  // The vault's change is logged, the keys' are not.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "D4:c_ossec.Scan: glacier archive option REGION changed to 'eu-west-1;touch /tmp/ran3'"),
            log.end());
  // Six values are filled in and two of them are keys, which leaves four messages.
  EXPECT_EQ(log.size(), 4u);

  // The second run writes nothing.
  NewContext();
  Scan();
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
}

TEST_F(GlacierScan, ExactModeOverAnExistingJobAndPrivateBackups) {
  sandbox::WriteFile(kGlacierJob, "#!/bin/sh\nold job\n", 0755);
  Overrides({Entry(true, "v1")});
  Scan();
  EXPECT_EQ(sandbox::StatOf(kGlacierJob).mode, 0700u);
  // The count is asserted first because operator[] would insert an empty path for a missing job.
  ASSERT_EQ(ctx->RBCFilesChanged.count(kGlacierJob), 1u);
  const std::string backup = ctx->RBCFilesChanged[kGlacierJob];
  EXPECT_EQ(sandbox::ReadFile(backup), "#!/bin/sh\nold job\n");
  // The backup does not take over the 0755 of the file it was made from.
  EXPECT_EQ(sandbox::StatOf(backup).mode, 0600u);
  EXPECT_NE(sandbox::ReadFile(kGlacierJob).find("AWS_SECRET_ACCESS_KEY='s3cr3t/K+y'\n"), std::string::npos);

  // A new key: the backup of the job that held the old one is private as well.
  NewContext();
  Overrides({Entry(true, "v1", "AKIDNEW")});
  Scan();
  ASSERT_EQ(ctx->RBCFilesChanged.count(kGlacierJob), 1u);
  EXPECT_EQ(sandbox::StatOf(ctx->RBCFilesChanged[kGlacierJob]).mode, 0600u);
  EXPECT_EQ(sandbox::StatOf(kGlacierJob).mode, 0700u);
  NoKeyLogged({"AKIDNEW", "AKIDEXAMPLE", "s3cr3t"});
}

// A document that was read and has no enabled entry removes the job in fix mode. One that is
// absent or cannot be parsed leaves it alone, so a damaged file is not mistaken for an empty list.
TEST_F(GlacierScan, RemovalsFailuresAndCheckMode) {
  struct Case {
    const char* name;
    std::string overrides;  // empty: no file
    bool fix;
    bool job_stays;
    std::string log;  // the first line's start; empty: none
  } cases[] = {
      {"check mode", R"({"glacier":[{"enabled":false}]})", false, true, ""},
      {"empty list", R"({"syslog":[]})", true, false, ""},
      {"disabled entry", R"({"glacier":[{"enabled":false,"secret_key":"k"}]})", true, false, ""},
      {"no document", "", true, true,
       "E0:c_ossec.Scan: failed to read /var/quv/etc/rules.json for glacier archive generation - "},
      {"broken document", R"({"glacier":[{"enabled":true,"secret_key":"TOPSECRET")", true, true,
       "E0:c_ossec.Scan: unmarshal err for glacier archive generation - "},
      {"wrong type", R"({"glacier":[{"enabled":"yes","secret_key":"TOPSECRET"}]})", true, true,
       "E0:c_ossec.Scan: unmarshal err for glacier archive generation - "},
  };
  for (const Case& c : cases) {
    sandbox::WriteFile(kGlacierJob, "#!/bin/sh\n", 0700);
    // The file of the previous row has to go, or the row without a document would find it.
    std::filesystem::remove(kRulesOverrides);
    if (!c.overrides.empty()) sandbox::WriteFile(kRulesOverrides, c.overrides, 0600);
    NewContext();
    ctx->Modes.Fix = c.fix;
    Scan();
    EXPECT_EQ(std::filesystem::exists(kGlacierJob), c.job_stays) << c.name;
    if (c.log.empty()) {
      // The message is built on failure alone, when the log has at least one line, so front() is
      // valid there.
      EXPECT_TRUE(log.empty()) << c.name << ": " << log.front();
    } else {
      ASSERT_EQ(log.size(), 1u) << c.name;
      // Compares the start of the line, since the error text after the dash is not fixed by the
      // test.
      EXPECT_EQ(log[0].rfind(c.log, 0), 0u) << c.name << ": " << log[0];
    }
    NoKeyLogged({"TOPSECRET"});
    if (!c.job_stays) {
      EXPECT_EQ(ctx->RBCFilesRemoved.count(kGlacierJob), 1u) << c.name;
    }
  }
}

}  // namespace

#include "hids/quv_data_sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "hids/c_ossec_check.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_config.h"
#include "hids/quv_credential_manager.h"
#include "support/sandbox.h"

namespace {

namespace ds = quv_data_sources;
namespace cm = quv_credential_manager;
using namespace std::chrono_literals;

constexpr const char* kToken = "CANARY-9f3e1d";  // stands for every secret

struct IntervalCase {
  const char* text;
  std::int64_t seconds;  // when valid
  const char* error;     // empty when valid
};

// Text is trimmed, parsed as a duration and then held to a minimum of one minute, so "-1m" and
// "30s" parse but are too short, while "30" already fails for want of a unit. Fractions work:
// "1.5m" is 90 seconds. 3000000h is 1.08e19 nanoseconds, above the signed 64-bit limit of about
// 9.22e18, and is refused as invalid instead of wrapping round.
TEST(ParseInterval, Table) {
  const IntervalCase cases[] = {
      {"30s", 0, R"(interval "30s" must be at least 1m0s)"},
      {"60s", 60, ""},
      {"1h30m", 5400, ""},
      {" 2m ", 120, ""},
      {"1.5m", 90, ""},
      {"-1m", 0, R"(interval "-1m" must be at least 1m0s)"},
      {"0", 0, R"(invalid interval "0": time: missing unit in duration "0")"},
      {"30", 0, R"(invalid interval "30": time: missing unit in duration "30")"},
      {"1d", 0, R"(invalid interval "1d": time: unknown unit "d" in duration "1d")"},
      {"", 0, R"(invalid interval "": time: invalid duration "")"},
      {"m", 0, R"(invalid interval "m": time: invalid duration "m")"},
      {"3000000h", 0, R"(invalid interval "3000000h": time: invalid duration "3000000h")"},
      {"9223372036854775808ns", 0,
       R"(invalid interval "9223372036854775808ns": time: invalid duration "9223372036854775808ns")"},
  };
  for (const auto& c : cases) {
    auto d = ds::ParseInterval(c.text);
    // An error text that is not empty marks a row that must fail. The ASSERT forms matter here,
    // because the value or the error may be read only once it is known which of the two is held.
    if (*c.error) {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().text(), c.error);
    } else {
      ASSERT_TRUE(d) << c.text << ": " << d.error().text();
      EXPECT_EQ(*d, std::chrono::seconds(c.seconds)) << c.text;
    }
  }
}

// The negative range reaches one nanosecond further than the positive one, so the digits of the
// minimum do not fit a signed value before the sign is applied. Units may repeat and come in any
// order: 1 + 1 + 1000 microseconds make 1002. The micro sign is two bytes in UTF-8, so units
// cannot be matched by single characters.
TEST(ParseDuration, EdgesOfTheRange) {
  EXPECT_EQ(*core::ParseDuration("-9223372036854775808ns"), std::chrono::nanoseconds::min());
  EXPECT_EQ(*core::ParseDuration("9223372036854775807ns"), std::chrono::nanoseconds::max());
  EXPECT_EQ(*core::ParseDuration("1\u00B5s1us1ms"), 1002us);
  EXPECT_EQ(*core::ParseDuration("+.5s"), 500ms);
  EXPECT_FALSE(core::ParseDuration("1.s.").has_value());
  EXPECT_EQ(core::ParseDuration("-").error().text(), R"(time: invalid duration "-")");
}

// A line is accepted with exactly four fields; three or five give nullopt. An empty field still
// counts as one, as the third field of the "my.bucket" row shows, so empty parts must not be
// dropped while splitting.
TEST(PathDBLine, Table) {
  using F = std::array<std::string, 4>;
  struct Case {
    const char* line;
    std::optional<F> fields;
  };
  const Case cases[] = {
      {"trail|:|s3://trail/AWSLogs/123/|:|x|:|arn:aws:iam::1:role/r", F{"trail", "s3://trail/AWSLogs/123/", "x", "arn:aws:iam::1:role/r"}},
      {"my.bucket|:|p|:||:|arn:aws:iam::1:role/a.b", F{"my.bucket", "p", "", "arn:aws:iam::1:role/a.b"}},
      {"a|:|b|:|c", std::nullopt},
      {"a|:|b|:|c|:|d|:|e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ds::ParsePathDBLine(c.line), c.fields) << c.line;
  // All up to and including "AWSLogs/" is cut off, which leaves the account and what follows it. A
  // path without that marker comes back unchanged.
  EXPECT_EQ(ds::AWSLogsSuffix("s3://my.bucket/AWSLogs/123/CloudTrail"), "123/CloudTrail");
  EXPECT_EQ(ds::AWSLogsSuffix("prefix/logs"), "prefix/logs");
}

// Each row names the first requirement that is not met, so the order of the checks is part of the
// contract: azure:storage with a token but no container complains about the container, and only
// with account and container given does it ask for a credential. An empty option counts as
// missing. The "AWS" row passes without a bucket because provider names are compared with their
// case, and an unmatched one has no option rules.
TEST(ValidateSource, ProviderTypeRows) {
  using O = std::map<std::string, std::string>;
  struct Case {
    const char* kind;
    O options;
    const char* error;  // empty: valid
  };
  // These three options together satisfy the graph, msgraph and office365 rows; leaving one out
  // selects the error under test.
  const O ms{{"tenant_id", "t"}, {"client_id", "c"}, {"client_secret", "s"}};
  const Case cases[] = {
      {"aws:cloudtrail", {}, "bucket required"},
      {"aws:cloudwatchlogs", {{"bucket", ""}}, "bucket required"},
      {"aws:waf", {{"bucket", "b"}}, ""},
      {"aws:security_hub", {}, "bucket or sqs_name required"},
      {"aws:security_lake", {{"sqs_name", "q"}}, ""},
      {"gcp:pubsub", {{"project", "p"}}, "project and subscription_id required"},
      {"gcp:pubsub", {{"project", "p"}, {"subscription_id", "s"}}, "credentials_file or access_token required"},
      {"gcp:pubsub", {{"project", "p"}, {"subscription_id", "s"}, {"access_token", "a"}}, ""},
      {"gcp:access_logs", {}, "bucket required"},
      {"gcp:access_logs", {{"bucket", "b"}, {"credentials_file", "f"}}, ""},
      {"azure:graph", {{"tenant_id", "t"}, {"client_id", "c"}}, "microsoft credential or access_token/auth_file required"},
      {"azure:graph", ms, ""},
      {"azure:graph", {{"auth_file", "f"}}, ""},
      {"azure:storage", {{"access_token", "a"}}, "storage_account and container required"},
      {"azure:storage", {{"storage_account", "s"}, {"container", "c"}}, "microsoft credential or access_token/auth_file required"},
      {"azure:log_analytics", {{"workspace_id", "w"}, {"query", "q"}, {"access_token", "a"}}, ""},
      {"azure:log_analytics", {{"workspace_id", "w"}}, "workspace_id and query required"},
      {"msgraph:audit_events", {{"tenant_id", "t"}}, "tenant_id and client_id required"},
      {"msgraph:risk_detections", {{"tenant_id", "t"}, {"client_id", "c"}}, "client_secret or access_token required"},
      {"msgraph:risk_detections", ms, ""},
      {"office365:management_api", {{"tenant_id", "t"}, {"client_id", "c"}}, "tenant_id, client_id, and client_secret required"},
      {"office365:management_api", ms, ""},
      {"github:audit_log", {{"organization", "o"}}, "organization and api_token required"},
      {"github:audit_log", {{"organization", "o"}, {"api_token", "t"}}, ""},
      {"docker:listener", {}, ""},
      {"AWS:cloudtrail", {}, ""},
  };
  for (const auto& c : cases) {
    const auto [provider, type, found] = core::Cut(c.kind, ":");
    auto s = ds::validateSource("src-1", "Name", std::string(provider), std::string(type), c.options);
    if (*c.error) {
      ASSERT_FALSE(s) << c.kind;
      EXPECT_EQ(s.error().text(), std::string("source \"src-1\": ") + c.error) << c.kind;
    } else {
      EXPECT_TRUE(s) << c.kind << ": " << s.error().text();
    }
  }
  // docker:listener needs no options, so the empty name is the sole reason for this failure.
  EXPECT_EQ(ds::validateSource("id", "", "docker", "listener", {}).error().text(), R"(source "id": name required)");
}

// The document starts with several mistakes that are mended one at a time, so each step shows
// which check comes next: enabled, sources present, document interval, then interval, provider and
// type of the source. The interval error labels the source by its name, "Alpha", and the provider
// and type errors by its id, "a".
TEST(Validate, DocumentLevel) {
  ds::SourcesFile doc;
  EXPECT_TRUE(ds::Validate(doc));  // not enabled: nothing else tested
  doc.Interval = "bogus";
  EXPECT_TRUE(ds::Validate(doc));
  doc.Enabled = true;
  EXPECT_EQ(ds::Validate(doc).error().text(), "data sources enabled but no sources configured");
  // The fields are filled by position, so a member added to SourceConfig in the middle would shift
  // these values. Both intervals are wrong at this point, and the document's is reported first.
  doc.Sources = std::vector<ds::SourceConfig>{{"a", "Alpha", "docker", "listener", true, "30s", "", {}}};
  EXPECT_EQ(ds::Validate(doc).error().text(), R"(invalid interval "bogus": time: invalid duration "bogus")");
  // A blank document interval is accepted as not set, which lets the check move on to the source's
  // own 30s.
  doc.Interval = "  ";
  EXPECT_EQ(ds::Validate(doc).error().text(), R"(source "Alpha": interval "30s" must be at least 1m0s)");
  (*doc.Sources)[0].Interval = "5m";
  (*doc.Sources)[0].Provider = "";
  EXPECT_EQ(ds::Validate(doc).error().text(), R"(source "a": provider required)");
  (*doc.Sources)[0].Provider = "docker";
  (*doc.Sources)[0].Type = "";
  EXPECT_EQ(ds::Validate(doc).error().text(), R"(source "a": type required)");
  (*doc.Sources)[0].Type = "listener";
  EXPECT_TRUE(ds::Validate(doc));
}

class DataSources : public sandbox::Test {
 protected:
  std::string calls_;  // systemctl's recorded argv, one call a line

  // Settings are shared by the whole process, so values left by an earlier test would switch
  // features on here. The log path is built after the base set-up because it lies in the sandbox's
  // scratch directory.
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    calls_ = sandbox::ScratchDir() + "/systemctl-calls";
  }
  static void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  // systemctl first on PATH: "cat" answers `cat_exit`; "try-restart" `restart_exit` with `output`.
  void Systemctl(int cat_exit, int restart_exit, const std::string& output = "") {
    sandbox::InstallStandInOnPath("systemctl", fmt::format(R"(#!/bin/sh
echo "$*" >> '{}'
case "$1" in
  cat) exit {} ;;
  try-restart) printf '%s' '{}' >&2; exit {} ;;
esac
exit 9
)", calls_, cat_exit, output, restart_exit));
  }
  // If systemctl was never called the file does not exist, the stream does not open and the result
  // is empty, which is how tests prove that no call was made.
  std::string Calls() const {
    std::ifstream in(calls_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The group comes first because the user is created as its member.
  static void Ossec() {
    sandbox::CreateGroup("ossec");
    sandbox::CreateUser("ossec", -1, "ossec");
  }
  static struct stat Stat(const std::string& path) {
    struct stat st{};
    // lstat looks at the entry itself, so a link would show its own mode and owner, not those of
    // its target.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
};

TEST_F(DataSources, MaterializePerProvider) {
  using C = quv_credential_typedef::TIntegrationCredential;
  cm::TOptions o{{"credential_id", "gh"}};
  C gh{"gh", "GitHub", "github", {}};
  ASSERT_TRUE(cm::IntegrationCredentialMaterialize(&gh, &o));
  // A github credential without a token still sets api_token, as an empty value, and the options
  // already there are kept.
  EXPECT_EQ(o, (cm::TOptions{{"credential_id", "gh"}, {"api_token", ""}}));

  C ms{"m1", "MS", "microsoft", {{"tenant_id", " t "}, {"client_id", ""}, {"client_secret", "s"}, {"auth_json", " {\"a\":1}\n"}}};
  o = {};
  ASSERT_TRUE(cm::IntegrationCredentialMaterialize(&ms, &o));
  // Values are trimmed and empty ones left out, so client_id is absent. The JSON does not travel
  // as an option: it is written to a file named after the credential's id, and auth_file carries
  // the path. File and directory are open to their owner alone.
  EXPECT_EQ(o, (cm::TOptions{{"tenant_id", "t"}, {"client_secret", "s"}, {"auth_file", "/var/quv/etc/integration-creds/m1_auth.json"}}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/integration-creds/m1_auth.json"), "{\"a\":1}");
  EXPECT_EQ(Stat("/var/quv/etc/integration-creds/m1_auth.json").st_mode & 07777, 0600u);
  EXPECT_EQ(Stat("/var/quv/etc/integration-creds").st_mode & 07777, 0700u);

  C gcp{"g1", "G", "gcp", {}};
  o = {};
  ASSERT_TRUE(cm::IntegrationCredentialMaterialize(&gcp, &o));
  // Without credentials_json the key file is still written, empty, and the option still points to
  // it.
  EXPECT_EQ(o, (cm::TOptions{{"credentials_file", "/var/quv/etc/integration-creds/g1.json"}}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/integration-creds/g1.json"), "");

  // Provider names are matched with their case, so "Github" is not "github". A null credential is
  // a success with nothing to do.
  C other{"x", "X", "Github", {}};
  EXPECT_EQ(cm::IntegrationCredentialMaterialize(&other, &o).error().text(),
            R"(unsupported integration credential provider "Github")");
  EXPECT_TRUE(cm::IntegrationCredentialMaterialize(nullptr, &o));

  C escape{"../../../etc/evil", "E", "gcp", {{"credentials_json", "x"}}};
  EXPECT_FALSE(cm::IntegrationCredentialMaterialize(&escape, &o));
  EXPECT_FALSE(std::filesystem::exists("/etc/evil.json"));
}

// A store file that does not exist reads as an empty list, so a fresh host gives "not found" and
// not a read error. When two credentials share an id, the first one is returned.
TEST_F(DataSources, CredentialStore) {
  EXPECT_TRUE(cm::IntegrationCredentialsLoad()->empty());
  EXPECT_EQ(cm::IntegrationCredentialGet("a").error().text(), R"(integration credential "a" not found)");
  sandbox::WriteFile(cm::kStorePath, R"({"credentials":[{"id":"a","provider":"github","fields":{"api_token":"1"}},
    {"id":"a","provider":"github","fields":{"api_token":"2"}}]})");
  EXPECT_EQ(cm::IntegrationCredentialGet("a")->Fields.at("api_token"), "1");
  // The document breaks off right after the secret, where a parser that quotes the input near the
  // error would repeat it. The message must not contain it.
  sandbox::WriteFile(cm::kStorePath, std::string("{\"credentials\":[{\"id\":\"a\",\"fields\":{\"k\":\"") + kToken + "\"");
  auto broken = cm::IntegrationCredentialsLoad();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text().find(kToken), std::string::npos) << broken.error().text();
}

// With no settings the result is a disabled document whose sources are null, not an empty list.
// Once the module is on, a name made of blanks is trimmed to nothing and refused.
TEST_F(DataSources, HubDefaults) {
  EXPECT_EQ(core::json::Write(*ds::loadFromHubDefaults()).value(),
            R"({"schema_version":1,"enabled":false,"interval":"10m","sources":null})");
  Settings({{"HIDS_AWS_INGEST_MODE", "fluentd"}, {"HIDS_AWS_S3_MODULE", "on"}, {"HIDS_AWS_S3_MODULE_NAME", "  "}});
  EXPECT_EQ(ds::loadFromHubDefaults().error().text(), "HIDS_AWS_S3_MODULE_NAME is required when data sources are enabled");
  Settings({{"HIDS_AWS_S3_MODULE_NAME", " my.trail "}});
  sandbox::WriteFile(ds::kPathDB,
                     "my.trail|:|s3://my.trail/AWSLogs/111/|:|u|:|arn:aws:iam::1:role/old\n"
                     "other|:|s3://other/AWSLogs/222/|:|u|:|arn:other\n"
                     "my.trail|:|s3://my.trail/AWSLogs/333/x|:|u|:|arn:aws:iam::1:role/new.r\r\n"
                     "my.trail|:|three|:|fields\n");
  auto doc = ds::loadFromHubDefaults();
  ASSERT_TRUE(doc);
  // The last complete line for the bucket wins: the first is overridden by the third, "other" does
  // not match and the three-field line is skipped. The carriage return is gone from the role, and
  // the path is what follows "AWSLogs/", here 333/x.
  EXPECT_EQ(core::json::Write(*doc).value(),
            R"({"schema_version":1,"enabled":true,"interval":"10m","sources":[{"id":"aws-cloudtrail-default",)"
            R"("name":"my.trail","provider":"aws","type":"cloudtrail","enabled":true,"profile":"default",)"
            R"("options":{"bucket":"my.trail","iam_role_arn":"arn:aws:iam::1:role/new.r","path":"333/x"}}]})");
}

// One run over three providers, with files laid beforehand so that each later check has something
// to change or to leave alone. The source "az" is disabled and its credential is resolved all the
// same.
TEST_F(DataSources, ApplyEndToEnd) {
  Ossec();
  Systemctl(0, 0);
  sandbox::WriteFile(cm::kStorePath, fmt::format(R"({{"credentials":[
    {{"id":"gh1","name":"GH","provider":"github","fields":{{"api_token":"{0}"}}}},
    {{"id":"ms1","name":"MS","provider":"microsoft","fields":{{"tenant_id":"t","client_id":"c","client_secret":"{0}","auth_json":"{{\"k\":\"{0}\"}}"}}}},
    {{"id":"g1","name":"G","provider":"gcp","fields":{{"credentials_json":"{{\"pk\":\"{0}\"}}"}}}}]}})", kToken));
  sandbox::WriteFile(ds::kSourcesPath, R"({"enabled":true,"interval":"15m","run_on_start":true,"sources":[
    {"id":"gh","name":"GitHub","provider":"github","type":"audit_log","enabled":true,"options":{"organization":"o","credential_id":"gh1"}},
    {"id":"az","name":"Graph","provider":"azure","type":"graph","enabled":false,"interval":"1h","options":{"credential_id":"ms1"}},
    {"id":"ps","name":"PubSub","provider":"gcp","type":"pubsub","enabled":true,"profile":"p","options":{"project":"p","subscription_id":"s","credential_id":"g1"}}]})");
  // The old file is readable by all, so the later 0600 check shows that the mode was tightened and
  // not merely kept.
  sandbox::WriteFile(ds::kRuntimePath, "old", 0644);
  sandbox::WriteFile("/var/quv/etc/aws_ingest_buckets.json", "[]");
  // Checkpoints come from two directories. s3_waf.db is in both with different text, to show which
  // one wins; s3_alb.db is a link to a root-only file; and the target for s3_vpcflow.db is taken
  // by a link that leads nowhere.
  sandbox::WriteFile("/var/ossec/wodles/aws/s3_cloudtrail.db", "ct");
  sandbox::WriteFile("/var/ossec/wodles/aws/s3_waf.db", "waf-new");
  sandbox::WriteFile("/var/ossec/tmp/aws-ingest/s3_waf.db", "waf-old");
  sandbox::WriteFile("/root/secret.db", "root only", 0600);
  std::filesystem::create_directories("/var/ossec/tmp/aws-ingest");
  std::filesystem::create_symlink("/root/secret.db", "/var/ossec/tmp/aws-ingest/s3_alb.db");
  std::filesystem::create_directories("/var/ossec/tmp/data-sources");
  std::filesystem::create_symlink("/root/nowhere", "/var/ossec/tmp/data-sources/aws-s3_vpcflow.db");
  sandbox::WriteFile("/var/ossec/tmp/aws-ingest/s3_vpcflow.db", "vpc");

  auto applied = ds::Apply();
  ASSERT_TRUE(applied) << applied.error().text();
  // The comparison is byte for byte, so it fixes indentation, the sorted order of options and the
  // absence of interval or profile where a source sets none. The doubled braces are fmt's escape
  // for single ones.
  const std::string expected = fmt::format(R"({{
  "schema_version": 1,
  "enabled": true,
  "interval": "15m",
  "run_on_start": true,
  "sources": [
    {{
      "id": "gh",
      "name": "GitHub",
      "provider": "github",
      "type": "audit_log",
      "enabled": true,
      "options": {{
        "api_token": "{0}",
        "credential_id": "gh1",
        "organization": "o"
      }}
    }},
    {{
      "id": "az",
      "name": "Graph",
      "provider": "azure",
      "type": "graph",
      "enabled": false,
      "interval": "1h",
      "options": {{
        "auth_file": "/var/quv/etc/integration-creds/ms1_auth.json",
        "client_id": "c",
        "client_secret": "{0}",
        "credential_id": "ms1",
        "tenant_id": "t"
      }}
    }},
    {{
      "id": "ps",
      "name": "PubSub",
      "provider": "gcp",
      "type": "pubsub",
      "enabled": true,
      "profile": "p",
      "options": {{
        "credential_id": "g1",
        "credentials_file": "/var/quv/etc/integration-creds/g1.json",
        "project": "p",
        "subscription_id": "s"
      }}
    }}
  ]
}})", kToken);
  EXPECT_EQ(sandbox::ReadFile(ds::kRuntimePath), expected);
  const auto runtime = Stat(ds::kRuntimePath);
  EXPECT_EQ(runtime.st_mode & 07777, 0600u);
  const uid_t ossec = Stat("/var/ossec/tmp/data-sources").st_uid;
  // Rules out that the next check merely compares root with root.
  EXPECT_NE(ossec, 0u);
  EXPECT_EQ(runtime.st_uid, ossec);
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/integration-creds/g1.json"), fmt::format("{{\"pk\":\"{}\"}}", kToken));
  // The unit is looked up with cat before the restart is requested.
  EXPECT_EQ(Calls(), "cat morvane-collectord.service\ntry-restart morvane-collectord.service\n");
  EXPECT_FALSE(std::filesystem::exists("/var/quv/etc/aws_ingest_buckets.json"));
  // Checkpoints: copied once, never over an entry, never from a link.
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/tmp/data-sources/aws-cloudtrail-default"), "ct");
  EXPECT_EQ(Stat("/var/ossec/tmp/data-sources/aws-cloudtrail-default").st_mode & 07777, 0664u);
  // The copy under tmp/aws-ingest wins over the one under wodles. The cloudtrail file is stored
  // under the id of the default source, while the others become "aws-" and their file name.
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/tmp/data-sources/aws-s3_waf.db"), "waf-old");
  // symlink_status does not follow links, so a copied link would be noticed even if its target
  // were missing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("/var/ossec/tmp/data-sources/aws-s3_alb.db")));
  EXPECT_TRUE(std::filesystem::is_symlink("/var/ossec/tmp/data-sources/aws-s3_vpcflow.db"));
  EXPECT_FALSE(std::filesystem::exists("/root/nowhere"));

  // A second run with nothing changed rewrites no file, and still asks for a try-restart.
  const auto cred = Stat("/var/quv/etc/integration-creds/g1.json");
  ::chmod(ds::kRuntimePath, 0644);
  ASSERT_TRUE(ds::Apply());
  const auto again = Stat(ds::kRuntimePath);
  // Replacing a file by a new one gives it another inode, so equal inode and time mean that the
  // content was left in place. The mode, loosened just before, is still set back to 0600.
  EXPECT_EQ(again.st_ino, runtime.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, runtime.st_mtim.tv_nsec);
  EXPECT_EQ(again.st_mode & 07777, 0600u);
  EXPECT_EQ(Stat("/var/quv/etc/integration-creds/g1.json").st_ino, cred.st_ino);
  EXPECT_EQ(Calls().size(), 2 * std::string("cat morvane-collectord.service\ntry-restart morvane-collectord.service\n").size());
}

// Each row stops Apply at a different stage, and in each the old runtime document stays as it was
// and systemctl is not called. The "unreadable" row puts a directory at the path, since permission
// bits would not stop a root process from reading a file.
TEST_F(DataSources, FailuresKeepTheOldDocument) {
  Systemctl(0, 0);
  struct Case {
    const char* name;
    std::function<void()> lay;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"invalid json", [] { sandbox::WriteFile(ds::kSourcesPath, "{"); }, "parse /var/quv/etc/data_sources.json: "},
      {"unreadable", [] { std::filesystem::create_directories(ds::kSourcesPath); },
       "read /var/quv/etc/data_sources.json: "},
      {"validation", [] { sandbox::WriteFile(ds::kSourcesPath, R"({"enabled":true})"); },
       "data sources enabled but no sources configured"},
      {"credential", [] {
         sandbox::WriteFile(ds::kSourcesPath, R"({"enabled":true,"sources":[{"id":"x","name":"N","provider":"github","type":"audit_log","options":{"credential_id":"nope"}}]})");
       }, R"(source "N": integration credential "nope" not found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the directory that the "unreadable" row leaves, which would block the next row from
    // writing its file there.
    std::filesystem::remove_all(ds::kSourcesPath);
    sandbox::WriteFile(ds::kRuntimePath, "old", 0644);
    c.lay();
    auto applied = ds::Apply();
    ASSERT_FALSE(applied);
    // What follows the prefix may be worded by the parser or the system, so only the beginning is
    // fixed.
    EXPECT_EQ(applied.error().text().substr(0, c.error.size()), c.error);
    EXPECT_EQ(sandbox::ReadFile(ds::kRuntimePath), "old");
    EXPECT_EQ(Calls(), "");
  }
}

// A unit that cat does not find is no error: the document is written and no restart follows. For
// try-restart, exit 5 with "Not Found" is accepted as well, but exit 1 fails, with the trimmed
// output and the status in the error.
TEST_F(DataSources, CollectorAnswers) {
  Ossec();
  sandbox::WriteFile(ds::kSourcesPath, R"({"enabled":false})");
  Systemctl(1, 0);  // no such unit: not restarted
  ASSERT_TRUE(ds::Apply());
  EXPECT_EQ(Calls(), "cat morvane-collectord.service\n");
  // A disabled document is written out too, with its empty interval kept and no newline at the
  // end.
  EXPECT_EQ(sandbox::ReadFile(ds::kRuntimePath), "{\n  \"schema_version\": 1,\n  \"enabled\": false,\n  \"interval\": \"\",\n  \"sources\": null\n}");
  Systemctl(0, 5, "Unit morvane-collectord.service Not Found.");
  EXPECT_TRUE(ds::Apply());
  Systemctl(0, 1, " job failed \n");
  EXPECT_EQ(ds::Apply().error().text(), "systemctl try-restart morvane-collectord: job failed: exit status 1");
  // Found on PATH but not startable.
  sandbox::InstallStandInOnPath("systemctl", "#!/nonexistent/interpreter\n");
  auto unstartable = ds::Apply();
  ASSERT_FALSE(unstartable);
  // The error names the cat call, the first of the two, so a systemctl that cannot start is not
  // mistaken for a unit that does not exist.
  EXPECT_NE(unstartable.error().text().find("systemctl cat morvane-collectord.service: exec:"), std::string::npos)
      << unstartable.error().text();
}

// The broken document is there from the start, so silence on the first call proves that the step
// did not try to apply it. With the setting on, the same error goes to the common log and to the
// console.
TEST_F(DataSources, ScanStepReportsTheError) {
  sandbox::WriteFile(ds::kSourcesPath, "{");
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  ctx->Modes.NoColor = true;
  ctx->Modes.Fix = true;
  std::string output;
  ctx->HandlerOutput = [&](protocol::Interaction&, std::string_view t) { output += t; };
  std::vector<std::string> common;
  c_ossec::TScanEnv env;
  env.CommonLog = [&](std::string_view m) { common.emplace_back(m); };
  bool changes = false;
  c_ossec_typedef::TConfig config;
  // The run refers to these locals and does not own them, so they are declared before it.
  c_ossec::TScanRun run{*ctx, changes, config};
  run.env = &env;
  c_ossec::stepDataSourcesApply(run);  // not enabled: nothing
  EXPECT_EQ(output, "");
  Settings({{"HIDS_DATA_SOURCES_ENABLED", "true"}});
  c_ossec::stepDataSourcesApply(run);
  ASSERT_EQ(common.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(common[0].rfind("c_ossec.Scan:data_sources_apply:parse /var/quv/etc/data_sources.json: ", 0), 0u);
  EXPECT_NE(output.find("Data Sources Apply"), std::string::npos);
  EXPECT_NE(output.find("Data sources apply failed: parse /var/quv/etc/data_sources.json: "), std::string::npos);
}

// The secrets reach the runtime document and the credential files only.
TEST_F(DataSources, CanaryStaysInItsFiles) {
  Ossec();
  // The restart fails on purpose: by then the secrets have been resolved, so the error is built at
  // the point where it could leak them.
  Systemctl(0, 1, "failed");
  sandbox::WriteFile(cm::kStorePath, fmt::format(R"({{"credentials":[
    {{"id":"ms1","provider":"microsoft","fields":{{"tenant_id":"{0}","client_id":"{0}","client_secret":"{0}","access_token":"{0}","auth_json":"{0}"}}}},
    {{"id":"g1","provider":"gcp","fields":{{"credentials_json":"{0}"}}}},
    {{"id":"gh1","provider":"github","fields":{{"api_token":"{0}"}}}}]}})", kToken));
  sandbox::WriteFile(ds::kSourcesPath, fmt::format(R"({{"enabled":true,"sources":[
    {{"id":"a","name":"A","provider":"azure","type":"graph","options":{{"credential_id":"ms1","query":"{0}"}}}},
    {{"id":"b","name":"B","provider":"gcp","type":"pubsub","options":{{"credential_id":"g1","project":"{0}","subscription_id":"{0}"}}}},
    {{"id":"c","name":"C","provider":"github","type":"audit_log","options":{{"credential_id":"gh1","organization":"{0}"}}}}]}})", kToken));
  auto applied = ds::Apply();
  ASSERT_FALSE(applied);  // the collector's restart failed
  EXPECT_EQ(applied.error().text().find(kToken), std::string::npos);
  EXPECT_EQ(Calls().find(kToken), std::string::npos);
  // The two key files belong to the microsoft and gcp credentials; a github token becomes an
  // option and gets no file of its own.
  const std::set<std::string> allowed = {cm::kStorePath, ds::kSourcesPath, ds::kRuntimePath,
                                         "/var/quv/etc/integration-creds/ms1_auth.json",
                                         "/var/quv/etc/integration-creds/g1.json"};
  for (const char* root : {"/var/quv", "/var/ossec", "/tmp"}) {
    // The directory iterator throws on a path that does not exist.
    if (!std::filesystem::exists(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_regular_file() || allowed.contains(e.path().string())) continue;
      std::ifstream in(e.path());
      std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(bytes.find(kToken), std::string::npos) << e.path();
    }
  }
  // Shows that the secret really went through Apply; otherwise the searches above would pass
  // without proving anything.
  EXPECT_NE(sandbox::ReadFile(ds::kRuntimePath).find(kToken), std::string::npos);
}

}  // namespace

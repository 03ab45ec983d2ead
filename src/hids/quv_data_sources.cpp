/*
 * Builds the collector's runtime source document and restarts the collector on it. Apply carries
 * old checkpoints over, loads the sources document or, if there is none, derives one from the
 * settings, fills in credentials, validates, writes the runtime file and hands it to the ossec
 * user. The order matters: credentials are expanded before validation because they supply options
 * the checks ask for, and nothing is written to the runtime path until validation has passed.
 * stepDataSourcesApply runs this within a fixing scan and turns an error into a log line and a
 * test result.
 */
#include "hids/quv_data_sources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/quv_config.h"
#include "core/regex.h"
#include "core/text.h"
#include "hids/c_ossec_check.h"
#include "hids/c_ossec_steps.h"
#include "hids/quv_alerting.h"
#include "hids/quv_credential_manager.h"

namespace quv_data_sources {

namespace {

using Options = std::map<std::string, std::string>;

// File names looked up in both legacy directories by MigrateLegacyCheckpoints. A name added here
// is copied under the new directory with an "aws-" prefix.
constexpr std::array<std::string_view, 10> kLegacyCheckpoints = {
    "s3_cloudtrail.db", "s3_config.db", "s3_vpcflow.db", "s3_guardduty.db",     "s3_waf.db",
    "s3_alb.db",        "s3_clb.db",    "s3_nlb.db",     "s3_server_access.db", "aws_services.db"};

constexpr std::array<const char*, 3> kLegacyIngestFiles = {
    "/var/quv/etc/fluentd/automation/03-aws-ingest.conf",
    "/var/quv/etc/fluentd/automation/03-aws-ingest.conf.disabled",
    "/var/quv/etc/aws_ingest_buckets.json"};

std::string Setting(std::string_view name) { return quv_config::QUVConfig().Get(name); }

bool OneOf(const std::string& value, std::initializer_list<std::string_view> accepted) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// An option with an empty value counts as absent, so {"bucket", ""} does not meet a requirement
// for a bucket.
bool Present(const Options& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && !it->second.empty();
}

std::string Dir(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// True only for ENOENT. Another lstat error counts as not missing, so the caller goes on to the
// read and reports the real failure. As lstat does not follow links, a dangling link is present.
bool Missing(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The outer list is an "or", each inner list an "and": {{"bucket"}, {"sqs_name"}} is met by either
// key, {{"project", "subscription_id"}} only by both.
struct Requirement {
  std::vector<std::vector<const char*>> any_of;  // one of the groups, each wholly present
  const char* message;
};

// A token, a credential file or the full client triple will do. auth_file is usually not typed in
// but set by IntegrationCredentialMaterialize, so this must see expanded options.
bool MicrosoftCredential(const Options& o) {
  return Present(o, "access_token") || Present(o, "auth_file") ||
         (Present(o, "tenant_id") && Present(o, "client_id") && Present(o, "client_secret"));
}

constexpr const char* kMicrosoftMessage = "microsoft credential or access_token/auth_file required";

// The checks of one provider:type pair, in the order tested.
std::vector<Requirement> Requirements(const std::string& kind) {
  static const std::vector<std::string_view> kBucketOnly = {
      "aws:alb",       "aws:clb",        "aws:nlb",        "aws:waf",
      "aws:config",    "aws:custom",     "aws:vpcflow",    "aws:guardduty",
      "aws:inspector", "aws:cloudtrail", "aws:server_access", "aws:cloudwatchlogs"};
  // Placed after the pair's own keys, so a Pub/Sub source lacking both project and credentials is
  // reported for its project first.
  const Requirement gcp_auth{{{"credentials_file"}, {"access_token"}},
                             "credentials_file or access_token required"};
  if (std::find(kBucketOnly.begin(), kBucketOnly.end(), kind) != kBucketOnly.end())
    return {{{{"bucket"}}, "bucket required"}};
  if (kind == "aws:security_hub" || kind == "aws:security_lake")
    return {{{{"bucket"}, {"sqs_name"}}, "bucket or sqs_name required"}};
  if (kind == "gcp:pubsub")
    return {{{{"project", "subscription_id"}}, "project and subscription_id required"}, gcp_auth};
  if (kind == "gcp:access_logs") return {{{{"bucket"}}, "bucket required"}, gcp_auth};
  if (kind == "azure:storage")
    return {{{{"storage_account", "container"}}, "storage_account and container required"}};
  if (kind == "azure:log_analytics")
    return {{{{"workspace_id", "query"}}, "workspace_id and query required"}};
  if (kind == "msgraph:audit_events" || kind == "msgraph:risk_detections")
    return {{{{"tenant_id", "client_id"}}, "tenant_id and client_id required"},
            {{{"client_secret"}, {"access_token"}}, "client_secret or access_token required"}};
  if (kind == "office365:management_api")
    return {{{{"tenant_id", "client_id", "client_secret"}},
             "tenant_id, client_id, and client_secret required"}};
  if (kind == "github:audit_log")
    return {{{{"organization", "api_token"}}, "organization and api_token required"}};
  // An unlisted pair has no key requirements. "azure:graph" is one of these and gets its
  // credential check in validateSource instead.
  return {};
}

// "systemctl cat": whether the unit exists; an error when systemctl could not be started.
core::Result<bool> ProbeCollectord() {
  const auto r = exec::Exec({{"systemctl", "cat", kCollectorUnit}});
  // An error with exit code 0 and no timeout is taken as systemctl not having started. A non-zero
  // exit is an answer, not an error: the unit is not there.
  if (r.Err && r.ExitCode == 0 && !r.TimedOut)
    return core::Fail("systemctl cat {}: {}", kCollectorUnit, r.Err->text());
  return exec::Succeeded(r);
}

}  // namespace

// Either setting is enough. The words are compared exactly and the lists differ: "1" and "true"
// count for the first setting only, "fluentd" for the second only.
bool IsEnabled() {
  if (OneOf(Setting("HIDS_DATA_SOURCES_ENABLED"), {"1", "on", "yes", "true"})) return true;
  return OneOf(Setting("HIDS_AWS_INGEST_MODE"), {"on", "yes", "fluentd"});
}

// Takes exactly four fields. "a|:|b" ends the loop with n = 2 and is refused, while "a|:|b|:|c|:|"
// is accepted with an empty fourth field.
std::optional<std::array<std::string, 4>> ParsePathDBLine(std::string_view line) {
  std::array<std::string, 4> fields;
  std::size_t n = 0;
  for (;;) {
    const auto cut = core::Cut(line, "|:|");
    // Tested before the store, so a fifth field ends in a refusal and not in a write past the
    // array.
    if (n == fields.size()) return std::nullopt;
    fields[n++] = std::string(cut.before);
    if (!cut.found) break;
    line = cut.after;
  }
  if (n != fields.size()) return std::nullopt;
  return fields;
}

std::string AWSLogsSuffix(std::string_view path) {
  static const auto pattern = core::Regex::Compile(R"(s3://[a-zA-Z0-9_.-]+/AWSLogs/(.*))");
  return pattern->ReplaceAll(path, "${1}");
}

// Derives a document with one CloudTrail source from the settings. Both the data sources and the
// aws-s3 module must be on; otherwise the result is a disabled document without sources, which
// Validate accepts.
core::Result<SourcesFile> loadFromHubDefaults() {
  const bool on = IsEnabled() && OneOf(Setting("HIDS_AWS_S3_MODULE"), {"yes", "on"});
  SourcesFile doc;
  doc.SchemaVersion = 1;
  doc.Enabled = on;
  doc.Interval = "10m";
  if (!on) return doc;
  const std::string bucket(core::TrimSpace(Setting("HIDS_AWS_S3_MODULE_NAME")));
  if (bucket.empty()) return core::Fail("HIDS_AWS_S3_MODULE_NAME is required when data sources are enabled");
  Options options{{"path", ""}, {"bucket", bucket}};
  // The path list is optional: without it, or without a line for this bucket, the path stays empty
  // and no role is set.
  if (!Missing(kPathDB)) {
    auto text = core::ReadFile(kPathDB);
    if (!text) return std::unexpected(text.error());
    for (const auto& line : core::SplitLines(*text).lines) {
      auto fields = ParsePathDBLine(line);
      // The loop does not stop at a match, so the last line for the bucket wins, as in
      // BucketWodleMap.
      if (!fields || (*fields)[0] != bucket) continue;
      options["path"] = AWSLogsSuffix((*fields)[1]);
      options["iam_role_arn"] = (*fields)[3];
    }
  }
  std::string profile(core::TrimSpace(Setting("HIDS_AWS_S3_MODULE_PROFILE")));
  SourceConfig source{"aws-cloudtrail-default", bucket, "aws", "cloudtrail", true, "",
                      profile.empty() ? "default" : profile, std::move(options)};
  doc.Sources = std::vector<SourceConfig>{std::move(source)};
  return doc;
}

core::Result<SourcesFile> LoadSources() {
  // The settings stand in only for a document that does not exist; one that cannot be read
  // must not be silently replaced by a different set of sources.
  if (Missing(kSourcesPath)) return loadFromHubDefaults();
  auto text = core::ReadFile(kSourcesPath);
  if (!text) return core::WrapFail(text.error(), fmt::format("read {}", kSourcesPath));
  SourcesFile doc;
  if (auto read = core::json::Read(*text, doc); !read)
    return core::WrapFail(read.error(), fmt::format("parse {}", kSourcesPath));
  // Version 0, which is also what a document without the field may leave, is read as version 1.
  if (doc.SchemaVersion == 0) doc.SchemaVersion = 1;
  return doc;
}

// Merges the credential named by "credential_id" into the source's own options. A source without
// that option, or with it empty, is left alone; an unknown id is an error naming the source.
core::Status ExpandSourceCredentials(SourceConfig& source) {
  auto it = source.Options.find("credential_id");
  if (it == source.Options.end() || it->second.empty()) return {};
  auto credential = quv_credential_manager::IntegrationCredentialGet(it->second);
  if (!credential) return core::WrapFail(credential.error(), fmt::format("source {}", core::Quote(source.Name)));
  return quv_credential_manager::IntegrationCredentialMaterialize(&*credential, &source.Options);
}

// Stops at the first failure, with earlier sources already expanded. Apply then drops the
// document, so the partial result is not written.
core::Status ExpandAllSourceCredentials(SourcesFile& document) {
  if (!document.Sources) return {};
  for (auto& source : *document.Sources)
    if (auto s = ExpandSourceCredentials(source); !s) return s;
  return {};
}

// The limit is inclusive: 1 minute passes, 59 seconds is refused. Surrounding blanks are trimmed
// first.
core::Result<std::chrono::nanoseconds> ParseInterval(std::string_view text) {
  const std::string_view trimmed = core::TrimSpace(text);
  auto d = core::ParseDuration(trimmed);
  if (!d) return core::WrapFail(d.error(), fmt::format("invalid interval {}", core::Quote(trimmed)));
  if (*d < std::chrono::minutes(1))
    return core::Fail("interval {} must be at least {}", core::Quote(trimmed),
                      core::FormatDuration(std::chrono::minutes(1)));
  return *d;
}

// A blank interval is allowed at both levels and skipped. Source errors are wrapped with the
// source's name, while one in the document's own interval is returned as it is.
core::Status ValidateIntervals(const SourcesFile& document) {
  if (!core::TrimSpace(document.Interval).empty())
    if (auto d = ParseInterval(document.Interval); !d) return std::unexpected(d.error());
  if (!document.Sources) return {};
  for (const auto& source : *document.Sources) {
    if (core::TrimSpace(source.Interval).empty()) continue;
    if (auto d = ParseInterval(source.Interval); !d)
      return core::WrapFail(d.error(), fmt::format("source {}", core::Quote(source.Name)));
  }
  return {};
}

core::Status validateSource(const std::string& id, const std::string& name, const std::string& provider,
                            const std::string& type, const Options& options) {
  if (name.empty()) return core::Fail("source {}: name required", core::Quote(id));
  // Provider "aws" and type "alb" give "aws:alb", the key Requirements matches on. The first unmet
  // requirement decides the message.
  const std::string kind = provider + ":" + type;
  for (const auto& req : Requirements(kind)) {
    const bool met = std::any_of(req.any_of.begin(), req.any_of.end(), [&](const auto& group) {
      return std::all_of(group.begin(), group.end(), [&](const char* key) { return Present(options, key); });
    });
    if (!met) return core::Fail("source {}: {}", core::Quote(id), req.message);
  }
  // Runs after the key checks, so an "azure:storage" source without a container hears about that
  // before its credential. The msgraph and office365 pairs are left out because their requirements
  // name the credential keys themselves.
  if ((kind == "azure:graph" || kind == "azure:storage" || kind == "azure:log_analytics") &&
      !MicrosoftCredential(options))
    return core::Fail("source {}: {}", core::Quote(id), kMicrosoftMessage);
  return {};
}

// A disabled document passes unexamined, whatever its sources hold.
core::Status Validate(const SourcesFile& document) {
  if (!document.Enabled) return {};
  if (!document.Sources || document.Sources->empty())
    return core::Fail("data sources enabled but no sources configured");
  if (auto s = ValidateIntervals(document); !s) return s;
  for (const auto& source : *document.Sources) {
    // Empty parts are refused before the pair is joined: "aws:" would match no requirement and so
    // pass.
    if (source.Provider.empty()) return core::Fail("source {}: provider required", core::Quote(source.ID));
    if (source.Type.empty()) return core::Fail("source {}: type required", core::Quote(source.ID));
    if (auto s = validateSource(source.ID, source.Name, source.Provider, source.Type, source.Options); !s)
      return s;
  }
  return {};
}

core::Status migrateCopy(const std::string& source, const std::string& target) {
  // Any entry at the target, a dangling link too, counts as existing: copied once, never over.
  if (!Missing(target)) return {};
  // No source means there is nothing to carry over, which is a success.
  if (Missing(source)) return {};
  // The HIDS user's directory: a linked or special source is not copied by root.
  auto bytes = core::ReadRegularFileNoFollow(source);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto made = core::MakeDirsNoFollow(Dir(target), 0775); !made) return made;
  if (auto created = core::CreateFileNoFollow(target, 0664, *bytes); !created)
    return std::unexpected(created.error());
  return {};
}

// Copies in two hops, from the wodle directory to the ingest directory and from there to the new
// one. A file already in the ingest directory therefore wins over the wodle copy. Copy failures
// are ignored one by one; only failing to make the target directory is returned.
core::Status MigrateLegacyCheckpoints() {
  if (auto made = core::MakeDirsNoFollow(kCheckpointDir, 0775); !made) return made;
  for (std::string_view name : kLegacyCheckpoints) {
    const std::string ingest = fmt::format("{}/{}", kLegacyIngestDir, name);
    (void)migrateCopy(fmt::format("{}/{}", kLegacyWodleDir, name), ingest);
    // The CloudTrail checkpoint becomes "aws-cloudtrail-default", the same text as the source id
    // in loadFromHubDefaults; "s3_waf.db" becomes "aws-s3_waf.db".
    const std::string_view target = name == "s3_cloudtrail.db" ? "cloudtrail-default" : name;
    (void)migrateCopy(ingest, fmt::format("{}/aws-{}", kCheckpointDir, target));
  }
  return {};
}

// Runs on each Apply, so the files are normally gone already and unlink's result is ignored.
void removeLegacyAWSIngestArtifacts() {
  for (const char* path : kLegacyIngestFiles) ::unlink(path);
}

// Takes the document by value because it normalises it before writing: version 0 becomes 1, and an
// empty source list is written like an absent one. The caller's document is unchanged.
core::Status writeSourcesFile(const std::string& path, SourcesFile document, mode_t mode) {
  if (document.SchemaVersion == 0) document.SchemaVersion = 1;
  if (document.Sources && document.Sources->empty()) document.Sources.reset();
  auto text = core::json::WriteIndented(document, "", "  ");
  if (!text) return std::unexpected(text.error());
  if (auto made = core::MakeDirsNoFollow(Dir(path), 0755); !made) return made;
  return quv_credential_manager::WriteSecretFile(path, *text, mode);
}

// A systemctl that cannot be started reads as "no service" here, while reloadCollectord returns it
// as an error.
bool collectordServiceExists() { return ProbeCollectord().value_or(false); }

core::Status reloadCollectord() {
  // A host without systemctl or without the unit has nothing to reload, and both count as success.
  if (!exec::LookPath("systemctl")) return {};
  auto exists = ProbeCollectord();
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  // try-restart acts only on a running unit, so a collector that was stopped stays stopped.
  const auto r = exec::Exec({{"systemctl", "try-restart", kCollectorUnit}});
  if (exec::Succeeded(r)) return {};
  const std::string output = r.Stdout + r.Stderr;
  // Lowered so that "not found" matches in whatever letter case systemctl prints it.
  std::string lower = output;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Started and failed for a unit systemd does not know: nothing to restart.
  if (!r.Err || (r.ExitCode != 0 && lower.find("not found") != std::string::npos)) return {};
  return core::Fail("systemctl try-restart morvane-collectord: {}: {}", core::TrimSpace(output), r.Err->text());
}

core::Status Apply() {
  removeLegacyAWSIngestArtifacts();
  if (auto s = MigrateLegacyCheckpoints(); !s) return s;
  auto doc = LoadSources();
  if (!doc) return std::unexpected(doc.error());
  if (auto s = ExpandAllSourceCredentials(*doc); !s) return s;
  if (auto s = Validate(*doc); !s) return s;
  if (auto made = core::MakeDirsNoFollow(Dir(kSourcesPath), 0755); !made) return made;
  // Comes after the migration, so the checkpoints just copied change owner along with the
  // directory.
  if (auto s = quv_alerting::chownOssecTree(kCheckpointDir); !s) return s;
  if (auto s = writeSourcesFile(kRuntimePath, *doc, 0600); !s)
    return core::WrapFail(s.error(), fmt::format("write {}", kRuntimePath));
  // With mode 0600 the ossec user can read the file only as its owner, so ownership changes before
  // the collector is restarted.
  if (auto s = quv_alerting::chownOssecFile(kRuntimePath); !s) return s;
  return reloadCollectord();
}

}  // namespace quv_data_sources

namespace c_ossec {

// Does nothing unless the scan is fixing and data sources are enabled. Success is silent; a
// failure is logged and printed as a result but not returned, so control goes back to the scan
// normally.
void stepDataSourcesApply(TScanRun& run) {
  if (!run.Fix() || !quv_data_sources::IsEnabled()) return;
  auto applied = quv_data_sources::Apply();
  if (applied) return;
  const std::string& text = applied.error().text();
  // Both the environment and its log callback may be unset; the result is printed either way.
  if (run.env && run.env->CommonLog) run.env->CommonLog(fmt::format("c_ossec.Scan:data_sources_apply:{}", text));
  TestResult r = ResultTemplate(Template::kDataSourcesApply);
  r.Message = fmt::format("Data sources apply failed: {}", text);
  Print(run.context, r);
}

}  // namespace c_ossec

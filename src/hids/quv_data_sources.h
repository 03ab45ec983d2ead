// The input of the product's log collector for cloud and service providers: the source document,
// filled with the integration credentials the sources name, validated and written as the
// collector's runtime document; the older AWS ingestion's checkpoints moved over. Secrets stay out
// of every error text: read errors give position and key path only.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quv_data_sources {

inline constexpr const char* kSourcesPath = "/var/quv/etc/data_sources.json";
inline constexpr const char* kRuntimePath = "/var/quv/etc/data_sources.runtime.json";
inline constexpr const char* kPathDB = "/var/quv/etc/aws_cloudtrail_s3_path_db";
inline constexpr const char* kCheckpointDir = "/var/ossec/tmp/data-sources";
inline constexpr const char* kLegacyWodleDir = "/var/ossec/wodles/aws";
inline constexpr const char* kLegacyIngestDir = "/var/ossec/tmp/aws-ingest";
inline constexpr const char* kCollectorUnit = "morvane-collectord.service";

struct SourceConfig {
  std::string ID;
  std::string Name;
  std::string Provider;
  std::string Type;
  bool Enabled = false;
  std::string Interval;
  std::string Profile;
  std::map<std::string, std::string> Options;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("id", &SourceConfig::ID),
                      Field("name", &SourceConfig::Name),
                      Field("provider", &SourceConfig::Provider),
                      Field("type", &SourceConfig::Type),
                      Field("enabled", &SourceConfig::Enabled),
                      Field("interval", &SourceConfig::Interval, OmitEmpty),
                      Field("profile", &SourceConfig::Profile, OmitEmpty),
                      Field("options", &SourceConfig::Options, OmitEmpty)};
  }
};

struct SourcesFile {
  std::int64_t SchemaVersion = 0;
  bool Enabled = false;
  std::string Interval;
  bool SkipOnError = false;
  bool RunOnStart = false;
  std::optional<std::vector<SourceConfig>> Sources;  // null when there are none

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("schema_version", &SourcesFile::SchemaVersion),
                      Field("enabled", &SourcesFile::Enabled),
                      Field("interval", &SourcesFile::Interval),
                      Field("skip_on_error", &SourcesFile::SkipOnError, OmitEmpty),
                      Field("run_on_start", &SourcesFile::RunOnStart, OmitEmpty),
                      Field("sources", &SourcesFile::Sources)};
  }
};

bool IsEnabled();
core::Status Apply();

core::Result<SourcesFile> LoadSources();
core::Result<SourcesFile> loadFromHubDefaults();

core::Status ExpandAllSourceCredentials(SourcesFile& document);
core::Status ExpandSourceCredentials(SourceConfig& source);

core::Status Validate(const SourcesFile& document);
core::Status ValidateIntervals(const SourcesFile& document);
core::Result<std::chrono::nanoseconds> ParseInterval(std::string_view text);
core::Status validateSource(const std::string& id, const std::string& name, const std::string& provider,
                            const std::string& type, const std::map<std::string, std::string>& options);

// One line of the CloudTrail path list: exactly four fields split on "|:|" (bucket, S3 path,
// unused, IAM role ARN); any other count gives none.
std::optional<std::array<std::string, 4>> ParsePathDBLine(std::string_view line);
// The part of an S3 path behind "s3://BUCKET/AWSLogs/", the path itself when it has none.
std::string AWSLogsSuffix(std::string_view path);

core::Status MigrateLegacyCheckpoints();
core::Status migrateCopy(const std::string& source, const std::string& target);
void removeLegacyAWSIngestArtifacts();

core::Status writeSourcesFile(const std::string& path, SourcesFile document, mode_t mode);

core::Status reloadCollectord();
bool collectordServiceExists();

}  // namespace quv_data_sources

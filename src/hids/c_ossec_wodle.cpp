/*
 * Brings the wodle part of run.config in line with the shipped template and the settings.
 * scanWodle reads the template, then the bucket path list, then parses the template, and a failure
 * in any of these is logged and ends the step before the configuration is touched. Three
 * independent steps then edit run.config.Wodle in place and raise run.changes_made when the file
 * has to be written. Most text from settings and the path list enters through Take, so a refused
 * value costs one log line and keeps what was there.
 */
#include "hids/c_ossec_wodle.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/quv_config.h"
#include "core/wu_file.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_section_builders.h"
#include "hids/quv_data_sources.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {

using c_ossec_typedef::TConfigWodleAWSS3;
using c_ossec_typedef::TConfigWodleAWSS3Bucket;
using c_ossec_typedef::TConfigWodleSysCollector;

namespace {

namespace xp = core::xml_patch;

std::string Setting(std::string_view name) { return quv_config::QUVConfig().Get(name); }

void Log(const TScanRun& run, std::string_view text) { run.Error(fmt::format("c_ossec.scan_wodle: {}", text)); }

// Takes `value` into `member` unless ossec.conf cannot hold it; a refusal leaves the member as it
// was and is logged.
void Take(TScanRun& run, std::string& member, const std::string& value, std::string_view field) {
  // An equal value returns before the check, so a value the configuration already holds is neither
  // tested nor logged again.
  if (member == value) return;
  if (auto s = ValueAllowed(field, value); !s) {
    Log(run, s.error().text());
    return;
  }
  member = value;
}

// Makes the configuration hold the template's syscollector entry with the on/off setting applied.
// Disabled is set before the comparison, so with the module "on" an otherwise equal entry that
// says "yes" still differs and is replaced.
void Syscollector(TScanRun& run, const c_ossec_typedef::TConfigWodle& tmpl) {
  const std::string module = Setting("HIDS_SYSCOLLECTOR_MODULE");
  const bool on = module == "on" || module == "yes";
  auto& have = run.config.Wodle.WodleSysCollector;
  for (TConfigWodleSysCollector wodle : tmpl.WodleSysCollector) {
    wodle.Disabled = on ? "no" : "yes";
    auto bytes = SyscollectorBytes(wodle);
    if (!bytes) continue;
    // A template read raw may hold what ossec.conf cannot (a line break in an attribute).
    if (auto s = xp::CheckValues(c_ossec_typedef::ConfigPatchOptions(), "wodle.syscollector", wodle); !s) {
      Log(run, s.error().text());
      continue;
    }
    // An existing entry that cannot be encoded counts as different, so it does not keep the
    // template's entry out.
    const bool present = std::any_of(have.begin(), have.end(), [&](const TConfigWodleSysCollector& w) {
      auto b = SyscollectorBytes(w);
      return b && *b == *bytes;
    });
    if (present) continue;
    // The whole list is replaced, not appended to, so a syscollector entry of other content does
    // not stay beside the template's.
    have = {wodle};
    run.changes_made = true;
  }
}

// A bucket's name, profile and type, and from the path list its path and role.
void FillBucket(TScanRun& run, TConfigWodleAWSS3Bucket& bucket, const std::string& name, const std::string& profile,
                const TBucketMap& buckets) {
  Take(run, bucket.Name, name, "wodle.aws-s3.bucket.name");
  Take(run, bucket.AWSProfile, profile, "wodle.aws-s3.bucket.aws_profile");
  bucket.Type = "cloudtrail";
  // Without a list entry the bucket keeps its present path and role. With one, the path is offered
  // to Take even when empty, while an empty role is skipped and the old role stays.
  auto it = buckets.find(name);
  if (it == buckets.end()) return;
  Take(run, bucket.Path, it->second.Path, "wodle.aws-s3.bucket.path_suffix");
  if (!it->second.IamARN.empty()) Take(run, bucket.IAMRoleARN, it->second.IamARN, "wodle.aws-s3.bucket.iam_role_arn");
}

// The module's settings, each value checked as it enters.
void ApplySettings(TScanRun& run, TConfigWodleAWSS3& wodle, TConfigWodleAWSS3Bucket& bucket) {
  // The settings are applied to copies, so nothing unchecked gets into the configuration; a field
  // changed in the copies but not taken over below is dropped with them.
  TConfigWodleAWSS3 w = wodle;
  TConfigWodleAWSS3Bucket b = bucket;
  applyAwsS3WodleSettings(w, b);
  Take(run, wodle.Interval, w.Interval, "wodle.aws-s3.interval");
  Take(run, wodle.RunOnStart, w.RunOnStart, "wodle.aws-s3.run_on_start");
  Take(run, wodle.SkipOnError, w.SkipOnError, "wodle.aws-s3.skip_on_error");
  Take(run, bucket.OnlyLogsAfter, b.OnlyLogsAfter, "wodle.aws-s3.bucket.only_logs_after");
  Take(run, bucket.Regions, b.Regions, "wodle.aws-s3.bucket.regions");
  // The discard rule is one element: it enters whole or not at all.
  for (const auto& d : b.DiscardRegex) {
    // Each check runs only if the one before passed. A refusal returns with the old discard list
    // intact, while the interval, dates and regions above have already been taken.
    core::Status s = ValueAllowed("wodle.aws-s3.bucket.discard_regex.field", d.Field);
    if (s) s = c_ossec_typedef::CheckDialect("wodle.aws-s3.bucket.discard_regex", "field", d.Field, xp::ValueKind::kAttribute);
    if (s) s = ValueAllowed("wodle.aws-s3.bucket.discard_regex", d.Value);
    if (!s) {
      Log(run, s.error().text());
      return;
    }
  }
  bucket.DiscardRegex = std::move(b.DiscardRegex);
}

void AwsS3(TScanRun& run, const TBucketMap& buckets) {
  auto& list = run.config.Wodle.WodleAWSS3;
  const std::string module = Setting("HIDS_AWS_S3_MODULE");
  // Any value other than "yes" or "on", an unset one too, means off. Then the first aws-s3 entry
  // not yet disabled is switched off, its other settings stay, and no entry is created.
  if (module != "yes" && module != "on") {
    auto it = std::find_if(list.begin(), list.end(),
                           [](const TConfigWodleAWSS3& w) { return w.Name == "aws-s3" && w.Disabled != "yes"; });
    if (it == list.end()) return;
    it->Disabled = "yes";
    run.changes_made = true;
    return;
  }
  const std::string name = Setting("HIDS_AWS_S3_MODULE_NAME");
  std::string profile = Setting("HIDS_AWS_S3_MODULE_PROFILE");
  if (profile.empty()) profile = "default";
  auto it = std::find_if(list.begin(), list.end(), [](const TConfigWodleAWSS3& w) { return w.Name == "aws-s3"; });
  // A missing entry is appended. push_back can move the list's storage, so the iterator is taken
  // anew from the end.
  if (it == list.end()) {
    TConfigWodleAWSS3 wodle;
    wodle.Name = "aws-s3";
    list.push_back(std::move(wodle));
    it = std::prev(list.end());
  }
  it->Disabled = "no";
  // front() below needs an element, and an entry just created has no bucket.
  if (it->Bucket.empty()) it->Bucket.emplace_back();
  FillBucket(run, it->Bucket.front(), name, profile, buckets);
  ApplySettings(run, *it, it->Bucket.front());
  // Set whether or not a value differed: the module's settings take effect with the restart.
  run.changes_made = true;
}

// Switches every open-scap entry already in the configuration; it adds none.
void OpenScap(TScanRun& run) {
  const auto system = sysinfo::Instance().System;
  const std::string module = Setting("HIDS_OPENSCAP_MODULE");
  // Stays empty for a setting other than the four words below, and the entries are then left as
  // they are.
  std::optional<std::string> disabled;
  // Ubuntu is tested first and overrides the setting: with the module "on" there, Disabled still
  // becomes "yes".
  if (system && system->OS.Distro == "ubuntu") {
    disabled = "yes";
  } else if (module == "off" || module == "no") {
    disabled = "yes";
  } else if (module == "on" || module == "yes") {
    disabled = "no";
  }
  if (!disabled) return;
  for (auto& wodle : run.config.Wodle.WodleOscap) {
    // Only a change between "no" and "yes" counts as a flip. An entry with an empty Disabled gets
    // the value too, but does not raise changes_made by itself.
    const bool flips = (wodle.Disabled == "no" && *disabled == "yes") || (wodle.Disabled == "yes" && *disabled == "no");
    wodle.Disabled = *disabled;
    if (flips) run.changes_made = true;
  }
}

}  // namespace

TBucketMap BucketWodleMap(const std::vector<std::string>& lines) {
  TBucketMap out;
  for (const std::string& line : lines) {
    auto fields = quv_data_sources::ParsePathDBLine(line);
    if (!fields) continue;
    out[(*fields)[0]] = {quv_data_sources::AWSLogsSuffix((*fields)[1]), (*fields)[3]};
  }
  return out;
}

core::Result<std::string> SyscollectorBytes(const TConfigWodleSysCollector& wodle) {
  core::xml::WriteOptions layout;
  layout.indent.clear();
  layout.raw = true;
  return core::xml::Encode("wodle", wodle, layout);
}

void scanWodle(TScanRun& run) {
  auto text = wu_file::FileReadBytes(kWodleTemplate);
  if (!text) {
    Log(run, text.error().text());
    return;
  }
  TBucketMap buckets;
  // A missing path list is normal and leaves the map empty; one that exists but cannot be read
  // ends the step.
  if (wu_file::FileExists(quv_data_sources::kPathDB)) {
    core::LinesRead lines = wu_file::FileReadStrings(quv_data_sources::kPathDB);
    if (!lines.status) {
      Log(run, lines.status.error().text());
      return;
    }
    buckets = BucketWodleMap(lines.lines);
  }
  auto source = xp::Source::Locate(std::move(*text));
  if (!source) {
    Log(run, source.error().text());
    return;
  }
  c_ossec_typedef::TConfig tmpl;
  if (auto s = xp::ReadRoots(*source, "ossec_config", tmpl); !s) {
    Log(run, s.error().text());
    return;
  }
  Syscollector(run, tmpl.Wodle);
  AwsS3(run, buckets);
  OpenScap(run);
}

}  // namespace c_ossec

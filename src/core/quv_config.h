// The process-wide settings store: the settings file and schema of the per-use store (see
// core/config.h for the grammar, the layout and the value rules), loaded once per program. Loading
// repairs the file: missing section and setting lines are added, select values outside their list
// go back to the default, the HIDS port joins the inbound firewall list, and the file is
// rewritten when any of that changed something.
//
// Lines are trimmed before they are matched, as by the per-use store, and the repair step looks
// at the trimmed lines, so a valid setting line with blanks around it counts as present and keeps
// its value. The repair step compares section and setting names as literal text.
//
// One instance per process (QUVConfig()); it has no lock: one task per program uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"

namespace quv_config {

struct TQUVConfigSetting : config::SettingFields {
  // As config::Setting::Validate, except that an unknown type gives "setting type '%s' is not
  // recognized" with the type.
  core::Status Validate(std::string_view value) const;
};

struct TQUVConfigSection {
  std::string Name;
  std::vector<TQUVConfigSetting> Settings;
};

// A name and its new value for Set (JSON keys "name" and "value").
struct TQUVConfigSettingKV {
  std::string Name;
  std::string ValueNew;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("name", &TQUVConfigSettingKV::Name),
                      Field("value", &TQUVConfigSettingKV::ValueNew)};
  }
};

// Where GetSettingIdx found a setting: Sections[Section].Settings[Setting].
struct TQUVConfigSettingIdx {
  std::size_t Section = 0;
  std::size_t Setting = 0;
};

struct TQUVConfig {
  std::string FilePath;                       // set by Init
  std::string SchemaPath = core::paths::kSettingsSchema;  // set by Init
  std::vector<TQUVConfigSection> Sections;    // schema order
  std::map<std::string, std::string, std::less<>> Values;  // name -> value, built by Init

  // Fails with "File not found: %s" when nothing exists at the path. Otherwise stores the paths,
  // runs ConfigRead, Merge and Test, and ConfigWrite when Test changed something; the first error
  // ends Init and leaves Values as it was. Then BuildMaps. A settings file that already matches
  // the schema, with valid values, is not rewritten.
  core::Status Init(const std::string& path,
                    const std::string& schema_path = core::paths::kSettingsSchema);

  // "/var/quv" for QUVHOME and XOGHOME whatever the file says; else the value in Values, empty
  // when Values lacks the name.
  std::string Get(std::string_view name) const;

  // In order, per pair: the setting GetSettingIdx finds ("setting not found" otherwise) is
  // validated, given the value as Value_current and marked Has_changed; with `write_each` the
  // file is written after each applied pair. The first error stops, pairs before it stay
  // applied. Values is left alone, so Get answers the loaded values until the next Init.
  core::Status Set(const std::vector<TQUVConfigSettingKV>& pairs, bool write_each);

  // Writes the whole file at FilePath from the current values through the safe-write helper: a
  // new file is created 0640, an existing one keeps its mode and owner. No backup is kept.
  core::Status ConfigWrite();

  // Reads schema (SchemaPath) and settings file (FilePath) and replaces Sections: file value or
  // default, IsSet when the file held the name. The first setting named XOGHOME or QUVHOME is
  // followed in its section by a copy of itself named QUVHOME. Errors: "failed to load QUV config
  // json", "failed to unmarshal QUV Config json", "failed to load QUV config" (file unreadable or
  // a line of 64 KiB or more). Success is always false (nothing changed on disk).
  core::Result<bool> ConfigRead();

  // Re-reads the file at FilePath (unreadable counts as empty) and, when some section lacks its
  // comment line ("# " and the name at the start of a line) or some written setting its line (the
  // name and "=" at the start of a line), sets each missing setting to its default (Set without
  // writing, error ignored) and calls ConfigWrite, whose error is returned. Success tells whether
  // the file was found incomplete (and so rewritten).
  core::Result<bool> Merge();

  // Select values outside their list go back to the default; FW_INBOUND_TCP_SERVICES gets the
  // HIDS port (config::WithHIDSPort). Applied with Set without writing (error ignored); true when
  // anything was to be applied. Never fails.
  core::Result<bool> Test();

  // Values anew from Sections, in order, a later duplicate name winning.
  void BuildMaps();

  // The first setting of that name, in section order, whose type is not "reference"; "setting
  // not found" otherwise.
  core::Result<TQUVConfigSettingIdx> GetSettingIdx(std::string_view name) const;
};

// The store of this process, empty until its Init.
TQUVConfig& QUVConfig();

// Makes the store of this process empty again; for tests.
void ResetQUVConfig();

}  // namespace quv_config

// The rule and decoder manifest: which HIDS decoders each decoder file defines and which HIDS
// rules belong to each decoder, directly (decoded_as) or through the rule they depend on, so
// that switching a decoder or a decoder file off switches off exactly the rules that need it.
// Also the decoder configuration, in which each decoder file and decoder is switched on or off.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "documents/document.h"

namespace documents::rulemanifest {

struct Decoder {
  std::string Name;
  std::optional<std::vector<std::string>> Files;    // never filled here: null
  std::optional<std::vector<std::string>> RuleIds;  // in the order recorded; null while empty
  JsonSet RMap;                                     // the same rule ids

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Name", &Decoder::Name), Field("Files", &Decoder::Files),
                      Field("RuleIds", &Decoder::RuleIds), Field("RMap", &Decoder::RMap)};
  }
  bool operator==(const Decoder&) const = default;
};

// One decoder file. Its decoders are shared with the manifest's DMap.
struct DecoderFile {
  std::string Path;  // base name
  std::vector<std::shared_ptr<rulemanifest::Decoder>> Decoders;
  std::set<std::string> names;  // in memory only

  // The ids in the rule sets of all its decoders.
  std::vector<std::string> GetRuleIds() const;
};

// The manifest. DFMap and DMap refer to the records of DecoderFiles, so a change through one
// shows in all three.
struct Manifest {
  std::vector<std::shared_ptr<DecoderFile>> DecoderFiles;
  std::map<std::string, std::shared_ptr<DecoderFile>> DFMap;
  std::map<std::string, std::shared_ptr<rulemanifest::Decoder>> DMap;
  std::map<std::string, JsonSet> IfSidMap;  // rule id -> ids of the rules naming it as parent
  std::map<std::string, std::string> DRMap;  // rule id -> decoder name
  std::map<std::string, JsonSet> RDMap;      // decoder name -> rule ids
  std::map<std::string, JsonSet> RFMap;      // never filled here

  // Loads the decoder file (one that cannot be read is skipped) and maps each of its decoder
  // names to it and to its decoder; a later file defining the same name takes the entry.
  void AddFile(const std::string& path);
  // Records a rule under its decoder: the given name, else its parent's decoder. A rule without a
  // known decoder is recorded in IfSidMap only.
  void AddRule(const std::string& decoder, const std::string& rule_id, const std::string& parent_id);
  // Adds, one level deep, the dependants of every decoder's rules to the decoder's RDMap set.
  void Post();
  // Decoder files by path, each file's decoders by name, in byte order.
  void Sort();
  // The JSON indented by two blanks, mode 0644 for a new file.
  core::Status Write(const std::string& path) const;
  // The default decoder configuration: everything switched on. Failures are ignored.
  void DefaultConfigGenerate(const std::string& path) const;

  std::vector<std::string> GetRuleIdsByDecoderFiles(const std::vector<std::string>& paths) const;
  std::vector<std::string> GetRuleIdsByDecoders(const std::vector<std::string>& names) const;
};

// An empty manifest with every map present.
Manifest NewManifest();
// The manifest read from the file, with the read or parse error (empty when the file is missing
// or no JSON).
WithError<Manifest> NewManifestFromFile(const std::string& path);

// The decoder file's decoder names, found with the pattern decoder name="(.*)" (greedy, within a
// line), each once in order of appearance. A read error gives no record.
core::Result<DecoderFile> NewDecoderFile(const std::string& path);

struct ConfigDecoderFile {
  std::string Path;
  bool Enabled = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Path", &ConfigDecoderFile::Path),
                      Field("Enabled", &ConfigDecoderFile::Enabled)};
  }
  bool operator==(const ConfigDecoderFile&) const = default;
};

struct ConfigDecoder {
  std::string Name;
  bool Enabled = false;
  std::optional<std::vector<ConfigDecoderFile>> Files;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Name", &ConfigDecoder::Name), Field("Enabled", &ConfigDecoder::Enabled),
                      Field("Files", &ConfigDecoder::Files)};
  }
  bool operator==(const ConfigDecoder&) const = default;
};

struct Config {
  std::string Path;
  bool Enabled = false;
  std::optional<std::vector<ConfigDecoder>> Decoders;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Path", &Config::Path), Field("Enabled", &Config::Enabled),
                      Field("Decoders", &Config::Decoders)};
  }
  bool operator==(const Config&) const = default;
};

struct ConfigMaps {
  std::map<std::string, bool> files;          // decoder file path -> Enabled
  std::map<std::string, bool> decoders;       // decoder name -> Enabled
  std::map<std::string, bool> decoder_files;  // file entry path inside a decoder -> Enabled
};

struct Configs {
  std::vector<Config> list;
  // A later entry of the same key wins.
  ConfigMaps ToMap() const;
};

// The parsed array (empty when the file is missing) and the read or parse error.
WithError<Configs> NewConfigsFromFile(const std::string& path);

}  // namespace documents::rulemanifest

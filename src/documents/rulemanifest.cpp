/*
 * Builds an index of decoder files, decoders and rule ids, stores it as JSON, and answers queries
 * for rule ids from it. AddFile has to come before AddRule, which links a rule only to a decoder
 * already in DMap, and a parent rule before children that inherit its decoder. Post then widens
 * RDMap by child rules. DecoderFiles, DFMap and DMap share their objects, so a rule added through
 * DMap also shows in the file's list; Write flattens them into copies and NewManifestFromFile
 * joins them again.
 */
#include "documents/rulemanifest.h"

#include <algorithm>

#include "core/files.h"
#include "core/path.h"
#include "core/regex.h"

namespace documents::rulemanifest {

namespace {

// The raw string needs its own delimiter, because the pattern holds a closing parenthesis followed
// by a quote, which would end a plain one.
constinit const core::ConstRegex kDecoderName(R"re(decoder name="(.*)")re");

// The JSON form, in which DFMap and DMap hold the records again.
struct DecoderFileJSON {
  std::string Path;
  std::optional<std::vector<Decoder>> Decoders;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Path", &DecoderFileJSON::Path),
                      Field("Decoders", &DecoderFileJSON::Decoders)};
  }
};

struct ManifestJSON {
  std::vector<DecoderFileJSON> DecoderFiles;
  std::map<std::string, DecoderFileJSON> DFMap;
  std::map<std::string, Decoder> DMap;
  std::map<std::string, JsonSet> IfSidMap;
  std::map<std::string, std::string> DRMap;
  std::map<std::string, JsonSet> RDMap;
  std::map<std::string, JsonSet> RFMap;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using M = ManifestJSON;
    return std::tuple{Field("DecoderFiles", &M::DecoderFiles), Field("DFMap", &M::DFMap),
                      Field("DMap", &M::DMap),         Field("IfSidMap", &M::IfSidMap),
                      Field("DRMap", &M::DRMap),       Field("RDMap", &M::RDMap),
                      Field("RFMap", &M::RFMap)};
  }
};

DecoderFileJSON ToJSON(const DecoderFile& f) {
  DecoderFileJSON out{f.Path, std::nullopt};
  // A file without decoders leaves the optional unset instead of holding an empty array.
  if (!f.Decoders.empty()) {
    out.Decoders.emplace();
    for (const auto& d : f.Decoders) out.Decoders->push_back(*d);
  }
  return out;
}

// Makes new objects on each call, so a caller that wants one object per file has to share the
// result. The name set is not stored in the JSON and is rebuilt here.
std::shared_ptr<DecoderFile> FromJSON(const DecoderFileJSON& f) {
  auto out = std::make_shared<DecoderFile>();
  out->Path = f.Path;
  if (f.Decoders)
    for (const Decoder& d : *f.Decoders) {
      out->Decoders.push_back(std::make_shared<Decoder>(d));
      out->names.insert(d.Name);
    }
  return out;
}

void AppendIds(std::vector<std::string>& out, const JsonSet& set) {
  for (const auto& [id, member] : set) out.push_back(id);
}

}  // namespace

std::vector<std::string> DecoderFile::GetRuleIds() const {
  std::vector<std::string> out;
  for (const auto& d : Decoders) AppendIds(out, d->RMap);
  return out;
}

Manifest NewManifest() { return Manifest{}; }

core::Result<DecoderFile> NewDecoderFile(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  DecoderFile file;
  // Only the base name is kept, so GetRuleIdsByDecoderFiles has to be given base names too.
  file.Path = core::Base(path);
  for (const auto& match : kDecoderName->FindAllSubmatch(*text, -1)) {
    std::string name(match[1]);
    // A name that occurs several times in the file gives one decoder, placed where it first
    // appeared.
    if (!file.names.insert(name).second) continue;
    auto decoder = std::make_shared<Decoder>();
    decoder->Name = std::move(name);
    file.Decoders.push_back(std::move(decoder));
  }
  return file;
}

void Manifest::AddFile(const std::string& path) {
  auto loaded = NewDecoderFile(path);
  // A file that cannot be read is skipped and leaves the manifest as it was.
  if (!loaded) return;
  auto file = std::make_shared<DecoderFile>(std::move(*loaded));
  for (const auto& d : file->Decoders) {
    // When two files define the same decoder name, the later file takes over both maps. The
    // earlier file keeps its own record, which rules added from then on no longer reach.
    DFMap.insert_or_assign(d->Name, file);
    DMap.insert_or_assign(d->Name, d);
  }
  DecoderFiles.push_back(std::move(file));
}

void Manifest::AddRule(const std::string& decoder, const std::string& rule_id,
                       const std::string& parent_id) {
  if (rule_id.empty()) return;
  // The bare lookup has an effect: it creates an empty child set, so the rule is a key even
  // without children or a known decoder.
  IfSidMap[rule_id];
  if (!parent_id.empty()) IfSidMap[parent_id].emplace(rule_id, EmptyObject{});
  std::string name = decoder;
  if (name.empty() && !parent_id.empty()) {
    // A rule without a decoder takes its parent's. If rule 10 was linked to decoder d, adding rule
    // 11 with parent 10 and no decoder links 11 to d as well; had 11 come first, it would get no
    // decoder.
    if (auto it = DRMap.find(parent_id); it != DRMap.end()) name = it->second;
  }
  if (name.empty()) return;
  auto it = DMap.find(name);
  if (it == DMap.end()) return;
  Decoder& d = *it->second;
  // RMap filters repeats, while RuleIds keeps the order in which the rules were added.
  if (d.RMap.emplace(rule_id, EmptyObject{}).second) {
    if (!d.RuleIds) d.RuleIds.emplace();
    d.RuleIds->push_back(rule_id);
  }
  // A rule added under two decoders stays in the RDMap set of both, but DRMap remembers only the
  // last.
  DRMap[rule_id] = name;
  RDMap[name].emplace(rule_id, EmptyObject{});
}

void Manifest::Post() {
  // Gathered first and inserted after the walk, so that new entries are not walked themselves and
  // one call adds one level. With 1 the parent of 2, 2 the parent of 3, and a decoder holding only
  // 1, the decoder ends with 1 and 2.
  std::vector<std::pair<std::string, std::string>> additions;
  for (const auto& [decoder, rules] : RDMap) {
    for (const auto& [rule, member] : rules) {
      auto children = IfSidMap.find(rule);
      if (children == IfSidMap.end()) continue;
      for (const auto& [child, m] : children->second) additions.emplace_back(decoder, child);
    }
  }
  for (auto& [decoder, child] : additions) RDMap[decoder].emplace(std::move(child), EmptyObject{});
}

void Manifest::Sort() {
  std::stable_sort(DecoderFiles.begin(), DecoderFiles.end(),
                   [](const auto& a, const auto& b) { return a->Path < b->Path; });
  // The decoders are sorted inside the shared file objects, so the files reached through DFMap
  // change order too.
  for (auto& f : DecoderFiles)
    std::stable_sort(f->Decoders.begin(), f->Decoders.end(),
                     [](const auto& a, const auto& b) { return a->Name < b->Name; });
}

core::Status Manifest::Write(const std::string& path) const {
  ManifestJSON out;
  for (const auto& f : DecoderFiles) out.DecoderFiles.push_back(ToJSON(*f));
  for (const auto& [name, f] : DFMap) out.DFMap.emplace(name, ToJSON(*f));
  for (const auto& [name, d] : DMap) out.DMap.emplace(name, *d);
  out.IfSidMap = IfSidMap;
  out.DRMap = DRMap;
  out.RDMap = RDMap;
  out.RFMap = RFMap;
  return WriteJson(path, out, 0644, "  ");
}

void Manifest::DefaultConfigGenerate(const std::string& path) const {
  std::vector<Config> configs;
  for (const auto& f : DecoderFiles) {
    Config c{f->Path, true, std::nullopt};
    for (const auto& d : f->Decoders) {
      if (!c.Decoders) c.Decoders.emplace();
      ConfigDecoder cd{d->Name, true, std::nullopt};
      // RFMap is used as it stands and AddRule does not fill it; a decoder without an entry there
      // gets no file list.
      if (auto files = RFMap.find(d->Name); files != RFMap.end() && !files->second.empty()) {
        cd.Files.emplace();
        for (const auto& [file, member] : files->second) cd.Files->push_back({file, true});
      }
      c.Decoders->push_back(std::move(cd));
    }
    configs.push_back(std::move(c));
  }
  (void)WriteJson(path, configs, 0644, "  ");
}

std::vector<std::string> Manifest::GetRuleIdsByDecoderFiles(
    const std::vector<std::string>& paths) const {
  std::vector<std::string> out;
  for (const auto& f : DecoderFiles) {
    if (std::find(paths.begin(), paths.end(), f->Path) == paths.end()) continue;
    // These ids come from each decoder's RMap, so children that Post added to RDMap are absent
    // here, though GetRuleIdsByDecoders returns them.
    auto ids = f->GetRuleIds();
    out.insert(out.end(), ids.begin(), ids.end());
  }
  return out;
}

std::vector<std::string> Manifest::GetRuleIdsByDecoders(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (auto it = RDMap.find(name); it != RDMap.end()) AppendIds(out, it->second);
  return out;
}

WithError<Manifest> NewManifestFromFile(const std::string& path) {
  WithError<Manifest> out{NewManifest(), std::nullopt};
  auto text = core::ReadFile(path);
  if (!text) {
    out.Err = text.error();
    return out;
  }
  ManifestJSON in;
  // A decoding error is noted but does not end the load: what was read is still linked and
  // returned beside the error.
  if (auto read = core::json::Read(*text, in); !read) out.Err = core::Wrap(read.error(), path);
  Manifest& m = out.Value;
  // A record named in several places of the file is one record again in memory.
  std::map<std::string, std::shared_ptr<DecoderFile>> by_path;
  for (const auto& f : in.DecoderFiles) {
    auto file = FromJSON(f);
    by_path.emplace(file->Path, file);
    m.DecoderFiles.push_back(std::move(file));
  }
  for (const auto& [name, f] : in.DFMap) {
    auto known = by_path.find(f.Path);
    m.DFMap.emplace(name, known != by_path.end() ? known->second : FromJSON(f));
  }
  for (const auto& [name, d] : in.DMap) {
    std::shared_ptr<Decoder> shared;
    // DFMap has to be complete by now: the decoder is looked up in its file, so that DMap points
    // at the very object the file holds. Only a decoder not found there gets an object of its own.
    if (auto file = m.DFMap.find(name); file != m.DFMap.end())
      for (const auto& candidate : file->second->Decoders)
        if (candidate->Name == name) shared = candidate;
    m.DMap.emplace(name, shared ? shared : std::make_shared<Decoder>(d));
  }
  m.IfSidMap = std::move(in.IfSidMap);
  m.DRMap = std::move(in.DRMap);
  m.RDMap = std::move(in.RDMap);
  m.RFMap = std::move(in.RFMap);
  return out;
}

ConfigMaps Configs::ToMap() const {
  ConfigMaps out;
  for (const Config& c : list) {
    // Each level is recorded by itself: a disabled file does not switch off its decoders in the
    // maps, and the last of a repeated key wins.
    out.files.insert_or_assign(c.Path, c.Enabled);
    if (!c.Decoders) continue;
    for (const ConfigDecoder& d : *c.Decoders) {
      out.decoders.insert_or_assign(d.Name, d.Enabled);
      if (!d.Files) continue;
      for (const ConfigDecoderFile& f : *d.Files) out.decoder_files.insert_or_assign(f.Path, f.Enabled);
    }
  }
  return out;
}

WithError<Configs> NewConfigsFromFile(const std::string& path) {
  WithError<Configs> out;
  DocumentText read = ReadDocument(path);
  if (!read.Text) {
    out.Err = read.Text.error();
    return out;
  }
  if (auto parsed = core::json::Read(*read.Text, out.Value.list); !parsed)
    out.Err = core::Wrap(parsed.error(), path);
  return out;
}

}  // namespace documents::rulemanifest

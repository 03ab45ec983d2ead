/*
 * Finds a stored integration credential and turns it into options for a data source. The store is
 * read afresh on each lookup, and IntegrationCredentialMaterialize then branches on the provider.
 * Plain values go straight into the options map, while JSON documents are written to a 0600 file
 * and only its path becomes an option.
 */
#include "hids/quv_credential_manager.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace quv_credential_manager {

core::Result<std::vector<TIntegrationCredential>> IntegrationCredentialsLoad() {
  auto text = core::ReadFile(kStorePath);
  if (!text) {
    struct stat st{};
    // The stat tells a missing store from an unreadable one: only ENOENT gives an empty list,
    // while a permission problem, for example, returns the read error.
    if (::stat(kStorePath, &st) != 0 && errno == ENOENT) return std::vector<TIntegrationCredential>{};
    return std::unexpected(text.error());
  }
  quv_credential_typedef::TIntegrationCredentialStore store;
  if (auto read = core::json::Read(*text, store); !read)
    return core::WrapFail(read.error(), fmt::format("parse {}", kStorePath));
  return std::move(store.Credentials);
}

core::Result<TIntegrationCredential> IntegrationCredentialGet(const std::string& id) {
  auto all = IntegrationCredentialsLoad();
  if (!all) return std::unexpected(all.error());
  for (const auto& c : *all)
    if (c.ID == id) return c;
  return core::Fail("integration credential {} not found", core::Quote(id));
}

core::Status WriteSecretFile(const std::string& path, std::string_view content, mode_t mode) {
  // An older file of another mode is narrowed too; equal bytes are left in place.
  if (core::FileHolds(path, content)) return core::ChmodNoFollow(path, mode);
  return core::SafeWriteFile(path, content, mode, core::WriteMode::Exact(mode));
}

core::Result<std::string> integrationCredentialWriteFile(const std::string& file_name,
                                                         std::string_view content) {
  // The file must lie directly in the directory, whatever the id holds.
  if (file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos ||
      file_name == "." || file_name == "..")
    return core::Fail("integration credential file {}: invalid name", core::Quote(file_name));
  // The directory is made on demand, open to its owner only, so the first credential needs no
  // setup beforehand.
  if (auto made = core::MakeDirsNoFollow(kCredentialDir, 0700); !made)
    return core::WrapFail(made.error(), fmt::format("create {}", kCredentialDir));
  std::string path = fmt::format("{}/{}", kCredentialDir, file_name);
  if (auto written = WriteSecretFile(path, content, 0600); !written) return std::unexpected(written.error());
  return path;
}

core::Status IntegrationCredentialMaterialize(const TIntegrationCredential* credential, TOptions* options) {
  if (credential == nullptr || options == nullptr) return {};
  // A missing field reads as an empty string, the same as one stored empty.
  const auto field = [&](const char* key) -> std::string {
    auto it = credential->Fields.find(key);
    return it == credential->Fields.end() ? std::string() : it->second;
  };
  // For providers whose file name is built from the id. It runs before an option is set, so a
  // refused id leaves the options untouched.
  const auto refuse_id = [&]() -> core::Status {
    if (credential->ID.find('/') != std::string::npos || credential->ID.find('\0') != std::string::npos)
      return core::Fail("integration credential {}: id holds \"/\" or NUL", core::Quote(credential->ID));
    return {};
  };
  auto& o = *options;
  if (credential->Provider == "github") {
    // Set even when empty, replacing a token the source had; validateSource then reports it as
    // missing.
    o["api_token"] = field("api_token");
    return {};
  }
  if (credential->Provider == "microsoft") {
    if (auto ok = refuse_id(); !ok) return ok;
    for (const char* key : {"tenant_id", "client_id", "client_secret", "access_token"}) {
      std::string value(core::TrimSpace(field(key)));
      // Only non-empty values are taken, so a credential without a client_id leaves the source's
      // own client_id in place.
      if (!value.empty()) o[key] = std::move(value);
    }
    std::string auth(core::TrimSpace(field("auth_json")));
    if (!auth.empty()) {
      // Id "m1" gives the file "m1_auth.json". If the write fails, the plain values set above
      // remain in the options.
      auto path = integrationCredentialWriteFile(credential->ID + "_auth.json", auth);
      if (!path) return std::unexpected(path.error());
      o["auth_file"] = *path;
    }
    return {};
  }
  if (credential->Provider == "gcp") {
    if (auto ok = refuse_id(); !ok) return ok;
    // The document is written as stored, without the trimming the Microsoft values get; id "g1"
    // gives "g1.json".
    auto path = integrationCredentialWriteFile(credential->ID + ".json", field("credentials_json"));
    if (!path) return std::unexpected(path.error());
    o["credentials_file"] = *path;
    return {};
  }
  return core::Fail("unsupported integration credential provider {}", core::Quote(credential->Provider));
}

}  // namespace quv_credential_manager

// The integration credentials another component of the product keeps in
// "/var/quv/etc/integration_credentials.json": secrets in the clear, read here, never logged.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace quv_credential_typedef {

struct TIntegrationCredential {
  std::string ID;
  std::string Name;
  std::string Provider;  // "github", "microsoft", "gcp"
  std::map<std::string, std::string> Fields;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("id", &TIntegrationCredential::ID),
                      Field("name", &TIntegrationCredential::Name),
                      Field("provider", &TIntegrationCredential::Provider),
                      Field("fields", &TIntegrationCredential::Fields)};
  }
};

struct TIntegrationCredentialStore {
  std::vector<TIntegrationCredential> Credentials;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("credentials", &TIntegrationCredentialStore::Credentials)};
  }
};

}  // namespace quv_credential_typedef

// Reading the integration credential store and filling a credential into a source's options.
// Credential values reach the options and the credential files only; no error text holds one.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "hids/quv_credential_typedef.h"

namespace quv_credential_manager {

using quv_credential_typedef::TIntegrationCredential;
using TOptions = std::map<std::string, std::string>;

inline constexpr const char* kStorePath = "/var/quv/etc/integration_credentials.json";
inline constexpr const char* kCredentialDir = "/var/quv/etc/integration-creds";

// The stored credentials; a missing store gives none.
core::Result<std::vector<TIntegrationCredential>> IntegrationCredentialsLoad();
// A copy of the first credential of that id, else "integration credential %q not found".
core::Result<TIntegrationCredential> IntegrationCredentialGet(const std::string& id);
// Sets the provider's options (and writes its credential file); null arguments do nothing.
core::Status IntegrationCredentialMaterialize(const TIntegrationCredential* credential, TOptions* options);
// Writes the content to the file of that name directly in the credential directory, mode 0600.
core::Result<std::string> integrationCredentialWriteFile(const std::string& file_name,
                                                         std::string_view content);

// Writes a secret file with exactly `mode` through the safe write; a file that already holds the
// bytes is not rewritten, only set to `mode`.
core::Status WriteSecretFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace quv_credential_manager

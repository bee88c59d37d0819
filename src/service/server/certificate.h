#pragma once
// The HTTPS listener's identity, a setting of the installation.
//
// The installation settings may name a certificate chain and a private key
// (PEM files). When they name none, a local certificate authority and a server
// certificate for localhost and 127.0.0.1 are generated once and kept in the
// application data folder (the key readable by the user only); the authority's
// own key is never stored. The private key is never logged or served.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

struct InstallationSettings;

struct Certificate {
  std::string privateKey;       // PEM, unencrypted PKCS#8
  std::string certificateChain; // PEM, server certificate first
};

// The certificate setting: the configured pair, else the generated one in
// `dataFolder` (made when missing, unreadable or about to expire). None when a
// configured pair cannot be read or no certificate can be made; the server then
// runs plain HTTP only. Failures are logged with "Failed to load certificate: ".
std::optional<Certificate> getDefaultCert(const InstallationSettings &settings,
                                          const std::filesystem::path &dataFolder);

// Makes a new authority and server certificate (RSA 2048, server
// authentication, subjectAltName DNS:localhost and IP:127.0.0.1, random serial
// numbers, valid from a day ago). Fails with an error carrying a text.
Certificate generateLocalCertificate();

// The names of the generated files inside the data folder.
inline constexpr const char *generatedChainFile = "quorvex-ai-localhost.crt";
inline constexpr const char *generatedKeyFile = "quorvex-ai-localhost.key";

} // namespace qv

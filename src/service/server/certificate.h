#pragma once
// The HTTPS listener's identity, a setting of the installation.
//
// The installation settings may name a certificate chain and a private key
// (PEM files). When they name none, a local certificate authority and a server
// certificate for localhost and 127.0.0.1 are generated once and kept in the
// application data folder. The authority is name-constrained to localhost and
// 127.0.0.1, so its key can vouch for nothing else; that key is kept beside the
// server's key (both readable by the user only), and a renewal issues only a
// new server certificate under the same authority, so an authority the user
// installed keeps working. Private keys are never logged or served.

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

struct InstallationSettings;

struct Certificate {
  std::string privateKey;       // PEM, unencrypted PKCS#8
  std::string certificateChain; // PEM, server certificate first
};

// The local certificate authority: its certificate and its private key (PEM).
struct LocalAuthority {
  std::string certificate;
  std::string privateKey;
};

// Validity of the generated certificates, in days.
struct CertificateDays {
  long authority = 3650;
  long server = 825;
  long renewBefore = 30; // a certificate this close to its end is made anew
};

// The certificate setting: the configured pair, else the generated one in
// `dataFolder` (made when missing, unreadable or about to expire; under the
// kept authority while that is usable). None when a configured pair cannot be
// read or no certificate can be made; the server then runs plain HTTP only.
// Failures are logged with "Failed to load certificate: ".
std::optional<Certificate> getDefaultCert(const InstallationSettings &settings,
                                          const std::filesystem::path &dataFolder,
                                          const CertificateDays &days = {});

// Makes a new authority (name-constrained to localhost and 127.0.0.1).
LocalAuthority generateLocalAuthority(const CertificateDays &days = {});
// Issues a server certificate under `authority` (RSA 2048, server
// authentication, subjectAltName DNS:localhost and IP:127.0.0.1, a random
// serial number, valid from a day ago); the chain holds both certificates.
Certificate issueServerCertificate(const LocalAuthority &authority,
                                   const CertificateDays &days = {});
// A new authority and a server certificate under it. Fails with an error
// carrying a text.
Certificate generateLocalCertificate();

// The names of the generated files inside the data folder.
inline constexpr const char *generatedChainFile = "quorvex-ai-localhost.crt";
inline constexpr const char *generatedKeyFile = "quorvex-ai-localhost.key";
inline constexpr const char *generatedAuthorityFile = "quorvex-ai-localhost-ca.crt";
inline constexpr const char *generatedAuthorityKeyFile = "quorvex-ai-localhost-ca.key";

} // namespace qv

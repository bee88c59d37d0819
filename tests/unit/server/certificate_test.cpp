#include "service/installation_settings.h"
#include "service/platform/device_info.h"
#include "service/server/certificate.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

X509 *firstCertificate(const std::string &chain) {
  BIO *bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
  X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

TEST(CertificateTest, GeneratedServerCertificateForLocalhost) {
  auto made = generateLocalCertificate();
  EXPECT_TRUE(made.privateKey.starts_with("-----BEGIN PRIVATE KEY-----")) << "unencrypted PKCS#8";
  X509 *cert = firstCertificate(made.certificateChain);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_NE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER, 0u);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), 2048);
  time_t now = time(nullptr);
  time_t hourAgo = now - 3600;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &hourAgo), 0) << "valid from a day ago";
  X509_free(cert);
  auto other = generateLocalCertificate();
  X509 *a = firstCertificate(made.certificateChain);
  X509 *b = firstCertificate(other.certificateChain);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)), 0);
  X509_free(a);
  X509_free(b);
}

TEST(CertificateTest, DefaultCertificateIsMadeOnceKeptPrivateAndNeverLogged) {
  test::LogCapture log;
  test::TempDir data;
  InstallationSettings settings;
  auto first = getDefaultCert(settings, data.path());
  ASSERT_TRUE(first);
  struct stat info {};
  ASSERT_EQ(::stat((data.path() / generatedKeyFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto second = getDefaultCert(settings, data.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->certificateChain, first->certificateChain) << "kept, not made again";
  EXPECT_EQ(log.text().find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(log.text().find(first->privateKey.substr(40, 40)), std::string::npos);
}

std::string certificateAt(const std::string &chain, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i)
    at = chain.find("-----BEGIN CERTIFICATE-----", at + 1);
  return chain.substr(at);
}

// Verifies `leaf` for `host` against a store that trusts only `authority`.
int verify(X509 *leaf, X509 *authority, const char *host) {
  X509_STORE *store = X509_STORE_new();
  X509_STORE_add_cert(store, authority);
  X509_STORE_CTX *context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, leaf, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), host, 0);
  int result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return result;
}

// A certificate for `host` signed with the authority's key, as anyone holding
// that key could make.
X509 *signedFor(const char *host, const LocalAuthority &authority) {
  BIO *keyBio = BIO_new_mem_buf(authority.privateKey.data(), -1);
  EVP_PKEY *authorityKey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  X509 *issuer = firstCertificate(authority.certificate);
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509 *cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(host), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  X509_set_pubkey(cert, key);
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  std::string san = std::string("DNS:") + host;
  X509_EXTENSION *extension =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, san.c_str());
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  X509_sign(cert, authorityKey, EVP_sha256());
  EVP_PKEY_free(key);
  EVP_PKEY_free(authorityKey);
  X509_free(issuer);
  return cert;
}

// The authority's key is kept, so it must be able to vouch for nothing but
// this machine's local names.
TEST(CertificateTest, TheAuthorityIsConstrainedToTheLocalNames) {
  auto authority = generateLocalAuthority();
  auto made = issueServerCertificate(authority);
  X509 *ca = firstCertificate(authority.certificate);
  X509 *server = firstCertificate(made.certificateChain);
  EXPECT_EQ(verify(server, ca, "localhost"), X509_V_OK);
  EXPECT_EQ(certificateAt(made.certificateChain, 1), authority.certificate);
  for (const char *host : {"bank.example", "localhost.example"}) {
    X509 *rogue = signedFor(host, authority);
    EXPECT_EQ(verify(rogue, ca, host), X509_V_ERR_PERMITTED_VIOLATION) << host;
    X509_free(rogue);
  }
  X509_free(server);
  X509_free(ca);
}

// A renewal issues a new server certificate under the authority that the user
// may have installed, which therefore keeps working.
TEST(CertificateTest, RenewalKeepsTheAuthority) {
  test::LogCapture log;
  test::TempDir data;
  InstallationSettings settings;
  CertificateDays renewEveryTime;
  renewEveryTime.renewBefore = renewEveryTime.server + 1;
  auto first = getDefaultCert(settings, data.path(), renewEveryTime);
  auto second = getDefaultCert(settings, data.path(), renewEveryTime);
  ASSERT_TRUE(first && second);
  EXPECT_NE(certificateAt(second->certificateChain, 0), certificateAt(first->certificateChain, 0))
      << "the server certificate was renewed";
  auto installed = test::readFile(data / generatedAuthorityFile);
  EXPECT_EQ(certificateAt(first->certificateChain, 1), installed);
  EXPECT_EQ(certificateAt(second->certificateChain, 1), installed);
  X509 *ca = firstCertificate(installed);
  X509 *renewed = firstCertificate(second->certificateChain);
  EXPECT_EQ(verify(renewed, ca, "localhost"), X509_V_OK);
  X509_free(renewed);
  X509_free(ca);

  struct stat info {};
  ASSERT_EQ(::stat((data.path() / generatedAuthorityKeyFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto authorityKey = test::readFile(data / generatedAuthorityKeyFile);
  EXPECT_TRUE(authorityKey.starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(first->certificateChain.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(log.text().find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(log.text().find(authorityKey.substr(40, 40)), std::string::npos);
}

TEST(CertificateTest, ConfiguredPairIsReadAndAMissingOneGivesNone) {
  test::LogCapture log;
  test::TempDir data;
  test::writeFile(data / "chain.pem", "CHAIN");
  test::writeFile(data / "key.pem", "KEY");
  InstallationSettings settings;
  settings.certificateChainFile = data / "chain.pem";
  settings.privateKeyFile = data / "key.pem";
  auto configured = getDefaultCert(settings, data.path());
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->certificateChain, "CHAIN");
  EXPECT_EQ(configured->privateKey, "KEY");
  settings.privateKeyFile = data / "missing.pem";
  EXPECT_FALSE(getDefaultCert(settings, data.path()));
  EXPECT_TRUE(log.contains("Failed to load certificate: "));
  EXPECT_FALSE(fs::exists(data / generatedKeyFile)) << "nothing made when a pair is configured";
}

TEST(DeviceInfoTest, LinuxDescription) {
  auto description = readDeviceDescription();
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (in && std::getline(in, id)) {
    EXPECT_EQ(description.id, id);
  }
  EXPECT_TRUE(description.name.ends_with(">")) << description.name;
  EXPECT_NE(description.name.find(" <"), std::string::npos) << description.name;
  EXPECT_FALSE(description.name.starts_with(" <")) << "the host name comes first";
}

} // namespace
} // namespace qv

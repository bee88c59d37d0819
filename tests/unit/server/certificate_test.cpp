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

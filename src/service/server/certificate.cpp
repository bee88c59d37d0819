/*
 * Provides the HTTPS identity: it either reads the configured PEM key and chain, or, when OpenSSL
 * is built in, keeps a self-signed local authority and a server certificate in the data folder.
 * getDefaultCert reuses a kept server pair until it nears its end. It then issues a new one under
 * the kept authority when that authority still has its key, its name constraints and enough life
 * left, and makes a new authority otherwise. The OpenSSL helpers return caller-owned objects held
 * in Owned, turn library errors into runtime_error with the queued error text, and pass PEM text
 * through memory BIOs.
 */
#include "service/server/certificate.h"

#include "service/installation_settings.h"
#include "service/logger.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef QV_HAVE_OPENSSL
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. Only a failure to open throws, so an empty file gives an empty
// string.
std::string readText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes `content` to `file` through a new file readable by the user only
// (`secret`) or by everyone, replacing any previous one.
[[maybe_unused]] void writeText(const fs::path &file, const std::string &content, bool secret) {
  // The temporary sits beside the target, so the rename stays within one directory. A leftover
  // from an earlier run is removed first because O_EXCL below refuses an existing file.
  fs::path temporary = file;
  temporary += ".new";
  fs::remove(temporary);
#ifndef _WIN32
  // The mode is given at creation, so a secret file is not readable by others even for a moment;
  // the process umask can only narrow it.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0)
    throw std::runtime_error("cannot create " + temporary.string());
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so it loops until all are written; a zero or negative
  // result closes the descriptor and throws.
  while (written < content.size()) {
    auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + temporary.string());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    throw std::runtime_error("cannot write " + temporary.string());
#else
  (void)secret; // the local application data folder is the user's own
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
      throw std::runtime_error("cannot write " + temporary.string());
  }
#endif
  // Renaming replaces the target in one step, so on POSIX a reader sees the old content or the
  // new, never a partial file.
  fs::rename(temporary, file);
}

#ifdef QV_HAVE_OPENSSL

// Uses the oldest queued OpenSSL error, if there is one, for the message, then clears the queue so
// a later failure does not report this one.
std::string opensslError(const std::string &what) {
  std::string text = "Failed to " + what;
  if (auto code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

// Owns one OpenSSL object and frees it with Free when it goes out of scope; it cannot be copied.
// Setting p to null hands the object over without freeing it.
template <class T, void (*Free)(T *)> struct Owned {
  T *p = nullptr;
  explicit Owned(T *pointer) : p(pointer) {}
  ~Owned() {
    if (p)
      Free(p);
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  T *get() const { return p; }
};
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;

// OpenSSL calls report success with a positive value; zero or a negative value throws with the
// queued error text.
void check(int ok, const char *what) {
  if (ok <= 0)
    throw std::runtime_error(opensslError(what));
}

EVP_PKEY *newRsaKey() {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  if (!key)
    throw std::runtime_error(opensslError("generate an RSA key"));
  return key;
}

// 16 random bytes read as a big-endian number give a 128-bit serial. Clearing the top bit keeps it
// positive when encoded, e.g. a first byte 0xC3 becomes 0x43.
void setRandomSerial(X509 *cert) {
  unsigned char bytes[16];
  check(RAND_bytes(bytes, sizeof bytes), "make a serial number");
  bytes[0] &= 0x7f; // a positive number
  BIGNUM *number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!number)
    throw std::runtime_error(opensslError("make a serial number"));
  // Writes into the certificate's own serial field, so only the BIGNUM needs freeing here.
  ASN1_INTEGER *serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  if (!serial)
    throw std::runtime_error(opensslError("set a serial number"));
}

// Builds one extension from OpenSSL's configuration syntax. The context names issuer and subject,
// so "hash" and "keyid" values are taken from their keys. X509_add_ext adds a copy, which is why
// the extension is freed right after.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension)
    throw std::runtime_error(opensslError("make a certificate extension"));
  int ok = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  check(ok, "add a certificate extension");
}

constexpr long oneDay = 24L * 60 * 60;

// Makes and signs a certificate for key. With a null issuer it is a self-signed authority that
// names itself as issuer and is signed by key; otherwise it is a localhost server certificate
// signed by issuerKey. days counts from now: 825 days puts notAfter 825 × 86400 = 71,280,000
// seconds ahead. The caller owns the result; on failure it is freed and an exception is thrown.
X509 *newCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey,
                     long days) {
  X509 *cert = X509_new();
  if (!cert)
    throw std::runtime_error(opensslError("make a certificate"));
  Cert owned(cert);
  // The value 2 means an X.509 v3 certificate, which extensions require.
  check(X509_set_version(cert, 2), "set the certificate version");
  setRandomSerial(cert);
  // Valid from a day in the past, so a clock that is a little behind still accepts it.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -oneDay) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert), days * oneDay))
    throw std::runtime_error(opensslError("set the validity"));
  X509_NAME *name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("Quorvex AI"), -1, -1,
                                   0),
        "set the organisation");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0),
        "set the common name");
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name),
        "set the issuer");
  check(X509_set_pubkey(cert, key), "set the public key");
  // The issuer used by the extension context: the authority for a server certificate, or the
  // certificate itself when it is self-signed.
  X509 *signer = issuer ? issuer : cert;
  if (issuer) {
    // The server profile: not an authority, a TLS server key only, for localhost and 127.0.0.1.
    // The authority key identifier links it to the issuer's subject key identifier.
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  } else {
    // pathlen:0 lets the authority sign end certificates but no further authorities.
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Whatever its key signs is valid for these names only.
    addExtension(cert, signer, NID_name_constraints,
                 "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255");
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
  }
  // Signing comes after every field and extension is set, because any later change would void the
  // signature.
  check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()), "sign the certificate");
  // Releases ownership so owned does not free the certificate that is returned.
  owned.p = nullptr;
  return cert;
}

// Writes the PEM into a memory BIO and copies it out before the BIO is freed. A BIO that could not
// be made counts as a failure.
std::string pemOf(X509 *cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio.get() ? PEM_write_bio_X509(bio.get(), cert) : 0, "write a certificate");
  char *data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The key is written without a cipher or passphrase.
std::string pemOf(EVP_PKEY *key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio.get() ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                  : 0,
        "write a private key");
  char *data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Parses the first certificate in pem, which for a chain is the server certificate. When there is
// none it gives null rather than throwing, and it clears the errors the parse left.
X509 *readCertificate(const std::string &pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509 *cert = bio.get() ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  return cert;
}

EVP_PKEY *readKey(const std::string &pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY *key =
      bio.get() ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  return key;
}

// True when notAfter lies beyond now plus days. With days 30, a certificate ending in 20 days
// gives false and is renewed.
bool validFor(X509 *cert, long days) {
  time_t soon = time(nullptr) + days * oneDay;
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

// True when the chain's first certificate is still valid for a while.
bool stillFresh(const std::string &chain, long renewBeforeDays) {
  Cert cert(readCertificate(chain));
  return cert.get() && validFor(cert.get(), renewBeforeDays);
}

// True when the kept authority can issue a server certificate that outlives
// the renewal margin: its key matches, it is constrained to the local names,
// and it stays valid for a server certificate's life.
bool usableAuthority(const LocalAuthority &authority, const CertificateDays &days) {
  Cert cert(readCertificate(authority.certificate));
  Key key(readKey(authority.privateKey));
  if (!cert.get() || !key.get())
    return false;
  // An authority without a name-constraints extension is not reused, so a new, constrained one is
  // made.
  bool constrained = X509_get_ext_by_NID(cert.get(), NID_name_constraints, -1) >= 0;
  bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  // The authority must outlive a new server certificate: with server at 825 days, it needs more
  // than 825 days left.
  return constrained && matches && validFor(cert.get(), days.server);
}

#endif // QV_HAVE_OPENSSL

} // namespace

LocalAuthority generateLocalAuthority(const CertificateDays &days) {
#ifdef QV_HAVE_OPENSSL
  Key key(newRsaKey());
  Cert cert(
      newCertificate(key.get(), "Quorvex AI Local Authority", nullptr, nullptr, days.authority));
  return LocalAuthority{pemOf(cert.get()), pemOf(key.get())};
#else
  (void)days;
  throw std::runtime_error("this build cannot make certificates");
#endif
}

// Throws when either PEM cannot be parsed. The chain holds the server certificate first, then the
// authority.
Certificate issueServerCertificate(const LocalAuthority &authority, const CertificateDays &days) {
#ifdef QV_HAVE_OPENSSL
  Cert authorityCert(readCertificate(authority.certificate));
  Key authorityKey(readKey(authority.privateKey));
  if (!authorityCert.get() || !authorityKey.get())
    throw std::runtime_error("the local certificate authority cannot be read");
  Key serverKey(newRsaKey());
  Cert server(newCertificate(serverKey.get(), "localhost", authorityCert.get(), authorityKey.get(),
                             days.server));
  return Certificate{pemOf(serverKey.get()), pemOf(server.get()) + pemOf(authorityCert.get())};
#else
  (void)authority;
  (void)days;
  throw std::runtime_error("this build cannot make certificates");
#endif
}

Certificate generateLocalCertificate() {
  return issueServerCertificate(generateLocalAuthority());
}

std::optional<Certificate> getDefaultCert(const InstallationSettings &settings,
                                          const fs::path &dataFolder, const CertificateDays &days) {
  auto &logger = threadLogger();
  try {
    // A configured pair takes precedence over generated files. Naming only one of the two files
    // throws, which the outer catch turns into none.
    if (settings.certificateChainFile || settings.privateKeyFile) {
      if (!settings.certificateChainFile || !settings.privateKeyFile)
        throw std::runtime_error("both a certificate chain file and a private key file are needed");
      return Certificate{readText(*settings.privateKeyFile),
                         readText(*settings.certificateChainFile)};
    }
#ifdef QV_HAVE_OPENSSL
    fs::path chainFile = dataFolder / generatedChainFile;
    fs::path keyFile = dataFolder / generatedKeyFile;
    fs::path authorityFile = dataFolder / generatedAuthorityFile;
    fs::path authorityKeyFile = dataFolder / generatedAuthorityKeyFile;
    std::error_code ignored;
    // An error while checking for a file counts as the file being absent. Both files must exist
    // for the pair to be reused; an unreadable pair or one near its end is replaced.
    if (fs::exists(chainFile, ignored) && fs::exists(keyFile, ignored)) {
      try {
        Certificate kept{readText(keyFile), readText(chainFile)};
        if (stillFresh(kept.certificateChain, days.renewBefore))
          return kept;
      } catch (const std::exception &) {
        // unreadable: made anew below
      }
    }
    std::optional<LocalAuthority> authority;
    // An unreadable or unusable authority leads to a new authority with a different certificate.
    if (fs::exists(authorityFile, ignored) && fs::exists(authorityKeyFile, ignored)) {
      try {
        LocalAuthority kept{readText(authorityFile), readText(authorityKeyFile)};
        if (usableAuthority(kept, days))
          authority = std::move(kept);
      } catch (const std::exception &) {
        // unreadable: a new authority is made below
      }
    }
    // Creates the folder before any write, because writeText makes its files inside it.
    fs::create_directories(dataFolder);
    if (!authority) {
      authority = generateLocalAuthority(days);
      // The key is written before the certificate. Reuse needs both files, so if writing stops
      // between the two, the pair is made anew on the next run.
      writeText(authorityKeyFile, authority->privateKey, true);
      writeText(authorityFile, authority->certificate, false);
      logger.info("Made a local certificate authority: " + authorityFile.string());
    }
    // The new server pair replaces any old one, key first, for the same reason.
    auto made = issueServerCertificate(*authority, days);
    writeText(keyFile, made.privateKey, true);
    writeText(chainFile, made.certificateChain, false);
    logger.info("Made a local certificate: " + chainFile.string());
    return made;
#else
    (void)dataFolder;
    (void)days;
    return std::nullopt;
#endif
  } catch (const std::exception &e) {
    // Any failure, including one while writing a file, is logged here and gives none.
    logger.error(std::string("Failed to load certificate: ") + e.what());
    return std::nullopt;
  }
}

} // namespace qv

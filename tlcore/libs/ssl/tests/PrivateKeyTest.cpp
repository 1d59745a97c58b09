// Private keys made by openssl genpkey in every encoding, against
// python-cryptography's numbers for the same files.
#include <string.h>

#include "crypto/EcKey.h"
#include "crypto/RsaKey.h"
#include "rdr/MemOutStream.h"
#include "ssl/SslException.h"
#include "ssl/SslPrivateKey.h"
#include "sslTestUtil.h"

using namespace ssltest;
using ssl::SslPrivateKey;
using ssl::SslPrivateKeyPtr;

namespace {

std::string hex(const rdr::MemOutStream& out)
{
  return tltest::toHex(std::string(reinterpret_cast<const char*>(out.data()),
                                   (size_t) const_cast<rdr::MemOutStream&>(out).length()));
}

SslPrivateKeyPtr load(const std::string& file, const char* password)
{
  return SslPrivateKey::createFromPem(readFile(zooPath("keys/" + file)).c_str(), password);
}

} // namespace

TEST(SslPrivateKey, AgreesWithPythonCryptography)
{
  struct Case {
    const char* file;
    const char* password;
    // The same key unencrypted, for the reference.
    const char* plain;
    int kind;
  } cases[] = {
      {"rsa-pkcs8.pem", nullptr, "rsa-pkcs8.pem", SslPrivateKey::kRsaKey},
      {"rsa-pkcs1.pem", nullptr, "rsa-pkcs1.pem", SslPrivateKey::kRsaKey},
      {"rsa-encrypted.pem", "zoo-secret", "rsa-pkcs8.pem", SslPrivateKey::kRsaKey},
      {"ec-pkcs8.pem", nullptr, "ec-pkcs8.pem", SslPrivateKey::kEcKey},
      {"ec-sec1.pem", nullptr, "ec-sec1.pem", SslPrivateKey::kEcKey},
      {"ec256-pkcs8.pem", nullptr, "ec256-pkcs8.pem", SslPrivateKey::kEcKey},
      {"ec-encrypted.pem", "zoo-secret", "ec-pkcs8.pem", SslPrivateKey::kEcKey},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases)
    requests.push_back(std::string(c.kind == SslPrivateKey::kRsaKey ? "rsapriv " : "ecpriv ") +
                       zooPath(std::string("keys/") + c.plain));
  std::vector<std::string> expected =
      tltest::pythonLines(std::string(TL_TEST_SUPPORT_DIR) + "/crypto_pubkey.py", requests);
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    SslPrivateKeyPtr key = load(c.file, c.password);
    ASSERT_TRUE(key);
    EXPECT_EQ(c.kind, key->keyKind());
    rdr::MemOutStream out;
    if (c.kind == SslPrivateKey::kRsaKey) {
      key->rsaPrivateKey()->write(out);
      EXPECT_EQ("Private key is not an ECDSA key", errorOf([&] { key->ecPrivateKey(); }));
    } else {
      key->ecPrivateKey()->writePrivate(out);
      EXPECT_EQ("Private key is not an RSA key", errorOf([&] { key->rsaPrivateKey(); }));
    }
    EXPECT_EQ(expected[i], hex(out));
  }
}

TEST(SslPrivateKey, PasswordsAndDamage)
{
  // Missing or wrong password: no key, no exception.
  EXPECT_FALSE(load("ec-encrypted.pem", nullptr));
  EXPECT_FALSE(load("rsa-encrypted.pem", nullptr));
  EXPECT_FALSE(load("ec-encrypted.pem", "wrong"));
  EXPECT_FALSE(load("rsa-encrypted.pem", "wrong"));

  std::string damaged = readFile(zooPath("keys/ec-sec1.pem"));
  damaged[damaged.size() / 2] = '!';
  const std::string texts[] = {damaged, "",
                               "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n",
                               readFile(zooPath("root.pem"))};
  for (const std::string& text : texts) {
    std::string error = errorOf([&] { SslPrivateKey::createFromPem(text.c_str(), nullptr); });
    EXPECT_EQ(0u, error.find("code 17: X.509 Error: Invalid key: ")) << error;
    EXPECT_GT(error.size(), 35u);
  }
}

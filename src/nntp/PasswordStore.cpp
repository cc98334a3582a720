#include "nntp/PasswordStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "foundation/ErrorLog.h"
#include "platform/Files.h"

namespace skerry {

static constexpr const char* kPrefix = "enc1:";
static constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

std::string SecretKeyPath() { return XdgConfigHome() + "/skerry/secret.key"; }

bool IsProtectedSecret(const std::string& stored) { return stored.rfind(kPrefix, 0) == 0; }

// Reads the key, creating it (0600, in a 0700 directory) when there is none.
static bool LoadKey(unsigned char key[kKeyLen], bool create) {
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  const std::string path = SecretKeyPath();
  std::string data;
  if (ReadWholeFile(path, data) == 0 && data.size() == kKeyLen) {
    std::copy(data.begin(), data.end(), key);
    return true;
  }
  if (!create) return false;
  if (RAND_bytes(key, kKeyLen) != 1) return false;
  MakeDirectories(XdgConfigHome() + "/skerry", 0700);
  const int rc = WriteFileAtomic(path, std::string_view(reinterpret_cast<char*>(key), kKeyLen), 0600);
  if (rc != 0) {
    LogError("Cannot write the password key file " + path + " (errno " + std::to_string(rc) + ").");
    return false;
  }
  ::chmod(path.c_str(), 0600);
  return true;
}

static std::string Base64(const std::vector<unsigned char>& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

static bool Unbase64(const std::string& in, std::vector<unsigned char>& out) {
  if (in.size() % 4 != 0) return false;
  out.assign(in.size() / 4 * 3 + 1, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --len;  // EVP_DecodeBlock counts padding
  out.resize(len);
  return true;
}

std::string ProtectSecret(const std::string& clear) {
  if (clear.empty()) return {};
  unsigned char key[kKeyLen];
  if (!LoadKey(key, true)) return {};  // never fall back to the clear text
  std::vector<unsigned char> blob(kNonceLen + clear.size() + kTagLen);
  RAND_bytes(blob.data(), kNonceLen);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
            EVP_EncryptUpdate(ctx, blob.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                              static_cast<int>(clear.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, blob.data() + kNonceLen + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, blob.data() + kNonceLen + clear.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return {};
  return kPrefix + Base64(blob);
}

bool UnprotectSecret(const std::string& stored, std::string& clear) {
  clear.clear();
  if (!IsProtectedSecret(stored)) {
    clear = stored;
    return true;
  }
  std::vector<unsigned char> blob;
  if (!Unbase64(stored.substr(5), blob) || blob.size() < kNonceLen + kTagLen) return false;
  unsigned char key[kKeyLen];
  if (!LoadKey(key, false)) return false;
  const size_t n = blob.size() - kNonceLen - kTagLen;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, blob.data() + kNonceLen,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, blob.data() + kNonceLen + n) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  clear = std::move(out);
  return true;
}

}  // namespace skerry

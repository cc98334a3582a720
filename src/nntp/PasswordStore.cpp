#include "nntp/PasswordStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/ErrorLog.h"
#include "platform/Files.h"

namespace skerry {

static constexpr const char* kPrefix = "enc1:";
static constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

std::string SecretKeyPath() { return XdgConfigHome() + "/skerry/secret.key"; }

bool IsProtectedSecret(const std::string& stored) { return stored.rfind(kPrefix, 0) == 0; }

// Reports a key file that exists but cannot be used (once for each problem, not at every
// password): every password protected with it would be lost if it were replaced, so it is
// left as it is. Called with the key lock held.
static void KeyFileUnusable(const std::string& path, const std::string& why) {
  static std::string reported;
  if (reported == path + why) return;
  reported = path + why;
  LogError("The password key file " + path + " " + why +
           "; it is left as it is, and stored passwords cannot be read or written until it is "
           "readable again (or removed, which makes them unreadable for good).");
}

// Makes a new key file without ever replacing one: the key is written to a temporary
// file that is then linked to the key file's name, which fails when that name exists.
// 0 (made), EEXIST (another process made one meanwhile), or the errno of the failure.
static int CreateKeyFile(const std::string& path, const unsigned char key[kKeyLen]) {
  const std::string temp = path + ".new" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int rc = 0;
  if (::write(fd, key, kKeyLen) != static_cast<ssize_t>(kKeyLen) || ::fsync(fd) != 0) rc = errno ? errno : EIO;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::link(temp.c_str(), path.c_str()) != 0) rc = errno;
  ::unlink(temp.c_str());
  return rc;
}

// Reads the key, creating it (0600, in a 0700 directory) when there is none. A key
// file that exists is never replaced, also when it cannot be read or is damaged.
static bool LoadKey(unsigned char key[kKeyLen], bool create) {
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  const std::string path = SecretKeyPath();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string data;
    const int err = ReadWholeFile(path, data);
    if (err == 0 && data.size() == kKeyLen) {
      std::copy(data.begin(), data.end(), key);
      return true;
    }
    if (err == 0) {
      KeyFileUnusable(path, "holds " + std::to_string(data.size()) + " bytes instead of " + std::to_string(kKeyLen));
      return false;
    }
    if (err != ENOENT) {
      KeyFileUnusable(path, "cannot be read (" + std::string(std::strerror(err)) + ")");
      return false;
    }
    if (!create) return false;
    if (RAND_bytes(key, kKeyLen) != 1) return false;
    MakeDirectories(XdgConfigHome() + "/skerry", 0700);
    const int rc = CreateKeyFile(path, key);
    if (rc == 0) return true;
    OPENSSL_cleanse(key, kKeyLen);
    if (rc == EEXIST) continue;  // made by another process in the meantime: read that one
    LogError("Cannot write the password key file " + path + " (" + std::strerror(rc) + ").");
    return false;
  }
  return false;
}

static std::string Base64(const std::vector<unsigned char>& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

static bool Unbase64(const std::string& in, std::vector<unsigned char>& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  // At most two "=" of padding, and only at the end.
  size_t pad = 0;
  while (pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  if (pad > 2 || in.find('=') < in.size() - pad) return false;
  out.assign(in.size() / 4 * 3 + 1, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) return false;
  out.resize(static_cast<size_t>(n) - pad);  // EVP_DecodeBlock counts the padding as bytes
  return true;
}

static bool Decrypt(const std::string& stored, std::string& clear);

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
  // A damaged value is one that cannot be read, whatever its bytes: never an exception.
  try {
    return Decrypt(stored, clear);
  } catch (const std::exception&) {
    clear.clear();
    return false;
  }
}

static bool Decrypt(const std::string& stored, std::string& clear) {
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

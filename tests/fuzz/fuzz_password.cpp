// Stored password values ("Pass" of a server section): any value is either
// clear text, a protected value that decrypts, or one that does not (and then
// gives the empty password); protecting any password and reading it back
// gives it again.

#include <cstdint>
#include <string>

#include "nntp/PasswordStore.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome::Get();
  static const bool keyMade = !ProtectSecret("make the key").empty();
  fuzz::Check(keyMade, "no key for the password store");
  const std::string value(reinterpret_cast<const char*>(data), size);
  std::string clear;
  if (UnprotectSecret(value, clear)) {
    if (!IsProtectedSecret(value)) fuzz::Check(clear == value, "a clear-text value read as another password");
  } else {
    fuzz::Check(IsProtectedSecret(value), "a clear-text value is unreadable");
    fuzz::Check(clear.empty(), "an unreadable value gives a password");
  }
  const std::string stored = ProtectSecret(value);
  fuzz::Check(value.empty() == stored.empty(), "protecting gives the empty value");
  if (!value.empty()) {
    fuzz::Check(IsProtectedSecret(stored), "a stored password is not protected");
    std::string back;
    fuzz::Check(UnprotectSecret(stored, back) && back == value, "a protected password reads back as another");
  }
  return 0;
}

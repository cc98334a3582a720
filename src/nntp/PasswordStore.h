#pragma once

// Protected storage of server passwords: AES-256-GCM with a random per-user
// key kept in $XDG_CONFIG_HOME/skerry/secret.key (mode 0600, made on first use,
// never replaced: a key file that cannot be read is reported, not renewed).
// The stored form is "enc1:" + base64(nonce, ciphertext, tag).

#include <string>

namespace skerry {

// The stored form of a password ("" stays ""). Also "" when the password cannot
// be protected (the key file cannot be read or made): it is never stored in clear.
std::string ProtectSecret(const std::string& clear);
// The password of a stored value. A value without the "enc1:" prefix is an
// older clear-text value and is returned as it is. False when a protected value
// cannot be decrypted (damaged, made with another key, or the key file cannot be
// read); `clear` is then empty. Never throws.
bool UnprotectSecret(const std::string& stored, std::string& clear);
bool IsProtectedSecret(const std::string& stored);
// Path of the key file.
std::string SecretKeyPath();

}  // namespace skerry

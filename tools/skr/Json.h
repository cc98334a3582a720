#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry::skr {

// Builds one JSON object on one line. Byte strings that are not valid UTF-8
// are written byte by byte as the Latin-1 characters of those bytes.
class TJsonObject {
 public:
  TJsonObject& Add(std::string_view key, std::string_view value);
  TJsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  TJsonObject& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
  TJsonObject& Add(std::string_view key, int64_t value);
  TJsonObject& Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
  TJsonObject& Add(std::string_view key, uint32_t value) { return Add(key, static_cast<int64_t>(value)); }
  TJsonObject& Add(std::string_view key, uint64_t value);
  TJsonObject& Add(std::string_view key, double value);
  TJsonObject& Add(std::string_view key, bool value);
  // A value that is already JSON (an array or a nested object).
  TJsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Text() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

std::string JsonString(std::string_view s);

}  // namespace skerry::skr

#pragma once

#include <cstdint>
#include <string>

namespace skerry::test {

// Fixtures made by encoders that are not ours. Every routine throws when the
// tool fails, so a missing package fails the test instead of passing it.

std::string RandomBytes(size_t n, uint32_t seed);
// LF line ends become CR LF, as the news transport delivers them.
std::string ToCrLf(const std::string& text);
// `uuencode` of sharutils: "begin 644 <name>" ... "end", CR LF line ends.
std::string UUEncodeTool(const std::string& data, const std::string& name);
// `base64` of coreutils (76-character lines), CR LF line ends.
std::string Base64Tool(const std::string& data);
// A MIME article built by Python's email package (make_mime.py; see its options).
std::string MimeArticle(const std::string& data, const std::string& name, const std::string& options);

}  // namespace skerry::test

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry {

// Standard CRC-32 (zlib) of a file, read in blocks of 256 KB. False, with
// an error-log entry, when the file cannot be read.
bool CalcFileCRC32(const std::string& path, uint32_t& crc);

// True when the file's first bytes equal the first n given bytes; a shorter
// file that agrees as far as it goes counts as equal, an empty one never.
// Read errors are logged and answer false.
bool FileContentsEqual(const std::string& path, const char* bytes, size_t n);
// The same for the file's bytes from offset `at` on.
bool FileContentsEqualAt(const std::string& path, int64_t at, const char* bytes, size_t n);

// True when both files have the same non-zero size and the same bytes.
bool lCheckFiles(const std::string& pathA, const std::string& pathB);

// stem + "_" + counter + rest for the first counter whose dir + name (+ ".skr"
// when partial) does not exist; the name is split at its first '.'.
std::string FreeName(const std::string& dir, const std::string& name, bool partial);
// The same walk, stopping also at a counter whose file holds the given bytes.
std::string FreeOrSameName(const std::string& dir, const std::string& name, const char* bytes, size_t n);

// Writes text into dir + fileName + ".txt" (or a free-or-same variant of that
// name when another text is there); failures only reach the error log.
void lSaveTextPortion(const std::string& dir, const std::string& fileName, std::string_view text);

// Writes n bytes at offset `at` of an existing file, or creates (replaces)
// the file when `at` is 0. Returns 0 or the errno value; on failure the file
// is cut back to `at` bytes, or removed when this call created it. When that
// cut fails too, its errno goes to *cutError, or to the error log without it.
int WriteFileAt(const std::string& path, int64_t at, const char* bytes, size_t n, int* cutError = nullptr);
// The error-log entry of a failed cut of WriteFileAt.
void LogCutError(int err, const std::string& path, int64_t at);
// Creates (replaces) a file with the given pieces. Returns 0 or the errno value.
int CreateFileWith(const std::string& path, std::string_view a, std::string_view b = {});
// Appends a line (CR LF added) to a file, creating it when missing. Returns 0 or the errno value.
int AppendLine(const std::string& path, std::string_view line);

// Size of a file, 0 when it does not exist.
int64_t FileSizeOrZero(const std::string& path);

// The text of an errno value as the I/O error texts of the program.
std::string ErrnoText(int err);

}  // namespace skerry

#pragma once

#include <string>
#include <string_view>

namespace skerry {

// Scanning steps of the article decoder. Every routine works on the text
// [text, end), where *end is the NUL terminator, and never reads beyond it.

// The first line feed in [p, end) that is followed by `word` (a non-empty
// word that lies before end); the same as searching for "\n" + word.
char* FindAfterLineFeed(char* p, char* end, std::string_view word);

// The first "begin " at the start of the text or right after a line feed.
char* FindUUHeader(char* text, char* end);

// Reads the begin line at `begin` ("begin <mode> <name>"). On success the raw
// name (last path component) is in `name` and `data` is the start of the next
// line, which lies before `end`.
bool ParseBeginLine(char* begin, char* end, std::string& name, char*& data);

// The part of a posted name after the last '\', ':' or '/'.
std::string_view LastPathComponent(std::string_view name);

// First byte at or after p that is not a code 1..32 (end at the most).
char* SkipBlanks(char* p, char* end);

// True when a line within the first 1000 bytes from p breaks the uuencode
// line format (count character, groups of four, CR LF).
bool FailsUULineCheck(const char* p, const char* end);

// Where the MIME name search starts: the first "_NextPart_" segment that
// carries base64 or a non-text part with a name=, else the last segment,
// else the start of the text.
char* MimeSearchStart(char* text, char* end);

enum class TMimeNameScan { kNone, kFound, kBad };
// Looks for "name=" (else "NAME=") from `from`. kFound: `name` holds the raw
// value's last path component and `after` points just past the value (past
// the closing quote, or at the CR). kBad: quote not closed or no CR.
TMimeNameScan FindMimeName(char* from, char* end, std::string& name, char*& after);

// Start of the data after the next empty line ("\r\n\r\n") from p, or null
// when there is none or nothing follows it.
char* FindDataAfterEmptyLine(char* p, char* end);

// Realignment of uuencoded continuation parts that do not begin with a full
// line ('M' and a full line's length). A middle part starts at its first full
// line; its trailing lines that are not full lines (signatures, text) are cut
// off by writing a NUL after the line feed before them. A last part whose
// "end" is more than 70 bytes away starts at its first full line. Each
// returns the decode position.
char* RealignMiddlePart(char* pos, char* end);
void CutTrailingNonDataLines(char* pos, char* end);
char* RealignLastPart(char* pos, char* end);

// End of a uuencoded block: just after the first "\nend" from the stop
// position, else one byte past it (never beyond end).
char* UUBlockEnd(char* stop, char* end);

// A file name from an article made safe for the download directory: the
// cleaning of SafeFileName (no path delimiters kept), and "." or ".." become
// "noname", so the name always names a file inside the directory.
void CleanDecodeName(std::string& name);

// A download subdirectory from a subject or a CSV list made relative and
// safe: components split at '/' and '\', each cleaned like a file name,
// empty, "." and ".." components dropped. Empty, or ends with '/'.
std::string CleanSubDir(std::string_view subDir);

}  // namespace skerry

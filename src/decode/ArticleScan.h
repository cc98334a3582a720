#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// Scanning steps of the article decoder. Every routine works on the text
// [text, end), where *end is the NUL terminator, and never reads beyond it.

// The first line feed in [p, end) that is followed by `word` (a non-empty
// word that lies before end); the same as searching for "\n" + word.
char* FindAfterLineFeed(char* p, char* end, std::string_view word);

// The first "begin " at the start of the text or right after a line feed.
char* FindUUHeader(char* text, char* end);

// The first line (at the start of the text or right after a line feed) that
// begins with "begin " or "=ybegin ": the earlier of a uuencode header and a
// yEnc header, in one pass over the text.
char* FindHeaderLine(char* text, char* end);

// The end of a text of at most `length` bytes (its first NUL; text[length]
// is one) and its first header line as FindHeaderLine finds it, in one pass
// (that reads nothing beyond text[length]).
struct TTextScan {
  char* end;
  char* header;  // nullptr: none
};
TTextScan ScanText(char* text, size_t length);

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

// True when the line at p begins with at least four base64 characters and
// holds nothing else but pad characters and blanks before its line end.
bool StartsLikeBase64(const char* p, const char* end);

// One body part of a MIME multipart message.
struct TMimePart {
  char* head = nullptr;     // its header lines
  char* body = nullptr;     // after the empty line that ends them
  char* bodyEnd = nullptr;  // before the line end in front of the next delimiter line
  std::string type;         // media type of Content-Type, lower case ("" when none)
  std::string encoding;     // Content-Transfer-Encoding, lower case ("" when none)
  bool hasName = false;     // filename= of Content-Disposition, or name= of Content-Type
  std::string name;         // its last path component, not cleaned
};

// The body parts of a multipart message, split at the delimiter lines of the
// boundary its Content-Type declares (a part that is a multipart itself is
// split in its turn), or, where the text holds no such declaration (a BODY
// answer), at the lines "--" + X of the first such line followed by a
// "Content-" header line. Empty when the text is no multipart message.
std::vector<TMimePart> MimeParts(char* text, char* end);

// The part that carries the file: the first named part that is base64 or not
// text, else the first named part, else the first base64 part that is not
// text; null when there is none.
const TMimePart* MimeFilePart(const std::vector<TMimePart>& parts);

// The value of the first Content-Transfer-Encoding header line in [from, to),
// lower case; empty when there is none.
std::string MimeEncodingAround(const char* from, const char* to);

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
// off: TrailingNonDataLines gives the start of the first of them (where a NUL
// ends the data), or null when there are none. A last part whose "end" is
// more than 70 bytes away starts at its first full line. The realignments
// return the decode position.
char* RealignMiddlePart(char* pos, char* end);
char* TrailingNonDataLines(char* pos, char* end);
char* RealignLastPart(char* pos, char* end);

// True when the line at p is a uuencoded data line: a count character, the
// characters of the groups it asks for (the last group may lack some), all
// in the uuencode alphabet, and a line end.
bool StartsLikeUuencode(const char* p, const char* end);
// True when the line at p is the end of uuencoded data ("`" or a blank alone, or "end").
bool IsUuTerminator(const char* p, const char* end);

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

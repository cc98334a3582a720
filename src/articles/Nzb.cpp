// NZB files: the reader (expat, hardened), the writer, the import into an
// article list and the export of threads.

#include "articles/Nzb.h"

#include <expat.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <unordered_set>

#include "articles/ArtList.h"
#include "articles/ArtListServers.h"
#include "articles/Article.h"
#include "articles/DateTime.h"
#include "articles/SubjectParser.h"
#include "groups/Group.h"

namespace skerry {

// ---------------------------------------------------------------- small helpers

namespace {

// Expat in namespace mode reports a name as URI, this character, local name; LocalName cuts at the
// last one.
constexpr char kNsSeparator = '\n';  // never part of an XML name

// A name outside any namespace comes back whole, so files with and without an xmlns are read
// alike. The view points into expat's buffer and holds only as long as the callback that got the
// name.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  const size_t at = n.rfind(kNsSeparator);
  return at == std::string_view::npos ? n : n.substr(at + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the caller's text, which must outlive it; a text of blanks only becomes
// empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number without sign; false for anything else or one beyond int64.
bool ReadNumber(std::string_view s, int64_t& v) {
  // v is written while the digits are read, so after a false it may hold a partial value ("12x"
  // leaves 12). Callers use v only after a true.
  s = Trim(s);
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before the multiplication, as signed overflow is undefined. With v =
    // 922337203685477580 a digit 7 still passes and gives exactly the int64 maximum, while a digit
    // 8 lowers the bound to 922337203685477579 and is refused.
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Folds only ASCII letters and so does not depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// windows-1252, which expat does not know: 0x80..0x9F as the code page has them
// (its five unused bytes as the C1 controls of the same value).
int Windows1252(void*, const XML_Char* name, XML_Encoding* info) {
  // Expat asks here for every encoding name it has no decoder for; the error status makes the
  // parse fail instead of guessing.
  const std::string_view n(name);
  if (!EqualNoCase(n, "windows-1252") && !EqualNoCase(n, "cp1252") && !EqualNoCase(n, "x-cp1252"))
    return XML_STATUS_ERROR;
  static const uint16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // The map gives the code point of each single byte: 0x80 takes high[0], while 0x41 and 0xA0
  // stand for themselves. No entry is negative, which would announce a multi-byte sequence, so no
  // convert function is needed.
  for (int i = 0; i < 256; ++i) info->map[i] = i >= 0x80 && i < 0xA0 ? high[i - 0x80] : i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

}  // namespace

// Brings both spellings to one form, so that results can be compared as strings: "a@b" and "<a@b>"
// both give "<a@b>". Only one pair of brackets is taken off, so "<<a@b>>" is refused by the check
// below. The limit of 250 counts the id without its brackets, and bytes from 0x80 up are let
// through.
std::string NzbMessageId(std::string_view text) {
  std::string_view id = Trim(text);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  if (id.empty() || id.size() > 250) return {};
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') return {};
  }
  return "<" + std::string(id) + ">";
}

// ---------------------------------------------------------------- reading

namespace {

// Turns expat's callbacks into a TNzbDocument. Start and End keep depth_ and path_ in step with
// the open elements, Text gathers the content of the one element being collected, and OnEnd stores
// it: in doc_ for a meta, in file_ for a group or segment. A finished file_ moves to doc_ when its
// element closes. The state is not reset between parses, so a reader serves one Parse call.
class TNzbReader {
 public:
  TNzbReader(TNzbDocument& doc) : doc_(doc) {}

  bool Parse(std::string_view text, std::string& error) {
    if (text.size() > kNzbSizeLimit) {
      error = "it is larger than " + std::to_string(kNzbSizeLimit >> 20) + " MB";
      return false;
    }
    // The owner frees the parser on every way out. parser_ is only a borrowed copy for Fail and is
    // dangling once Parse has returned.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNsSeparator), &XML_ParserFree);
    if (!parser) {
      error = "out of memory";
      return false;
    }
    parser_ = parser.get();
    // The handlers are static functions; this pointer is how they get back to the reader.
    XML_SetUserData(parser_, this);
    // No entities of any kind: NZB files declare none, and their expansion is the
    // classic way to make a small file eat all memory. The DOCTYPE's external DTD
    // is never read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(parser_, &TNzbReader::EntityDecl);
    XML_SetExternalEntityRefHandler(parser_, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                                const XML_Char*) { return static_cast<int>(XML_STATUS_ERROR); });
    XML_SetSkippedEntityHandler(parser_, [](void*, const XML_Char*, int) {});
    XML_SetUnknownEncodingHandler(parser_, &Windows1252, nullptr);
    XML_SetElementHandler(parser_, &TNzbReader::Start, &TNzbReader::End);
    XML_SetCharacterDataHandler(parser_, &TNzbReader::Text);

    // In pieces: expat's lengths are int.
    constexpr size_t kPiece = 1 << 20;
    size_t at = 0;
    bool ok = true;
    // The body runs at least once, so that an empty text also reaches expat with the final flag
    // and is reported as an error. A text of 2.5 MiB goes in as three pieces, and only the third
    // has `last` set.
    do {
      const size_t n = std::min(kPiece, text.size() - at);
      const bool last = at + n == text.size();
      if (XML_Parse(parser_, text.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
        ok = false;
        break;
      }
      at += n;
    } while (at < text.size());
    if (!ok) {
      // A reason given by Fail goes first: expat itself would only report that the parsing was
      // aborted.
      if (error_.empty()) {
        // Expat counts columns from 0, lines from 1; the + 1 makes both start at 1 for the user.
        error_ = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
      }
      error = error_;
      // Files completed before the error are already in doc_; they are dropped, so a caller never
      // sees half a document.
      doc_ = TNzbDocument();
      return false;
    }
    return true;
  }

 private:
  enum class TIn { Nothing, Meta, Group, Segment };

  void Fail(std::string why) {
    // The first reason wins, as expat may still deliver a callback after the stop.
    if (error_.empty()) error_ = std::move(why);
    // XML_FALSE makes the stop final, not a pause: the running XML_Parse returns an error, which
    // ends the loop in Parse.
    XML_StopParser(parser_, XML_FALSE);
  }

  // Expat passes names and values in turn, ended by a null: atts[i] is a name, atts[i + 1] its
  // value. Null means the attribute is absent, which callers keep apart from an empty value.
  static const XML_Char* Attribute(const XML_Char** atts, std::string_view name) {
    for (int i = 0; atts[i]; i += 2)
      if (LocalName(atts[i]) == name) return atts[i + 1];
    return nullptr;
  }

  static void XMLCALL EntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    // Stops at the declaration itself, before any use of the entity could be expanded. The
    // predefined ones such as &amp; need no declaration and still work.
    static_cast<TNzbReader*>(self)->Fail("it declares entities, which NZB files never do");
  }

  static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<TNzbReader*>(self)->OnStart(LocalName(name), atts);
  }
  static void XMLCALL End(void* self, const XML_Char*) { static_cast<TNzbReader*>(self)->OnEnd(); }
  static void XMLCALL Text(void* self, const XML_Char* s, int n) {
    auto* r = static_cast<TNzbReader*>(self);
    // Expat may split one text over several calls, so the pieces are appended. The depth test
    // leaves out text that belongs to an element nested inside the collected one.
    if (r->in_ != TIn::Nothing && r->depth_ == r->textDepth_) r->text_.append(s, static_cast<size_t>(n));
  }

  // The element path that matters: nzb / head / meta, nzb / file / groups / group,
  // nzb / file / segments / segment. Anything else is skipped with its content.
  void OnStart(std::string_view name, const XML_Char** atts) {
    // The root is level 1. OnEnd undoes this step, so both must run for every element, known or
    // not.
    ++depth_;
    if (depth_ == 1) {
      if (name != "nzb") Fail("it is not an NZB file (its root element is <" + std::string(name) + ">, not <nzb>)");
      path_[1] = Tag::Nzb;
      return;
    }
    // Levels from kDepth on are not stored and count as Other, so nothing below them can match.
    // The deepest elements of interest, group and segment, are at level 4.
    const Tag parent = depth_ - 1 < kDepth ? path_[depth_ - 1] : Tag::Other;
    Tag tag = Tag::Other;
    if (parent == Tag::Nzb && name == "head") {
      tag = Tag::Head;
    } else if (parent == Tag::Head && name == "meta") {
      tag = Tag::Meta;
      const XML_Char* type = Attribute(atts, "type");
      // A meta without a type is kept, with an empty type.
      metaType_ = type ? type : "";
      Collect(TIn::Meta);
    } else if (parent == Tag::Nzb && name == "file") {
      tag = Tag::File;
      TNzbFile f;
      if (const XML_Char* v = Attribute(atts, "poster")) f.poster = std::string(Trim(v));
      if (const XML_Char* v = Attribute(atts, "subject")) f.subject = std::string(Trim(v));
      if (const XML_Char* v = Attribute(atts, "date")) {
        int64_t d;
        // A date that is missing or no plain number leaves 0, meaning unknown; the file is still
        // read.
        if (ReadNumber(v, d)) f.date = d;
      }
      file_ = std::move(f);
      // Repeats are looked for within one file only. The same Message-ID in two files stays in
      // both here, and the import sorts that out.
      numbers_.clear();
      ids_.clear();
    } else if (parent == Tag::File && name == "groups") {
      tag = Tag::Groups;
    } else if (parent == Tag::Groups && name == "group") {
      tag = Tag::Group;
      Collect(TIn::Group);
    } else if (parent == Tag::File && name == "segments") {
      tag = Tag::Segments;
    } else if (parent == Tag::Segments && name == "segment") {
      tag = Tag::Segment;
      segment_ = TNzbSegment();
      int64_t v;
      const XML_Char* number = Attribute(atts, "number");
      // 0 marks a number that is missing, unreadable or outside 1..65535; OnEnd then counts the
      // segment as skipped. The upper bound is what lets ImportFile store the number in 16 bits. v
      // is read only after ReadNumber has succeeded.
      segment_.number = number && ReadNumber(number, v) && v >= 1 && v <= 65535 ? static_cast<int32_t>(v) : 0;
      const XML_Char* bytes = Attribute(atts, "bytes");
      // An unreadable size costs the segment nothing but its size.
      segment_.bytes = bytes && ReadNumber(bytes, v) ? v : 0;
      Collect(TIn::Segment);
    }
    if (depth_ < kDepth) path_[depth_] = tag;
  }

  // Must be called after depth_ was raised for the element, as textDepth_ records that element's
  // own level. Collections cannot nest: a child of a meta, group or segment is always Other.
  void Collect(TIn what) {
    in_ = what;
    textDepth_ = depth_;
    text_.clear();
  }

  void OnEnd() {
    const Tag tag = depth_ < kDepth ? path_[depth_] : Tag::Other;
    // True only for the end tag of the collected element itself; the end of a child inside it has
    // a greater depth and leaves the text untouched.
    if (depth_ == textDepth_ && in_ != TIn::Nothing) {
      const std::string_view t = Trim(text_);
      switch (in_) {
        case TIn::Meta:
          doc_.meta.emplace_back(metaType_, std::string(t));
          break;
        case TIn::Group:
          if (!t.empty()) file_.groups.emplace_back(t);
          break;
        case TIn::Segment: {
          // The bracketed form is the key in ids_, so "a@b" and "<a@b>" in one file count as the
          // same article.
          std::string id = NzbMessageId(t);
          // Segments may repeat (the first counts); one without a usable number or
          // Message-ID cannot be fetched.
          if (segment_.number == 0 || id.empty() || numbers_.count(segment_.number) || ids_.count(id)) {
            ++doc_.skippedSegments;
          } else {
            numbers_.insert(segment_.number);
            ids_.insert(id);
            // The id is stored without the brackets that NzbMessageId added; it is not empty here,
            // so it has at least three characters.
            segment_.id = id.substr(1, id.size() - 2);
            file_.segments.push_back(std::move(segment_));
          }
          break;
        }
        case TIn::Nothing:
          break;
      }
      in_ = TIn::Nothing;
      textDepth_ = -1;
    }
    // Storing waits for the end tag, so it does not matter whether the groups or the segments come
    // first.
    if (tag == Tag::File) {
      if (file_.segments.empty()) {
        ++doc_.skippedFiles;
      } else {
        // Segments may stand in any order in the XML. ImportFile relies on this sort: it takes the
        // last segment's number as the highest.
        std::stable_sort(file_.segments.begin(), file_.segments.end(),
                         [](const TNzbSegment& a, const TNzbSegment& b) { return a.number < b.number; });
        doc_.files.push_back(std::move(file_));
      }
      file_ = TNzbFile();
    }
    --depth_;
  }

  enum class Tag : uint8_t { Other, Nzb, Head, Meta, File, Groups, Group, Segments, Segment };
  // path_ is indexed by level, so slot 0 stays unused and levels 1 to 7 are recorded.
  static constexpr int kDepth = 8;

  TNzbDocument& doc_;
  XML_Parser parser_ = nullptr;
  std::string error_;
  int depth_ = 0;
  Tag path_[kDepth] = {};
  TIn in_ = TIn::Nothing;
  // -1 equals no depth, so nothing is collected until Collect sets a level.
  int textDepth_ = -1;
  std::string text_, metaType_;
  TNzbFile file_;
  TNzbSegment segment_;
  std::unordered_set<int32_t> numbers_;
  std::unordered_set<std::string> ids_;
};

}  // namespace

bool ParseNzb(std::string_view text, TNzbDocument& doc, std::string& error) {
  doc = TNzbDocument();
  error.clear();
  TNzbReader reader(doc);
  return reader.Parse(text, error);
}

bool LoadNzb(const std::string& path, TNzbDocument& doc, std::string& error) {
  doc = TNzbDocument();
  const std::string prefix = "\"" + path + "\" is not a usable NZB file: ";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = "Unable to open file \"" + path + "\": " + std::strerror(errno) + ".";
    return false;
  }
  // Asks the open handle, not the path, so the check and the reading concern the same file. A
  // directory, which some systems let fopen open, ends here too.
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = prefix + "it is not a regular file.";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kNzbSizeLimit) {
    error = prefix + "it is larger than " + std::to_string(kNzbSizeLimit >> 20) + " MB.";
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  // At most one byte more than the limit: a file that grew meanwhile is refused, not read without end.
  size_t got = 0;
  for (;;) {
    // A full buffer does not prove the end of the file, so it grows by up to 64 KiB and fread is
    // asked again; the usual file ends with a read of 0 bytes. The cap is one byte above the
    // limit, and when that is filled, ParseNzb refuses the text by its size.
    if (got == text.size()) {
      if (text.size() > kNzbSizeLimit) break;
      text.resize(std::min(kNzbSizeLimit + 1, text.size() + 65536));
    }
    const size_t n = std::fread(text.data() + got, 1, text.size() - got, f.get());
    if (n == 0) break;
    got += n;
  }
  // fread returns 0 both at the end and on an error; only this tells them apart.
  if (std::ferror(f.get())) {
    error = "Read error in file \"" + path + "\".";
    return false;
  }
  // Cuts off the unread zero bytes, which expat would report as an error after the root element.
  text.resize(got);
  if (!ParseNzb(text, doc, error)) {
    error = prefix + error + ".";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing

namespace {

// Whether s is UTF-8 that XML can hold (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes, not the length of the whole sequence. The lead bytes 0xC0
    // and 0xC1 could only start overlong forms, and those above 0xF4 only values beyond U+10FFFF,
    // so neither has a branch.
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last continuation byte. For a text ending in E2 82, i + 2 equals
    // the size when E2 is reached, and the cut sequence is refused before anything past the end is
    // read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // The bit pattern alone does not rule out a value too small for its length: E0 80 80 would
    // decode to 0.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The caller must pass at most 0x10FFFF and no surrogate. For 0xE9 the two-byte branch gives 0xC0
// | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends s escaped for element text or (attribute) a double-quoted attribute value.
void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
  // Decided once for the whole text: a single invalid byte makes every byte from 0x80 up count as
  // ISO-8859-1, so one text never mixes two readings.
  const bool utf8 = IsUtf8(s);
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n = 1;
    if (!utf8 || c < 0x80) {
      cp = c;  // ISO-8859-1 when the text is no UTF-8
    } else {
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
      // 0x07 for four. Reading s[i + k] needs no bounds check because IsUtf8 has accepted the
      // text.
      cp = c & (0x3F >> (n - 1));
      for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Advanced before the switch, since each `continue` in it goes straight to the next round of
    // the loop.
    i += n;
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"':
        out += attribute ? "&quot;" : "\"";
        continue;
      case '\t':
      case '\n':
        // An XML reader turns a raw tab or line feed in an attribute into a space; as a character
        // reference it survives. In element text both may stand as they are.
        if (attribute) {
          out += cp == '\t' ? "&#9;" : "&#10;";
        } else {
          out += static_cast<char>(cp);
        }
        continue;
      // Written as a reference in element text too, because a raw carriage return is read back as
      // a line feed.
      case '\r': out += "&#13;"; continue;
      default:
        break;
    }
    // Characters XML 1.0 cannot carry at all.
    if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) continue;
    AppendUtf8(out, cp);
  }
}

}  // namespace

// Builds the text that ParseNzb can read back. Segments are written in the order given, with their
// ids without brackets, as TNzbSegment holds them.
std::string WriteNzb(const TNzbDocument& doc) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  if (!doc.meta.empty()) {
    out += " <head>\n";
    for (const auto& [type, text] : doc.meta) {
      out += "  <meta type=\"";
      AppendEscaped(out, type, true);
      out += "\">";
      AppendEscaped(out, text, false);
      out += "</meta>\n";
    }
    out += " </head>\n";
  }
  for (const TNzbFile& f : doc.files) {
    out += " <file poster=\"";
    AppendEscaped(out, f.poster, true);
    // Negative dates, and sizes below, are written as 0: ReadNumber accepts no sign.
    out += "\" date=\"" + std::to_string(std::max<int64_t>(0, f.date)) + "\" subject=\"";
    AppendEscaped(out, f.subject, true);
    out += "\">\n  <groups>\n";
    for (const auto& g : f.groups) {
      out += "   <group>";
      AppendEscaped(out, g, false);
      out += "</group>\n";
    }
    out += "  </groups>\n  <segments>\n";
    for (const TNzbSegment& s : f.segments) {
      out += "   <segment bytes=\"" + std::to_string(std::max<int64_t>(0, s.bytes)) + "\" number=\"" +
             std::to_string(s.number) + "\">";
      AppendEscaped(out, s.id, false);
      out += "</segment>\n";
    }
    out += "  </segments>\n </file>\n";
  }
  out += "</nzb>\n";
  return out;
}

// ---------------------------------------------------------------- dates

int64_t DosToUnixTime(int32_t dos) {
  if (dos == 0) return 0;
  const TDateTime t = DosToDateTime(dos);
  if (t == 0) return 0;
  std::tm tm = CalendarTime(t);
  // -1 lets mktime work out whether daylight saving time applied on that date; a fixed value could
  // shift the result by an hour.
  tm.tm_isdst = -1;
  const std::time_t u = std::mktime(&tm);
  // mktime reports failure as -1, which becomes the 0 for "no date".
  return u == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(u);
}

int32_t UnixTimeToDos(int64_t t) {
  if (t <= 0) return 0;
  const auto u = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&u, &tm)) return 0;
  TDateTime d;
  // struct tm counts years from 1900 and months from 0: 124 and 0 mean January 2024. A date that
  // cannot be encoded gives 0.
  if (!TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, d)) return 0;
  return DosOrZero(d);
}

// ---------------------------------------------------------------- export

TNzbFile NzbFileOf(const TArticle* article, const std::string& group) {
  TNzbFile f;
  f.groups.push_back(group);
  const TArticle* first = article;
  // An article with part number 0 is not treated as a member of a chain; it is exported alone, as
  // segment 1.
  const bool multi = article->IsMultiPart() && article->FPart != 0;
  if (multi)
    for (int guard = 0; guard < 65536; ++guard) {
      const TArticle* p = first->PrevPart();
      if (!p) break;
      first = p;
    }
  int guard = 0;
  for (const TArticle* a = first; a && guard < 65536; a = multi ? a->NextPart() : nullptr, ++guard) {
    if ((a->FFlags & afExpired) || a->FMessageID.empty()) continue;
    std::string_view id = a->FMessageID.view();
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    // Subject, poster and date come from the first part that is actually exported: with part 1
    // expired they are those of part 2.
    if (f.segments.empty()) {
      f.subject = a->GetSubject();
      f.poster = std::string(a->FFrom.view());
      f.date = DosToUnixTime(a->FDate);
    }
    f.segments.push_back({std::max<int64_t>(0, a->FPartSize), multi ? int32_t{a->FPart} : 1, std::string(id)});
  }
  return f;
}

std::vector<TNzbFile> NzbFilesOf(const std::vector<TArticle*>& rows, const std::string& group) {
  std::vector<TNzbFile> out;
  std::unordered_set<std::string> done;  // the first segment's Message-ID of each thread written
  for (const TArticle* r : rows) {
    TNzbFile f = NzbFileOf(r, group);
    // Rows for parts 1 and 3 of one file both lead to the same chain and thus the same first id,
    // so the second is dropped. The test for no segments must come first, as front() needs one.
    if (f.segments.empty() || !done.insert(f.segments.front().id).second) continue;
    out.push_back(std::move(f));
  }
  return out;
}

// ---------------------------------------------------------------- import

TNzbPlan PlanNzbImport(const TNzbDocument& doc, TGroup* given) {
  TNzbPlan plan;
  for (const TNzbFile& f : doc.files) {
    // The plan keeps pointers to the files of doc, so doc must outlive it and its file list must
    // not change meanwhile.
    TGroup* target = nullptr;
    for (const auto& name : f.groups) {
      // Without a subscription list no name is found, and every file falls to `given`.
      TGroup* g = gSubList ? gSubList->Find(name) : nullptr;
      if (g && !g->IsDefault()) {
        target = g;
        break;
      }
    }
    if (!target) target = given;
    if (!target) {
      plan.skipped.push_back(&f);
      continue;
    }
    // A linear search instead of a map keeps the targets in the order of their first file.
    auto it = std::find_if(plan.targets.begin(), plan.targets.end(),
                           [target](const TNzbPlan::TTarget& t) { return t.group == target; });
    if (it == plan.targets.end()) it = plan.targets.insert(plan.targets.end(), {target, {}});
    it->files.push_back(&f);
  }
  return plan;
}

std::string NzbSkippedText(const TNzbFile& file) {
  std::string groups;
  for (const auto& g : file.groups) groups += (groups.empty() ? "" : ", ") + g;
  return "File \"" + file.subject + "\" skipped: " +
         (groups.empty() ? std::string("it names no group") : "none of its groups (" + groups + ") is subscribed") +
         ".";
}

bool ImportNzbFile(const std::string& path, TGroup* given, const std::function<TArtList*(TGroup*)>& listFor,
                   TNzbImportResult& result, std::string& error) {
  // Cleared first, so that a failed load leaves no counts or notes of an earlier import.
  result = TNzbImportResult();
  TNzbDocument doc;
  if (!LoadNzb(path, doc, error)) return false;
  const TNzbPlan plan = PlanNzbImport(doc, given);
  for (const TNzbFile* f : plan.skipped) result.notes.push_back(NzbSkippedText(*f));
  result.skipped = !plan.skipped.empty();
  // What the reader left out is noted but does not set result.skipped.
  if (doc.skippedSegments > 0 || doc.skippedFiles > 0)
    result.notes.push_back(std::to_string(doc.skippedSegments) + " segments and " +
                           std::to_string(doc.skippedFiles) +
                           " files without a usable part number or Message-ID were left out.");
  for (const auto& target : plan.targets) {
    TArtList* list = listFor(target.group);
    // One list that cannot be opened does not end the import; the remaining groups still get their
    // files.
    if (!list) {
      result.notes.push_back(std::to_string(target.files.size()) + " files for \"" + target.group->Name +
                             "\" were not imported: its article list could not be opened.");
      result.skipped = true;
      continue;
    }
    result.groups.push_back({target.group, list->ImportNzb(target.files)});
  }
  return true;
}

// Gives for example: Imported "a.nzb": 2 files into "g" (30 new articles, 5 known already). Each
// note follows on its own line.
std::string TNzbImportResult::Summary(const std::string& path) const {
  std::string text = "Imported \"" + path + "\"";
  if (groups.empty()) text += ": nothing was imported.";
  for (size_t i = 0; i < groups.size(); ++i) {
    const TNzbImportCounts& n = groups[i].counts;
    text += (i == 0 ? ": " : "; ") + std::to_string(n.files) + (n.files == 1 ? " file" : " files") + " into \"" +
            groups[i].group->Name + "\" (" + std::to_string(n.articles) + " new articles";
    if (n.known > 0) text += ", " + std::to_string(n.known) + " known already";
    text += ")";
    if (n.incomplete > 0)
      text += ", " + std::to_string(n.incomplete) +
              (n.incomplete == 1 ? " file has parts missing and was" : " files have parts missing and were") +
              " not marked for download";
  }
  // The text for an import without groups already ends with its own period.
  if (!groups.empty()) text += ".";
  for (const auto& note : notes) text += "\n" + note;
  return text;
}

// Takes the servers recorded as refusing the article out of `carried`, one bit per server: carried
// 0b0111 with refused 0b0010 leaves 0b0101. An article without a record loses none.
uint32_t TArtList::ByIdServers(const TArticle* a, uint32_t carried) const {
  const auto it = FRefusedById.find(a);
  return carried & ~(it == FRefusedById.end() ? 0u : it->second);
}

uint32_t TArtList::ByIdCarriers() const {
  const int n = std::min(artsrv::Count(), kArtListServers);
  // Sets the lowest n bits, 0b111 for three servers. Shifting a 32-bit value by 32 is undefined,
  // hence the separate case.
  const uint32_t configured = n >= 32 ? ~0u : (1u << n) - 1;
  return CarriedBy() & configured;
}

void TArtList::DropStatedSize(TArticle* a) {
  // A size from an imported list is the poster's figure for the article as sent; once a
  // server numbers the article its own values decide (they are compared across servers).
  if (!KnownByIdOnly(a) || (a->FFlags & afDownloaded)) return;
  a->FPartSize = 0;
  // Only here did ImportFile take the file size from the segment: a single article whose subject
  // stated no size. A size from the subject stays.
  if (!a->IsMultiPart() && !(a->FFlags & (afExactSize | afApproxSize))) a->FFileSize = 0;
}

TNzbImportCounts TArtList::ImportNzb(const std::vector<const TNzbFile*>& files) {
  TNzbImportCounts counts;
  // Returns before PartCheckStarted, which would otherwise need its PartCheckEnded.
  if (files.empty()) return counts;
  // The imported parts are marked before the part check below has linked them: until it
  // has, no connection may take one of them (a later part could go first, or a part of
  // a file whose first part is missing everywhere), so the list is "not ready" from here.
  PartCheckStarted();
  {
    TWriteLock list(sync_);
    // Shared by all files of this call, so an article listed in two of them is handled once.
    std::unordered_set<std::string> added;
    {
      TWriteLock art(FArtLock);
      // Articles expired since the last import are no longer fetched.
      const auto stale =
          std::stable_partition(FById.begin(), FById.end(), [](TArticle* a) { return !(a->FFlags & afExpired); });
      // The refusal records go while the tail still names their articles; afterwards nothing would
      // lead to them. ImportFile relies on expired articles being gone from both containers.
      for (auto it = stale; it != FById.end(); ++it) FRefusedById.erase(*it);
      FById.erase(stale, FById.end());
      for (const TNzbFile* f : files) ImportFile(*f, added, counts);
      BatchHintsStale();
    }
    SortItems();
  }
  // From here on both locks are released, so the notification and the hooks do not run under them.
  FCountsDirty = true;
  FUnreadDirty = true;
  if (gArtListLinks.SetCountersDirty) gArtListLinks.SetCountersDirty();
  NotifyChanged(true, false);
  StartChecks(true);
  // Comes after StartChecks, so the "not ready" state is not given up before the checks have been
  // started; Dispatch follows last for the same reason.
  PartCheckEnded();
  if (gArtListLinks.Dispatch) gArtListLinks.Dispatch();
  return counts;
}

// Runs under the two write locks taken by ImportNzb. The file must have at least one segment, in
// ascending order without repeats, as the reader leaves them.
void TArtList::ImportFile(const TNzbFile& file, std::unordered_set<std::string>& added, TNzbImportCounts& counts) {
  const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  int64_t total = 0;
  // Each size is capped before it is added, so that even 65535 huge values cannot overflow the
  // 64-bit sum.
  for (const auto& s : file.segments) total += std::min<int64_t>(s.bytes, INT32_MAX);
  const bool oneSegment = file.segments.size() == 1;

  // One parse for every part: they share the subject, the file name and the author.
  TArticle t;
  if (oneSegment) t.FFileSize = clamp(total);
  if (!ParseSubject(t, file.subject, FStrings)) FStrings.Share(t.FSubject);
  // Authors as the header refresh keeps them: only where the group shows them, so
  // that parts from an import and from the headers of one file stay alike.
  const TSharedString from = GroupHas(FGroup, kGfFromColumn) ? FStrings.Make(file.poster) : TSharedString();
  const int32_t date = UnixTimeToDos(file.date);
  const bool statedSize = (t.FFlags & (afExactSize | afApproxSize)) != 0;

  // A file of several segments is a multi-part file whatever its subject says; one
  // segment of a subject's (0/n) is the separate article it was posted as.
  const int32_t highest = file.segments.back().number;
  const bool partZero = oneSegment && t.IsMultiPart() && t.FPart == 0;
  const bool multi = !partZero && (!oneSegment || t.FParts >= 2);
  // The greater number wins: a subject saying 10 parts with a segment 12 gives 12. If the subject
  // names no count, the highest segment decides.
  const uint16_t parts = multi ? static_cast<uint16_t>(std::max<int32_t>(t.FParts, highest)) : t.FParts;
  // As numbers are unique and start at 1, a count and a highest number that both equal `parts`
  // mean that none is missing. Segments 1, 2, 4 give parts = 4 but only three segments, so the
  // file is incomplete.
  const bool complete = !multi || (file.segments.size() == parts && highest == parts);
  if (!complete) ++counts.incomplete;

  bool any = false;
  for (const TNzbSegment& seg : file.segments) {
    const std::string id = "<" + seg.id + ">";
    if (!added.insert(id).second) continue;  // also in another file of this import
    any = true;
    int32_t index;
    TArticle* a = FindByMessageId(id, index) ? FItems[static_cast<size_t>(index)] : nullptr;
    if (a && !(a->FFlags & afExpired)) {
      // The merge is by Message-ID: an article the list holds is marked, not added again.
      ++counts.known;
      // An incomplete file marks nothing, and an article already downloaded is not marked again.
      if (complete && !(a->FFlags & (afDownloaded | afMarked))) a->FFlags |= afMarked;
      // Listed in the file: once the servers that number it lose it, the others are asked.
      if (FRefusedById.emplace(a, 0).second) FById.push_back(a);
      continue;
    }
    const bool fresh = a == nullptr;
    if (fresh) {
      a = new TArticle;
      a->FMessageID = id;
    }
    // An expired husk with this Message-ID takes the file's values anew.
    a->FSubject = t.FSubject;
    a->FFileName = t.FFileName;
    a->FFrom = from;
    a->FDate = date;
    a->FFileNo = t.FFileNo;
    a->FFileCount = t.FFileCount;
    // The old links of a husk must not survive; the part check links the parts anew.
    a->FPrev = a->FNext = nullptr;
    a->FPartSize = clamp(seg.bytes);
    uint32_t flags = t.FFlags & ~(afMarked | afExpired);
    if (multi) {
      flags = (flags | afMultiPart) & ~afAllParts;
      a->FPart = static_cast<uint16_t>(seg.number);
      a->FParts = parts;
      a->FFileSize = statedSize ? t.FFileSize : 0;  // the part check adds up the parts
    } else {
      a->FPart = t.FPart;
      a->FParts = t.FParts;
      // Without a size in the subject, a single article's own size is also that of its file.
      a->FFileSize = statedSize ? t.FFileSize : a->FPartSize;
    }
    if (complete) flags |= afMarked;
    a->FFlags = flags;
    if (fresh) AppendItem(a);
    // An expired husk was removed from FById at the start of ImportNzb, so this makes no second
    // entry.
    FById.push_back(a);
    FRefusedById[a] = 0;  // every server may be asked
    ++counts.articles;
  }
  // A file whose segments were all in earlier files of this import is not counted.
  if (any) ++counts.files;
}

}  // namespace skerry

/*
 * Paints pictures, makes up archives from a signature and pseudo-random bytes, and writes both as
 * news articles into the spools of two demo servers. MakeDemo drives it: DemoPostings lists the
 * files and which parts a server lacks or holds damaged, DemoArticles cuts one posting into
 * complete article texts, and each text goes to the servers meant to have it. Dates count on from
 * a fixed moment and message IDs come from the posting and part number, so neither depends on the
 * clock. A part has the same ID on both servers, so one can stand in for the other.
 */
#include "Demo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "Encoders.h"
#include "Spool.h"

namespace skerry::newsd {

namespace {

constexpr const char* kPictures = "alt.binaries.skerry.pictures";
constexpr const char* kDemo = "alt.binaries.skerry.demo";
// Named in the Content-Type header and repeated after "--" around the attachment. It contains
// characters outside the base64 alphabet, so no encoded line can be mistaken for it.
constexpr const char* kBoundary = "----=_NextPart_000_0001_01DA5E3C.5K3RRY00";
// The demo's postings are dated from this moment on (2024-06-01 10:00 UTC), one minute apart.
constexpr std::time_t kFirstDate = 1717236000;

// Calls colour once per channel, so a painter must depend on its arguments alone. Rows run from
// the top, three bytes a pixel: with w = 480, channel 1 of pixel (2, 1) lands at (480 + 2) * 3 + 1
// = 1447.
TImage Paint(int w, int h, uint8_t (*colour)(int x, int y, int channel, int w, int h)) {
  TImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = colour(x, y, c, w, h);
  return img;
}

// Limits before converting, because a cast alone would wrap: 260 would become 4 instead of 255.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

// With h = 320 the horizon is at 198.4 and the sun's centre at 182.4 with radius 41.6. The disc
// would reach down to 224, but only the sky branch looks at it, so the sea cuts it off.
uint8_t Sunset(int x, int y, int c, int w, int h) {
  const double horizon = h * 0.62;
  const double dx = x - w * 0.5, dy = y - horizon + h * 0.05;
  const bool sun = dx * dx + dy * dy < (h * 0.13) * (h * 0.13);
  if (y < horizon) {
    const double t = y / horizon;
    if (sun) return c == 0 ? 255 : c == 1 ? Clamp(230 - 60 * t) : 90;
    static const double top[3] = {70, 40, 120}, bottom[3] = {250, 150, 60};
    return Clamp(top[c] + (bottom[c] - top[c]) * t);
  }
  // The wave runs from 0 to 1. The glitter lies under the sun in a strip that narrows from h * 0.1
  // on either side at the horizon to almost nothing at the bottom edge, and only on wave crests
  // above 0.6.
  const double wave = std::sin(y * 0.9 + std::sin(x * 0.05) * 2) * 0.5 + 0.5;
  const bool glitter = std::fabs(dx) < h * 0.1 * (1 - (y - horizon) / (h - horizon)) && wave > 0.6;
  static const double sea[3] = {30, 50, 110};
  return glitter ? Clamp(c == 2 ? 120 : 250 - 40 * c) : Clamp(sea[c] + 30 * wave);
}

// The step of 2.1 per channel is about a third of a full turn, which keeps the three channels out
// of step and the picture colourful. Values stay between 8 and 248, so Clamp only rounds here.
uint8_t Holiday(int x, int y, int c, int w, int h, double phase) {
  const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
  const double r = std::sin(10 * u + phase) + std::sin(7 * v - phase) + std::sin(12 * (u + v));
  return Clamp(128 + 120 * std::sin(r + c * 2.1 + phase));
}
// Paint takes a plain function pointer with no room for a phase, hence one wrapper per picture.
uint8_t Holiday1(int x, int y, int c, int w, int h) { return Holiday(x, y, c, w, h, 0.0); }
uint8_t Holiday2(int x, int y, int c, int w, int h) { return Holiday(x, y, c, w, h, 1.7); }
uint8_t Holiday3(int x, int y, int c, int w, int h) { return Holiday(x, y, c, w, h, 3.4); }

uint8_t Lighthouse(int x, int y, int c, int w, int h) {
  // Night sky with a striped tower and a beam; grain makes the file larger.
  const unsigned grain = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) % 23;
  // At 800x600 the tower starts below row 200, 33 pixels to either side of the middle, and widens
  // by one pixel every 16 rows. Its stripes are h / 12 = 50 rows high, so h must be at least 12 or
  // the division is by zero.
  const int tower = w / 2;
  if (std::abs(x - tower) < w / 24 + (y - h / 3) / 16 && y > h / 3) {
    const bool red = (y / (h / 12)) % 2 == 0;
    return Clamp((red ? (c == 0 ? 210 : 40) : 230) + grain);
  }
  // Distance from a line that leaves the tower's top to the right and drops one row every four
  // pixels; the beam widens with the distance from the tower. Grain is at most 22, so the unsigned
  // 235 - grain cannot wrap.
  const double beam = std::fabs((y - h / 3.0) - (x - tower) * 0.25);
  if (x > tower && beam < 12 + (x - tower) * 0.08) return Clamp(c == 2 ? 160 : 235 - grain);
  static const double sky[3] = {15, 20, 60};
  return Clamp(sky[c] + y * 0.08 + grain);
}

uint8_t Mandelbrot(int x, int y, int c, int w, int h) {
  // Maps the picture to -2.2..1.0 across and -1.2..1.2 down. Points that use up all 200 rounds are
  // painted black, the others by the round in which they left the circle of radius 2.
  const double cr = -2.2 + 3.2 * x / w, ci = -1.2 + 2.4 * y / h;
  double zr = 0, zi = 0;
  int i = 0;
  for (; i < 200 && zr * zr + zi * zi < 4; ++i) {
    // The new real part waits in t because the next line still needs the old zr.
    const double t = zr * zr - zi * zi + cr;
    zi = 2 * zr * zi + ci;
    zr = t;
  }
  if (i == 200) return 0;
  return Clamp(127.5 + 127.5 * std::sin(i * 0.15 + c * 2.0));
}

// Multiplies before dividing to keep the integer steps fine; w and h must be at least 2. At
// 256x256 red is simply x, green y and blue 255 - x.
uint8_t Gradient(int x, int y, int c, int w, int h) {
  return static_cast<uint8_t>(c == 0 ? x * 255 / (w - 1) : c == 1 ? y * 255 / (h - 1) : 255 - x * 255 / (w - 1));
}

// A picture whose base64 form ends with padding: then nothing after it can
// be taken for more data.
std::string PngForBase64(const TImage& img) {
  // Only the comment grows, the pixels stay the same. 3000 bytes would give 4000 base64 characters
  // without "=", 3001 bytes end in "==".
  std::string comment = "Skerry demo picture";
  std::string png = EncodePng(img, comment);
  while (png.size() % 3 == 0) png = EncodePng(img, comment += "!");
  return png;
}

// The length is passed separately because the RAR signature ends in a zero byte, at which a C
// string would stop. Size must not be below magicLen, or the unsigned subtraction wraps.
std::string Archive(const char* magic, size_t magicLen, uint64_t seed, size_t size) {
  std::string data(magic, magicLen);
  data += PseudoRandomBytes(seed, size - magicLen);
  return data;
}

// Replaces the first "%p" and the first "%t": "(%p/%t)" with 2 and 4 becomes "(2/4)". A subject
// without them comes back unchanged.
std::string Expand(std::string text, int part, int total) {
  for (auto [key, value] : {std::pair<const char*, int>{"%p", part}, {"%t", total}}) {
    const size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  }
  return text;
}

size_t CountLines(const std::string& body) {
  size_t n = 0;
  for (char c : body) n += c == '\n';
  return n;
}

// Each line in extra must bring its own CRLF, since the blank line that ends the header follows
// directly.
std::string Header(const std::string& from, const std::string& group, const std::string& subject, int minute,
                   const std::string& messageId, const std::string& body, const std::string& extra = {}) {
  return "From: " + from + "\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
         "\r\nDate: " + RfcDate(kFirstDate + minute * 60) + "\r\nMessage-ID: " + messageId +
         "\r\nLines: " + std::to_string(CountLines(body)) + "\r\n" + extra + "\r\n" + body;
}

// The body is given unstuffed. Its lone "." would end the article on the wire if it were sent as
// it stands.
std::string WelcomeText() {
  return Header("Skerry Demo <demo@skerry.invalid>", kDemo, "Welcome to the Skerry demo servers", 0,
                "<welcome@demo.skerry.invalid>",
                "This group holds the archives of the Skerry demo, the pictures are\r\n"
                "in alt.binaries.skerry.pictures.\r\n"
                "\r\n"
                ". A line that starts with a dot travels dot-stuffed,\r\n"
                "..and so does this one.\r\n"
                ".\r\n"
                "-- \r\n"
                "skerry-newsd\r\n");
}

}  // namespace

std::vector<TDemoPosting> DemoPostings() {
  std::vector<TDemoPosting> p;
  // A partSize of 0 means a single part with the whole file; the lower bound of 1 keeps the size
  // usable for empty data. Set marks through the returned reference before the next add.
  auto add = [&](std::string name, std::string data, TEncoding enc, size_t partSize, const char* group,
                 std::string subject, std::string id) -> TDemoPosting& {
    TDemoPosting& d = p.emplace_back();
    d.name = std::move(name);
    d.data = std::move(data);
    d.encoding = enc;
    d.partSize = partSize ? partSize : std::max<size_t>(d.data.size(), 1);
    d.group = group;
    d.subject = std::move(subject);
    d.idPrefix = std::move(id);
    return d;
  };
  const std::string sunset = EncodeJpeg(Paint(480, 320, Sunset), 88);
  add("sunset.jpg", sunset, TEncoding::kUuencode, 0, kPictures,
      "Skerry demo - \"sunset.jpg\" (1/1) " + std::to_string(sunset.size()) + " bytes", "sunset");
  const std::string mandel = EncodePng(Paint(640, 480, Mandelbrot), "Skerry demo picture");
  // The + 1 rounds up so that no small fourth part is left over: 100 bytes give 34, 34 and 32,
  // where 33 would leave one byte.
  add("mandelbrot.png", mandel, TEncoding::kYenc, mandel.size() / 3 + 1, kPictures,
      "\"mandelbrot.png\" yEnc (%p/%t) " + std::to_string(mandel.size()), "mandelbrot");
  add("gradient.png", PngForBase64(Paint(256, 256, Gradient)), TEncoding::kBase64, 0, kPictures,
      "gradient.png (1/1) - base64", "gradient");
  uint8_t (*const holidays[3])(int, int, int, int, int) = {Holiday1, Holiday2, Holiday3};
  for (int i = 1; i <= 3; ++i) {
    const std::string jpg = EncodeJpeg(Paint(400, 300, holidays[i - 1]), 85);
    // "[1/3]" counts the files of the set, "(1/1)" the parts of this file.
    add("holiday" + std::to_string(i) + ".jpg", jpg, TEncoding::kYenc, 0, kPictures,
        "Skerry holiday set [" + std::to_string(i) + "/3] - \"holiday" + std::to_string(i) + ".jpg\" yEnc (1/1) " +
            std::to_string(jpg.size()),
        "holiday" + std::to_string(i));
  }
  {
    // Two base64 parts; neither part's length is a multiple of 3, so each part's
    // base64 text ends with padding.
    const std::string jpg = EncodeJpeg(Paint(800, 600, Lighthouse), 92);
    // The loop needs at most two steps: with 30001 bytes, 15000 and 15001 are rejected and the
    // parts become 15002 and 14999 bytes.
    size_t half = jpg.size() / 2;
    while (half % 3 == 0 || (jpg.size() - half) % 3 == 0) ++half;
    add("lighthouse.jpg", jpg, TEncoding::kBase64, half, kPictures, "Lighthouse at night - lighthouse.jpg (%p/%t)",
        "lighthouse");
  }

  // 1,000,004 bytes: three parts of 5556 full lines, the last one ends with a
  // 14-byte line whose count character is ".".
  add("skerry-demo.zip", Archive("PK\x03\x04", 4, 1, 1000004), TEncoding::kUuencode, 250020, kDemo,
      "[Skerry] skerry-demo.zip (%p/%t) 1000004 bytes", "skerry-demo.zip");
  // Parts of 210001, 210001 and 179998 bytes each leave a remainder of 1 when divided by 3, so
  // each one's base64 ends in "==".
  add("notes.rar", Archive("Rar!\x1a\x07\x00", 7, 2, 600000), TEncoding::kBase64, 210001, kDemo,
      "notes.rar (%p/%t) 600000 bytes", "notes.rar");
  TDemoPosting& broken = add("broken.rar", Archive("Rar!\x1a\x07\x00", 7, 3, 850000), TEncoding::kYenc, 225000,
                             kDemo, "\"broken.rar\" yEnc (%p/%t) 850000", "broken.rar");
  // Part 3 of 4 is on neither server, so this file can be completed only through the repost, which
  // goes to the second server alone.
  broken.missingOn1 = {3};
  broken.missingOn2 = {3};
  // Copied before the next add can move the vector's elements.
  TDemoPosting repost = broken;
  TDemoPosting& tools = add("tools.zip", Archive("PK\x03\x04", 4, 4, 600000), TEncoding::kYenc, 225000, kDemo,
                            "[Skerry] - \"tools.zip\" yEnc (%p/%t) 600000", "tools.zip");
  // Here the second server can fill the gap; for backup.7z it holds the intact copy of the part
  // that is damaged on the first.
  tools.missingOn1 = {2};
  TDemoPosting& backup = add("backup.7z", Archive("7z\xbc\xaf\x27\x1c", 6, 5, 700000), TEncoding::kYenc, 250000,
                             kDemo, "[Skerry] - \"backup.7z\" yEnc (%p/%t) 700000", "backup.7z");
  backup.damagedOn1 = {2};
  repost.subject = "[REPOST] \"broken.rar\" yEnc (%p/%t) 850000";
  // The repost needs its own prefix, otherwise its message IDs would equal those of the first
  // posting.
  repost.idPrefix = "broken.rar.repost";
  repost.missingOn1.clear();
  repost.missingOn2.clear();
  repost.on1 = false;
  p.push_back(std::move(repost));
  return p;
}

std::vector<std::string> DemoArticles(const TDemoPosting& d, int firstMinute) {
  static const char* const kPosters[] = {"Skerry Demo <demo@skerry.invalid>", "Picture Poster <pics@skerry.invalid>",
                                         "Archive Bot <archives@skerry.invalid>"};
  // Chosen by the name's length, so all parts of a file share one poster: "sunset.jpg" has 10
  // characters, 10 % 3 = 1, the second entry.
  const std::string from = kPosters[d.name.size() % 3];
  const int total = static_cast<int>(d.Parts());
  std::vector<std::string> out;
  for (int part = 1; part <= total; ++part) {
    const size_t begin = static_cast<size_t>(part - 1) * d.partSize;
    // The last chunk is shorter because substr stops at the end of the data: part 4 of
    // skerry-demo.zip starts at 750060 and has 249944 bytes.
    const std::string_view chunk = std::string_view(d.data).substr(begin, d.partSize);
    const std::string id = "<" + d.idPrefix + "." + std::to_string(part) + "@demo.skerry.invalid>";
    const std::string subject = Expand(d.subject, part, total);
    std::string body, extra;
    if (d.encoding == TEncoding::kYenc) {
      body = YencBlock(d.data, d.name, begin, chunk.size(), part, total);
    } else if (d.encoding == TEncoding::kUuencode) {
      // Only the first part has "begin" and only the last has "end"; parts between are bare lines
      // that make sense only in order. A single part gets both.
      if (part == 1) body = "begin 644 " + d.name + "\r\n";
      body += UuencodeLines(chunk);
      if (part == total) body += "`\r\nend\r\n";
    } else if (part == 1) {
      extra = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"\r\n";
      // The closing boundary stands in the first article even when more parts follow, so a reader
      // has to append their text to the attachment itself.
      body = "This is a multi-part message in MIME format.\r\n\r\n--" + std::string(kBoundary) +
             "\r\nContent-Type: application/octet-stream; name=\"" + d.name +
             "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + d.name +
             "\"\r\n\r\n" + Base64Lines(chunk) + "\r\n--" + kBoundary + "--\r\n";
    } else {
      body = Base64Lines(chunk);  // later parts carry the encoded text only
    }
    out.push_back(Header(from, d.group, subject, firstMinute + part - 1, id, body, extra));
  }
  return out;
}

std::string DamagedArticle(std::string article) {
  // A letter in the middle of the body becomes the next one: a plain data
  // byte stays a plain data byte.
  const size_t body = article.find("\r\n\r\n");
  // Skips a letter after "=", which may belong to an escape, and one at the start of a line. The
  // length stays the same; without a blank line or a suitable letter the article comes back
  // unchanged.
  for (size_t i = body == std::string::npos ? article.size() : body + (article.size() - body) / 2; i < article.size();
       ++i)
    if (article[i] >= 'a' && article[i] < 'y' && article[i - 1] != '=' && article[i - 1] != '\n') {
      ++article[i];
      break;
    }
  return article;
}

// Creates only the last directory of the path, and accepts one that exists. Both spool roots are
// checked before the first Post, so an existing one stops the run before articles are added to
// either.
std::string MakeDemo(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
  TSpool server1(dir + "/server1"), server2(dir + "/server2");
  struct stat st;
  for (const TSpool* s : {&server1, &server2})
    if (::stat(s->Root().c_str(), &st) == 0) throw std::runtime_error(s->Root() + " exists already");
  // The second server numbers its articles differently, as real servers do.
  server2.SetFirstNumber(3001);

  server1.Post(WelcomeText());
  server2.Post(WelcomeText());
  int minute = 1;
  size_t articles1 = 1, articles2 = 1;
  for (const TDemoPosting& d : DemoPostings()) {
    const std::vector<std::string> parts = DemoArticles(d, minute);
    // Advances by all parts, posted or not, plus one free minute: sunset.jpg takes minute 1, the
    // next posting starts at 3.
    minute += static_cast<int>(parts.size()) + 1;
    for (size_t i = 0; i < parts.size(); ++i) {
      const int part = static_cast<int>(i) + 1;
      // Tests whether this part's number, counted from 1, is in a list; it serves the damaged list
      // as well as the missing ones.
      auto missing = [&](const std::vector<int>& m) { return std::find(m.begin(), m.end(), part) != m.end(); };
      if (d.on1 && !missing(d.missingOn1))
        server1.Post(missing(d.damagedOn1) ? DamagedArticle(parts[i]) : parts[i]), ++articles1;
      if (d.on2 && !missing(d.missingOn2)) server2.Post(parts[i]), ++articles2;
    }
  }
  return "demo spools written: " + server1.Root() + " (" + std::to_string(articles1) + " articles), " +
         server2.Root() + " (" + std::to_string(articles2) + " articles)";
}

}  // namespace skerry::newsd

// e2e_spool_gen: writes the spool of the end-to-end benchmark for skerry-newsd.
//
//   e2e_spool_gen DIR SYNC_GROUP SYNC_COUNT GET_GROUP GET_FILES GET_PARTS LINES_PER_PART [YENC_GROUP]
//
// DIR/SYNC_GROUP gets SYNC_COUNT small articles whose headers come from the
// subject corpus (multi-part postings, picture sets, text noise); their bodies
// are one line, only the headers matter. DIR/GET_GROUP gets GET_FILES files of
// pseudo-random bytes, each posted uuencoded in GET_PARTS parts of
// LINES_PER_PART lines (61 characters each, the last part shorter), as posting
// programs write them: "begin" in the first part, "end" in the last, a Lines
// header with the body's line count. DIR/YENC_GROUP, when named, gets the same
// files yEnc-encoded in parts of the same bytes (lines of 128 characters,
// "=ypart" offsets and CRC-32s). The same arguments always give the same bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Encoders.h"
#include "SubjectCorpus.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "e2e_spool_gen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Fail("cannot write " + path);
}

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + path);
}

std::string Date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Headers start at a fixed time so that every run writes the same bytes.
constexpr std::time_t kBaseTime = 1717236000;  // 2024-06-01 10:00 UTC

uint64_t SplitMix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// ---------------------------------------------------------------- sync group

void WriteSyncGroup(const std::string& dir, const std::string& group, size_t count) {
  MakeDir(dir);
  auto corpus = skerry::corpus::MakeSubjectCorpus(count, 7);
  corpus.resize(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::string text;
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const auto& a = corpus[i];
      const int lines = a.estimate / 45 + 2;
      text.clear();
      text += "Path: bench.skerry.invalid!not-for-mail\r\nFrom: " + a.from + "\r\nNewsgroups: " + group +
              "\r\nSubject: " + a.subject + "\r\nMessage-ID: " + a.messageId + "\r\nDate: " +
              Date(kBaseTime + static_cast<std::time_t>(i) * 3) + "\r\nLines: " + std::to_string(lines) +
              "\r\n\r\n(body left out)\r\n";
      WriteFile(dir + "/" + std::to_string(i + 1), text);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------- download group

constexpr size_t kUuBytes = 45;  // raw bytes of a full uuencoded line

char UuChar(unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); }

void UuLine(const unsigned char* p, size_t n, std::string& out) {
  out += UuChar(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; i += 3) {
    const unsigned b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
    out += UuChar(b0 >> 2);
    out += UuChar(((b0 & 3) << 4) | (b1 >> 4));
    out += UuChar(((b1 & 15) << 2) | (b2 >> 6));
    out += UuChar(b2 & 63);
  }
  out += "\r\n";
}

void WriteGetGroup(const std::string& dir, const std::string& group, int files, int parts, int linesPerPart,
                   bool yenc) {
  MakeDir(dir);
  const size_t partRaw = static_cast<size_t>(linesPerPart) * kUuBytes;
  std::atomic<int> next{0};
  auto work = [&] {
    std::string body, text;
    std::vector<unsigned char> raw;
    for (int f; (f = next.fetch_add(1)) < files;) {
      // The last part has about half the lines; its last line never holds 14
      // bytes (a length character '.' would open the line with a dot).
      const size_t lastRaw = partRaw / 2 + 45 * static_cast<size_t>(f) + 7;
      const size_t size = partRaw * static_cast<size_t>(parts - 1) + lastRaw;
      raw.resize(size);
      uint64_t seed = 0x5EED0000ull + static_cast<uint64_t>(f);
      for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t v = SplitMix(seed);
        std::memcpy(&raw[i], &v, 8);
      }
      for (size_t i = size & ~size_t{7}; i < size; ++i) raw[i] = static_cast<unsigned char>(SplitMix(seed));
      char name[64];
      std::snprintf(name, sizeof name, "skerry-bench-%03d.bin", f + 1);
      for (int p = 1; p <= parts; ++p) {
        const size_t from = partRaw * static_cast<size_t>(p - 1);
        const size_t n = p == parts ? lastRaw : partRaw;
        body.clear();
        if (yenc) {
          body = skerry::newsd::YencBlock(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), name,
                                          from, n, p, parts);
        } else {
          if (p == 1) body += std::string("begin 644 ") + name + "\r\n";
          for (size_t i = 0; i < n; i += kUuBytes) UuLine(&raw[from + i], std::min(kUuBytes, n - i), body);
          if (p == parts) body += "`\r\nend\r\n";
        }
        size_t lines = 0;
        for (char c : body) lines += c == '\n';
        char subject[160], id[96];
        std::snprintf(subject, sizeof subject, "Skerry bench [%02d/%02d] - \"%s\"%s (%d/%d)", f + 1, files, name,
                      yenc ? " yEnc" : "", p, parts);
        std::snprintf(id, sizeof id, "<part%dof%d.file%d.%s@bench.skerry.invalid>", p, parts, f + 1,
                      yenc ? "yenc" : "e2e");
        text.clear();
        text += std::string("Path: bench.skerry.invalid!not-for-mail\r\nFrom: Bench Poster <poster@bench.invalid>\r\n") +
                "Newsgroups: " + group + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id + "\r\nDate: " +
                Date(kBaseTime + f * 60 + p) + "\r\nLines: " + std::to_string(lines) + "\r\n\r\n";
        text += body;
        WriteFile(dir + "/" + std::to_string(f * parts + p), text);
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr,
                 "usage: e2e_spool_gen DIR SYNC_GROUP SYNC_COUNT GET_GROUP GET_FILES GET_PARTS LINES_PER_PART "
                 "[YENC_GROUP]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long syncCount = std::atol(argv[3]), files = std::atol(argv[5]), parts = std::atol(argv[6]),
             lines = std::atol(argv[7]);
  if (syncCount < 0 || files < 0 || parts < 1 || lines < 2) {
    std::fprintf(stderr, "e2e_spool_gen: counts must be positive\n");
    return 2;
  }
  MakeDir(dir);
  if (syncCount > 0) WriteSyncGroup(dir + "/" + argv[2], argv[2], static_cast<size_t>(syncCount));
  if (files > 0) {
    WriteGetGroup(dir + "/" + argv[4], argv[4], static_cast<int>(files), static_cast<int>(parts),
                  static_cast<int>(lines), false);
    if (argc == 9)
      WriteGetGroup(dir + "/" + argv[8], argv[8], static_cast<int>(files), static_cast<int>(parts),
                    static_cast<int>(lines), true);
  }
  return 0;
}

// Decoders on 1 MB and 100 MB of encoded data, against memcpy of the same
// encoded bytes in the same run: uuencode, base64, yEnc (the decoder the
// processor gets and each of the others it can run), CRC-32; gDecode with
// placement of a 50-part file, uuencoded and yEnc-encoded.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Encoders.h"
#include "decode/Codecs.h"
#include "decode/PostingSite.h"
#include "decode/Yenc.h"
#include "foundation/Globals.h"
#include "platform/Files.h"

#include <filesystem>
#include <stdlib.h>

using namespace skerry;

namespace {

std::string RandomData(size_t n) {
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    memcpy(&s[i], &v, 8);
  }
  return s;
}

// Input generators for the benchmark only: the tests use sharutils and coreutils.
std::string UUEncodeLines(const std::string& d) {
  std::string out;
  out.reserve(d.size() * 62 / 45 + 100);
  auto enc = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
  for (size_t i = 0; i < d.size(); i += 45) {
    const size_t n = std::min<size_t>(45, d.size() - i);
    out += enc(static_cast<unsigned>(n));
    for (size_t j = 0; j < n; j += 3) {
      unsigned char b[3] = {0, 0, 0};
      for (size_t k = 0; k < 3 && j + k < n; ++k) b[k] = static_cast<unsigned char>(d[i + j + k]);
      out += enc(b[0] >> 2);
      out += enc((b[0] & 3) << 4 | b[1] >> 4);
      out += enc((b[1] & 15) << 2 | b[2] >> 6);
      out += enc(b[2] & 63);
    }
    out += "\r\n";
  }
  out += "`\r\nend\r\n";
  return out;
}

std::string Base64Lines(const std::string& d) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(d.size() * 4 / 3 + d.size() / 38 + 8);
  size_t col = 0;
  for (size_t i = 0; i < d.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(d[i]) << 16;
    if (i + 1 < d.size()) v |= static_cast<unsigned char>(d[i + 1]) << 8;
    if (i + 2 < d.size()) v |= static_cast<unsigned char>(d[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < d.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < d.size() ? a[v & 63] : '=';
    if ((col += 4) == 76) {
      out += "\r\n";
      col = 0;
    }
  }
  out += "\r\n";
  return out;
}

void SetRates(benchmark::State& state, size_t in, size_t out) {
  using C = benchmark::Counter;
  state.counters["in_GBps"] = C(static_cast<double>(in) / 1e9, C::kIsIterationInvariantRate);
  state.counters["out_GBps"] = C(static_cast<double>(out) / 1e9, C::kIsIterationInvariantRate);
}

template <TDecodeStop (*Decode)(char*)>
void BM_Decoder(benchmark::State& state, std::string (*encode)(const std::string&)) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::string data = RandomData(n);
  const std::string enc = encode(data);
  std::vector<char> work(enc.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(work.data(), enc.data(), enc.size() + 1);
    state.ResumeTiming();
    const TDecodeStop r = Decode(work.data());
    benchmark::DoNotOptimize(r);
    if (static_cast<size_t>(r.outEnd - work.data()) != n) state.SkipWithError("decoded size differs");
  }
  SetRates(state, enc.size(), n);
}

void BM_UUDecode(benchmark::State& state) { BM_Decoder<UUDecode>(state, UUEncodeLines); }
void BM_Base64Decode(benchmark::State& state) { BM_Decoder<Base64Decode>(state, Base64Lines); }

// yEnc of lines of 128 characters, with its trailer; the encoded text is
// decoded into a buffer of its own (as the decoder of articles does).
void BM_YencDecode(benchmark::State& state, TYencKernel kernel) {
  if (!YencKernelAvailable(kernel)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::string enc = newsd::YencLines(RandomData(n)) + "=yend\r\n";
  std::vector<char> out(enc.size());
  for (auto _ : state) {
    const TYencStop r = YencDecodeWith(kernel, enc.data(), enc.data() + enc.size(), out.data());
    benchmark::DoNotOptimize(r);
    if (static_cast<size_t>(r.outEnd - out.data()) != n) state.SkipWithError("decoded size differs");
  }
  SetRates(state, enc.size(), n);
}
void BM_YencDecodeBest(benchmark::State& state) {
  for (TYencKernel k : {TYencKernel::kAvx512, TYencKernel::kSsse3, TYencKernel::kPortable})
    if (YencKernelAvailable(k)) return BM_YencDecode(state, k);
}

// Each decoder the processor can run, by name.
const bool gYencKernelsRegistered = [] {
  const std::pair<const char*, TYencKernel> kernels[] = {
      {"BM_YencDecodeAvx512", TYencKernel::kAvx512},
      {"BM_YencDecodeSsse3", TYencKernel::kSsse3},
      {"BM_YencDecodePortable", TYencKernel::kPortable}};
  for (const auto& [name, kernel] : kernels)
    if (YencKernelAvailable(kernel))
      benchmark::RegisterBenchmark(name, [kernel](benchmark::State& s) { BM_YencDecode(s, kernel); })
          ->Arg(1)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

// CRC-32 of decoded bytes, against memcpy of the same bytes.
void BM_Crc32(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::string data = RandomData(n);
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = Crc32(0, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  SetRates(state, n, n);
}
void BM_MemcpyDecoded(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::string data = RandomData(n);
  std::vector<char> dst(n);
  for (auto _ : state) {
    memcpy(dst.data(), data.data(), n);
    benchmark::ClobberMemory();
  }
  SetRates(state, n, n);
}

// memcpy of the encoded uuencode text of the same size (the larger of the two encodings).
void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::string enc = UUEncodeLines(RandomData(n));
  std::vector<char> dst(enc.size());
  for (auto _ : state) {
    memcpy(dst.data(), enc.data(), enc.size());
    benchmark::ClobberMemory();
  }
  SetRates(state, enc.size(), enc.size());
}

// gDecode with placement: a 50-part posting of 700 KB parts (whole 45-byte
// lines), uuencoded or yEnc-encoded, decoded part by part into a fresh
// temporary directory and joined at the last part (no SKR.csv, so the file's
// CRC-32 is needed only for the yEnc crc32 of the last part).
constexpr int kParts = 50;
constexpr size_t kPartBytes = 15929 * 45;  // 700 KB in whole lines

std::vector<std::string> PostingParts(const std::string& data, bool yenc = false) {
  std::vector<std::string> parts;
  for (int i = 0; i < kParts; ++i) {
    const size_t at = static_cast<size_t>(i) * kPartBytes;
    if (yenc) {
      parts.push_back(newsd::YencBlock(data, "posting.bin", at, kPartBytes, i + 1, kParts));
      continue;
    }
    std::string enc = UUEncodeLines(data.substr(at, kPartBytes));
    enc.resize(enc.size() - 10);  // the "`" and "end" lines belong to the last part only
    if (i == 0) enc = "begin 644 posting.bin\r\n" + enc;
    if (i == kParts - 1) enc += "`\r\nend\r\n";
    parts.push_back(std::move(enc));
  }
  return parts;
}

void BM_DecodePosting(benchmark::State& state, bool yenc) {
  const std::string data = RandomData(kPartBytes * kParts);
  const std::vector<std::string> texts = PostingParts(data, yenc);
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/skerry-bench-XXXXXX";
  if (!mkdtemp(templ.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  gProgramDir = templ + "/";
  std::vector<char> work;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = templ + "/dl/";
    std::filesystem::remove_all(dir);
    TPostingSite site;
    site.group.Flags = 0;
    site.group.DecodeDir = dir;
    auto parts = site.MakeParts(kParts, "posting.bin", static_cast<int32_t>(kPartBytes));
    state.ResumeTiming();
    for (int i = 0; i < kParts; ++i) {
      const std::string& t = texts[static_cast<size_t>(i)];
      work.assign(t.begin(), t.end());
      work.push_back('\0');
      std::string err;
      if (gDecode(site, *parts[static_cast<size_t>(i)], site.server, err, work.data()) != 0)
        state.SkipWithError(("part failed: " + err).c_str());
    }
    state.PauseTiming();
    if (FileSize64(dir + "posting.bin") != static_cast<int64_t>(data.size())) state.SkipWithError("file size differs");
    state.ResumeTiming();
  }
  size_t in = 0;
  for (const auto& t : texts) in += t.size();
  SetRates(state, in, data.size());
  std::filesystem::remove_all(templ);
}

void BM_DecodePostingUu(benchmark::State& state) { BM_DecodePosting(state, false); }
void BM_DecodePostingYenc(benchmark::State& state) { BM_DecodePosting(state, true); }
// The uuencoded posting keeps the figure's earlier name.
const bool gPostingRegistered = [] {
  benchmark::RegisterBenchmark("BM_DecodePosting", BM_DecodePostingUu)->Unit(benchmark::kMillisecond)->UseRealTime();
  return true;
}();

// memcpy of the same encoded bytes, part by part.
void BM_MemcpyPosting(benchmark::State& state) {
  const std::vector<std::string> texts = PostingParts(RandomData(kPartBytes * kParts));
  std::vector<char> work(texts[0].size() + 64);
  size_t in = 0;
  for (const auto& t : texts) in += t.size();
  for (auto _ : state) {
    for (const auto& t : texts) {
      memcpy(work.data(), t.data(), t.size());
      benchmark::ClobberMemory();
    }
  }
  SetRates(state, in, in);
}

}  // namespace

BENCHMARK(BM_MemcpyPosting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePostingYenc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UUDecode)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YencDecodeBest)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyDecoded)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

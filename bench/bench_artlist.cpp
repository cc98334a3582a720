// Header retrieval of 1,000,000 articles on one server: recorded XHDR answers
// (Message-ID, Lines, Subject, From, Date) fed to ProcessResponse in 256 KB
// pieces, then the part check, SaveCache and LoadCache.
//
// The list talks to a real connection of the fake news server, which stays
// silent, so the requests the list sends on its own get no answers.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "HeaderAnswers.h"
#include "ResidentBytes.h"
#include "SubjectCorpus.h"
#include "articles/ArtList.h"
#include "filecheck/PartCheck.h"
#include "nntp/Connection.h"
#include "nntp/Hooks.h"
#include "nntp/RHandler.h"
#include "nntp/Server.h"
#include "support/FakeNntp.h"
#include "support/TempProgramDir.h"

using namespace skerry;

namespace {

constexpr int kArticles = 1000000;
constexpr size_t kPiece = 256 * 1024;


double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TNoWindow : IWindowTarget {
  void Post(uint32_t, intptr_t, intptr_t) override {}
};

void BM_HeaderRetrieval(benchmark::State& state) {
  test::TTempProgramDir home;
  test::TFakeNntp fake;
  fake.On("group", test::kFakeSilence);
  fake.On("xhdr", test::kFakeSilence);
  gServerList = new TServerList();
  TServer* server = gServerList->AddServer();
  server->SetName("News");
  server->SetHost("127.0.0.1");
  server->SetPort(fake.Port());
  server->SetHdrCnt(kArticles + 1);
  server->StartConnection();
  home.mainQueue.RunUntil([&] {
    auto cs = server->Connections();
    return !cs.empty() && cs.front()->State() == kCsReady;
  }, 30000);
  TConnection* connection = server->Connections().front();

  const auto corpus = corpus::MakeSubjectCorpus(kArticles);
  std::vector<bench::TRecordedAnswer> answers = bench::RecordAnswers(corpus, kPiece);

  TGroup group;
  group.Name = "alt.bench";
  group.Flags = (group.Flags.load() | (1u << kGfFromColumn) | (1u << kGfDateColumn)) & ~(1u << kGfFileCheck);
  TNoWindow window;
  double headers = 0, partCheck = 0, save = 0, load = 0, perArticle = 0, loadedPerArticle = 0;
  // Time spent in ProcessResponse per answer (without copying the pieces).
  double answerSeconds[5] = {};
  for (auto _ : state) {
    auto* list = new TArtList(&group, &window);
    malloc_trim(0);
    const size_t before = bench::ResidentBytes();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string status = "211 " + std::to_string(kArticles) + " 1 " + std::to_string(kArticles) + " alt.bench";
    list->ProcessResponse(nullptr, connection, kPieceWhole, "group alt.bench", nullptr, 0, status);
    for (size_t h = 0; h < answers.size(); ++h) {
      auto& a = answers[h];
      double spent = 0;
      for (size_t i = 0; i < a.pieces.size(); ++i) {
        std::string piece = a.pieces[i];  // the list may write into its buffer
        const auto p0 = std::chrono::steady_clock::now();
        list->ProcessResponse(nullptr, connection, i + 1 == a.pieces.size() ? kPieceLast : kPieceMore, a.command,
                              piece.data(), piece.size(), "221 fields follow");
        spent += Seconds(p0);
      }
      answerSeconds[h] = spent;
    }
    headers = Seconds(t0);
    perArticle = static_cast<double>(bench::ResidentBytes() - before) / kArticles;
    // The part check that the end of retrieval started, then one on the whole list (as after a load).
    home.mainQueue.RunUntil([&] { return list->ThreadCount() == 0 && list->Ready(); }, 120000);
    {
      TReadLock l(list->ListLock());
      TWriteLock w(list->ArtLock());
      for (int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i)->IsMultiPart()) list->Item(i)->FFlags &= ~afAllParts;
    }
    const auto t1 = std::chrono::steady_clock::now();
    TPartCheck::Start(list, false);
    home.mainQueue.RunUntil([&] { return list->ThreadCount() == 0 && list->Ready(); }, 120000);
    partCheck = Seconds(t1);
    const auto t2 = std::chrono::steady_clock::now();
    {
      TWriteLock l(list->ListLock());
      list->SaveCache();
    }
    save = Seconds(t2);
    state.counters["articles"] = list->Count();
    list->RemoveWindow(&window);  // frees it (and saves once more)

    malloc_trim(0);
    const size_t beforeLoad = bench::ResidentBytes();
    auto* again = new TArtList(&group, &window);
    const auto t3 = std::chrono::steady_clock::now();
    again->LoadCache();
    load = Seconds(t3);
    // The load starts a part check: its work arrays are no part of the articles' memory, and
    // how far it has got when the memory is measured would decide the figure.
    home.mainQueue.RunUntil([&] { return again->ThreadCount() == 0; }, 120000);
    malloc_trim(0);
    loadedPerArticle = static_cast<double>(bench::ResidentBytes() - beforeLoad) / kArticles;
    state.counters["loaded"] = again->Count();
    again->RemoveWindow(&window);
  }
  state.counters["headers_s"] = headers;
  state.counters["headers_articles_per_s"] = kArticles / headers;
  static const char* const answerNames[] = {"answer_msgid_s", "answer_lines_s", "answer_subject_s", "answer_from_s",
                                            "answer_date_s"};
  for (int h = 0; h < 5; ++h) state.counters[answerNames[h]] = answerSeconds[h];
  state.counters["resident_bytes_per_article"] = perArticle;
  state.counters["partcheck_s"] = partCheck;
  state.counters["save_s"] = save;
  state.counters["load_s"] = load;
  state.counters["loaded_resident_bytes_per_article"] = loadedPerArticle;
  server->Disconnect();
  home.mainQueue.RunUntil([&] { return server->ConnectionCount() == 0; }, 30000);
  delete gServerList;
  gServerList = nullptr;
}
BENCHMARK(BM_HeaderRetrieval)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

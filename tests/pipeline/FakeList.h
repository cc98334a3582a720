/*
 * Stands in for the host that the file check stages work on. Tests fill it with articles, the
 * stages select from them under the read lock, and everything the stages report lands in one text
 * log. Articles and log have separate locks, so a status can be recorded while the article lock is
 * held.
 */
#pragma once

// A small article list for the stage tests: owns its articles, records the
// status texts and notifications the stages give.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "articles/Article.h"
#include "filecheck/FileCheckHost.h"
#include "foundation/Synchronizer.h"

namespace skerry::test {

class TFakeList : public TCheckHost {
 public:
  TArticle& Add(const std::string& subject, const std::string& fileName = "", const std::string& from = "",
                uint32_t flags = afAllParts) {
    auto a = std::make_unique<TArticle>();
    a->FSubject = subject;
    a->FFileName = fileName;
    a->FFrom = from;
    a->FFlags = flags;
    articles.push_back(std::move(a));
    // The reference stays valid when the vector grows, since only the owning pointers move.
    return *articles.back();
  }
  // Links parts 1..n of one multi-part file.
  std::vector<TArticle*> AddMultiPart(const std::string& fileName, int parts, int32_t fileSize = 0) {
    std::vector<TArticle*> v;
    for (int p = 1; p <= parts; ++p) {
      TArticle& a = Add(fileName + " (" + std::to_string(p) + "/" + std::to_string(parts) + ")", fileName, "poster",
                        afMultiPart | afAllParts);
      a.FPart = static_cast<uint16_t>(p);
      a.FParts = static_cast<uint16_t>(parts);
      a.FFileSize = fileSize;
      // Links go both ways in part order; with three parts, part 1 has no predecessor and part 3
      // no successor.
      if (!v.empty()) {
        v.back()->FNext = &a;
        a.FPrev = v.back();
      }
      v.push_back(&a);
    }
    return v;
  }

  void SetStatus(std::string text) override {
    std::lock_guard<std::mutex> l(mutex);
    status.push_back(std::move(text));
  }
  TSynchronizer& ArtLock() override { return lock; }
  std::vector<TArticle*> SelectWork(int view, uint32_t show, uint32_t hide) override {
    std::vector<TArticle*> out;
    TReadLock l(lock);
    for (auto& a : articles) {
      if (a->FSubject.empty() || !a->FilterMatch(show, hide, 0, 0)) continue;
      // Of a linked file only the part without a successor is kept, so three linked parts give one
      // entry; unlinked articles pass.
      if (view == kSelectLastParts && a->NextPart()) continue;
      out.push_back(a.get());
    }
    return out;
  }
  void NotifyChanged(bool, bool) override {
    std::lock_guard<std::mutex> l(mutex);
    // Markers share the vector with the status texts, so tests can check their order.
    status.emplace_back("<notify>");
  }
  void SetCountsDirty() override {
    std::lock_guard<std::mutex> l(mutex);
    status.emplace_back("<recount>");
  }
  std::vector<std::string> Status() {
    std::lock_guard<std::mutex> l(mutex);
    // Returns a copy made under the lock, so a stage may go on appending.
    return status;
  }

  std::vector<std::unique_ptr<TArticle>> articles;
  TSynchronizer lock;
  std::mutex mutex;
  std::vector<std::string> status;
};

}  // namespace skerry::test

#pragma once

// The registry of open lists and one group's list on it, against fake news servers:
// the set-up of the dispatch tests that run the whole engine.

#include <cstdint>
#include <string>

#include "articles/ArtList.h"
#include "articles/ArtListList.h"
#include "nntp/NntpFixture.h"

namespace skerry::test {

class RegistryListTest : public NntpTest {
 protected:
  RegistryListTest() {
    group.Name = "alt.bin";
    group.Flags = (group.Flags.load() | (1u << kGfConnectOnDemand)) & ~(1u << kGfFileCheck);
    registry = new TArtListList;
    gArtListList = registry;
  }
  ~RegistryListTest() override {
    for (TServer* s : gServerList->Servers()) s->Disconnect();
    if (list) {
      RunUntil([this] { return list->ThreadCount() == 0; });
      list->RemoveWindow(&window);
    }
    gArtListList = nullptr;
    delete registry;
  }
  void Open() { list = registry->Open(&group, &window); }
  void Wait(uint32_t ms) { RunUntil([] { return false; }, ms); }
  bool RefreshOver() {
    TReadLock l(list->ListLock());
    return !list->Refreshing();
  }
  TArticle* Find(const std::string& id) {
    TReadLock l(list->ListLock());
    int32_t i;
    return list->FindByMessageId(id, i) ? list->Item(i) : nullptr;
  }
  // Commands the fake received that start with `prefix`.
  static int Count(const TFakeNntp& fake, const std::string& prefix) {
    int n = 0;
    for (const auto& c : fake.Commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  struct TNullWindow : IWindowTarget {
    void Post(uint32_t, intptr_t, intptr_t) override {}
  } window;
  TGroup group;
  TArtListList* registry = nullptr;
  TArtList* list = nullptr;
};

}  // namespace skerry::test

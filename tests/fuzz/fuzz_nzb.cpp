// NZB files (File, "Import NZB...", skr nzb import): the reader on any bytes. A
// refusal has a reason and leaves no files; a document it takes is written and
// read back to the same document, and imports into an article list with articles
// that can be asked for by Message-ID.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "articles/ArtList.h"
#include "articles/Nzb.h"
#include "groups/Group.h"
#include "support/FuzzHome.h"

using namespace skerry;

namespace {

bool SameFiles(const TNzbDocument& a, const TNzbDocument& b) {
  if (a.meta != b.meta || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const TNzbFile &x = a.files[i], &y = b.files[i];
    if (x.poster != y.poster || x.date != y.date || x.subject != y.subject || x.groups != y.groups ||
        x.segments.size() != y.segments.size())
      return false;
    for (size_t k = 0; k < x.segments.size(); ++k)
      if (x.segments[k].bytes != y.segments[k].bytes || x.segments[k].number != y.segments[k].number ||
          x.segments[k].id != y.segments[k].id)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome::Get();
  // The import would start the part check on a thread of its own each time.
  gArtListLinks.ChecksAllowed = [] { return false; };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TNzbDocument doc;
  std::string error;
  if (!ParseNzb(text, doc, error)) {
    fuzz::Check(!error.empty() && doc.files.empty() && doc.meta.empty(), "a refusal without a reason, or with files");
    return 0;
  }
  TNzbDocument again;
  fuzz::Check(ParseNzb(WriteNzb(doc), again, error), "the writer's file is not readable");
  fuzz::Check(SameFiles(doc, again), "the writer's file reads as another document");

  TGroup group;
  group.Name = "alt.fuzz";
  group.Flags = group.Flags.load() | (1u << kGfFromColumn);
  fuzz::TNullWindow window;
  auto* list = new TArtList(&group, &window);
  list->SetSkipCacheSave();
  std::vector<const TNzbFile*> files;
  size_t segments = 0;
  for (const auto& f : doc.files) {
    files.push_back(&f);
    segments += f.segments.size();
  }
  const TNzbImportCounts n = list->ImportNzb(files);
  fuzz::Check(n.articles == list->Count() && static_cast<size_t>(n.articles + n.known) <= segments,
              "the import counts other articles than the list holds");
  {
    TReadLock l(list->ListLock());
    TReadLock a(list->ArtLock());
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TArticle* x = list->Item(i);
      fuzz::Check(TArtList::KnownByIdOnly(x), "an imported article is not fetched by Message-ID");
      fuzz::Check(NzbMessageId(x->FMessageID.view()) == x->FMessageID.view(), "an unusable Message-ID");
      fuzz::Check(!x->IsMultiPart() || x->FPart <= x->FParts, "a part beyond the file's total");
    }
  }
  list->RemoveWindow(&window);
  return 0;
}

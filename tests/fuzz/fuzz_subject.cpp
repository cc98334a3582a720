// Subject lines from header answers: ParseSubject alone and with the list's
// string share must give the same article.

#include <cstdint>
#include <string_view>

#include "articles/SubjectParser.h"
#include "support/FuzzHome.h"

using namespace skerry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::THome::Get();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TArticle plain;
  ParseSubject(plain, text);
  TArticle shared;
  TStringShare share;
  if (!ParseSubject(shared, text, share)) {
    // Not held by the share: the caller keeps the article's own string.
  }
  fuzz::Check(plain.FSubject.view() == shared.FSubject.view(), "shared parse gives another subject");
  fuzz::Check(plain.FFileName.view() == shared.FFileName.view(), "shared parse gives another file name");
  fuzz::Check(plain.FPart == shared.FPart && plain.FParts == shared.FParts, "shared parse gives other parts");
  fuzz::Check(plain.FFileNo == shared.FFileNo && plain.FFileCount == shared.FFileCount,
              "shared parse gives another file set");
  fuzz::Check(plain.FPartSize == shared.FPartSize && plain.FFileSize == shared.FFileSize,
              "shared parse gives other sizes");
  fuzz::Check(plain.FFlags == shared.FFlags, "shared parse gives other flags");
  return 0;
}

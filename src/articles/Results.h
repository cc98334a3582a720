#pragma once

// How the findings of the file check and the decoder change an article: its
// existence state, name, size, kill/want bits, subdirectory and priority.
// Callers hold the owning list's article lock exclusively.

#include <cstdint>
#include <string>
#include <string_view>

namespace skerry {

class TArticle;

void ApplyExistMatch(TArticle* article, std::string_view volume, std::string_view directory, int tolerance,
                     int32_t foundSize, std::string_view foundName);
void RecordExistence(TArticle* article, int stateBit, std::string_view volume, std::string_view directory,
                     std::string_view foundName, int32_t foundSize);
bool ApplyWantMatch(TArticle* article, std::string_view volume, std::string_view directory, bool autoMark,
                    int32_t foundSize);
void ApplyKillMatch(TArticle* article, int32_t foundSize);
void ApplyCsvSubdir(TArticle* article, std::string_view subdir, int32_t foundSize);
bool NumberedNameMatch(const TArticle* article, std::string_view foundName);
void RecordDownload(TArticle* article, std::string_view directory, std::string_view name, bool base64,
                    int32_t sizeSoFar, int32_t partSize);

}  // namespace skerry

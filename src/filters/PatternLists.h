#pragma once

#include "filters/Matcher.h"

namespace skerry {

// File types that may be opened with the desktop's default application.
class TExeMatcher : public TRegMatcher {
 public:
  static constexpr const char* kKey = "ExePatterns";
  static constexpr const char* kDefaults = "*.jpg,*.jpeg,*.gif,*.mp3,*.txt,*.csv,*.nfo,*.zip,*.rar,*.mpg,*.avi";
  TExeMatcher() : TRegMatcher(kKey, kDefaults) {}
};

// Index files: pictures with thumbnails of a posted set.
class TIdxMatcher : public TRegMatcher {
 public:
  static constexpr const char* kKey = "IdxPatterns";
  static constexpr const char* kDefaults = "*000.jpg,*00.jpg,*ix.jpg,*idx.jpg,*ix#.jpg";
  TIdxMatcher() : TRegMatcher(kKey, kDefaults) {}
};

// Created and loaded by the entry sequence, saved and freed by the teardown.
extern TExeMatcher* gExeMatcher;
extern TIdxMatcher* gIdxMatcher;

}  // namespace skerry

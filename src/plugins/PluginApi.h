#pragma once

// Signatures of the entry points a plug-in library may export. Every entry
// point is optional and looked up by its exact name; all use the C calling
// convention. Strings are NUL-terminated; directories end with '/'. The mark
// bytes are 0 before a call; the plug-in sets them non-zero to turn its
// subject or file-name mark on. The record is the article record of
// sdk/skerry_plugin.h; its pointers are valid only during the call.

#include <cstdint>

struct SkerryArticleRecord;

extern "C" {
using TPlugStartUp = void (*)(const char* libraryDir);
using TPlugSetup = uint8_t (*)(const char* groupName);
using TPlugOpen = void (*)(const char* groupName, const char* libraryDir, const char* decodeDir);
using TPlugItem = void (*)(SkerryArticleRecord* record, uint8_t* subjectMark, uint8_t* nameMark);
using TPlugClose = void (*)(const char* groupName);
using TPlugFeedArticle = void (*)(SkerryArticleRecord* record, uint8_t* subjectMark, uint8_t* nameMark,
                                  uint8_t shiftState);
using TPlugFileDelete = void (*)(const char* groupName, const char* fileDir, const char* fileName);
using TPlugShutDown = void (*)();
}

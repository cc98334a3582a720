/*
 * skerry_plugin.h - public interface for Skerry plug-in libraries.
 *
 * A plug-in is a shared library (.so) that Skerry loads with dlopen. Skerry
 * hands it the articles of a newsgroup one at a time as the record below.
 * The record keeps its fields in this order with the natural alignment of the
 * platform (8-byte pointers on 64-bit Linux), all values in host byte order.
 *
 * Strings are NUL-terminated byte strings (UTF-8 as received from the
 * server). They belong to Skerry and stay valid only during the call that
 * received the record; copy what you want to keep.
 */
#ifndef SKERRY_PLUGIN_H
#define SKERRY_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of SkerryArticleRecord.Flags (the article's flag word). */
#define SKR_FLAG_READ              0x00000001u /* "Marked as read" */
#define SKR_FLAG_DOWNLOADED        0x00000002u /* "Downloaded" */
#define SKR_FLAG_MARKED            0x00000004u /* "Marked for download" */
#define SKR_FLAG_APPROXIMATE_SIZE  0x00000008u /* "Approximate size" */
#define SKR_FLAG_EXACT_NAME        0x00000010u /* "Exact name" */
#define SKR_FLAG_SUSPICIOUS_SIZE   0x00000020u /* "Suspicious size" */
#define SKR_FLAG_EXACT_SIZE        0x00000040u /* "Exact size" */
#define SKR_FLAG_MULTI_PART        0x00000080u /* "Multi-part article" */
#define SKR_FLAG_ALL_PARTS         0x00000100u /* all parts present (or single part) */
#define SKR_FLAG_PARTS_MISSING     0x00000200u /* parts of a multi-part file are missing */
#define SKR_FLAG_WANTED            0x00000400u /* "Wanted" */
#define SKR_FLAG_KILLED            0x00000800u /* "Killed" */
#define SKR_FLAG_UUENCODED         0x00001000u /* uuencoded data seen */
#define SKR_FLAG_BASE64            0x00002000u /* base64 data seen */
#define SKR_FLAG_EXPIRED           0x00004000u /* "Expired" */
#define SKR_FLAG_DOWNLOADING       0x00008000u /* "Downloading" */

/* One article. */
typedef struct SkerryArticleRecord {
  const char* Subject;     /* the subject as shown */
  const char* FileName;    /* the file name found in the subject ("" when none) */
  double Date;             /* posting date, local time: days since 30 December 1899,
                              the time of day as fraction; 0 when unknown */
  const char* Author;      /* the From header */
  int32_t ArticleSize;     /* expected size of the article as transferred, in bytes */
  int32_t FileSize;        /* size of the whole file in bytes, 0 when unknown */
  const char* ExistVolume; /* volume or list where an existing copy was found; NULL when none */
  const char* ExistDir;    /* directory of the existing copy (trailing '/'); NULL when none */
  const char* ExistName;   /* file name of the existing copy; NULL when none */
  int32_t ExistSize;       /* size of the existing copy in bytes */
  uint16_t Part;           /* part number of a multi-part file, 0 when none */
  uint16_t Parts;          /* part total, 0 when none */
  uint32_t Flags;          /* the flag word; changes made by the plug-in are written back */
  uint8_t ExistState;      /* 0 none; 1 same size exists in DB, 2 same size exists,
                              3 same name exists in DB, 4 same name exists,
                              5 same name and size exists in DB, 6 same name and size exists */
  uint8_t Padding[3];
} SkerryArticleRecord;

#ifdef __cplusplus
}
#endif

#endif /* SKERRY_PLUGIN_H */

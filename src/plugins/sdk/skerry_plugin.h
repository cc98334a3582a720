/*
 * skerry_plugin.h - public interface for Skerry plug-in libraries.
 *
 * A plug-in is a shared library (.so) that a user adds to the plug-in list of
 * a newsgroup. Skerry loads each library once (dlopen), the first time it is
 * needed, and keeps it loaded until the program ends; a library listed by
 * several groups is loaded once. Skerry hands it the articles of a newsgroup
 * one at a time as the record below, and writes back what the plug-in
 * changes in the record's flag word and its two mark bytes.
 *
 * Entry points
 * ------------
 * Every entry point is optional. Skerry looks each one up by the exact name
 * given below (dlsym), so export them with C linkage and default visibility,
 * for example:
 *
 *     SKERRY_PLUGIN_EXPORT void Item(SkerryArticleRecord* record,
 *                                    uint8_t* subjectMark, uint8_t* nameMark);
 *
 * All entry points use the platform's C calling convention. The typedefs
 * below give the exact signatures.
 *
 *   "StartUp"     once, right after the library was loaded, with the
 *                 directory of the library file (trailing '/').
 *   "Setup"       when the user presses "Setup..." for the plug-in in the
 *                 configuration window, with the group selected there, or
 *                 "???" when none is. Return non-zero on success; zero makes
 *                 Skerry report "Unable to setup plugin <path>!".
 *   "Open"        at the start of a plug-in run over a group: the group name,
 *                 the library's directory and the group's download directory.
 *   "Item"        for every article of the run that is not expired and has a
 *                 subject, in the list's order.
 *   "Close"       at the end of the run, with the group name.
 *   "FeedArticle" when the user feeds selected articles to the plug-in with a
 *                 shortcut ("Feed to 1st plugin" ...): like "Item", plus the
 *                 keyboard shift state of the key press.
 *   "FileDelete"  after the user deleted a downloaded file: the group name,
 *                 the file's directory (trailing '/') and the file name.
 *   "ShutDown"    once, before the library is unloaded (at program end, or
 *                 when the library is loaded again).
 *
 * Threads: "StartUp", "Setup", "FeedArticle", "FileDelete" and "ShutDown" are
 * called on the main (user-interface) thread. "Open", "Item" and "Close" are
 * called on a background thread; Skerry runs one plug-in at a time over one
 * list, so a run is never interleaved with another run, but "FeedArticle" or
 * "FileDelete" may be called on the main thread while a run is in progress.
 * Keep the calls short: the group's other background work waits for them.
 *
 * Marks: both mark bytes that "Item" and "FeedArticle" receive are 0 before
 * the call; set them non-zero to turn the plug-in's subject mark or file-name
 * mark on for this article (the group window highlights marked subjects and
 * file names). A plug-in at position k (0..7) of a group's list owns bit k of
 * the article's marks: leaving a byte 0 in a later run clears the mark again.
 * A plug-in at position 8 or later is run like the others, but its marks are
 * not kept (there is no bit for it).
 *
 * Strings are NUL-terminated byte strings as received from the server (in
 * practice UTF-8 or Latin-1). They belong to Skerry and stay valid only during
 * the call that received them; copy what you want to keep. Directories use
 * '/' and end with '/'.
 */
#ifndef SKERRY_PLUGIN_H
#define SKERRY_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a function as an entry point of the library. */
#if defined(__GNUC__)
#define SKERRY_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define SKERRY_PLUGIN_EXPORT
#endif

/* Bits of SkerryArticleRecord.Flags (the article's flag word). A plug-in may
   change the flag word; Skerry writes the bits the plug-in changed back to
   the article (for example clearing SKR_FLAG_MARKED unmarks the article, and
   setting it marks the article for download). Bits not listed are Skerry's
   own bookkeeping; leave them as they are. */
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

/* One article, as "Item" and "FeedArticle" receive it. The fields keep this
   order with the natural alignment of the platform (8-byte pointers on 64-bit
   Linux); numbers are in host byte order. */
typedef struct SkerryArticleRecord {
  const char* Subject;     /* the subject as shown */
  const char* FileName;    /* the file name found in the subject ("" when none) */
  double Date;             /* posting date, local time: days since 30 December 1899,
                              the time of day as fraction; 0 when unknown */
  const char* Author;      /* the From header */
  int32_t ArticleSize;     /* expected size of the article as transferred, in bytes */
  int32_t FileSize;        /* size of the whole file in bytes, 0 when unknown */
  const char* ExistVolume; /* volume label or CSV list where an existing copy was
                              found; "" when it lies in a directory; NULL when none */
  const char* ExistDir;    /* directory of the existing copy (trailing '/'); NULL when none */
  const char* ExistName;   /* file name of the existing copy; NULL when none */
  int32_t ExistSize;       /* size of the existing copy in bytes */
  uint16_t Part;           /* part number of a multi-part file, 0 when none */
  uint16_t Parts;          /* part total, 0 when none */
  uint32_t Flags;          /* the flag word (SKR_FLAG_...); changes are written back */
  uint8_t ExistState;      /* 0 none; 1 same size exists in DB, 2 same size exists,
                              3 same name exists in DB, 4 same name exists,
                              5 same name and size exists in DB, 6 same name and size exists */
  uint8_t Padding[3];
} SkerryArticleRecord;

/* Signatures of the entry points, exported under the names in quotes. */
typedef void (*SkerryStartUpProc)(const char* libraryDir);                     /* "StartUp" */
typedef uint8_t (*SkerrySetupProc)(const char* groupName);                     /* "Setup" */
typedef void (*SkerryOpenProc)(const char* groupName, const char* libraryDir,
                               const char* decodeDir);                         /* "Open" */
typedef void (*SkerryItemProc)(SkerryArticleRecord* record, uint8_t* subjectMark,
                               uint8_t* nameMark);                             /* "Item" */
typedef void (*SkerryCloseProc)(const char* groupName);                        /* "Close" */
typedef void (*SkerryFeedArticleProc)(SkerryArticleRecord* record, uint8_t* subjectMark,
                                      uint8_t* nameMark, uint8_t shiftState);  /* "FeedArticle" */
typedef void (*SkerryFileDeleteProc)(const char* groupName, const char* fileDir,
                                     const char* fileName);                    /* "FileDelete" */
typedef void (*SkerryShutDownProc)(void);                                      /* "ShutDown" */

#ifdef __cplusplus
}
#endif

#endif /* SKERRY_PLUGIN_H */

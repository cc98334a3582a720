#pragma once

// Connection points between the news server access and the objects that give
// connections work (the newsgroup list, the registry of open article lists).
// Each is set by its owner when it is created and cleared when it is freed;
// while one is unset the connection behaves as described at each hook.

#include <atomic>
#include <cstdint>

namespace skerry {

class TConnection;
class TThreadSafeObject;

// Receives the answer of "list"/"newgroups" on a server's first login of the
// run. Unset: the list step is skipped as if it were done.
extern TThreadSafeObject* gGroupListProvider;

// Runs the dispatcher after a connection has become "Ready". Unset: nothing more.
extern void (*gConnectionReadyHook)(TConnection* connection);

// Called on the main thread after a connection's thread has ended and its server's
// bookkeeping is done (not at program end), with the provider the connection had:
// an article list's ConnectionLost, otherwise the registry's ConnectionClosed.
extern void (*gConnectionEndedHook)(TConnection* connection, TThreadSafeObject* provider);

// The registry's Dispatch, run by Resume.
extern void (*gDispatchHook)();

// Removes a deleted server's bit from every newsgroup-list entry (before the
// remaining servers are renumbered).
extern void (*gServerRemovedHook)(int index);

// Copy of every server and connection log line as it is written (the command-line tool prints them).
// `letter` is 0 for a server log line. May be called from any thread.
extern void (*gNntpLogEcho)(const char* serverName, char letter, const char* text);

// Length of one second of the connection's time keeping in milliseconds: the
// readiness wait, the idle limits and the retry waits count in it. Tests shorten it.
extern std::atomic<uint32_t> gNntpSecondMs;

// Whether connections measure the rate of their answers (TConnection::AnswerRate),
// from which the header batches are sized. Tests that fix the batches turn it off.
extern std::atomic<bool> gNntpMeasureAnswers;

}  // namespace skerry

#pragma once

// Connection points between an article list and the objects of other
// subsystems it works with (newsgroup list, registry of open lists, main
// window). Each is set by its owner when it is created and cleared when it
// is freed; while one is unset the list behaves as described at each link.

#include <cstdint>
#include <string>

namespace skerry {

class TArtList;
class TConnection;

struct TArtListLinks {
  // The servers that carry a group (the newsgroup list's ServerSet). Unset: every server.
  uint32_t (*ServerSet)(const std::string& group) = nullptr;
  // A server answered that it does not carry the group (the newsgroup list's ClearServer).
  void (*ClearServer)(int server, const std::string& group) = nullptr;

  // Takes a list out of the registry of open lists before it frees itself.
  void (*RemoveList)(TArtList* list) = nullptr;
  // Sets the registry's counters-dirty flag.
  void (*SetCountersDirty)() = nullptr;
  // Runs the registry's dispatcher.
  void (*Dispatch)() = nullptr;
  // Hands a connection back to the registry ("Ready" and the dispatcher).
  // Unset: the connection's own ConnectionReady.
  void (*ConnectionReady)(TConnection* connection) = nullptr;
  // A connection that worked for a list has ended (the registry's ConnectionClosed).
  void (*ConnectionClosed)(TConnection* connection) = nullptr;
  // Detaches the list from every connection that still names it as its provider.
  void (*DetachConnections)(TArtList* list) = nullptr;
  // False once the program is closing: lists start no background stage any more.
  // Unset: they may.
  bool (*ChecksAllowed)() = nullptr;
  // Tells the main window that a group window was added to or removed from a list.
  void (*WindowsChanged)(TArtList* list) = nullptr;
};

extern TArtListLinks gArtListLinks;

}  // namespace skerry

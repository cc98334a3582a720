#pragma once

// The shared picture list of the windows (the main window's image list): the
// project's own SVG pictures in the resource file Icons.qrc, drawn at whatever
// size and device pixel ratio they are asked for. Main thread only.

#include <QIcon>
#include <QString>

namespace skerry {

// Indexes for TMainHost::Picture and SharedPicture.
enum TPictureIndex : int {
  kPicConfig = 0,      // toolbar "CFG"
  kPicNew = 1,         // toolbar "New" (show only new / unread articles)
  kPicAll = 2,         // toolbar view buttons "All", "Marked", "Downloaded", "Wanted"
  kPicMarked = 3,
  kPicDownloaded = 4,
  kPicWanted = 5,
  kPicFiles = 6,       // toolbar "Files" and the ten window buttons
  kPicServerUnavailable = 7,  // configuration tree: server not available for connections
  kPicServerAvailable = 8,    // configuration tree: server available, not connected
  kPicServerConnected = 9,    // configuration tree: server connected
  kPicAvailable = 10,  // group grid: article available on that server
  kPicProgram = 11,    // the program's own icon
  kPictureCount
};

// The picture with that index; a null icon for an index outside the list.
QIcon SharedPicture(int index);
// The resource path of a picture (":/icons/....svg"); empty outside the list.
QString PicturePath(int index);

}  // namespace skerry

#pragma once

// Mounted file systems: which one holds a path, whether it is a CD-ROM, and
// the label and serial number of a removable volume (libblkid).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skerry {

// The mount point of the file system that holds `path` (or would hold it: the
// nearest existing directory above it counts). Relative paths start at the
// working directory. Never empty; "/" when nothing better is known.
std::string MountPointOf(std::string path);

// One line of /proc/self/mountinfo.
struct TMountEntry {
  std::string mountPoint;  // octal escapes (\040 ...) undone
  std::string fsType;
  std::string source;      // the device, such as /dev/sdb1
  uint32_t major = 0, minor = 0;
};
// Parses one mountinfo line; false when it does not have the layout.
bool ParseMountInfoLine(std::string_view line, TMountEntry& out);
// Every mounted file system, in the kernel's order; empty when unreadable.
std::vector<TMountEntry> ReadMounts();
// The entry whose mount point is `mountPoint` (the last one mounted there); false when none.
bool FindMount(const std::string& mountPoint, TMountEntry& out);

// A CD-ROM: a file system of type iso9660 or udf, or one on a /dev/sr* device.
bool IsCdRomMount(const TMountEntry& m);
// Whether the file system holding `path` is a CD-ROM.
bool IsOnCdRom(const std::string& path);

// The serial number of a volume from the text libblkid gives: a FAT or NTFS
// style number of up to 32 bits ("1234-ABCD") is read as it is; anything
// wider, such as a UUID, folds to 32 bits as the CRC-32 of the text.
uint32_t SerialFromText(std::string_view text);

// A mounted volume the drive database can record.
struct TVolumeInfo {
  std::string mountPoint;  // without a trailing '/' (except "/")
  std::string label;       // at most 31 bytes
  uint32_t serial = 0;
};
// Label and serial of the volume mounted at `mountPoint`; false when nothing is
// mounted there or its device cannot be examined.
bool VolumeInfoOf(const std::string& mountPoint, TVolumeInfo& out);
// The mounted removable volumes: devices the kernel marks removable, CD-ROMs,
// and file systems mounted under /media, /run/media or /mnt; in mount order.
std::vector<TVolumeInfo> RemovableVolumes();

}  // namespace skerry

/*
 * Finds the file system that holds a path and describes removable volumes. MountPointOf works from
 * device numbers alone, while the other lookups read the kernel's mount table afresh on each call
 * and keep nothing between calls. VolumeInfoOf finds the table entry, probes its device with
 * libblkid and falls back to udev's link names; RemovableVolumes picks candidates from the table
 * and passes them through VolumeInfoOf.
 */
#include "platform/Mounts.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace skerry {

namespace {

// "/a/b" gives "/a", while "/a" and "/" both give "/", so a loop that climbs with this ends at
// "/".
std::string ParentOf(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// Undoes the octal escapes of mountinfo fields ("\040" is a blank).
std::string Unescape(std::string_view s) {
  const auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs three octal digits after the backslash; anything shorter is copied as it
    // stands. "\134" gives 1*64 + 3*8 + 4 = 92, the backslash itself.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Undoes udev's "\x20" escapes of /dev/disk/by-label names.
std::string UnescapeUdev(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits are checked first because std::stoi throws on text that is not a number.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// Whether the block device (or, for a partition, its disk) is marked removable.
bool RemovableDevice(uint32_t major, uint32_t minor) {
  char buf[PATH_MAX];
  const std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // The link leads to the device's directory in sysfs. A partition's directory lies inside that of
  // its disk (".../sdb/sdb1"), and the disk's one has the "removable" file, hence the second look
  // at the parent.
  if (!::realpath(link.c_str(), buf)) return false;
  const std::string dev = buf;
  if (ReadFirstLine(dev + "/removable") == "1") return true;
  return ReadFirstLine(ParentOf(dev) + "/removable") == "1";
}

// The name of the link in `dir` that points at `device` (udev's by-label, by-uuid).
std::string LinkNameFor(const std::string& dir, const std::string& device) {
  char target[PATH_MAX];
  if (!::realpath(device.c_str(), target)) return {};
  std::string found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char resolved[PATH_MAX];
      const std::string p = dir + "/" + e->d_name;
      // Both sides are fully resolved before they are compared, since `device` may itself be a
      // link, as names under /dev/mapper are.
      if (::realpath(p.c_str(), resolved) && std::string(resolved) == target) {
        found = e->d_name;
        break;
      }
    }
    ::closedir(d);
  }
  return found;
}

// Label and UUID from the device's superblock; false when it cannot be read
// (an ordinary user usually may not open the device).
bool ProbeDevice(const std::string& device, std::string& label, std::string& uuid) {
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return false;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
  // Non-zero covers an error, nothing found and contradictory signatures alike; the caller then
  // tries the udev links.
  bool ok = blkid_do_safeprobe(pr) == 0;
  if (ok) {
    const char* v = nullptr;
    size_t n = 0;
    // The values belong to the probe, so they are copied before it is freed. A missing one leaves
    // its string unchanged.
    if (blkid_probe_lookup_value(pr, "LABEL", &v, &n) == 0 && v) label = v;
    if (blkid_probe_lookup_value(pr, "UUID", &v, &n) == 0 && v) uuid = v;
  }
  blkid_free_probe(pr);
  return ok;
}

}  // namespace

std::string MountPointOf(std::string path) {
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    const std::string here = getcwd(cwd, sizeof cwd) ? cwd : "/";
    path = path.empty() ? here : here + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Climbs to the nearest ancestor that can be examined, so a path yet to be created still gets an
  // answer.
  struct stat st;
  while (path != "/" && ::stat(path.c_str(), &st) != 0) path = ParentOf(path);
  char resolved[PATH_MAX];
  // Links are resolved before the climb, because a link may lead to another file system than the
  // directory it stands in.
  std::string r = ::realpath(path.c_str(), resolved) ? resolved : path;
  if (::stat(r.c_str(), &st) != 0) return "/";
  const dev_t dev = st.st_dev;
  while (r != "/") {
    const std::string up = ParentOf(r);
    struct stat ps;
    // A parent with another device number lies on another file system, so `r` is the mount point.
    // With a stick on /media/usb, "/media/usb/x" climbs to "/media/usb" and stops there.
    if (::stat(up.c_str(), &ps) != 0 || ps.st_dev != dev) break;
    r = up;
  }
  return r;
}

bool ParseMountInfoLine(std::string_view line, TMountEntry& out) {
  // Blanks inside names are written as "\040", so splitting at blanks cannot cut a path. The
  // fields are unescaped only afterwards.
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) f.push_back(line.substr(start, i - start));
  }
  // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // The number of optional fields varies, so the type and source are found from the dash. In "36
  // 35 8:17 / /media/usb rw shared:1 - vfat /dev/sdb1 rw" the dash is field 7, the type 8 and the
  // source 9. Without a dash the test fails, and `out` is left untouched.
  if (f.size() < 7 || dash + 2 >= f.size()) return false;
  const std::string_view mm = f[2];
  const size_t colon = mm.find(':');
  if (colon == std::string_view::npos) return false;
  out = TMountEntry{};
  out.major = static_cast<uint32_t>(std::strtoul(std::string(mm.substr(0, colon)).c_str(), nullptr, 10));
  out.minor = static_cast<uint32_t>(std::strtoul(std::string(mm.substr(colon + 1)).c_str(), nullptr, 10));
  out.mountPoint = Unescape(f[4]);
  out.fsType = Unescape(f[dash + 1]);
  out.source = Unescape(f[dash + 2]);
  return true;
}

std::vector<TMountEntry> ReadMounts() {
  std::vector<TMountEntry> out;
  std::ifstream f("/proc/self/mountinfo");
  std::string line;
  TMountEntry e;
  while (std::getline(f, line))
    if (ParseMountInfoLine(line, e)) out.push_back(e);
  return out;
}

bool FindMount(const std::string& mountPoint, TMountEntry& out) {
  // The search does not stop at the first match: a later mount on the same directory covers the
  // earlier one.
  bool found = false;
  for (const TMountEntry& m : ReadMounts())
    if (m.mountPoint == mountPoint) {
      out = m;
      found = true;
    }
  return found;
}

bool IsCdRomMount(const TMountEntry& m) {
  // rfind with position 0 matches only at the start, so it is a prefix test.
  return m.fsType == "iso9660" || m.fsType == "udf" || m.source.rfind("/dev/sr", 0) == 0;
}

bool IsOnCdRom(const std::string& path) {
  TMountEntry m;
  return FindMount(MountPointOf(path), m) && IsCdRomMount(m);
}

uint32_t SerialFromText(std::string_view text) {
  std::string hex;
  bool allHex = !text.empty();
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) allHex = false;
    hex += c;
  }
  // "1234-ABCD" loses its dash and gives 0x1234ABCD. A UUID has 32 digits, more than the 8 that
  // fit, and goes to the CRC, which runs over the original text with its dashes. Empty text also
  // takes that way.
  if (allHex && !hex.empty() && hex.size() <= 8) return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  uLong c = ::crc32(0L, Z_NULL, 0);
  c = ::crc32(c, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return static_cast<uint32_t>(c);
}

bool VolumeInfoOf(const std::string& mountPoint, TVolumeInfo& out) {
  TMountEntry m;
  if (!FindMount(mountPoint, m) || m.source.rfind("/dev/", 0) != 0) return false;
  std::string label, uuid;
  if (!ProbeDevice(m.source, label, uuid)) {
    // udev escapes special characters in label links, so the name is decoded to match what the
    // probe would give.
    label = UnescapeUdev(LinkNameFor("/dev/disk/by-label", m.source));
    uuid = LinkNameFor("/dev/disk/by-uuid", m.source);
  }
  if (uuid.empty() && label.empty()) return false;
  out = TVolumeInfo{};
  out.mountPoint = m.mountPoint;
  out.label = label.substr(0, 31);
  // The UUID is preferred; the label stands in only when there is none, and then in full, not cut
  // to 31 bytes.
  out.serial = SerialFromText(uuid.empty() ? label : uuid);
  return true;
}

std::vector<TVolumeInfo> RemovableVolumes() {
  std::vector<TVolumeInfo> out;
  for (const TMountEntry& m : ReadMounts()) {
    if (m.source.rfind("/dev/", 0) != 0) continue;
    const bool mediaDir = m.mountPoint.rfind("/media/", 0) == 0 || m.mountPoint.rfind("/run/media/", 0) == 0 ||
                          m.mountPoint.rfind("/mnt/", 0) == 0;
    // The sysfs lookup comes last, so it is done only when the mount path and file system type
    // have not settled the matter.
    if (!mediaDir && !IsCdRomMount(m) && !RemovableDevice(m.major, m.minor)) continue;
    TVolumeInfo v;
    // A volume that cannot be examined is still listed, with an empty label and serial 0.
    if (!VolumeInfoOf(m.mountPoint, v)) {
      v = TVolumeInfo{};
      v.mountPoint = m.mountPoint;
    }
    // A directory mounted twice appears twice in the table. The later result replaces the earlier
    // one in place, so each mount point is listed once, at its first position.
    bool seen = false;
    for (TVolumeInfo& o : out)
      if (o.mountPoint == v.mountPoint) {
        o = v;
        seen = true;
      }
    if (!seen) out.push_back(v);
  }
  return out;
}

}  // namespace skerry

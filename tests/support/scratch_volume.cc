#include "tests/support/scratch_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace kxtest {

namespace {

constexpr char kFatImageSize[] = "16M";

bool KernelHas(const std::string& fs) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() >= fs.size() && line.compare(line.size() - fs.size(), fs.size(), fs) == 0) return true;
  }
  return false;
}

bool Mounted(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point == dir) return true;
  }
  return false;
}

std::string Program(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

const char* VolumeKindName(ScratchVolume::Kind kind) {
  switch (kind) {
    case ScratchVolume::Kind::kTmpfs: return "tmpfs";
    case ScratchVolume::Kind::kFat: return "FAT";
    case ScratchVolume::Kind::kExt4: return "ext4";
  }
  return "?";
}

std::unique_ptr<ScratchVolume> ScratchVolume::Mount(Kind kind, std::string* why_not, int owner, int group) {
  if (geteuid() != 0) {
    *why_not = std::string("mounting a ") + VolumeKindName(kind) + " volume needs root";
    return nullptr;
  }
  std::unique_ptr<ScratchVolume> volume(new ScratchVolume);
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && tmp[0] ? tmp : "/tmp") + "/kx-volume.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    *why_not = "cannot make a directory for the mount point";
    return nullptr;
  }
  volume->base_ = templ;
  if (owner >= 0) chmod(templ.c_str(), 0755);  // the owner reaches the mount point
  volume->mount_point_ = templ + "/mnt";
  mkdir(volume->mount_point_.c_str(), 0755);
  if (kind == Kind::kTmpfs) {
    if (mount("kx-scratch", volume->mount_point_.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
      *why_not = "cannot mount a tmpfs";
      return nullptr;
    }
  } else if (kind == Kind::kExt4) {
    const std::string image = templ + "/ext4.img";
    const std::string mkfs = Program("mkfs.ext4");
    if (mkfs.empty()) {
      *why_not = "mkfs.ext4 is not installed (e2fsprogs)";
      return nullptr;
    }
    if (Run(Program("truncate"), {"-s", kFatImageSize, image}).status != 0 ||
        Run(mkfs, {"-q", "-F", image}).status != 0) {
      *why_not = "cannot make an ext4 image";
      return nullptr;
    }
    RunResult mounted = Run(Program("mount"), {"-o", "loop", image, volume->mount_point_});
    if (mounted.status != 0 || !Mounted(volume->mount_point_)) {
      *why_not = "cannot mount the ext4 image on a loop device: " + mounted.err;
      return nullptr;
    }
  } else {
    const std::string image = templ + "/fat.img";
    const std::string mkfs = Program("mkfs.vfat");
    if (mkfs.empty()) {
      *why_not = "mkfs.vfat is not installed (dosfstools)";
      return nullptr;
    }
    if (Run(Program("truncate"), {"-s", kFatImageSize, image}).status != 0 ||
        Run(mkfs, {image}).status != 0) {
      *why_not = "cannot make a FAT image";
      return nullptr;
    }
    const std::string ids =
        owner >= 0 ? ",uid=" + std::to_string(owner) + ",gid=" + std::to_string(group) : std::string();
    RunResult mounted;
    if (KernelHas("vfat")) {
      mounted = Run(Program("mount"), {"-t", "vfat", "-o", "loop" + ids, image, volume->mount_point_});
    } else if (std::string fuse = Program("fusefat"); !fuse.empty() && access("/dev/fuse", R_OK) == 0) {
      // noforget: libfuse numbers a file's inode when the kernel first looks it up and hands out
      // a new number after the kernel lets the inode go (memory pressure, drop_caches); records
      // of the attributes database name a file by its inode, so the volume must keep them.
      const std::string options = std::string("rw+,noforget") + (owner >= 0 ? ",allow_other" + ids : "");
      mounted = Run(fuse, {"-o", options, image, volume->mount_point_});
    } else {
      *why_not = "no FAT driver: the kernel has no vfat and fusefat is not installed";
      return nullptr;
    }
    if (mounted.status != 0 || !Mounted(volume->mount_point_)) {
      *why_not = "cannot mount the FAT image: " + mounted.err;
      return nullptr;
    }
  }
  volume->mounted_ = true;
  return volume;
}

ScratchVolume::~ScratchVolume() {
  if (mounted_ && umount2(mount_point_.c_str(), 0) != 0) umount2(mount_point_.c_str(), MNT_DETACH);
  std::error_code ec;
  if (!base_.empty() && !Mounted(mount_point_)) std::filesystem::remove_all(base_, ec);
}

bool ScratchVolume::Fill(const std::string& name) const {
  const int fd = open(File(name).c_str(), O_WRONLY | O_CREAT, 0600);
  if (fd < 0) return false;
  const std::string block(1 << 16, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
  return true;
}

}  // namespace kxtest

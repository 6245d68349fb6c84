// The volumes the file layer's tests run on: the machine's own file system and, as root, a
// tmpfs and a FAT volume; skipped volumes are reported with the reason.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

namespace kxtest {

struct TestVolume {
  std::string name;  // "machine", "tmpfs" or "FAT"
  std::string dir;
  bool ntfs;  // holds NT metadata (findFSType says NTFS)
  std::unique_ptr<TempDir> temp;
  std::unique_ptr<ScratchVolume> mounted;
  std::string File(const std::string& n) const { return dir + "/" + n; }
};

inline std::vector<TestVolume> TestVolumes(bool with_fat = true) {
  std::vector<TestVolume> out;
  TestVolume own{"machine", "", true, std::make_unique<TempDir>(), nullptr};
  own.dir = own.temp->Path();
  out.push_back(std::move(own));
  for (ScratchVolume::Kind kind : {ScratchVolume::Kind::kTmpfs, ScratchVolume::Kind::kFat}) {
    if (kind == ScratchVolume::Kind::kFat && !with_fat) continue;
    std::string why;
    std::unique_ptr<ScratchVolume> v = ScratchVolume::Mount(kind, &why);
    if (!v) {
      std::printf("[ skipped volume ] %s\n", why.c_str());
      continue;
    }
    TestVolume t{VolumeKindName(kind), v->Path(), kind == ScratchVolume::Kind::kTmpfs, nullptr, std::move(v)};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace kxtest

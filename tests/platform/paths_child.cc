// Helper for the multi-process tests of paths, DOS devices and temporary names.
//   paths_child query NAME            prints the first target of NAME
//   paths_child define NAME TARGET    defines NAME as the raw target TARGET
//   paths_child tempnam DIR PREFIX N  reserves N temporary names, one per line
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crt/crt.h"
#include "platform/files/dos_devices.h"
#include "platform/win_error.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "query") == 0) {
    char buf[1024];
    if (QueryDosDeviceA(argv[2], buf, sizeof buf) == 0) {
      std::fprintf(stderr, "QueryDosDeviceA %s: error %u\n", argv[2], GetLastError());
      return 1;
    }
    std::printf("%s\n", buf);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "define") == 0) {
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, argv[2], argv[3])) {
      std::fprintf(stderr, "DefineDosDeviceA %s: error %u\n", argv[2], GetLastError());
      return 1;
    }
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "tempnam") == 0) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      char* name = _tempnam(argv[2], argv[3]);
      if (name == nullptr) {
        std::perror("_tempnam");
        return 1;
      }
      std::printf("%s\n", name);
      std::free(name);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: paths_child query NAME | define NAME TARGET | tempnam DIR PREFIX N\n");
  return 1;
}

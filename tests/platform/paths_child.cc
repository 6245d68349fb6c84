// Helper for the multi-process tests of paths, DOS devices and temporary names.
//   paths_child query NAME            prints the first target of NAME
//   paths_child define NAME TARGET    defines NAME as the raw target TARGET
//   paths_child tempnam DIR PREFIX N  reserves N temporary names, one per line
//   paths_child reserve DIR PREFIX GO [hold]
//                                     reserves a temporary name (and holds it), prints it, waits
//                                     for a line on the FIFO GO, then opens the name for writing
//                                     with the classic fstream and writes "child data": prints
//                                     "written" or "refused: REASON"
//   paths_child access PATH MODE      prints _access(PATH, MODE)'s result and errno: "-1 13"
//   paths_child resolve GO PATH...    prints the host path of each PATH ("error N" when it has
//                                     none), waits for a line on the FIFO GO, prints them again
//                                     and defines Probe as \Device\Probe: "defined" or "error N"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/crt/classic_fstream.h"
#include "platform/crt/crt.h"
#include "platform/crt/temp_file.h"
#include "platform/files/paths.h"
#include "platform/files/dos_devices.h"
#include "platform/win_error.h"

namespace {

int Reserve(const char* dir, const char* prefix, const char* go, bool hold) {
  char* reserved = _tempnam(dir, prefix);
  if (reserved == nullptr) {
    std::perror("_tempnam");
    return 1;
  }
  const std::string name = reserved;
  std::free(reserved);
  if (hold && HoldTemporaryFile(name.c_str()) != 0) {
    std::perror("HoldTemporaryFile");
    return 1;
  }
  std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  std::string line;
  std::ifstream wait(go);
  std::getline(wait, line);
  errno = 0;
  fstream file(name.c_str(), ios::out | ios::binary);
  if (file.fail()) {
    std::printf("refused: %s\n", std::strerror(errno));
    return 0;
  }
  file << "child data";
  file.close();
  std::printf("%s\n", file.fail() ? "refused: write failed" : "written");
  return 0;
}

void PrintResolved(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    std::string host;
    if (ResolvePath(paths[i], &host)) {
      std::printf("%s\n", host.c_str());
    } else {
      std::printf("error %u\n", GetLastError());
    }
  }
  std::fflush(stdout);
}

int ResolveTwice(const char* go, int count, char** paths) {
  PrintResolved(count, paths);
  std::string line;
  std::ifstream wait(go);
  std::getline(wait, line);
  PrintResolved(count, paths);
  if (DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Probe", "\\Device\\Probe")) {
    std::printf("defined\n");
  } else {
    std::printf("error %u\n", GetLastError());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "reserve") == 0) {
    return Reserve(argv[2], argv[3], argv[4], argc == 6 && std::strcmp(argv[5], "hold") == 0);
  }
  if (argc >= 4 && std::strcmp(argv[1], "resolve") == 0) return ResolveTwice(argv[2], argc - 3, argv + 3);
  if (argc == 4 && std::strcmp(argv[1], "access") == 0) {
    errno = 0;
    const int result = _access(argv[2], std::atoi(argv[3]));
    std::printf("%d %d\n", result, result == 0 ? 0 : errno);
    return 0;
  }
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

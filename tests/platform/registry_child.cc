// Helper for the registry's multi-process tests, run in the test's prefix:
//   registry_child write ID COUNT   COUNT changes: odd ones set the shared value "shared" to
//                                   "ID:i", even ones set this process's own value "pID_i"
//                                   (REG_DWORD i), under HKLM\SOFTWARE\kxtest\many
//   registry_child loop             sets "v0", "v1", ... under HKLM\SOFTWARE\kxtest\crash, each
//                                   of kLoopValueSize bytes (byte j of "vi" is (i + j) % 251),
//                                   printing i after each, until killed
//   registry_child probe [nobody]   opens, creates, sets and queries under HKLM\SOFTWARE and
//                                   prints the codes and the store's error description; with
//                                   "nobody" it first becomes uid/gid 65534
// Exit status 0, or 1 after printing an unexpected result to stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

namespace {

constexpr size_t kLoopValueSize = 65536;
constexpr unsigned kNobody = 65534;

int Write(int id, int count) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\many", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) {
    std::fprintf(stderr, "create: %d %s\n", static_cast<int>(r), RegistryStoreError().c_str());
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 1) {
      std::string text = std::to_string(id) + ":" + std::to_string(i);
      r = RegSetValueExA(key, "shared", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
    } else {
      std::string name = "p" + std::to_string(id) + "_" + std::to_string(i);
      DWORD v = static_cast<DWORD>(i);
      r = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    if (r != ERROR_SUCCESS) {
      std::fprintf(stderr, "change %d: %d %s\n", i, static_cast<int>(r), RegistryStoreError().c_str());
      return 1;
    }
  }
  RegCloseKey(key);
  return 0;
}

int Loop() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\crash", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 1;
  }
  std::string data(kLoopValueSize, '\0');
  for (unsigned i = 0;; ++i) {
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>((i + j) % 251);
    std::string name = "v" + std::to_string(i);
    if (RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
      return 1;
    }
    std::printf("%u\n", i);
    std::fflush(stdout);
  }
}

int Probe(bool nobody) {
  if (nobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    std::perror("setuid");
    return 1;
  }
  HKEY key = nullptr, made = nullptr;
  LONG open = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key);
  LONG create = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\probe", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &made, nullptr);
  DWORD v = 7;
  LONG set = RegSetValueExA(HKEY_LOCAL_MACHINE, "probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  char buf[64];
  DWORD size = sizeof buf;
  LONG query = RegQueryValueExA(key != nullptr ? key : HKEY_LOCAL_MACHINE, "kept", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(buf), &size);
  std::printf("open=%d create=%d set=%d query=%d\nerror=%s\n", static_cast<int>(open), static_cast<int>(create),
              static_cast<int>(set), static_cast<int>(query), RegistryStoreError().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 2 && std::strcmp(argv[1], "loop") == 0) return Loop();
  if (argc >= 2 && std::strcmp(argv[1], "probe") == 0) return Probe(argc == 3 && std::strcmp(argv[2], "nobody") == 0);
  std::fprintf(stderr, "usage: registry_child write ID COUNT | loop | probe [nobody]\n");
  return 1;
}

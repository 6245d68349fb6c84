#include "platform/net/winsock.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::atomic<int> g_startup_count{0};
thread_local int t_wsa_error = 0;

constexpr WORD kVersion11 = MAKEWORD(1, 1);

bool Started() {
  if (g_startup_count.load() > 0) return true;
  t_wsa_error = WSANOTINITIALISED;
  return false;
}

int WsaErrorFromHerrno(int h_error) {
  switch (h_error) {
    case HOST_NOT_FOUND:
      return WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
      return WSATRY_AGAIN;
    case NO_RECOVERY:
      return WSANO_RECOVERY;
    default:
      return WSANO_DATA;
  }
}

// One lookup result per thread, as Windows Sockets keeps it.
struct HostEntry {
  hostent entry;
  std::vector<char> scratch = std::vector<char>(1024);
};
thread_local HostEntry t_host;

// Runs a reentrant host lookup into the thread's entry, growing its scratch space as needed.
template <class Call>
hostent* Lookup(Call call) {
  for (;;) {
    hostent* result = nullptr;
    int h_error = 0;
    const int rc = call(&t_host.entry, t_host.scratch.data(), t_host.scratch.size(), &result, &h_error);
    if (rc == ERANGE && t_host.scratch.size() < (1u << 20)) {
      t_host.scratch.resize(t_host.scratch.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) {
      t_wsa_error = WsaErrorFromHerrno(h_error);
      return nullptr;
    }
    return result;
  }
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  const BYTE major = static_cast<BYTE>(wVersionRequested & 0xFF);
  const BYTE minor = static_cast<BYTE>(wVersionRequested >> 8);
  if (lpWSAData == nullptr) return WSAEFAULT;
  std::memset(lpWSAData, 0, sizeof(*lpWSAData));
  lpWSAData->wVersion = kVersion11;
  lpWSAData->wHighVersion = kVersion11;
  std::strcpy(lpWSAData->szDescription, "Kestrix host sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  lpWSAData->iMaxSockets = 32767;
  lpWSAData->iMaxUdpDg = 65467;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  g_startup_count.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = g_startup_count.load();
  while (count > 0 && !g_startup_count.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    t_wsa_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return t_wsa_error; }

void WSASetLastError(int error) { t_wsa_error = error; }

hostent* gethostbyaddr(const char* addr, int len, int type) {
  if (!Started()) return nullptr;
  if (addr == nullptr || len <= 0) {
    t_wsa_error = WSAEFAULT;
    return nullptr;
  }
  return Lookup([&](hostent* entry, char* scratch, size_t size, hostent** result, int* h_error) {
    return gethostbyaddr_r(addr, static_cast<socklen_t>(len), type, entry, scratch, size, result, h_error);
  });
}

hostent* gethostbyname(char* name) {
  if (!Started()) return nullptr;
  if (name == nullptr) {
    t_wsa_error = WSAEFAULT;
    return nullptr;
  }
  return Lookup([&](hostent* entry, char* scratch, size_t size, hostent** result, int* h_error) {
    return gethostbyname2_r(name, AF_INET, entry, scratch, size, result, h_error);
  });
}

int gethostname(char* name, int namelen) {
  if (!Started()) return SOCKET_ERROR;
  if (name == nullptr || namelen <= 0) {
    t_wsa_error = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // The host call may truncate silently; a name that does not fit with its terminator is an
  // error, as Windows Sockets reports it.
  std::vector<char> buf(static_cast<size_t>(namelen) + 1, '\0');
  if (::gethostname(buf.data(), buf.size()) != 0 || std::strlen(buf.data()) >= static_cast<size_t>(namelen)) {
    t_wsa_error = WSAEFAULT;
    return SOCKET_ERROR;
  }
  std::memcpy(name, buf.data(), std::strlen(buf.data()) + 1);
  return 0;
}

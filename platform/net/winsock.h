// The Windows Sockets 1.1 calls the library uses: byte-order conversions (htons, htonl, ntohs,
// ntohl), address text conversions (inet_addr, inet_ntoa) and host-name lookups
// (gethostbyaddr, gethostname), with the in_addr and hostent records they speak.
//
// The conversions work at any time. The lookups, as in Windows Sockets, work only between a
// process's WSAStartup and its last WSACleanup: before that they fail with SOCKET_ERROR or a
// null entry and WSAGetLastError() answers WSANOTINITIALISED. The library never calls
// WSAStartup itself; a program that wants names resolved does.
//
// Code above platform/ includes this header for these calls and never the host's socket headers.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include "platform/win_types.h"

// Windows Sockets error codes reported by WSAGetLastError().
constexpr int WSAEFAULT = 10014;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int SOCKET_ERROR = -1;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
  return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

// Starts Windows Sockets for this process (counted). Versions 1.1 and above are accepted and
// answered with 1.1; below 1.1 gives WSAVERNOTSUPPORTED. Returns 0 on success, else the error.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// Undoes one WSAStartup; SOCKET_ERROR with WSANOTINITIALISED when none is outstanding.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// Reverse lookup of an address of `len` bytes in network order of family `type` (AF_INET).
// Returns an entry owned by the calling thread, valid until its next lookup, or null with the
// reason in WSAGetLastError().
hostent* gethostbyaddr(const char* addr, int len, int type);

// The local host name into name[0..namelen); 0 on success, SOCKET_ERROR with WSAEFAULT when
// the buffer is too small or WSANOTINITIALISED before WSAStartup. namelen is an int, as in
// Windows Sockets: a size_t length selects the host's own gethostname, which is not gated.
int gethostname(char* name, int namelen);

// Forward lookup of a host name; the first of h_addr_list is its first IPv4 address. Returns an
// entry owned by the calling thread (the one gethostbyaddr also uses), or null with the reason
// in WSAGetLastError(). The name is a char* as a caller's buffer is: a const char* selects the
// host's own gethostbyname, which is not gated.
hostent* gethostbyname(char* name);

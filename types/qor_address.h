// CQORAddress: the network address of a machine (protocol, 64-bit address, 32-bit net number,
// path or name), with its text forms, its order as a map key and its stream form: protocol
// (u16), address (u64), net number (u32), path (string), nothing around them. For IP, the low
// 32 bits of the address are the IPv4 address in host byte order, and the net number (mask)
// is stored the same way.
//
// The class also holds, for the whole process, this machine's own addresses: MyAddress() is the
// first element (or the IP address gHostAddr while it is empty), Local() tells whether an IP or
// IPX address is one of them and remembers each answer for the rest of the process.
//
// AddressList is the plain ordered list of addresses that the set is made of.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "platform/win_types.h"
#include "stream/streamable_object.h"

class CObjectStream;

// Protocol numbers; the print prefixes of 0 to 5 are "?", "ip", "ipx", "file", "tdu" and "".
constexpr unsigned short QOR_PROT_UNKNOWN = 0;  // to a text constructor: detect from the text
constexpr unsigned short QOR_PROT_IP = 1;
constexpr unsigned short QOR_PROT_IPX = 2;
constexpr unsigned short QOR_PROT_FILE = 3;
constexpr unsigned short QOR_PROT_TDU = 4;
constexpr unsigned short QOR_PROT_NONE = 5;

class AddressList;

class CQORAddress : public CStreamableObject {
 public:
  explicit CQORAddress(int protocol);
  CQORAddress(std::uint64_t address, int protocol);
  // Protocol 0: text starting with a digit is an IPv4 address (inet_addr), anything else a file
  // path. Any other protocol keeps the text as the path, unparsed.
  CQORAddress(const std::string& text, int protocol);
  // As above; for an IPv4 address the mask text sets the net number the same way.
  CQORAddress(const std::string& text, const std::string& mask, int protocol);
  CQORAddress(const CQORAddress& other);
  CQORAddress& operator=(const CQORAddress& other);
  ~CQORAddress() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  unsigned short Protocol() const { return m_protocol; }
  void Protocol(unsigned short protocol) { m_protocol = protocol; }
  std::uint64_t Address() const { return m_address; }
  void Address(std::uint64_t address) { m_address = address; }
  const std::string& Path() const { return m_path; }
  // The net number, for tools that show every field (the library itself never reads it).
  unsigned int NetNumber() const { return m_netnum; }

  std::string AsString() const;
  std::string NetNumString() const;
  // The path of an IP address, else its reverse lookup, else AsString().
  std::string Hostname() const;
  // For IP: this machine's host name (gethostname), else Hostname(). Else AsString().
  std::string LocalHostname() const;

  // Equal protocol and address and, except for IP and IPX, equal path; never the net number.
  bool operator==(const CQORAddress& other) const;
  // By protocol, then address, then (file and TDU only) path.
  bool operator<(const CQORAddress& other) const;

  static const AddressList& GetLocalAddresses();
  static void SetLocalAddresses(const AddressList& addresses);
  // Refills the local set from the machine's network configuration (local address discovery).
  static void InitializeLocalAddresses(const CQORAddress& default_address);
  static const CQORAddress& MyAddress();
  bool Local() const;

 private:
  // The text constructors' detection; a mask is given only by the constructor that takes one.
  void SetFromText(const std::string& text, const std::string* mask);

  static AddressList static_LocalAddresses;

  unsigned short m_protocol;
  std::uint64_t m_address;
  unsigned int m_netnum;
  std::string m_path;
};

bool operator!=(const CQORAddress& a, const CQORAddress& b);
bool operator>(const CQORAddress& a, const CQORAddress& b);
// Print prefix, "://", AsString(): ip://10.0.0.1, file://c:\data, ?://Unknown.
std::ostream& operator<<(std::ostream& os, const CQORAddress& address);

// Read by MyAddress() when the local set is empty; nothing in the library assigns it.
extern std::uint64_t gHostAddr;

class AddressList {
 public:
  AddressList();
  ~AddressList();
  AddressList(const AddressList& other);
  AddressList& operator=(const AddressList& other);

  std::list<CQORAddress>& List() { return m_list; }
  const std::list<CQORAddress>& List() const { return m_list; }

  bool empty() const { return m_list.empty(); }
  std::size_t size() const { return m_list.size(); }
  // Guarded access: throws std::runtime_error("Collection is empty") on an empty list.
  const CQORAddress& front() const;
  void push_back(const CQORAddress& address) { m_list.push_back(address); }
  void push_front(const CQORAddress& address) { m_list.push_front(address); }
  void clear() { m_list.clear(); }
  std::list<CQORAddress>::const_iterator begin() const { return m_list.begin(); }
  std::list<CQORAddress>::const_iterator end() const { return m_list.end(); }

 private:
  std::list<CQORAddress> m_list;
};

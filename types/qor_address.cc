#include "types/qor_address.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/net/winsock.h"
#include "stream/object_stream.h"

std::uint64_t gHostAddr = 0;
AddressList CQORAddress::static_LocalAddresses;

namespace {

// Print prefixes by protocol number; numbers outside the table print as unspecified.
const char* const prot[] = {"?", "ip", "ipx", "file", "tdu", ""};
constexpr std::size_t kProtCount = sizeof(prot) / sizeof(prot[0]);

const char* const kUnknownText = "Unknown";
const char* const kIpxText = "IPX Address";
const char* const kTduText = "TDU ";
constexpr int kHostNameSize = 255;

CQORAddress DefaultAddress(QOR_PROT_UNKNOWN);

// An IPv4 text as a host-order number in the low 32 bits.
std::uint64_t ParseIPv4(const std::string& text) {
  return ntohl(inet_addr(text.c_str()));
}

std::string DottedQuad(std::uint64_t host_order) {
  in_addr a;
  a.s_addr = htonl(static_cast<std::uint32_t>(host_order));
  return inet_ntoa(a);
}

}  // namespace

CQORAddress::CQORAddress(int protocol)
    : m_protocol(static_cast<unsigned short>(protocol)), m_address(0), m_netnum(0) {}

CQORAddress::CQORAddress(std::uint64_t address, int protocol)
    : m_protocol(static_cast<unsigned short>(protocol)), m_address(address), m_netnum(0) {}

CQORAddress::CQORAddress(const std::string& text, int protocol)
    : m_protocol(static_cast<unsigned short>(protocol)), m_address(0), m_netnum(0) {
  SetFromText(text, nullptr);
}

CQORAddress::CQORAddress(const std::string& text, const std::string& mask, int protocol)
    : m_protocol(static_cast<unsigned short>(protocol)), m_address(0), m_netnum(0) {
  SetFromText(text, &mask);
}

void CQORAddress::SetFromText(const std::string& text, const std::string* mask) {
  if (m_protocol != QOR_PROT_UNKNOWN) {
    m_path = text;
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    m_protocol = QOR_PROT_IP;
    m_address = ParseIPv4(text);
    if (mask != nullptr) m_netnum = static_cast<unsigned int>(ParseIPv4(*mask));
  } else {
    m_protocol = QOR_PROT_FILE;
    m_path = text;
  }
}

CQORAddress::CQORAddress(const CQORAddress& other) = default;
CQORAddress& CQORAddress::operator=(const CQORAddress& other) = default;
CQORAddress::~CQORAddress() = default;

void CQORAddress::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  *stream << m_protocol << m_address << m_netnum << m_path;
}

void CQORAddress::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  *stream >> m_protocol >> m_address >> m_netnum >> m_path;
}

std::string CQORAddress::AsString() const {
  switch (m_protocol) {
    case QOR_PROT_IP:
      return DottedQuad(m_address);
    case QOR_PROT_IPX:
      return kIpxText;
    case QOR_PROT_FILE:
      return m_path;
    case QOR_PROT_TDU:
      return kTduText + m_path;
    default:
      return kUnknownText;
  }
}

std::string CQORAddress::NetNumString() const {
  if (m_protocol == QOR_PROT_IP) return DottedQuad(m_netnum);
  return AsString();
}

std::string CQORAddress::Hostname() const {
  if (m_protocol != QOR_PROT_IP) return AsString();
  if (!m_path.empty()) return m_path;
  in_addr a;
  a.s_addr = htonl(static_cast<std::uint32_t>(m_address));
  const hostent* host = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
  if (host == nullptr || host->h_name == nullptr) return AsString();
  return host->h_name;
}

std::string CQORAddress::LocalHostname() const {
  if (m_protocol != QOR_PROT_IP) return AsString();
  char name[kHostNameSize];
  if (gethostname(name, kHostNameSize) != 0) return Hostname();
  return name;
}

bool CQORAddress::operator==(const CQORAddress& other) const {
  if (m_protocol != other.m_protocol || m_address != other.m_address) return false;
  if (m_protocol == QOR_PROT_IP || m_protocol == QOR_PROT_IPX) return true;
  return m_path == other.m_path;
}

bool CQORAddress::operator<(const CQORAddress& other) const {
  if (m_protocol != other.m_protocol) return m_protocol < other.m_protocol;
  if (m_address != other.m_address) return m_address < other.m_address;
  if (m_protocol == QOR_PROT_FILE || m_protocol == QOR_PROT_TDU) return m_path < other.m_path;
  return false;
}

bool operator!=(const CQORAddress& a, const CQORAddress& b) { return !(a == b); }

bool operator>(const CQORAddress& a, const CQORAddress& b) { return b < a; }

std::ostream& operator<<(std::ostream& os, const CQORAddress& address) {
  const unsigned short p = address.Protocol();
  os << (p < kProtCount ? prot[p] : prot[QOR_PROT_UNKNOWN]) << "://" << address.AsString();
  return os;
}

const AddressList& CQORAddress::GetLocalAddresses() { return static_LocalAddresses; }

void CQORAddress::SetLocalAddresses(const AddressList& addresses) {
  static_LocalAddresses = addresses;
}

const CQORAddress& CQORAddress::MyAddress() {
  static bool init = true;
  if (!static_LocalAddresses.empty()) return static_LocalAddresses.front();
  if (init) {
    DefaultAddress.Protocol(QOR_PROT_IP);
    DefaultAddress.Address(gHostAddr);
    init = false;
  }
  return DefaultAddress;
}

bool CQORAddress::Local() const {
  if (m_protocol != QOR_PROT_IP && m_protocol != QOR_PROT_IPX) return false;
  // The answers are kept for the whole process; the lock keeps concurrent callers from
  // corrupting the map.
  static std::mutex addrcache_mutex;
  static std::map<CQORAddress, bool> addrcache;
  std::lock_guard<std::mutex> lock(addrcache_mutex);
  auto it = addrcache.find(*this);
  if (it == addrcache.end()) {
    bool found = false;
    for (const CQORAddress& local : static_LocalAddresses) {
      if (local.m_protocol == m_protocol && local.m_address == m_address) {
        found = true;
        break;
      }
    }
    it = addrcache.emplace(*this, found).first;
  }
  return it->second;
}

AddressList::AddressList() = default;
AddressList::~AddressList() = default;
AddressList::AddressList(const AddressList& other) = default;
AddressList& AddressList::operator=(const AddressList& other) = default;

const CQORAddress& AddressList::front() const {
  if (m_list.empty()) throw std::runtime_error("Collection is empty");
  return m_list.front();
}

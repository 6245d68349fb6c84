#include "types/xform_path.h"

#include <cctype>
#include <sstream>

#include "debug/debug_message.h"
#include "stream/container_encoding.h"
#include "stream/object_stream.h"
#include "types/qor_path.h"

namespace {

constexpr char kSlash = '/';

void AppendSlash(std::string& path) {
  if (!path.empty() && path.back() != kSlash) path.push_back(kSlash);
}

// Whether `child` lies inside `parent` (or is it). The text-prefix test of CQORPath is
// completed by a separator boundary, so that C:/data/ does not take in C:/database.
bool LiesWithin(const std::string& child, const std::string& parent, bool case_sensitive) {
  if (!CQORPath(child, true).IsChildOf(CQORPath(parent, true), case_sensitive)) return false;
  std::string stem = parent;
  if (stem.size() > 1 && stem.back() == kSlash) stem.pop_back();
  return stem.empty() || stem.back() == kSlash || child.size() == stem.size() ||
         child[stem.size()] == kSlash;
}

// A stored path `stored` related to `path`: one of them lies inside the other (exact).
bool Related(const std::string& path, const std::string& stored) {
  return (path.size() >= stored.size() && LiesWithin(path, stored, true)) ||
         (stored.size() >= path.size() && LiesWithin(stored, path, true));
}

}  // namespace

void FormatPath(const std::string& in, std::string& out) {
  out.clear();
  out = CQORPath(in, true).Text();
  const std::string::size_type drive_end = out.find(":/");
  if (drive_end == std::string::npos) return;
  for (std::string::size_type i = 0; i < drive_end; ++i) {
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
}

bool IsMatching(const std::string& a, const std::string& b, bool case_sensitive) {
  return case_sensitive ? a == b : icomp(a, b) == 0;
}

CXFormPath::CXFormPath(const CQORAddress& address, const PathPairList& pairs, bool case_sensitive)
    : m_address(address), m_pairs(pairs), m_case_sensitive(case_sensitive) {}

CXFormPath::CXFormPath(const CQORAddress& address, bool case_sensitive)
    : m_address(address), m_case_sensitive(case_sensitive) {}

CXFormPath::CXFormPath(bool case_sensitive)
    : m_address(QOR_PROT_UNKNOWN), m_case_sensitive(case_sensitive) {}

CXFormPath::CXFormPath(const CQORAddress& address, const std::string& target, bool case_sensitive)
    : m_address(address), m_case_sensitive(case_sensitive) {
  Add(PathPair(std::string(), target));
}

CXFormPath::~CXFormPath() = default;

void CXFormPath::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  *stream << m_address << m_pairs << m_case_sensitive;
}

void CXFormPath::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  *stream >> m_address >> m_pairs >> m_case_sensitive;
}

bool CXFormPath::Add(PathPair pair) {
  PathPair formatted;
  FormatPath(pair.first, formatted.first);
  FormatPath(pair.second, formatted.second);
  AppendSlash(formatted.first);
  AppendSlash(formatted.second);
  for (const PathPair& stored : m_pairs) {
    if (stored == formatted) return false;
  }
  m_pairs.push_back(formatted);
  return true;
}

bool CXFormPath::ModifyElseAdd(PathPair pair) {
  PathPair formatted;
  FormatPath(pair.first, formatted.first);
  FormatPath(pair.second, formatted.second);
  if (formatted.first.empty() || formatted.second.empty()) return false;
  AppendSlash(formatted.first);
  AppendSlash(formatted.second);
  for (PathPair& stored : m_pairs) {
    if (Related(formatted.first, stored.first)) {
      stored = formatted;
      return true;
    }
  }
  m_pairs.push_back(formatted);
  return true;
}

bool CXFormPath::Remove(const std::string& path, bool by_source) {
  std::string formatted;
  FormatPath(path, formatted);
  AppendSlash(formatted);
  for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
    if (IsMatching(formatted, by_source ? it->first : it->second, m_case_sensitive)) {
      m_pairs.erase(it);
      return true;
    }
  }
  return false;
}

bool CXFormPath::GetBySource(const std::string& path, PathPair& out, bool prefix) const {
  return GetBy(Side::kSource, path, out, prefix);
}

bool CXFormPath::GetByTarget(const std::string& path, PathPair& out, bool prefix) const {
  return GetBy(Side::kTarget, path, out, prefix);
}

bool CXFormPath::GetBy(Side side, const std::string& path, PathPair& out, bool prefix) const {
  std::string formatted;
  FormatPath(path, formatted);
  if (!prefix) AppendSlash(formatted);
  for (const PathPair& stored : m_pairs) {
    const std::string& compared = side == Side::kSource ? stored.first : stored.second;
    const bool match = prefix ? Related(formatted, compared)
                              : IsMatching(formatted, compared, m_case_sensitive);
    if (match) {
      out = stored;
      return true;
    }
  }
  return false;
}

void CXFormPath::SwapSourceTarget() {
  const PathPairList pairs = m_pairs;
  m_pairs.clear();
  for (const PathPair& pair : pairs) Add(PathPair(pair.second, pair.first));
}

std::string CXFormPath::XFormToTarget(const std::string& path) const {
  return XForm(Side::kSource, path);
}

std::string CXFormPath::XFormToSource(const std::string& path) const {
  return XForm(Side::kTarget, path);
}

std::string CXFormPath::XForm(Side from, const std::string& path) const {
  std::string formatted;
  FormatPath(path, formatted);
  std::string result;
  for (const PathPair& pair : m_pairs) {
    const std::string& match = from == Side::kSource ? pair.first : pair.second;
    if (!LiesWithin(formatted, match, m_case_sensitive)) continue;
    result = from == Side::kSource ? pair.second : pair.first;
    if (formatted.size() > match.size()) {
      result += formatted.substr(match.size());
    } else if (!result.empty() && result.back() == kSlash) {
      if (from == Side::kSource && DebugMessagesOn()) {
        WriteDebugMessage("XFormToTarget: EXECUTING SUSPECT CODE");
      }
      result.pop_back();
    }
    break;
  }
  if (DebugMessagesOn()) {
    WriteDebugMessage(std::string(from == Side::kSource ? "XFormToTarget: " : "XFormToSource: ") +
                      formatted + " -> " + result);
  }
  return result;
}

bool CXFormPath::WillCollide(const CXFormPath& other) const {
  return m_address == other.m_address;
}

short CXFormPath::Compare(const CXFormPath& other) const {
  if (m_address != other.m_address) return m_address < other.m_address ? 1 : -1;
  return ComparePaths(other);
}

short CXFormPath::ComparePaths(const CXFormPath& other) const {
  auto mine = m_pairs.begin();
  auto theirs = other.m_pairs.begin();
  for (; mine != m_pairs.end() && theirs != other.m_pairs.end(); ++mine, ++theirs) {
    int c = mine->first.compare(theirs->first);
    if (c == 0) c = mine->second.compare(theirs->second);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (theirs != other.m_pairs.end()) return 1;
  if (mine != m_pairs.end()) return -1;
  return 0;
}

int CXFormPath::CheckPath(CXFormPath& other) {
  constexpr int kNoPairs = 0;
  constexpr int kInside = 1;
  constexpr int kContains = 2;
  constexpr int kUnrelated = 3;
  if (m_pairs.empty() || other.m_pairs.empty()) return kNoPairs;
  for (const PathPair& theirs : other.m_pairs) {
    for (const PathPair& mine : m_pairs) {
      if (LiesWithin(theirs.second, mine.first, true)) return kInside;
      if (LiesWithin(mine.first, theirs.second, true)) return kContains;
    }
  }
  return kUnrelated;
}

std::ostream& operator<<(std::ostream& os, const CXFormPath& xform) {
  os << xform.GetAddress() << "::";
  for (const CXFormPath::PathPair& pair : xform.Pairs()) {
    os << pair.first << " -> " << pair.second << ";";
  }
  return os;
}

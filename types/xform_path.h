// CXFormPath: for one address, an ordered list of (source, target) path prefix pairs. A path
// is mapped source to target, or target to source, by swapping the first prefix that matches. Paths handed to the operations are first brought to the formatted form of
// FormatPath: backslashes become "/", and everything before the first ":/" is upper-cased
// (c:\data -> C:/data; \\server\share -> //server/share). Add and ModifyElseAdd store formatted
// pairs with a trailing "/" on each non-empty path; the list constructor and QORRead store
// pairs as given. The case-sensitivity flag decides whether lookups and transformations ignore
// letter case.
//
// Stream form: the address's own form, the pair list (u32 count, then source and target
// strings of each pair), the flag as the object stream's bool. Nothing read is validated.
#pragma once

#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "stream/streamable_object.h"
#include "types/qor_address.h"

class CObjectStream;

// `out` becomes `in` in the formatted form described above (what `out` held is dropped).
void FormatPath(const std::string& in, std::string& out);
// case_sensitive: byte-equal; otherwise equal ignoring ASCII case (icomp).
bool IsMatching(const std::string& a, const std::string& b, bool case_sensitive);

class CXFormPath : public CStreamableObject {
 public:
  typedef std::pair<std::string, std::string> PathPair;
  typedef std::list<PathPair> PathPairList;

  CXFormPath(const CQORAddress& address, const PathPairList& pairs, bool case_sensitive);
  CXFormPath(const CQORAddress& address, bool case_sensitive);
  explicit CXFormPath(bool case_sensitive);
  // Adds the pair (empty source, target).
  CXFormPath(const CQORAddress& address, const std::string& target, bool case_sensitive);
  ~CXFormPath() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  const CQORAddress& GetAddress() const { return m_address; }
  bool IsCaseSensitive() const { return m_case_sensitive; }
  void GetList(PathPairList& out) const { out = m_pairs; }

  // False when the formatted pair is already stored (compared exactly).
  bool Add(PathPair pair);
  // Replaces the first pair whose source contains or lies inside the new source, else adds;
  // false when either formatted path is empty.
  bool ModifyElseAdd(PathPair pair);
  // Erases the first pair whose source (by_source) or target matches the path.
  bool Remove(const std::string& path, bool by_source);
  void RemoveAll() { m_pairs.clear(); }
  // prefix: the first pair whose source (target) contains or lies inside the path; otherwise
  // the first whose source (target) matches it. On a match copies the pair into `out`.
  bool GetBySource(const std::string& path, PathPair& out, bool prefix) const;
  bool GetByTarget(const std::string& path, PathPair& out, bool prefix) const;
  // Re-adds every pair with source and target exchanged.
  void SwapSourceTarget();

  // The path with its matching source (target) prefix replaced by the pair's target (source);
  // empty when no pair matches.
  std::string XFormToTarget(const std::string& path) const;
  std::string XFormToSource(const std::string& path) const;

  // True when both belong to equal addresses.
  bool WillCollide(const CXFormPath& other) const;
  // Addresses first (1 when this one is less, -1 otherwise), then ComparePaths.
  short Compare(const CXFormPath& other) const;
  // Pair by pair, source then target; a longer list sorts later.
  short ComparePaths(const CXFormPath& other) const;
  // 0 when either holds no pair; otherwise how the other's targets relate to this one's
  // sources: 1 a target lies inside a source, 2 a target contains a source, 3 none relates.
  // The other's pairs are taken in order, each against this one's sources in order, and the
  // first 1 or 2 found is the answer.
  int CheckPath(CXFormPath& other);

  const PathPairList& Pairs() const { return m_pairs; }

 private:
  enum class Side { kSource, kTarget };
  bool GetBy(Side side, const std::string& path, PathPair& out, bool prefix) const;
  std::string XForm(Side from, const std::string& path) const;

  CQORAddress m_address;
  PathPairList m_pairs;
  bool m_case_sensitive;
};

// Address, "::", then "source -> target;" for each pair.
std::ostream& operator<<(std::ostream& os, const CXFormPath& xform);

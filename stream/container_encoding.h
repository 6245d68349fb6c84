// Stream forms of pairs and lists on an object stream.
//
// pair<A, B>: the first member's form, then the second's. list<T>: a u32 element count, then
// each element's form, front to back. WriterHelper and ReaderHelper do the list work for any
// element type that the object stream (or a free operator) can stream; each list instance is a
// pair of one-line operators over them, e.g.
//   CObjectStream& operator>>(CObjectStream& s, std::list<T>& l) { T e; return ReaderHelper(s, l, e); }
//
// ReaderHelper clears the list, and stops with it empty when the count does not arrive. It
// reads each element into `scratch`, which still holds the element before, and appends a copy; it stops at the first element that does not arrive in full, so a damaged
// count never grows the list beyond what the stream holds.
//
// ReaderInPlace gives the same list for element types whose read sets the whole element once
// it arrives (strings, and pairs and lists of them), but reads into the nodes the list already
// holds, making nodes only for what it lacks and dropping those left over: a list read again
// and again (a path transformation's pairs, record after record) then costs no allocation.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "stream/object_stream.h"

template <typename T>
CObjectStream& WriterHelper(CObjectStream& s, const std::list<T>& l) {
  s << static_cast<unsigned int>(l.size());
  for (const T& element : l) s << element;
  return s;
}

template <typename T>
CObjectStream& ReaderHelper(CObjectStream& s, std::list<T>& l, T& scratch) {
  l.clear();
  unsigned int count = 0;
  s >> count;
  if (!s.Ok()) return s;
  for (unsigned int i = 0; i < count; ++i) {
    s >> scratch;
    if (!s.Ok()) break;
    l.push_back(scratch);
  }
  return s;
}

template <typename T>
CObjectStream& ReaderInPlace(CObjectStream& s, std::list<T>& l) {
  unsigned int count = 0;
  s >> count;
  if (!s.Ok()) {
    l.clear();
    return s;
  }
  auto at = l.begin();
  for (unsigned int i = 0; i < count; ++i) {
    if (at == l.end()) at = l.emplace(at);
    s >> *at;
    if (!s.Ok()) break;
    ++at;
  }
  l.erase(at, l.end());
  return s;
}

using StringPair = std::pair<std::string, std::string>;
using StringPairList = std::list<StringPair>;
using StringPairGroup = std::pair<StringPair, StringPairList>;

CObjectStream& operator<<(CObjectStream& s, const StringPair& p);
CObjectStream& operator>>(CObjectStream& s, StringPair& p);
CObjectStream& operator<<(CObjectStream& s, const StringPairGroup& p);
CObjectStream& operator>>(CObjectStream& s, StringPairGroup& p);

CObjectStream& operator<<(CObjectStream& s, const std::list<std::string>& l);
CObjectStream& operator>>(CObjectStream& s, std::list<std::string>& l);
CObjectStream& operator<<(CObjectStream& s, const StringPairList& l);
CObjectStream& operator>>(CObjectStream& s, StringPairList& l);
CObjectStream& operator<<(CObjectStream& s, const std::list<StringPairGroup>& l);
CObjectStream& operator>>(CObjectStream& s, std::list<StringPairGroup>& l);

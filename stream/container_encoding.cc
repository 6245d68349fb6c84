#include "stream/container_encoding.h"

CObjectStream& operator<<(CObjectStream& s, const StringPair& p) { return s << p.first << p.second; }
CObjectStream& operator>>(CObjectStream& s, StringPair& p) { return s >> p.first >> p.second; }

CObjectStream& operator<<(CObjectStream& s, const StringPairGroup& p) {
  s << p.first;
  return s << p.second;
}
CObjectStream& operator>>(CObjectStream& s, StringPairGroup& p) {
  s >> p.first;
  return s >> p.second;
}

CObjectStream& operator<<(CObjectStream& s, const std::list<std::string>& l) {
  return WriterHelper(s, l);
}
CObjectStream& operator>>(CObjectStream& s, std::list<std::string>& l) { return ReaderInPlace(s, l); }

CObjectStream& operator<<(CObjectStream& s, const StringPairList& l) { return WriterHelper(s, l); }
CObjectStream& operator>>(CObjectStream& s, StringPairList& l) { return ReaderInPlace(s, l); }

CObjectStream& operator<<(CObjectStream& s, const std::list<StringPairGroup>& l) {
  return WriterHelper(s, l);
}
CObjectStream& operator>>(CObjectStream& s, std::list<StringPairGroup>& l) { return ReaderInPlace(s, l); }

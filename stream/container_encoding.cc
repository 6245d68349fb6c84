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
CObjectStream& operator>>(CObjectStream& s, std::list<std::string>& l) {
  std::string element;
  return ReaderHelper(s, l, element);
}

CObjectStream& operator<<(CObjectStream& s, const StringPairList& l) { return WriterHelper(s, l); }
CObjectStream& operator>>(CObjectStream& s, StringPairList& l) {
  StringPair element;
  return ReaderHelper(s, l, element);
}

CObjectStream& operator<<(CObjectStream& s, const std::list<StringPairGroup>& l) {
  return WriterHelper(s, l);
}
CObjectStream& operator>>(CObjectStream& s, std::list<StringPairGroup>& l) {
  StringPairGroup element;
  return ReaderHelper(s, l, element);
}

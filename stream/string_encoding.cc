#include "stream/string_encoding.h"

#include "stream/adapter.h"

CAdapter& operator<<(CAdapter& a, const std::string& s) {
  WriteString(a, s);
  return a;
}

CAdapter& operator>>(CAdapter& a, std::string& s) {
  ReadString(a, s);
  return a;
}

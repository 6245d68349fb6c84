#include "stream/string_encoding.h"

#include "stream/adapter.h"

CAdapter& operator<<(CAdapter& a, const std::string& s) {
  if (!a.Good()) return a;
  if (s.size() > kMaxStreamString) {
    a.SetFailed();
    return a;
  }
  a << static_cast<unsigned short>(s.size());
  a.RawWrite(s.data(), static_cast<unsigned int>(s.size()));
  return a;
}

CAdapter& operator>>(CAdapter& a, std::string& s) {
  if (!a.Good()) return a;
  unsigned short length = 0;
  a >> length;
  if (!a.Good()) return a;
  s.assign(length, '\0');
  a.RawRead(s.data(), length);
  return a;
}

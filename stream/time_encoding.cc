#include "stream/time_encoding.h"

#include "stream/adapter.h"

CAdapter& operator<<(CAdapter& a, const os_time& t) {
  WriteTime(a, t);
  return a;
}

CAdapter& operator>>(CAdapter& a, os_time& t) {
  ReadTime(a, t);
  return a;
}

CAdapter& operator<<(CAdapter& a, const os_time_and_date& t) {
  WriteTimeAndDate(a, t);
  return a;
}

CAdapter& operator>>(CAdapter& a, os_time_and_date& t) {
  ReadTimeAndDate(a, t);
  return a;
}

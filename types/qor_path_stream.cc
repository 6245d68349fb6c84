// The stream form of a path, kept beside the path so that the object stream need not know it:
// its text (string encoding) and then its separator flag (bool encoding).
#include "types/qor_path.h"

#include <string>

#include "stream/adapter.h"
#include "stream/object_stream.h"
#include "stream/string_encoding.h"

CObjectStream& CObjectStream::operator<<(const CQORPath& value) {
  *m_pAdapter << std::string(value.Text());
  *m_pAdapter << value.FWSlash();
  return *this;
}

CObjectStream& CObjectStream::operator>>(CQORPath& value) {
  // Start from the path's own text and flag, so that a skipped read leaves it as it was.
  std::string text = value.Text();
  bool fwslash = value.FWSlash();
  *m_pAdapter >> text;
  *m_pAdapter >> fwslash;
  value = CQORPath(text, fwslash);
  return *this;
}

#include "fs/attribute.h"

#include <cstring>

#include "mem/buffer.h"
#include "stream/adapter.h"
#include "stream/object_stream.h"
#include "toolkit/os_time_period.h"

namespace {

constexpr std::int64_t kCloseWriteTimesMicroseconds = 2000000;
// The first bytes of two descriptors are not compared.
constexpr unsigned int kDescriptorComparedFrom = 3;

bool SameDescriptor(const CBuffer* a, const CBuffer* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Size() != b->Size()) return false;
  if (a->Size() <= kDescriptorComparedFrom) return true;
  return std::memcmp(static_cast<const unsigned char*>(a->Data()) + kDescriptorComparedFrom,
                     static_cast<const unsigned char*>(b->Data()) + kDescriptorComparedFrom,
                     a->Size() - kDescriptorComparedFrom) == 0;
}

}  // namespace

bool WriteTimesClose(const os_time_and_date& a, const os_time_and_date& b) {
  const std::int64_t delta = a.utc_microseconds() - b.utc_microseconds();
  return delta < kCloseWriteTimesMicroseconds && delta > -kCloseWriteTimesMicroseconds;
}

CAttribute::CAttribute()
    : m_nType(kAttributeNone), m_nFileAttributes(0), m_nSize(0), m_bDirectory(false) {}

CAttribute::CAttribute(const CAttribute& other) : CStreamableObject(other), CMemoryManagedObject(other) {
  CopyFields(other);
}

CAttribute& CAttribute::operator=(const CAttribute& other) {
  if (this != &other) CopyFields(other);
  return *this;
}

CAttribute::~CAttribute() = default;

void CAttribute::CopyFields(const CAttribute& other) {
  m_nType = other.m_nType;
  m_nFileAttributes = other.m_nFileAttributes;
  m_LastAccess = other.m_LastAccess;
  m_LastWrite = other.m_LastWrite;
  m_nSize = other.m_nSize;
  m_bDirectory = other.m_bDirectory;
}

void CAttribute::QORRead(CObjectStream* stream) {
  *stream >> m_nType >> m_nFileAttributes >> m_strName1 >> m_strPath >> m_LastAccess >> m_LastWrite >>
      m_nSize >> m_bDirectory;
}

void CAttribute::QORWrite(CObjectStream* stream) const {
  *stream << m_nType << m_nFileAttributes << m_strName1 << m_strPath << m_LastAccess << m_LastWrite
          << m_nSize << m_bDirectory;
}

bool CAttribute::IsDirectory() const { return m_bDirectory; }
bool CAttribute::IsPipe() const { return false; }
bool CAttribute::IsDoor() const { return false; }
bool CAttribute::IsSocket() const { return false; }
bool CAttribute::IsSoftLink() const { return false; }
int CAttribute::HardLinkCount() const { return 1; }
void CAttribute::debugPrint() const {}

CNTAttribute::CNTAttribute() : m_nFSType(0), m_nCompression(0), m_pSecurity(nullptr) {
  m_nType = kAttributeNT;
}

CNTAttribute::CNTAttribute(const CNTAttribute& other)
    : CAttribute(other),
      m_nFSType(other.m_nFSType),
      m_Creation(other.m_Creation),
      m_nCompression(other.m_nCompression),
      m_pSecurity(other.m_pSecurity) {
  if (m_pSecurity != nullptr) m_pSecurity->AddRef();
}

CNTAttribute& CNTAttribute::operator=(const CNTAttribute& other) {
  if (this == &other) return *this;
  CAttribute::operator=(other);
  m_nFSType = other.m_nFSType;
  m_Creation = other.m_Creation;
  m_nCompression = other.m_nCompression;
  if (other.m_pSecurity != nullptr) other.m_pSecurity->AddRef();
  Release();
  m_pSecurity = other.m_pSecurity;
  return *this;
}

CNTAttribute::~CNTAttribute() { Release(); }

void CNTAttribute::Release() {
  if (m_pSecurity != nullptr && m_pSecurity->DropRef() == 0) delete m_pSecurity;
  m_pSecurity = nullptr;
}

void CNTAttribute::SetSecurity(CBuffer* buffer) {
  if (buffer == m_pSecurity) return;
  Release();
  m_pSecurity = buffer;
}

void CNTAttribute::QORWrite(CObjectStream* stream) const {
  CAttribute::QORWrite(stream);
  *stream << m_nFSType << m_nCompression << m_Creation;
  const unsigned int length = m_pSecurity != nullptr ? m_pSecurity->Size() : 0;
  *stream << length;
  if (length != 0) *stream << *m_pSecurity;
}

void CNTAttribute::QORRead(CObjectStream* stream) {
  CAttribute::QORRead(stream);
  unsigned int length = 0;
  *stream >> m_nFSType >> m_nCompression >> m_Creation >> length;
  Release();
  if (length == 0 || !stream->Good()) return;
  CBuffer* buffer = new CBuffer();
  *stream >> *buffer;
  if (buffer->Size() != length) {
    // A descriptor whose two sizes disagree is not a record this layer wrote.
    if (stream->Good()) stream->TopAdapter()->SetFailed();
    delete buffer;
    return;
  }
  m_pSecurity = buffer;
}

bool CNTAttribute::operator==(const CNTAttribute& other) const {
  if (other.m_nType != kAttributeNT) {
    return WriteTimesClose(m_LastWrite, other.m_LastWrite) && m_nSize == other.m_nSize;
  }
  if (m_nFileAttributes != other.m_nFileAttributes || m_nSize != other.m_nSize) return false;
  if (m_nFSType != other.m_nFSType) return WriteTimesClose(m_LastWrite, other.m_LastWrite);
  return m_LastWrite == other.m_LastWrite && m_nCompression == other.m_nCompression &&
         SameDescriptor(m_pSecurity, other.m_pSecurity);
}

bool CNTAttribute::operator<(const CNTAttribute&) const { return false; }

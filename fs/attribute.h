// File metadata records: CAttribute, the platform-neutral record, and CNTAttribute, the NT
// record with compression, creation time and a security descriptor.
//
// Records are values: copied and assigned freely, allocated through the allocator
// (CMemoryManagedObject), used by one thread at a time. Copies share one security CBuffer,
// counted by the buffer's reference count; the last record that holds it deletes it. A copy or
// an assignment carries all fields but name 1 and the path.
//
// Stream form (no framing): type u16, attributes u32, name 1, path, last access, last write,
// size u64, directory; an NT record adds file-system type i16, compression u16, creation, the
// descriptor length u32 and, when that is not 0, the descriptor as a buffer (its own u32 size
// again, then the bytes). A read whose buffer size disagrees with the length fails the stream;
// reading allocates no more than the stream delivers.
#pragma once

#include <cstdint>
#include <string>

#include "mem/memory_managed_object.h"
#include "stream/streamable_object.h"
#include "toolkit/os_time_and_date.h"

class CBuffer;
class CObjectStream;

// Attribute kinds (the type field).
inline constexpr unsigned short kAttributeNT = 1;
inline constexpr unsigned short kAttributeOtherPlatform = 2;
inline constexpr unsigned short kAttributeNone = 3;

class CAttribute : public CStreamableObject, public CMemoryManagedObject {
 public:
  CAttribute();
  CAttribute(const CAttribute& other);
  CAttribute& operator=(const CAttribute& other);
  ~CAttribute() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;
  virtual bool IsDirectory() const;
  virtual bool IsPipe() const;
  virtual bool IsDoor() const;
  virtual bool IsSocket() const;
  virtual bool IsSoftLink() const;
  virtual int HardLinkCount() const;
  virtual void debugPrint() const;

  unsigned short AttributeType() const { return m_nType; }

  unsigned short m_nType;
  unsigned int m_nFileAttributes;
  os_time_and_date m_LastAccess;  // UTC
  os_time_and_date m_LastWrite;   // UTC
  std::uint64_t m_nSize;
  bool m_bDirectory;
  std::string m_strName1;
  std::string m_strPath;

 protected:
  // The fields that copying takes.
  void CopyFields(const CAttribute& other);
};

class CNTAttribute : public CAttribute {
 public:
  CNTAttribute();
  CNTAttribute(const CNTAttribute& other);
  CNTAttribute& operator=(const CNTAttribute& other);
  ~CNTAttribute() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  // Same kind of volume: same attribute bits, size, write time, compression and descriptor
  // bytes from the fourth on (or neither has one). Different kinds: same bits and size and
  // write times less than 2 seconds apart. Against a record of another kind: write times less
  // than 2 seconds apart and the same size.
  bool operator==(const CNTAttribute& other) const;
  bool operator<(const CNTAttribute& other) const;

  // The shared descriptor, or null. SetSecurity takes over a buffer whose count is 1 (or null)
  // and gives up the one held before.
  CBuffer* Security() const { return m_pSecurity; }
  void SetSecurity(CBuffer* buffer);

  short m_nFSType;  // FSType of the volume read from: 0 NTFS, 1 other
  os_time_and_date m_Creation;  // UTC
  unsigned short m_nCompression;

 private:
  void Release();
  CBuffer* m_pSecurity;
};

// Whether two write times are less than two seconds apart, either way.
bool WriteTimesClose(const os_time_and_date& a, const os_time_and_date& b);

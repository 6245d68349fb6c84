// Attribute records: stream form, sharing of the descriptor between copies, comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/attribute.h"
#include "mem/buffer.h"
#include "stream/memory_object_stream.h"
#include "tests/fs/sample_records.h"
#include "tests/types/stream_round_trip.h"

namespace {

using kxtest::SampleRecord;
using kxtest::SameRecord;

std::string MemoryBytes(const CStreamableObject& record) {
  CMemoryObjectStream out;
  out << record;
  return out.Bytes();
}

CBuffer* Descriptor(const std::string& bytes) {
  CBuffer* b = new CBuffer(static_cast<unsigned>(bytes.size()));
  std::memcpy(b->Data(), bytes.data(), bytes.size());
  return b;
}

TEST(AttributeStreamTest, RecordsReadBackEqualWithTheSameDescriptorBytes) {
  std::vector<CNTAttribute> records = {SampleRecord(1, 0), SampleRecord(2, 5), SampleRecord(3, 39)};
  records[0].m_strName1 = "name one";
  CNTAttribute failed = SampleRecord(4, 9);
  failed.m_nType = kAttributeNone;  // an NT record whose reading failed still streams whole
  records.push_back(failed);
  for (const CNTAttribute& r : records) {
    SCOPED_TRACE(r.m_strPath);
    const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << r; });
    EXPECT_EQ(MemoryBytes(r), bytes) << "a memory stream writes what a file stream writes";
    CNTAttribute back;
    ASSERT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
    EXPECT_TRUE(SameRecord(back, r));
    EXPECT_TRUE(back == r);
    CMemoryObjectStream in(bytes);
    CNTAttribute from_memory;
    in >> from_memory;
    ASSERT_TRUE(in.Ok());
    EXPECT_TRUE(SameRecord(from_memory, r));
  }
}

TEST(AttributeStreamTest, LayoutOfTheFields) {
  CNTAttribute r = SampleRecord(1, 1);  // 8 descriptor bytes
  r.m_strPath = "p";
  const std::string with = kxtest::StreamBytes([&](CObjectStream& s) { s << r; });
  r.SetSecurity(nullptr);
  const std::string without = kxtest::StreamBytes([&](CObjectStream& s) { s << r; });
  // An empty descriptor is a single 32-bit 0; a present one its length, the buffer's own size
  // again, and the bytes.
  EXPECT_EQ(without.substr(without.size() - 4), std::string(4, '\0'));
  EXPECT_EQ(with.size(), without.size() + 4 + 8);
  EXPECT_EQ(kxtest::Hex(with.substr(without.size() - 4, 8)), "00 00 00 08 00 00 00 08");
  // Type first, big-endian through the byte-order adapter, then the attribute bits.
  EXPECT_EQ(kxtest::Hex(with.substr(0, 6)), "00 01 00 00 00 21");
  // A plain record is the eight base fields alone.
  CAttribute plain;
  plain.m_strPath = "p";
  const std::string base = kxtest::StreamBytes([&](CObjectStream& s) { s << plain; });
  CAttribute plain_back;
  ASSERT_TRUE(kxtest::StreamRead(base, [&](CObjectStream& s) { s >> plain_back; }));
  EXPECT_EQ(plain_back.m_nType, kAttributeNone);
  EXPECT_EQ(plain_back.m_strPath, "p");
  EXPECT_LT(base.size(), without.size());
}

TEST(AttributeStreamTest, DamagedStreamsFailWithoutADescriptor) {
  CNTAttribute r = SampleRecord(5, 3);
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << r; });
  const size_t length_at = bytes.size() - r.Security()->Size() - 8;
  // The two sizes of the descriptor disagree.
  std::string mismatched = bytes;
  mismatched[length_at + 3] = static_cast<char>(mismatched[length_at + 3] + 1);
  // A length far beyond the bytes there are.
  std::string huge = bytes;
  huge[length_at + 4] = '\x7f';
  for (const std::string& damaged : {mismatched, huge}) {
    CNTAttribute back;
    EXPECT_FALSE(kxtest::StreamRead(damaged, [&](CObjectStream& s) { s >> back; }));
    EXPECT_EQ(back.Security(), nullptr);
  }
  // Every cut of the bytes fails the stream.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CMemoryObjectStream in(bytes.substr(0, cut));
    CNTAttribute back;
    in >> back;
    EXPECT_FALSE(in.Ok()) << cut;
  }
}

TEST(AttributeCopyTest, CopiesShareOneDescriptorUntilTheLastGoes) {
  CNTAttribute original = SampleRecord(1, 2);
  original.m_strName1 = "n1";
  CBuffer* sd = original.Security();
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->RefCount(), 1);
  {
    CNTAttribute copy(original);
    EXPECT_EQ(copy.Security(), sd);
    EXPECT_EQ(sd->RefCount(), 2);
    EXPECT_TRUE(copy.m_strPath.empty()) << "copies leave the path and name 1 behind";
    EXPECT_TRUE(copy.m_strName1.empty());
    EXPECT_EQ(copy.m_nSize, original.m_nSize);
    EXPECT_EQ(copy.m_Creation, original.m_Creation);
    CNTAttribute assigned = SampleRecord(2, 3);
    CBuffer* other = assigned.Security();
    other->AddRef();  // keep it alive to watch its count
    assigned = original;
    EXPECT_EQ(other->RefCount(), 1) << "the buffer given up is released";
    delete other;
    EXPECT_EQ(sd->RefCount(), 3);
    assigned = assigned;
    EXPECT_EQ(sd->RefCount(), 3) << "self-assignment changes nothing";
    EXPECT_EQ(assigned.Security(), sd);
  }
  EXPECT_EQ(sd->RefCount(), 1);
  CNTAttribute none;
  original = none;
  EXPECT_EQ(original.Security(), nullptr);
}

TEST(AttributeCompareTest, Cases) {
  const std::string sd("\x01\x00\x04\x80KXSD-rest", 13);
  auto record = [&](short fs, std::int64_t written_us, const std::string* descriptor) {
    CNTAttribute r;
    r.m_nFileAttributes = 0x20;
    r.m_nSize = 10;
    r.m_nFSType = fs;
    r.m_LastWrite = os_time_and_date::from_utc_microseconds(1600000000000000LL + written_us, os_time_zone::greenwich());
    if (descriptor != nullptr) r.SetSecurity(Descriptor(*descriptor));
    return r;
  };
  std::string first_three_differ = sd;
  first_three_differ[0] = 'x';
  first_three_differ[2] = 'y';
  std::string fourth_differs = sd;
  fourth_differs[3] = 'z';
  struct Case {
    const char* what;
    CNTAttribute a, b;
    bool equal;
  } cases[] = {
      {"NTFS and FAT, 1.5 s apart", record(0, 0, nullptr), record(1, 1500000, nullptr), true},
      {"FAT and NTFS, 1.5 s the other way", record(1, 1500000, nullptr), record(0, 0, nullptr), true},
      {"NTFS and FAT, 2 s apart", record(0, 0, nullptr), record(1, 2000000, nullptr), false},
      {"across kinds the descriptor is not compared", record(0, 0, &sd), record(1, 0, nullptr), true},
      {"same kind, same time and descriptor", record(0, 7, &sd), record(0, 7, &sd), true},
      {"same kind, 1 us apart", record(0, 0, nullptr), record(0, 1, nullptr), false},
      {"first three descriptor bytes differ", record(0, 0, &sd), record(0, 0, &first_three_differ), true},
      {"fourth descriptor byte differs", record(0, 0, &sd), record(0, 0, &fourth_differs), false},
      {"one descriptor missing", record(0, 0, &sd), record(0, 0, nullptr), false},
      {"neither has a descriptor", record(1, 0, nullptr), record(1, 0, nullptr), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;

  CNTAttribute a = record(0, 0, nullptr), b = record(0, 0, nullptr);
  b.m_nFileAttributes = 0x21;
  EXPECT_FALSE(a == b) << "attribute bits differ";
  b = a;
  b.m_nSize = 11;
  EXPECT_FALSE(a == b) << "sizes differ";
  b = a;
  b.m_nCompression = 2;
  EXPECT_FALSE(a == b) << "compression differs on the same kind of volume";
  // Against a record of another kind only the write time (2 s) and the size count.
  CNTAttribute other = record(0, 1900000, nullptr);
  other.m_nType = kAttributeNone;
  other.m_nFileAttributes = 0;
  EXPECT_TRUE(a == other);
  other.m_nSize = 9;
  EXPECT_FALSE(a == other);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

}  // namespace

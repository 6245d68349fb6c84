// The encryption adapter: pass-through until its stream is secured, then single DES in ECB
// mode keyed from the session key, in whole 8-byte blocks, with the object flushes padding and
// dropping the last block. The expected ciphertexts come from libcrypto directly, and two
// published DES vectors pin down the key's byte order.
#include <gtest/gtest.h>

#include <openssl/des.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mem/buffer.h"
#include "stream/compression_adapter.h"
#include "stream/connectable_object_stream.h"
#include "stream/encryption_adapter.h"
#include "stream/file_object_stream.h"
#include "stream/ndr_adapter.h"
#include "stream/streamable_object.h"
#include "tests/stream/recording_adapter.h"
#include "tests/support/test_support.h"
#include "types/qor_path.h"

namespace {

using kxtest::Hex;
using kxtest::RecordingAdapter;
using kxtest::Unhex;

// The eight bytes all differ, so a key taken in the wrong byte order gives other ciphertext.
constexpr std::uint64_t kKey = 0x0123456789abcdefull;

// DES-ECB of `plain` (a multiple of 8 bytes) under the session key's bytes, most significant
// first, straight from libcrypto.
std::string Des(std::uint64_t session_key, const std::string& plain, int mode = DES_ENCRYPT) {
  DES_cblock key;
  // For kKey, i = 0 shifts by 56 and gives 01, and i = 7 shifts by 0 and gives ef.
  for (int i = 0; i < 8; ++i) key[i] = static_cast<unsigned char>(session_key >> (56 - 8 * i));
  DES_key_schedule schedule;
  // The unchecked call tests neither parity nor weak keys, so a session key of any value can be
  // used.
  DES_set_key_unchecked(&key, &schedule);
  std::string out = plain;
  // Each block is encrypted in place and on its own. A tail shorter than eight bytes would stay
  // plain, hence the need for a padded input.
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    auto* block = reinterpret_cast<DES_cblock*>(&out[i]);
    DES_ecb_encrypt(block, block, &schedule, mode);
  }
  return out;
}

// The host's own bytes of a value, which is what reaches the encryption adapter when no byte order
// adapter stands above it.
template <typename T>
std::string BytesOf(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

// The same bytes on every call, and a shorter pattern is the start of a longer one: Pattern(12)
// equals the first twelve bytes of Pattern(16).
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// A connectable stream with flags 2 over a recording bottom; secured with kKey unless told.
struct Secured {
  // `input` is what the bottom gives to reads. The key and the secured flag may still be changed
  // after construction, because the adapter looks at them at the first operation.
  explicit Secured(std::string input = "", bool secured = true, int flags = kChainEncryption)
      : bottom(new RecordingAdapter(std::move(input))),
        log(bottom->shared_log()),
        stream(bottom, flags) {
    stream.SetSessionKey(kKey);
    stream.SetStreamSecured(secured);
  }
  CEncryptionAdapter& adapter() {
    // Needs a chain built with kChainEncryption, since finding that adapter is the one thing that
    // ends the loop.
    CAdapter* a = stream.TopAdapter();
    while (dynamic_cast<CEncryptionAdapter*>(a) == nullptr) a = a->Next();
    return *dynamic_cast<CEncryptionAdapter*>(a);
  }
  RecordingAdapter* bottom;
  // Shared with the bottom adapter, and taken from it before the stream is built; the members are
  // initialized in the order they are declared here.
  std::shared_ptr<RecordingAdapter::Log> log;
  CConnectableObjectStream stream;
};

TEST(EncryptionAdapter, PublishedVectorsFixTheKeyByteOrder) {
  struct Case {
    std::uint64_t key;
    const char* plain;
    const char* cipher;
  };
  for (const Case& c : {Case{0x133457799bbcdff1ull, "01 23 45 67 89 ab cd ef", "85 e8 13 54 0f 0a b4 05"},
                        Case{0x0e329232ea6d0d73ull, "87 87 87 87 87 87 87 87", "00 00 00 00 00 00 00 00"}}) {
    auto* bottom = new RecordingAdapter;
    auto log = bottom->shared_log();
    CConnectableObjectStream s(bottom, kChainEncryption);
    s.SetSessionKey(c.key);
    s.SetStreamSecured(true);
    const std::string plain = Unhex(c.plain);
    // Eight bytes fill a block, so the ciphertext is there without a flush.
    s.TopAdapter()->RawWrite(plain.data(), 8);
    EXPECT_EQ(Hex(log->Written()), c.cipher);
  }
}

TEST(EncryptionAdapter, OneCharAndAFlushGiveOneBlock) {
  Secured s;
  s.stream << 'A';
  // One byte does not fill a block, so it is held back.
  EXPECT_EQ(s.log->Written(), "");
  s.stream.Flush(kFlushAfterWrite);
  EXPECT_EQ(s.log->Written(), Des(kKey, "A" + Zeros(7)));
  ASSERT_EQ(s.log->Calls().size(), 1u);
  // Ciphertext goes down as raw bytes whatever type was written, so an adapter below cannot treat
  // it as a value.
  EXPECT_EQ(s.log->Calls()[0].op, "raw");
}

TEST(EncryptionAdapter, TwoUnsignedIntsLeaveAsOneBlockBeforeAnyFlush) {
  Secured s;
  s.stream << 0x11223344u;
  EXPECT_TRUE(s.log->Calls().empty());
  s.stream << 0x55667788u;
  const std::string block = Des(kKey, BytesOf(0x11223344u) + BytesOf(0x55667788u));
  EXPECT_EQ(s.log->Written(), block);
  // Nothing is pending after a full block, so the flush must not add a block of padding.
  s.stream.Flush(kFlushAfterWrite);
  EXPECT_EQ(s.log->Written(), block);
  EXPECT_EQ(s.log->Calls().size(), 1u);
}

TEST(EncryptionAdapter, ReadingOneCharReadsOneBlock) {
  const std::string input = Des(kKey, "abcdefghijklmnop");
  {
    Secured s(input);
    char c = 0;
    s.stream >> c;
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(s.log->Read(), 8u);
    std::string rest;
    // The other seven characters come from the block already decrypted, so the count of bytes read
    // stays at 8.
    for (int i = 0; i < 7; ++i) {
      s.stream >> c;
      rest += c;
    }
    EXPECT_EQ(rest, "bcdefgh");
    EXPECT_EQ(s.log->Read(), 8u);
  }
  {
    // The flush after an object was read drops the rest of the block: the padding.
    Secured s(input);
    char c = 0;
    s.stream >> c;
    s.stream.Flush(kFlushAfterRead);
    s.stream >> c;
    // "bcdefgh" was dropped by the flush, so the next character is the first of the second block.
    EXPECT_EQ(c, 'i');
    EXPECT_EQ(s.log->Read(), 16u);
  }
}

TEST(EncryptionAdapter, ValuesReadBackAcrossBlockBoundaries) {
  // 2 + 4 + 8 + 1 + 8 + 4 bytes: values straddle blocks; the last block is padding-completed.
  const std::string plain = BytesOf<short>(-2) + BytesOf(7u) + BytesOf(2.5) + "x" +
                            BytesOf<__int64>(-9) + BytesOf(1.5f) + Zeros(5);
  // The values take 27 bytes and five zeros make 32, four blocks. The double lies at bytes 6 to 13
  // across blocks one and two, the __int64 at 15 to 22 across two and three, and the float at 23
  // to 26 across three and four.
  Secured s(Des(kKey, plain));
  short a = 0;
  unsigned int b = 0;
  double c = 0;
  char d = 0;
  __int64 e = 0;
  float f = 0;
  s.stream >> a >> b >> c >> d >> e >> f;
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 7u);
  EXPECT_EQ(c, 2.5);
  EXPECT_EQ(d, 'x');
  EXPECT_EQ(e, -9);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(s.log->Read(), plain.size());
  EXPECT_TRUE(s.stream.Ok());
}

TEST(EncryptionAdapter, ABoolCostsFourBytesInBothModes) {
  {
    // Not secured: the bool reaches the bottom as an unsigned int and not as a single byte.
    Secured plain("", false);
    *plain.stream.TopAdapter() << true;
    ASSERT_EQ(plain.log->Calls().size(), 1u);
    EXPECT_EQ(plain.log->Calls()[0].op, "u32");
    EXPECT_EQ(plain.log->Written(), BytesOf(1u));
  }
  {
    Secured s;
    *s.stream.TopAdapter() << true;
    *s.stream.TopAdapter() << false;
    // Two bools of four bytes fill one block, so no flush is needed.
    EXPECT_EQ(s.log->Written(), Des(kKey, BytesOf(1u) + BytesOf(0u)));
  }
  {
    // Reading takes any nonzero value as true, here 5, though writing gives 1.
    Secured s(Des(kKey, BytesOf(5u) + BytesOf(0u)));
    bool first = false;
    bool second = true;
    *s.stream.TopAdapter() >> first >> second;
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(s.log->Read(), 8u);
  }
}

TEST(EncryptionAdapter, RawWriteOfTwentyBytesBecomesTwentyFourAtTheFlush) {
  Secured s;
  const std::string data = Pattern(20);
  s.stream.TopAdapter()->RawWrite(data.data(), 20);
  // Twenty bytes do not end on a block boundary, so nothing leaves yet, not even the two blocks
  // that are full. The flush adds four zeros and sends 24.
  EXPECT_TRUE(s.log->Calls().empty());
  s.stream.Flush(kFlushAfterWrite);
  EXPECT_EQ(s.log->Written(), Des(kKey, data + Zeros(4)));
  // A raw write of nothing does nothing, not even the secured test.
  s.stream.TopAdapter()->RawWrite(data.data(), 0);
  s.stream.Flush(kFlushAfterWrite);
  EXPECT_EQ(s.log->Written().size(), 24u);
}

TEST(EncryptionAdapter, RunsLargerThanTheWorkingBlockUseATemporaryOne) {
  // One size just over the working block, and one of several blocks with a remainder.
  for (std::size_t n : {kEncryptionBlockSize + 8, 3 * kEncryptionBlockSize + 3}) {
    SCOPED_TRACE(n);
    const std::string data = Pattern(n);
    // The outer % 8 keeps an exact multiple from gaining a whole block: a remainder of 3 gives 5
    // zeros, a remainder of 0 gives none.
    const std::string padded = data + Zeros((8 - n % 8) % 8);
    Secured writer;
    writer.stream.TopAdapter()->RawWrite(data.data(), static_cast<unsigned int>(n));
    writer.stream.Flush(kFlushAfterWrite);
    EXPECT_EQ(writer.log->Written(), Des(kKey, padded));
    // After the flush the adapter must be back on its working blocks and no longer on the
    // temporary one.
    EXPECT_TRUE(writer.adapter().UsesWorkingBlocks());

    // Read back in one piece after a small value, so the temporary block also carries bytes
    // that were already decrypted.
    Secured reader(Des(kKey, "q" + Zeros(7)) + Des(kKey, padded));
    char q = 0;
    reader.stream >> q;
    // Drops the seven zeros after 'q', so the large read starts at the first byte of the pattern.
    reader.stream.Flush(kFlushAfterRead);
    std::string back(n, '\0');
    reader.stream.TopAdapter()->RawRead(back.data(), static_cast<unsigned int>(n));
    EXPECT_EQ(q, 'q');
    EXPECT_EQ(back, data);
    reader.stream.Flush(kFlushAfterRead);
    EXPECT_TRUE(reader.adapter().UsesWorkingBlocks());

    // Small values afterwards still go through the working block.
    writer.stream << 1u << 2u;
    // Skips the ciphertext of the large run and compares just the block that the two small values
    // fill.
    EXPECT_EQ(writer.log->Written().substr(padded.size()), Des(kKey, BytesOf(1u) + BytesOf(2u)));
  }
}

TEST(EncryptionAdapter, BuffersTravelAsTheirBytesWithNoLength) {
  Secured s;
  CBuffer b(12u);
  std::memcpy(b.Data(), Pattern(12).data(), 12);
  *s.stream.TopAdapter() << b;
  s.stream.Flush(kFlushAfterWrite);
  EXPECT_EQ(s.log->Written(), Des(kKey, Pattern(12) + Zeros(4)));

  Secured r(Des(kKey, Pattern(16)));
  // With no length on the wire, the size of the target decides how much is read: 12 of the 16
  // decrypted bytes.
  CBuffer back(12u);
  *r.stream.TopAdapter() >> back;
  EXPECT_EQ(std::string(static_cast<char*>(back.Data()), 12), Pattern(12));
}

TEST(EncryptionAdapter, UnsecuredStreamPassesEveryOperationUnchanged) {
  Secured s("", false);
  CAdapter& a = *s.stream.TopAdapter();
  CBuffer b(3u);
  // One value of each kind, so that a type changed on its way down shows up under another name in
  // the log. Bool is left to its own test, as it does not keep its type.
  a << 'c' << static_cast<unsigned char>(1) << static_cast<short>(2) << static_cast<unsigned short>(3)
    << 4 << 5u << 6.0f << static_cast<__int64>(7) << static_cast<std::uint64_t>(8) << 9.0 << b;
  a.RawWrite("xyz", 3);
  a.Flush(kFlushAfterWrite);
  a.Flush(kFlushAfterRead);
  std::vector<std::string> ops;
  for (const auto& call : s.log->Calls()) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"i8", "u8", "i16", "u16", "i32", "u32", "f32", "i64",
                                           "u64", "f64", "buffer", "raw"}));
  EXPECT_FALSE(s.adapter().Encrypting());
}

TEST(EncryptionAdapter, EncryptionBeginsAtTheFirstOperationAfterSecuringAndStays) {
  Secured s("", false);
  s.stream << 1u;
  s.stream.SetStreamSecured(true);
  s.stream << 'z';
  // The key was taken when encryption began; a later session key changes nothing.
  s.stream.SetSessionKey(42);
  s.stream.SetStreamSecured(false);
  s.stream << 'y';
  s.stream.Flush(kFlushAfterWrite);
  // Four plain bytes from before securing, then one block with "zy" and six zeros, all under the
  // first key.
  EXPECT_EQ(s.log->Written(), BytesOf(1u) + Des(kKey, "zy" + Zeros(6)));
  EXPECT_TRUE(s.adapter().Encrypting());
}

TEST(EncryptionAdapter, AZeroSessionKeyEncryptsUnderTheZeroKey) {
  Secured s;
  // The constructor has already set kKey and secured the stream, but no operation has run, so this
  // later key is the one taken.
  s.stream.SetSessionKey(0);
  s.stream << 1u << 2u;
  EXPECT_EQ(s.log->Written(), Des(0, BytesOf(1u) + BytesOf(2u)));
}

TEST(EncryptionAdapter, ShortReadFailsTheStreamAndLeavesTheValue) {
  // Five of the eight bytes of a block: nothing can be decrypted from them, so no part of the
  // value is delivered.
  Secured s(Des(kKey, "abcdefgh").substr(0, 5));
  unsigned int value = 77;
  bool flag = true;
  s.stream >> value;
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(s.stream.Ok());
  *s.stream.TopAdapter() >> flag;
  // A bool is read by way of an unsigned int, so it too must be left alone when that read fails.
  EXPECT_TRUE(flag);
  EXPECT_TRUE(s.adapter().UsesWorkingBlocks());
}

TEST(EncryptionAdapter, FileStreamIsNeverSecured) {
  kxtest::TempDir dir;
  const std::string path = dir.File("f");
  {
    // The inner scope closes the file before it is read back. The encryption flag puts the adapter
    // in the chain, but with the stream not secured just the byte order shows in the file.
    CFileObjectStream s(new std::fstream(path, std::ios::out | std::ios::binary),
                        kChainEncryption | kChainByteOrder);
    EXPECT_FALSE(s.IsStreamSecured());
    s << 0x01020304u;
    s.Flush(kFlushAfterWrite);
  }
  EXPECT_EQ(Hex(kxtest::ReadFile(path)), "01 02 03 04");
}

TEST(EncryptionAdapter, AllThreeFlagsStackByteOrderEncryptionCompression) {
  Secured s("", true, kChainCompression | kChainEncryption | kChainByteOrder);
  // From the top down: values get their byte order first, then are encrypted, and the compression
  // adapter next to the bottom sees ciphertext.
  CAdapter* a = s.stream.TopAdapter();
  EXPECT_NE(dynamic_cast<CNDRAdapter*>(a), nullptr);
  EXPECT_NE(dynamic_cast<CEncryptionAdapter*>(a = a->Next()), nullptr);
  EXPECT_NE(dynamic_cast<CCompressionAdapter*>(a = a->Next()), nullptr);
  EXPECT_EQ(a->Next(), s.bottom);
}

// An object graph: fields of several kinds and nested objects, each with its own flush.
class Leaf : public CStreamableObject {
 public:
  void QORWrite(CObjectStream* s) const override { *s << name << weight << on; }
  // Nothing on the wire names the fields, so the order must match QORWrite exactly.
  void QORRead(CObjectStream* s) override { *s >> name >> weight >> on; }
  Leaf() = default;
  Leaf(std::string n, double w, bool o) : name(std::move(n)), weight(w), on(o) {}
  bool operator==(const Leaf& o) const {
    return name == o.name && weight == o.weight && on == o.on;
  }
  std::string name;
  double weight = 0;
  bool on = false;
};

class Tree : public CStreamableObject {
 public:
  void QORWrite(CObjectStream* s) const override {
    *s << id << path << static_cast<unsigned int>(leaves.size());
    // Each leaf ends with a flush, which pads its last block. The count above has no flush of its
    // own and so shares blocks with the first leaf.
    for (const Leaf& leaf : leaves) *s << leaf;
    *s << blob << tag;
  }
  void QORRead(CObjectStream* s) override {
    unsigned int n = 0;
    *s >> id >> path >> n;
    leaves.assign(n, Leaf());
    // Leaves are read as objects, one by one, so that the flush after each drops the padding its
    // write added. Reading their fields directly would take that padding for data.
    for (Leaf& leaf : leaves) *s >> leaf;
    *s >> blob >> tag;
  }
  std::uint64_t id = 0;
  CQORPath path;
  std::vector<Leaf> leaves;
  CBuffer blob;
  char tag = 0;
};

TEST(EncryptionAdapter, ObjectGraphThroughAllThreeAdaptersReadsBackEqual) {
  constexpr int kAll = kChainCompression | kChainEncryption | kChainByteOrder;
  Tree tree;
  tree.id = 0x0102030405060708ull;
  tree.path = CQORPath("C:/data/reports", true);
  // Covers an empty name, a name longer than a few blocks, a negative and a zero weight, and both
  // values of the bool.
  tree.leaves = {{"alpha", 1.25, true}, {"", -3.5, false}, {std::string(300, 'z'), 0, true}};
  // 70000 is more than a two-byte length could carry. No source is given, so the next line fills
  // the bytes.
  tree.blob.AllocateNewBuffer(70000, nullptr);
  std::memcpy(tree.blob.Data(), Pattern(70000).data(), 70000);
  tree.tag = '!';

  Secured writer("", true, kAll);
  // Two trees in a row show that the second starts cleanly on the block after the first one's
  // padding.
  writer.stream << tree << tree;
  const std::string wire = writer.log->Written();
  EXPECT_EQ(wire.size() % 8, 0u);
  EXPECT_EQ(wire.find("alpha"), std::string::npos);

  Secured reader(wire, true, kAll);
  Tree first;
  Tree second;
  reader.stream >> first >> second;
  EXPECT_TRUE(reader.stream.Ok());
  // The reader must use the wire to its last byte, padding included.
  EXPECT_EQ(reader.log->Read(), wire.size());
  for (const Tree* back : {&first, &second}) {
    EXPECT_EQ(back->id, tree.id);
    EXPECT_EQ(back->path.Text(), tree.path.Text());
    EXPECT_EQ(back->path.FWSlash(), tree.path.FWSlash());
    EXPECT_EQ(back->leaves, tree.leaves);
    EXPECT_TRUE(back->blob == tree.blob);
    EXPECT_EQ(back->tag, '!');
  }

  // Under another key the same bytes do not read back.
  Secured wrong(wire, true, kAll);
  // The last key byte goes from ef to f0. DES ignores the lowest bit of each key byte, so a change
  // in that bit alone would still decrypt; this one changes bits that count.
  wrong.stream.SetSessionKey(kKey + 1);
  std::uint64_t id = 0;
  wrong.stream >> id;
  EXPECT_NE(id, tree.id);
}

}  // namespace

// CBuffer: ownership, copying, reference count, comparisons, and storage through the current
// allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mem/buffer.h"
#include "tests/mem/counting_allocator.h"

namespace {

// Checks who owns a CBuffer's bytes and when they are allocated, copied and freed. The fixture
// routes storage through a counting allocator, whose totals reveal leaks, needless allocations and
// frees of borrowed memory. Owned builds a buffer with storage of its own from a string, and Bytes
// turns a buffer back into a string by its size, so embedded zero bytes survive and a null pointer
// reads as empty. Borrowed buffers are instead constructed directly over a local array.
std::string Bytes(const CBuffer& b) {
  return b.Data() == nullptr ? std::string() : std::string(static_cast<char*>(b.Data()), b.Size());
}

CBuffer Owned(const std::string& bytes) {
  CBuffer b;
  b.AllocateNewBuffer(static_cast<unsigned int>(bytes.size()), const_cast<char*>(bytes.data()));
  return b;
}

class BufferTest : public testing::Test {
 protected:
  // Declared before installed_, which holds its address: members are destroyed in reverse order,
  // so the counter outlives its installation. Buffers local to a test body are gone before either.
  kxtest::CountingAllocator counter_;
  kxtest::ScopedAllocator installed_{&counter_};
};

TEST_F(BufferTest, Construction) {
  struct {
    const char* name;
    CBuffer buffer;
    bool null_data;
    unsigned int size;
    bool owns;
  } cases[] = {
      {"default", CBuffer(), true, 0, false},
      {"size 0", CBuffer(0u), true, 0, false},
      {"size 5", CBuffer(5u), false, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.buffer.Data() == nullptr, c.null_data);
    EXPECT_EQ(static_cast<void*>(c.buffer), c.buffer.Data());
    EXPECT_EQ(c.buffer.Size(), c.size);
    EXPECT_EQ(c.buffer.OwnsData(), c.owns);
    EXPECT_EQ(c.buffer.RefCount(), 1);
  }
}

TEST_F(BufferTest, StorageComesFromAndReturnsToTheAllocator) {
  {
    CBuffer zero(0u);
    EXPECT_EQ(counter_.allocations, 0);
    CBuffer b(64u);
    EXPECT_EQ(counter_.live, 64u);
  }
  EXPECT_EQ(counter_.live, 0u);
  // The one free belongs to b, because the zero-sized buffer never allocated. The inner block
  // makes both destructors run before these counts are read.
  EXPECT_EQ(counter_.frees, 1);
}

TEST_F(BufferTest, BorrowedBytesAreNeverFreed) {
  char caller[3] = {1, 2, 3};
  {
    CBuffer borrowed(caller, 3);
    EXPECT_EQ(borrowed.Data(), caller);
    EXPECT_FALSE(borrowed.OwnsData());
    CBuffer other = Owned("\x07\x08");
    borrowed = other;  // takes storage of its own from now on
    EXPECT_NE(borrowed.Data(), caller);
    EXPECT_TRUE(borrowed.OwnsData());
    EXPECT_EQ(Bytes(borrowed), "\x07\x08");
  }
  EXPECT_EQ(counter_.live, 0u);
  // Still 1 and not 7: the assignment moved the buffer to new storage instead of writing into the
  // caller's array.
  EXPECT_EQ(caller[0], 1);
}

TEST_F(BufferTest, CopyOwnsItsBytesAndTakesTheReferenceCount) {
  char caller[2] = {'a', 'b'};
  CBuffer borrowed(caller, 2);
  borrowed.AddRef();
  borrowed.AddRef();
  CBuffer copy(borrowed);
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_NE(copy.Data(), caller);
  EXPECT_EQ(Bytes(copy), "ab");
  // The count starts at 1 and two AddRef calls make it 3; the copy takes that 3 over, and DropRef
  // returns what remains, 2.
  EXPECT_EQ(copy.RefCount(), 3);
  EXPECT_EQ(copy.DropRef(), 2);
}

TEST_F(BufferTest, AssignmentAndAllocateNewBufferKeepTheReferenceCount) {
  CBuffer b = Owned("xyz");
  b.AddRef();
  CBuffer other = Owned("12");
  b = other;
  EXPECT_EQ(b.RefCount(), 2);
  // A null source asks for storage with nothing to copy into it, so only the size is checked, not
  // the contents.
  b.AllocateNewBuffer(4, nullptr);
  EXPECT_EQ(b.RefCount(), 2);
  EXPECT_EQ(b.Size(), 4u);
}

TEST_F(BufferTest, AssignmentAllocatesAfreshEvenForEqualSizes) {
  CBuffer a = Owned("ab");
  CBuffer b = Owned("cd");
  // Read after both buffers are built, so their own allocations do not count towards the
  // difference.
  const int before = counter_.allocations;
  a = b;
  EXPECT_EQ(counter_.allocations, before + 1);
  EXPECT_EQ(Bytes(a), "cd");
  a = a;  // self-assignment changes nothing
  EXPECT_EQ(counter_.allocations, before + 1);
  EXPECT_EQ(Bytes(a), "cd");
}

TEST_F(BufferTest, AllocateNewBuffer) {
  CBuffer b = Owned("abc");
  char source[2] = {'p', 'q'};
  // Size 0 empties the buffer even though the source is not null.
  b.AllocateNewBuffer(0, source);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_FALSE(b.OwnsData());
  b.AllocateNewBuffer(2, source);
  EXPECT_EQ(Bytes(b), "pq");
  // Only the two new bytes are live, so the three of the first contents went back to the
  // allocator.
  EXPECT_EQ(counter_.live, 2u);
}

TEST_F(BufferTest, AllocateNewBufferFromItsOwnBytes) {
  // A source inside the buffer's own storage is copied before that storage is freed.
  CBuffer b = Owned("abcdef");
  b.AllocateNewBuffer(3, static_cast<char*>(b.Data()) + 2);
  // Three bytes from offset 2 of abcdef are cde; freeing the old storage first would have left the
  // source dangling.
  EXPECT_EQ(Bytes(b), "cde");
  EXPECT_EQ(counter_.live, 3u);
}

TEST_F(BufferTest, OutOfMemoryGivesAnEmptyBufferNotASizeWithoutStorage) {
  counter_.fail_next = true;
  CBuffer b(10u);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_FALSE(b.OwnsData());
  CBuffer source = Owned("abc");
  // Raised only once source has its bytes, so that the allocation that fails is the copy's.
  counter_.fail_next = true;
  CBuffer copy(source);  // the copy has nowhere to put the bytes
  EXPECT_EQ(copy.Size(), 0u);
}

TEST_F(BufferTest, Comparisons) {
  struct {
    const char* a;
    const char* b;
    bool equal;
    bool less;
    bool greater;
  } const cases[] = {
      {"", "", true, false, false},
      {"\x01\x02", "\x01\x02", true, false, false},
      {"\x01\x02", "\x01\x02\x03", false, false, false},  // a prefix is not less
      {"\x01\x02", "\x01\x03", false, true, false},
      {"\x7f", "\x80", false, true, false},  // bytes compare unsigned
      {"\xff", "\x01\x00", false, false, true},
      {"", "\x01", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    CBuffer a = Owned(c.a);
    CBuffer b = Owned(c.b);
    // Ordering is decided by the first differing byte. When one buffer is a prefix of the other,
    // neither is less, yet they are not equal, so equality must be asked for with == and not
    // inferred from two failed < tests.
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a < b, c.less);
    EXPECT_EQ(b < a, c.greater);
  }
}

TEST_F(BufferTest, SwapExchangesStorageButNotReferenceCounts) {
  CBuffer a = Owned("ab");
  a.AddRef();
  CBuffer b(3u);
  a.Swap(b);
  // The sizes change places, 2 for 3, while a keeps its count of 2: the count belongs to the
  // object and not to its bytes. The contents of a are not compared, since b's three bytes were
  // never filled.
  EXPECT_EQ(a.Size(), 3u);
  EXPECT_EQ(Bytes(b), "ab");
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_EQ(b.RefCount(), 1);
}

}  // namespace

// SStatHeader: the start of the statistics segment "KestrixStatisticsBuffer" and of every
// snapshot of it kept in the statistics file. Numbers are little-endian and unsigned:
//
//       at  bytes           meaning
//        0     2            header length = 12 + 12 x max objects
//        2     2            free bytes = usable size - header length
//        4     2            max objects, from option StatsMaxObjects
//        6     2            next free offset, set to the header length at initialisation
//        8     4            unused by the library, 0
//       12    12 x max      object table: 12 bytes per object, zeroed at initialisation
//   header length           free area for the objects' data
//
// The 24-byte record holds the four numbers, the uninterpreted word and the first table entry.
// Its fields are bytes, read and written through the accessors: a header may sit at any
// address (inside a snapshot read from a file, say) and its bytes are the same on every host.
// The header does not know how many bytes follow it; whoever holds it checks that against the
// size of the segment or snapshot before reading the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "log/little_endian.h"

constexpr int kStatEntrySize = 12;
// Bytes of the four numbers and the uninterpreted word in front of the object table.
constexpr int kStatHeaderFixedSize = 12;

struct SStatHeader {
  unsigned char headerLength[2];
  unsigned char freeBytes[2];
  unsigned char maxObjects[2];
  unsigned char nextFreeOffset[2];
  unsigned char reserved[4];
  unsigned char firstEntry[kStatEntrySize];

  std::uint16_t HeaderLength() const { return LoadLE<std::uint16_t>(headerLength); }
  std::uint16_t FreeBytes() const { return LoadLE<std::uint16_t>(freeBytes); }
  std::uint16_t MaxObjects() const { return LoadLE<std::uint16_t>(maxObjects); }
  std::uint16_t NextFreeOffset() const { return LoadLE<std::uint16_t>(nextFreeOffset); }
  std::uint32_t Reserved() const { return LoadLE<std::uint32_t>(reserved); }
  void SetHeaderLength(std::uint16_t v) { StoreLE(headerLength, v); }
  void SetFreeBytes(std::uint16_t v) { StoreLE(freeBytes, v); }
  void SetMaxObjects(std::uint16_t v) { StoreLE(maxObjects, v); }
  void SetNextFreeOffset(std::uint16_t v) { StoreLE(nextFreeOffset, v); }
};

static_assert(sizeof(SStatHeader) == 24);
static_assert(alignof(SStatHeader) == 1);
static_assert(offsetof(SStatHeader, headerLength) == 0);
static_assert(offsetof(SStatHeader, freeBytes) == 2);
static_assert(offsetof(SStatHeader, maxObjects) == 4);
static_assert(offsetof(SStatHeader, nextFreeOffset) == 6);
static_assert(offsetof(SStatHeader, reserved) == 8);
static_assert(offsetof(SStatHeader, firstEntry) == kStatHeaderFixedSize);

// The header length for `maxObjects` table entries: the 24-byte record holds the first entry,
// so 0 objects give 12 bytes.
constexpr long StatHeaderLength(long maxObjects) {
  return static_cast<long>(sizeof(SStatHeader)) + kStatEntrySize * (maxObjects - 1);
}

// The object-table entries that lie wholly inside the first `size` bytes of a header: at most
// its max objects, fewer when the header length or the size cuts the table short.
int StatTableEntries(const SStatHeader& header, std::size_t size);

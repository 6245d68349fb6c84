// A CMM_Allocator for tests: counts the bytes it hands out and remembers the peak of the bytes
// alive at once. Install it with ScopedAllocator; the previous allocator returns afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "mem/mm_allocator.h"

namespace kxtest {

class CountingAllocator : public CMM_Allocator {
 public:
  void* Alloc(unsigned int size) override {
    if (fail_next) {
      fail_next = false;
      return nullptr;
    }
    auto* block = static_cast<std::max_align_t*>(::operator new(sizeof(std::max_align_t) + size));
    *reinterpret_cast<std::size_t*>(block) = size;
    live += size;
    ++allocations;
    if (live > peak) peak = live;
    return block + 1;
  }
  void Free(void* p) override {
    if (p == nullptr) return;
    auto* block = static_cast<std::max_align_t*>(p) - 1;
    live -= *reinterpret_cast<std::size_t*>(block);
    ++frees;
    ::operator delete(block);
  }
  void DebugDump() override {}
  void startStats() override {}
  void RegisterEventHandler(CMM_MemoryEventHandler*) override {}
  void DeregisterEventHandler(CMM_MemoryEventHandler*) override {}
  int CurrentPercentAllocated() override { return 0; }
  int Initialize() override { return 0; }

  std::uint64_t live = 0;
  std::uint64_t peak = 0;
  int allocations = 0;
  int frees = 0;
  bool fail_next = false;  // the next Alloc answers null, as when memory runs out
};

// Installs an allocator for the life of the object.
class ScopedAllocator {
 public:
  explicit ScopedAllocator(CMM_Allocator* allocator)
      : previous_(CMM_Allocator::Instance(allocator)) {}
  ~ScopedAllocator() { CMM_Allocator::Instance(previous_); }
  ScopedAllocator(const ScopedAllocator&) = delete;
  ScopedAllocator& operator=(const ScopedAllocator&) = delete;

 private:
  CMM_Allocator* previous_;
};

}  // namespace kxtest

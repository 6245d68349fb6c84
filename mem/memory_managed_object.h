// Base class whose objects are allocated and freed through CMM_Allocator::Instance().
// operator new does not throw: when the allocator has no memory, the new-expression yields null.
#pragma once

#include <cstddef>

class CMemoryManagedObject {
 public:
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

#include "mem/memory_managed_object.h"

#include "mem/mm_allocator.h"

void* CMemoryManagedObject::operator new(std::size_t size) noexcept {
  return CMM_Allocator::Instance()->Alloc(static_cast<unsigned int>(size));
}

void CMemoryManagedObject::operator delete(void* p) noexcept {
  if (p != nullptr) CMM_Allocator::Instance()->Free(p);
}

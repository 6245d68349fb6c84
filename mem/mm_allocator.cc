#include "mem/mm_allocator.h"

#include <mutex>
#include <new>

namespace {

// Serialises creation, replacement and destruction of the current allocator.
std::mutex& AllocatorMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::atomic<CMM_Allocator*> CMM_Allocator::allocator_{nullptr};
int CMM_Allocator::delete_allocator_ = 0;

CMM_Allocator::CMM_Allocator() = default;
CMM_Allocator::~CMM_Allocator() = default;

bool CMM_Allocator::IsMemoryLow() const { return false; }

CMM_Allocator* CMM_Allocator::Instance() {
  CMM_Allocator* current = allocator_.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  std::lock_guard<std::mutex> lock(AllocatorMutex());
  current = allocator_.load(std::memory_order_relaxed);
  if (current == nullptr) {
    current = new CMM_NewAllocator();
    delete_allocator_ = 1;
    allocator_.store(current, std::memory_order_release);
  }
  return current;
}

CMM_Allocator* CMM_Allocator::Instance(CMM_Allocator* replacement) {
  std::lock_guard<std::mutex> lock(AllocatorMutex());
  CMM_Allocator* previous = allocator_.exchange(replacement, std::memory_order_acq_rel);
  delete_allocator_ = 0;
  return previous;
}

void CMM_Allocator::Destroy() {
  std::lock_guard<std::mutex> lock(AllocatorMutex());
  if (delete_allocator_ != 1) return;
  delete allocator_.exchange(nullptr, std::memory_order_acq_rel);
  delete_allocator_ = 0;
}

CMM_NewAllocator::CMM_NewAllocator() = default;
CMM_NewAllocator::~CMM_NewAllocator() = default;

// The non-throwing form, so that running out of memory shows as a null answer.
void* CMM_NewAllocator::Alloc(unsigned int size) { return ::operator new(size, std::nothrow); }
void CMM_NewAllocator::Free(void* p) { ::operator delete(p); }
void CMM_NewAllocator::DebugDump() {}
void CMM_NewAllocator::startStats() {}
void CMM_NewAllocator::RegisterEventHandler(CMM_MemoryEventHandler*) {}
void CMM_NewAllocator::DeregisterEventHandler(CMM_MemoryEventHandler*) {}
int CMM_NewAllocator::CurrentPercentAllocated() { return 0; }
int CMM_NewAllocator::Initialize() { return 0; }

#include "mem/buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mem/mm_allocator.h"

CBuffer::CBuffer() : data_(nullptr), size_(0), owns_data_(false), ref_count_(1) {}

CBuffer::CBuffer(unsigned int size)
    : data_(nullptr), size_(size), owns_data_(false), ref_count_(1) {
  Allocate();
}

CBuffer::CBuffer(void* data, unsigned int size)
    : data_(data), size_(size), owns_data_(false), ref_count_(1) {}

CBuffer::CBuffer(const CBuffer& other)
    : data_(nullptr), size_(other.size_), owns_data_(false), ref_count_(other.ref_count_) {
  Allocate();
  if (data_ != nullptr && other.data_ != nullptr) std::memcpy(data_, other.data_, size_);
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
  if (&other != this) AllocateNewBuffer(other.size_, other.data_);
  return *this;
}

CBuffer::~CBuffer() { Delete(); }

void CBuffer::Delete() {
  if (data_ != nullptr && owns_data_) CMM_Allocator::Instance()->Free(data_);
  data_ = nullptr;
}

void CBuffer::Allocate() {
  owns_data_ = false;
  data_ = nullptr;
  if (size_ == 0) return;
  data_ = CMM_Allocator::Instance()->Alloc(size_);
  if (data_ == nullptr) {
    size_ = 0;  // no storage: an empty buffer, never a size that nothing backs
    return;
  }
  owns_data_ = true;
}

CBuffer::operator void*() const { return data_; }
void* CBuffer::Data() const { return data_; }
unsigned int CBuffer::Size() const { return size_; }

void CBuffer::AllocateNewBuffer(unsigned int size, void* source) {
  // The new storage is filled before the old is freed, so that a source lying inside this
  // buffer's own bytes is still there to copy.
  void* old = owns_data_ ? data_ : nullptr;
  data_ = nullptr;
  size_ = size;
  Allocate();
  if (source != nullptr && data_ != nullptr) std::memcpy(data_, source, size_);
  if (old != nullptr) CMM_Allocator::Instance()->Free(old);
}

void CBuffer::Swap(CBuffer& other) {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(owns_data_, other.owns_data_);
}

bool CBuffer::operator==(const CBuffer& other) const {
  if (size_ != other.size_) return false;
  return size_ == 0 || std::memcmp(data_, other.data_, size_) == 0;
}

bool CBuffer::operator<(const CBuffer& other) const {
  unsigned int common = std::min(size_, other.size_);
  return common != 0 && std::memcmp(data_, other.data_, common) < 0;
}

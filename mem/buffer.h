// CBuffer: a run of bytes with a size that either owns its storage (taken from and returned to
// CMM_Allocator::Instance()) or borrows the caller's. Copies always own their bytes. The
// reference count starts at 1 and is only moved by holders that share one CBuffer object; the
// buffer's own operations never read it. If the allocator has no memory, the buffer is empty
// (null data, size 0) rather than a size without storage.
#pragma once

class CBuffer {
 public:
  CBuffer();
  explicit CBuffer(unsigned int size);
  CBuffer(void* data, unsigned int size);  // borrows: never frees data
  CBuffer(const CBuffer& other);
  CBuffer& operator=(const CBuffer& other);

 protected:
  virtual void Delete();
  virtual void Allocate();

 public:
  virtual ~CBuffer();
  virtual operator void*() const;
  virtual void* Data() const;
  virtual unsigned int Size() const;

  // Releases the storage and takes `size` fresh bytes, copied from `source` when not null.
  void AllocateNewBuffer(unsigned int size, void* source);

  // Exchanges storage, size and ownership (not the reference counts) with `other`.
  void Swap(CBuffer& other);

  bool operator==(const CBuffer& other) const;
  // Unsigned byte order over the common length; a prefix is not less than its extension.
  bool operator<(const CBuffer& other) const;

  bool OwnsData() const { return owns_data_; }
  int RefCount() const { return ref_count_; }
  int AddRef() { return ++ref_count_; }
  int DropRef() { return --ref_count_; }  // the holder deletes the buffer at 0

 private:
  void* data_;
  unsigned int size_;
  bool owns_data_;
  int ref_count_;
};

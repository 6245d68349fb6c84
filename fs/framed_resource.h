// FramedResource: a scoped owner of a resource value with the function that releases it, and
// FramedFileHandle, the one over file handles (released with CloseHandle).
//
// The owner releases the resource when it goes out of scope unless it holds the value that
// means "no resource". It is neither copied nor moved, so a resource is released exactly once.
// One thread uses an owner at a time.
#pragma once

#include "platform/kernel/handle_table.h"
#include "platform/win_types.h"

template <class T, class F, class I>
class FramedResource {
 public:
  // `tag` is kept as given; callers use it to tell owners apart (FramedFileHandle gives 1).
  FramedResource(T resource, T none, F release, I tag)
      : m_resource(resource), m_none(none), m_release(release), m_nTag(tag) {}
  ~FramedResource() {
    if (!Invalid()) m_release(m_resource);
  }
  FramedResource(const FramedResource&) = delete;
  FramedResource& operator=(const FramedResource&) = delete;

  bool Invalid() const { return m_resource == m_none; }
  operator T() const { return m_resource; }
  I Tag() const { return m_nTag; }

 private:
  T m_resource;
  T m_none;
  F m_release;
  I m_nTag;
};

typedef int (*FileHandleRelease)(void*);

class FramedFileHandle {
 public:
  explicit FramedFileHandle(void* handle) : m_handle(handle, INVALID_HANDLE_VALUE, &CloseHandle, 1) {}

  bool Invalid() const { return m_handle.Invalid(); }
  operator void*() const { return m_handle; }

 private:
  FramedResource<void*, FileHandleRelease, int> m_handle;
};

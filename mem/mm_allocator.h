// The replaceable allocator behind the library's byte buffers and memory-managed objects.
//
// CMM_Allocator::Instance() returns the current allocator, creating a CMM_NewAllocator on first
// use (safe when two threads make the first call at once). Instance(p) installs a caller-owned
// allocator and returns the previous one; Destroy() deletes the current allocator only when the
// library created it. Nothing here reports failure: Alloc answers null when no memory is left.
#pragma once

#include <atomic>

class CMM_MemoryEventHandler;

class CMM_Allocator {
 public:
  virtual ~CMM_Allocator();

  virtual void* Alloc(unsigned int size) = 0;
  virtual void Free(void* p) = 0;
  virtual void DebugDump() = 0;
  virtual void startStats() = 0;
  virtual void RegisterEventHandler(CMM_MemoryEventHandler* handler) = 0;
  virtual void DeregisterEventHandler(CMM_MemoryEventHandler* handler) = 0;
  virtual int CurrentPercentAllocated() = 0;
  virtual bool IsMemoryLow() const;
  virtual int Initialize() = 0;

  static CMM_Allocator* Instance();
  static CMM_Allocator* Instance(CMM_Allocator* replacement);
  static void Destroy();

 protected:
  CMM_Allocator();

 private:
  static std::atomic<CMM_Allocator*> allocator_;
  static int delete_allocator_;
};

// The default allocator: the global operator new and delete, neutral monitoring answers.
class CMM_NewAllocator : public CMM_Allocator {
 public:
  CMM_NewAllocator();
  ~CMM_NewAllocator() override;

  void* Alloc(unsigned int size) override;
  void Free(void* p) override;
  void DebugDump() override;
  void startStats() override;
  void RegisterEventHandler(CMM_MemoryEventHandler* handler) override;
  void DeregisterEventHandler(CMM_MemoryEventHandler* handler) override;
  int CurrentPercentAllocated() override;
  int Initialize() override;
};

// A small segment kind for tests of the slot layer: its creator stamps a magic number and
// counts how often a creator initialised it. Lives in slot 2, which the library leaves unused.
#pragma once

#include <cstdint>

#include "log/cshm.h"

struct TestSegment {
  std::int32_t magic;
  std::int32_t inits;
};

constexpr int kTestSlot = 2;
constexpr int kTestSize = 64;
constexpr std::int32_t kTestMagic = 0x4b584c47;

class TestShm : public CShm<TestSegment*> {
 public:
  explicit TestShm(const char* name) : CShm<TestSegment*>(kTestSlot, kTestSize, name) {}
  bool InitializedHere() const { return initialized_here_; }

 protected:
  void InitializeShm() override {
    auto* segment = static_cast<TestSegment*>(ShmGetPtr(kTestSlot));
    segment->magic = kTestMagic;
    segment->inits += 1;
    initialized_here_ = true;
  }

 private:
  bool initialized_here_ = false;
};

// The attach count of the slot's segment, as all processes see it.
inline long AttachCount(int slot) { return gShm[slot].count != nullptr ? *gShm[slot].count : -1; }

// Closes the slot's view and handles whatever its count says, as the end of the process would:
// a process whose detach returned 5 keeps the slot attached, and the next test in the same
// process must start unattached.
inline void CloseSlot(int slot) {
  if (gShm[slot].count == nullptr) return;
  gShm[slot].data = const_cast<LONG*>(gShm[slot].count);
  DeleteShm(&gShm[slot]);
}

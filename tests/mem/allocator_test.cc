// The allocator singleton: creation on first use (also from several threads at once),
// replacement, Destroy, and the default allocator's neutral answers.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "mem/memory_managed_object.h"
#include "mem/mm_allocator.h"
#include "tests/mem/counting_allocator.h"

namespace {

TEST(Allocator, DefaultAllocatorAnswersNeutrally) {
  CMM_Allocator* a = CMM_Allocator::Instance();
  ASSERT_NE(dynamic_cast<CMM_NewAllocator*>(a), nullptr);
  EXPECT_EQ(a, CMM_Allocator::Instance());
  EXPECT_FALSE(a->IsMemoryLow());
  EXPECT_EQ(a->CurrentPercentAllocated(), 0);
  EXPECT_EQ(a->Initialize(), 0);
  a->DebugDump();
  a->startStats();
  a->RegisterEventHandler(nullptr);
  a->DeregisterEventHandler(nullptr);
  void* p = a->Alloc(16);
  ASSERT_NE(p, nullptr);
  a->Free(p);
}

// Each test below starts with no allocator current and gives back, when it ends, the one that
// was current before (earlier tests may have left one that a ScopedAllocator handed back, which
// the library no longer counts as its own to delete).
TEST(Allocator, DestroyOnTheDefaultMakesAFreshOneNextTime) {
  kxtest::ScopedAllocator none(nullptr);
  CMM_Allocator::Instance();
  CMM_Allocator::Destroy();
  CMM_Allocator* fresh = CMM_Allocator::Instance();
  EXPECT_NE(dynamic_cast<CMM_NewAllocator*>(fresh), nullptr);
  CMM_Allocator::Destroy();
}

TEST(Allocator, ReplacementSurvivesDestroy) {
  kxtest::ScopedAllocator none(nullptr);
  CMM_Allocator::Destroy();
  kxtest::CountingAllocator mine;
  EXPECT_EQ(CMM_Allocator::Instance(&mine), nullptr);  // nothing was current
  CMM_Allocator::Destroy();
  EXPECT_EQ(CMM_Allocator::Instance(), &mine);
  kxtest::CountingAllocator other;
  EXPECT_EQ(CMM_Allocator::Instance(&other), &mine);
  EXPECT_EQ(CMM_Allocator::Instance(nullptr), &other);
  // Back to no allocator: the next Instance() creates the default one.
  EXPECT_NE(dynamic_cast<CMM_NewAllocator*>(CMM_Allocator::Instance()), nullptr);
  CMM_Allocator::Destroy();
}

TEST(Allocator, FirstInstanceFromManyThreadsGivesOneAllocator) {
  kxtest::ScopedAllocator none(nullptr);
  constexpr int kThreads = 8;
  std::vector<CMM_Allocator*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = CMM_Allocator::Instance(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<CMM_Allocator*>(seen.begin(), seen.end()).size(), 1u);
  CMM_Allocator::Destroy();
}

struct Managed : CMemoryManagedObject {
  char payload[40];
};

TEST(Allocator, MemoryManagedObjectsUseTheCurrentAllocator) {
  kxtest::CountingAllocator counter;
  {
    kxtest::ScopedAllocator installed(&counter);
    Managed* m = new Managed;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(counter.live, sizeof(Managed));
    delete m;
    EXPECT_EQ(counter.live, 0u);
    counter.fail_next = true;
    EXPECT_EQ(new Managed, nullptr);  // no memory: null, no exception
  }
}

}  // namespace

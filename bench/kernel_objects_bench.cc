// Costs of the platform layer's kernel objects: an uncontended named mutex taken and given
// back, an event handed between two threads (set, wait, set back), a wait on several events,
// opening an existing named object, and starting and waiting for a CQORThread. Run it with
// KESTRIX_PREFIX pointing at a scratch directory.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/kernel/kernel_objects.h"
#include "thread/qor_thread.h"

static void BM_NamedMutexWaitRelease(benchmark::State& state) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "BenchMutex");
  for (auto _ : state) {
    WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  }
  state.SetItemsProcessed(state.iterations());
  CloseHandle(m);
}
BENCHMARK(BM_NamedMutexWaitRelease);

// One iteration is a round trip: this thread sets `ping`, the partner waits for it and sets
// `pong`, which this thread waits for.
static void BM_EventPingPong(benchmark::State& state) {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, "BenchPing");
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, "BenchPong");
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread partner([&] {
    HANDLE both[] = {stop, ping};
    while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(pong);
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  SetEvent(stop);
  partner.join();
  state.SetItemsProcessed(state.iterations());
  for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

static void BM_WaitAnyOfEightSignalled(benchmark::State& state) {
  HANDLE events[8];
  for (HANDLE& e : events) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(events[7]);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForMultipleObjects(8, events, FALSE, 0));
  state.SetItemsProcessed(state.iterations());
  for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitAnyOfEightSignalled);

static void BM_OpenExistingNamedEvent(benchmark::State& state) {
  HANDLE keep = CreateEventA(nullptr, TRUE, FALSE, "BenchOpen");
  for (auto _ : state) CloseHandle(OpenEventA(EVENT_ALL_ACCESS, FALSE, "BenchOpen"));
  state.SetItemsProcessed(state.iterations());
  CloseHandle(keep);
}
BENCHMARK(BM_OpenExistingNamedEvent);

static void BM_CreateAndCloseNamedEvent(benchmark::State& state) {
  for (auto _ : state) CloseHandle(CreateEventA(nullptr, TRUE, FALSE, "BenchFresh"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAndCloseNamedEvent);

static std::uint32_t Nothing(void*) { return 0; }

static void BM_QORThreadStartAndWait(benchmark::State& state) {
  for (auto _ : state) CQORThread::WaitForThread(CQORThread(Nothing, nullptr, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QORThreadStartAndWait)->UseRealTime();

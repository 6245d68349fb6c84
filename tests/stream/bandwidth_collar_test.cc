// The bandwidth collar and its meter, with real feeder threads and a real tick source. Waiting
// is shown by what reaches a recording bottom adapter and by the tick count when it arrives:
// the collar is built before the tick source starts, so every refill needs a tick of it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "mem/buffer.h"
#include "stream/bandwidth_collar.h"
#include "stream/compression_adapter.h"
#include "stream/connectable_object_stream.h"
#include "stream/meter.h"
#include "stream/ndr_adapter.h"
#include "stream/tick_source.h"
#include "tests/stream/recording_adapter.h"
#include "tests/support/test_support.h"
#include "toolkit/os_event_semaphore.h"
#include "thread/qor_thread.h"

namespace {

using kxtest::AdapterCall;
using kxtest::RecordingAdapter;

constexpr std::chrono::microseconds kTick{1000};

// A tick event, a collar on a recording bottom, and a tick source started on request. The
// source is destroyed last, so the collar's feeder always gets the tick that ends it.
class CollarTest : public testing::Test {
 protected:
  void Build(int capacity, int ticks_per_refill, std::string input = "") {
    bottom_ = new RecordingAdapter(std::move(input));
    log_ = bottom_->shared_log();
    collar_ = std::make_unique<CBandwidthCollar>(bottom_, capacity, ticks_per_refill, tick_);
  }
  // The log is held while the source starts, so that no call can be recorded between the
  // source's first tick and the log knowing the source (it would pass for one made before any
  // tick).
  void StartTicks() {
    std::lock_guard<std::mutex> hold(log_->mutex);
    ticks_ = std::make_unique<CTickSource>(tick_, kTick);
    log_->ticks = ticks_.get();
  }
  void TearDown() override {
    if (!ticks_) StartTicks();
    collar_.reset();
  }

  os_event_semaphore tick_;
  std::unique_ptr<CTickSource> ticks_;
  RecordingAdapter* bottom_ = nullptr;
  std::shared_ptr<RecordingAdapter::Log> log_;
  std::unique_ptr<CBandwidthCollar> collar_;
};

TEST_F(CollarTest, LongBufferFlowsOutAsUnitsArrive) {
  Build(1000, 1);
  CBuffer buffer(5000u);
  std::thread writer([&] { *collar_ << buffer; });
  log_->WaitForCalls(1);  // the full bucket's 1000 bytes go at once, with no tick yet
  StartTicks();
  writer.join();
  const std::vector<AdapterCall> calls = log_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  for (const AdapterCall& call : calls) {
    EXPECT_EQ(call.op, "raw");
    EXPECT_EQ(call.bytes, 1000u);
  }
  EXPECT_EQ(calls[0].tick, 0u);
  // Four refills, each on its own tick of the source.
  EXPECT_GE(calls.back().tick, 4u);
  EXPECT_EQ(log_->Written().size(), 5000u);
}

TEST_F(CollarTest, RawWriteTakesWhateverIsThereAtOnce) {
  Build(1000, 1);
  const std::string first(300, 'a');
  const std::string second(1500, 'b');
  collar_->RawWrite(first.data(), 300);
  std::thread writer([&] { collar_->RawWrite(second.data(), 1500); });
  log_->WaitForCalls(2);
  StartTicks();
  writer.join();
  const std::vector<AdapterCall> calls = log_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].bytes, 300u);
  EXPECT_EQ(calls[1].bytes, 700u);  // what was left, without waiting for more
  EXPECT_EQ(calls[1].tick, 0u);
  EXPECT_EQ(calls[2].bytes, 800u);
  EXPECT_GE(calls[2].tick, 1u);
  EXPECT_EQ(log_->Written(), first + second);
}

TEST_F(CollarTest, FixedSizeValueWaitsForAllItsUnits) {
  Build(8, 1);
  *collar_ << 'c';
  EXPECT_EQ(collar_->Meter().Available(), 7u);
  StartTicks();
  *collar_ << 2.5;
  const std::vector<AdapterCall> calls = log_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tick, 0u);
  EXPECT_EQ(calls[1].op, "f64");
  EXPECT_GE(calls[1].tick, 1u);  // only a refill could give it 8
}

TEST_F(CollarTest, EachValueTakesItsSizeInUnits) {
  struct Case {
    const char* op;
    unsigned units;
    std::function<void(CAdapter&)> write;
  };
  const std::vector<Case> cases = {
      {"i8", 1, [](CAdapter& a) { a << 'x'; }},
      {"u8", 1, [](CAdapter& a) { a << static_cast<unsigned char>(1); }},
      {"bool", 1, [](CAdapter& a) { a << true; }},
      {"i16", 2, [](CAdapter& a) { a << static_cast<short>(1); }},
      {"u16", 2, [](CAdapter& a) { a << static_cast<unsigned short>(1); }},
      {"i32", 4, [](CAdapter& a) { a << 1; }},
      {"u32", 4, [](CAdapter& a) { a << 1u; }},
      {"f32", 4, [](CAdapter& a) { a << 1.0f; }},
      {"i64", 8, [](CAdapter& a) { a << static_cast<__int64>(1); }},
      {"u64", 8, [](CAdapter& a) { a << static_cast<std::uint64_t>(1); }},
      {"f64", 8, [](CAdapter& a) { a << 1.0; }},
      {"raw", 3, [](CAdapter& a) { a.RawWrite("abc", 3); }},
  };
  Build(1000, 1);
  unsigned left = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    c.write(*collar_);
    left -= c.units;
    EXPECT_EQ(collar_->Meter().Available(), left);
    EXPECT_EQ(log_->Calls().back().op, c.op);  // forwarded as the same operation
  }
}

TEST_F(CollarTest, ReadsNeitherWaitNorTakeUnits) {
  Build(8, 1, std::string(200, '\x07'));
  // No tick source yet: anything that waited would never return.
  *collar_ << 1.0;
  EXPECT_EQ(collar_->Meter().Available(), 0u);
  double d;
  unsigned int u;
  bool flag;
  char raw[100];
  CBuffer buffer(50u);
  *collar_ >> d >> u >> flag;
  collar_->RawRead(raw, 100);
  *collar_ >> buffer;
  EXPECT_EQ(collar_->Meter().Available(), 0u);
  EXPECT_EQ(log_->Read(), 8u + 4u + 1u + 100u + 50u);
  EXPECT_EQ(log_->Calls().back().op, ">raw");  // a buffer is read as a raw run of its size
  EXPECT_EQ(log_->Calls().back().bytes, 50u);
}

TEST_F(CollarTest, FlushResetAndStatePassThrough) {
  Build(8, 1);
  collar_->Flush(kFlushAfterWrite);
  collar_->Reset();
  EXPECT_TRUE(collar_->Good());
  bottom_->SetFailed();
  EXPECT_FALSE(collar_->Ok());
  const std::vector<AdapterCall> calls = log_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "Flush2");
  EXPECT_EQ(calls[1].op, "Reset");
}

// The meter on its own. The tick source is declared before the meter, so that it outlives it
// and gives the feeder the tick that ends it.
TEST(Meter, RefillTopsUpAndNeverCarriesOver) {
  os_event_semaphore tick;
  std::unique_ptr<CTickSource> source;
  CMeter meter(10, 3, tick);
  // Feed by hand while no tick arrives.
  meter.Feed();  // a refill when full adds nothing, whichever tick it is
  meter.Feed();
  meter.Feed();
  EXPECT_EQ(meter.Available(), 10u);
  meter.lock(4);
  EXPECT_EQ(meter.greedy_try_lock(2), 2u);
  EXPECT_EQ(meter.greedy_try_lock(100), 4u);
  EXPECT_EQ(meter.Available(), 0u);
  meter.Feed();
  meter.Feed();
  EXPECT_EQ(meter.Available(), 0u);  // only every third tick refills
  meter.Feed();
  EXPECT_EQ(meter.Available(), 10u);
  meter.lock(10);
  EXPECT_EQ(meter.Available(), 0u);
  source = std::make_unique<CTickSource>(tick, kTick);
}

TEST(Meter, WaiterWakesWhenTheFeederAddsEnough) {
  os_event_semaphore tick;
  std::unique_ptr<CTickSource> source;
  CMeter meter(8, 2, tick);
  meter.lock(5);  // 3 left: the next lock(8) must wait for a refill, two ticks away
  source = std::make_unique<CTickSource>(tick, kTick);
  meter.lock(8);
  EXPECT_GE(source->Ticks(), 2u);
  EXPECT_EQ(meter.Available(), 0u);
}

TEST(Meter, MetersSharingOneTickEventEachCountTheirOwnTicks) {
  os_event_semaphore tick;
  std::unique_ptr<CTickSource> source;
  CMeter every(4, 1, tick);
  CMeter third(4, 3, tick);
  every.lock(4);
  third.lock(4);
  source = std::make_unique<CTickSource>(tick, kTick);
  every.lock(4);
  const std::uint64_t after_every = source->Ticks();
  third.lock(4);
  EXPECT_GE(after_every, 1u);
  EXPECT_GE(source->Ticks(), 3u);
}

TEST(TickSource, WakesAWaiterOncePerTickAndLeavesTheEventUnposted) {
  os_event_semaphore tick;
  CTickSource source(tick, kTick);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    tick.wait();
    EXPECT_GE(source.Ticks(), i);
  }
  EXPECT_FALSE(tick.posted());
}

// Chains of a connectable stream with and without a collar.
class LimitTest : public testing::Test {
 protected:
  void TearDown() override { ticks_.reset(); }
  static std::vector<std::string> Shape(CObjectStream& s) {
    std::vector<std::string> names;
    for (CAdapter* a = s.TopAdapter(); a != nullptr; a = a->Next()) {
      if (dynamic_cast<CNDRAdapter*>(a)) names.push_back("ndr");
      else if (dynamic_cast<CCompressionAdapter*>(a)) names.push_back("compression");
      else if (dynamic_cast<CBandwidthCollar*>(a)) names.push_back("collar");
      else if (dynamic_cast<RecordingAdapter*>(a)) names.push_back("bottom");
      else names.push_back("?");
    }
    return names;
  }
  os_event_semaphore tick_;
  std::unique_ptr<CTickSource> ticks_ = std::make_unique<CTickSource>(tick_, kTick);
};

TEST_F(LimitTest, CollarGoesDirectlyAboveTheBottom) {
  using V = std::vector<std::string>;
  {
    CConnectableObjectStream s(new RecordingAdapter, 0);
    EXPECT_EQ(s.SetBandwidthLimit(100, 1, tick_), 0);
    EXPECT_EQ(Shape(s), (V{"collar", "bottom"}));
    EXPECT_TRUE(s.BandwidthLimited());
  }
  CConnectableObjectStream s(new RecordingAdapter, kChainCompression | kChainByteOrder);
  CAdapter* ndr = s.TopAdapter();
  s.SetBandwidthLimit(100, 1, tick_);
  EXPECT_EQ(Shape(s), (V{"ndr", "compression", "collar", "bottom"}));
  EXPECT_EQ(s.TopAdapter(), ndr);  // the adapters above stay as they were
  s.SetBandwidthLimit(200, 2, tick_);  // replaces the collar, rebuilding what is above it
  EXPECT_EQ(Shape(s), (V{"ndr", "compression", "collar", "bottom"}));
  EXPECT_EQ(s.SetBandwidthLimit(0, 0, tick_), 0);
  EXPECT_EQ(Shape(s), (V{"ndr", "compression", "bottom"}));
  EXPECT_FALSE(s.BandwidthLimited());
}

TEST_F(LimitTest, RemovingRebuildsTheChainFromTheRecordedFlags) {
  using V = std::vector<std::string>;
  CConnectableObjectStream s(new RecordingAdapter, kChainCompression | kChainByteOrder);
  s.SetBandwidthLimit(100, 1, tick_);
  EXPECT_EQ(s.RemoveBandwidthLimit(), 0);
  EXPECT_EQ(Shape(s), (V{"ndr", "compression", "bottom"}));
  EXPECT_FALSE(s.BandwidthLimited());
  EXPECT_EQ(s.RemoveBandwidthLimit(), 0);  // also without a collar
  EXPECT_EQ(Shape(s), (V{"ndr", "compression", "bottom"}));
}

TEST_F(LimitTest, LimitedStreamWritesTheSameBytes) {
  auto* plain_bottom = new RecordingAdapter;
  auto plain_log = plain_bottom->shared_log();
  auto* limited_bottom = new RecordingAdapter;
  auto limited_log = limited_bottom->shared_log();
  CConnectableObjectStream plain(plain_bottom);
  CConnectableObjectStream limited(limited_bottom);
  limited.SetBandwidthLimit(64, 1, tick_);
  CBuffer blob(150u);
  for (CObjectStream* s : {static_cast<CObjectStream*>(&plain), static_cast<CObjectStream*>(&limited)}) {
    *s << std::string("through the collar") << 7u << true << 1.5 << blob;
  }
  EXPECT_EQ(limited_log->Written(), plain_log->Written());
}

// The debug messages, with a logging interface to catch them.
class CollarDebugTest : public CollarTest {
 protected:
  void SetUp() override { log_interface_ = CLoggingInterface::Make(kLogNoEvent); }
  void TearDown() override {
    CollarTest::TearDown();
    COptionManager::EnableDebugMessages = 0;
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }
  // This test's code-0 texts with the thread id prefix taken off; `feeder` collects those of
  // other threads.
  std::vector<std::string> Messages(std::vector<std::string>* feeder) {
    std::vector<std::string> texts;
    const std::string mine = std::to_string(CQORThread::ThisTID()) + ":";
    LogBufMsg msg;
    log_interface_->SeekOldest();
    while (log_interface_->ReadNextMessage(&msg) == kLogReadMessage) {
      if (msg.code != 0) continue;
      EXPECT_EQ(msg.level, 3);
      const std::string text = msg.text;
      if (text.rfind(mine, 0) == 0) {
        texts.push_back(text.substr(mine.size()));
      } else {
        feeder->push_back(text.substr(text.find(':') + 1));
      }
    }
    return texts;
  }
  CLoggingInterface* log_interface_ = nullptr;
};

TEST_F(CollarDebugTest, SwitchedOffLogsNothing) {
  Build(100, 1);
  StartTicks();
  CBuffer buffer(250u);
  *collar_ << buffer;
  collar_.reset();
  std::vector<std::string> feeder;
  EXPECT_TRUE(Messages(&feeder).empty());
  EXPECT_TRUE(feeder.empty());
}

TEST_F(CollarDebugTest, LifeAndBufferProgressAreLogged) {
  COptionManager::EnableDebugMessages = 1;
  Build(100, 1);
  StartTicks();
  CBuffer buffer(250u);
  *collar_ << buffer;
  collar_.reset();
  std::vector<std::string> feeder;
  EXPECT_EQ(Messages(&feeder),
            (std::vector<std::string>{"BandwidthCollar Created", "0 < 250", "100 < 250",
                                      "200 < 250", "BandwidthCollar Destroyed",
                                      "Waiting for feeder thread"}));
  ASSERT_GE(feeder.size(), 2u);
  for (const std::string& text : feeder) EXPECT_EQ(text, "Feeding the Meter");
}

}  // namespace

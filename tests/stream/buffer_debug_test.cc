// The buffer form's debug messages: logged only while the debug switch is on, each as the
// calling thread's id, ":" and the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "mem/buffer.h"
#include "tests/support/debug_messages.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"
#include "thread/qor_thread.h"

namespace {

class BufferDebugTest : public kxtest::DebugMessagesTest {};

TEST_F(BufferDebugTest, SwitchedOffLogsNothing) {
  CBuffer b(16u);
  kxtest::StreamBytes([&](CObjectStream& s) { s << b; });
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BufferDebugTest, WritingAndReadingLogTheirSteps) {
  COptionManager::EnableDebugMessages = 1;
  CBuffer b(16u);
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << b; });
  CBuffer back;
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            Tid() + "sending CBuffer.Size()=16", Tid() + "CBuffer Sent",
                            Tid() + "Receiving CBuffer.Size()=16", Tid() + "CBuffer Received"}));
}

TEST_F(BufferDebugTest, FailedReadLogsTheFailure) {
  COptionManager::EnableDebugMessages = 1;
  CBuffer back;
  EXPECT_FALSE(kxtest::StreamRead(kxtest::Unhex("00 00 00 09 01"), [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(Messages(), (std::vector<std::string>{Tid() + "Receiving CBuffer.Size()=9",
                                                  Tid() + "CBuffer receive failure"}));
}

}  // namespace

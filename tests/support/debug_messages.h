// A fixture for tests of the library's debug messages: each test gets a logging interface of
// its own and reads back what was logged; the switch is turned off and the singletons are
// destroyed after each test. Used from the test's own thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "thread/qor_thread.h"

namespace kxtest {

class DebugMessagesTest : public testing::Test {
 protected:
  void SetUp() override { log_ = CLoggingInterface::Make(kLogNoEvent); }
  void TearDown() override {
    COptionManager::EnableDebugMessages = 0;
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }
  // The texts in the ring, oldest first; every one must be a debug message (code 0, level 3).
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    LogBufMsg msg;
    log_->SeekOldest();
    while (log_->ReadNextMessage(&msg) == kLogReadMessage) {
      EXPECT_EQ(msg.code, 0);
      EXPECT_EQ(msg.level, 3);
      texts.push_back(msg.text);
    }
    return texts;
  }
  // The calling thread's id with its ":", as every debug message begins.
  std::string Tid() const { return std::to_string(CQORThread::ThisTID()) + ":"; }

  CLoggingInterface* log_ = nullptr;
};

}  // namespace kxtest

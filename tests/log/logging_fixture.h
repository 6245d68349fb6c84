// A fixture that leaves no logging singleton and no attached slot behind, so each test starts
// from a fresh ring: a slot that a detach kept (another process, perhaps one that was killed,
// still counts as attached) is closed as the end of the process would close it.
#pragma once

#include "gtest/gtest.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "tests/log/test_segment.h"

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CLoggingInterface::SetStatusCollection(nullptr);
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
    for (int slot = 0; slot < kShmSlots; ++slot) CloseSlot(slot);
  }
};

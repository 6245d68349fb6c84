// A fixture that leaves no logging singleton behind, so each test starts from a fresh ring.
#pragma once

#include "gtest/gtest.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CLoggingInterface::SetStatusCollection(nullptr);
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }
};

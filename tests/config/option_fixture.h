// Fixture for tests of the option set: each test starts with no instance, no option key in
// the registry and the debug switch off, and leaves no instance behind.
#pragma once

#include <gtest/gtest.h>

#include "config/option_manager.h"
#include "config/registry_access.h"

namespace kxtest {

class OptionSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    COptionManager::Destroy();
    CRegistry::DeleteKey(OPT_KEY, OPT_PATH);
    COptionManager::EnableDebugMessages = 0;
  }
  void TearDown() override {
    COptionManager::Destroy();
    COptionManager::EnableDebugMessages = 0;
  }

  // A fresh instance, loaded from what the registry holds now.
  static COptionManager* Reload() {
    COptionManager::Destroy();
    return COptionManager::Get();
  }
};

}  // namespace kxtest

// Where the converter looks for the schedule file: the join of the install directory and the
// "ScheduleFile" value, and the registry look-up with its 100-byte buffer and defaults, in
// this test process's own prefix.
#include <string>

#include "convert/schedule_location.h"
#include "gtest/gtest.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace {

TEST(JoinInstallPathTest, OneBackslashOnlyWhenNeitherSideHasOne) {
  struct Case {
    const char* install;
    const char* name;
    const char* joined;
  } cases[] = {
      {"c:\\kx", "sched.sts", "c:\\kx\\sched.sts"},
      {"c:\\kx\\", "sched.sts", "c:\\kx\\sched.sts"},
      {"c:\\kx", "\\sched.sts", "c:\\kx\\sched.sts"},
      {"c:\\kx\\", "\\sched.sts", "c:\\kx\\\\sched.sts"},
      {"c:\\kx", "sub\\sched.sts", "c:\\kx\\sub\\sched.sts"},
      {"/srv/kx", "sched.sts", "/srv/kx\\sched.sts"},
      {"/srv/kx/", "sched.sts", "/srv/kx/sched.sts"},
      {"c:\\kx", "", "c:\\kx"},
      {"", "sched.sts", "sched.sts"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinInstallPath(c.install, c.name), c.joined) << c.install << " + " << c.name;
  }
}

class ScheduleFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueA(key_, kInstallPathValue);
    RegDeleteValueA(key_, kScheduleFileValue);
  }
  void TearDown() override { RegCloseKey(key_); }

  void Set(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // A text value stored as Windows stores REG_SZ: with its NUL.
  void SetText(const char* name, const std::string& text) { Set(name, REG_SZ, text + std::string(1, '\0')); }

  HKEY key_ = nullptr;
};

// The schedule file's name, or the failure's code.
std::string Name() {
  std::string name;
  const LONG r = ScheduleFileName(&name);
  return r == ERROR_SUCCESS ? name : "failed " + std::to_string(r);
}

// "c:\" and as many 'd' as make a text of `length` characters.
std::string DriveText(std::size_t length) { return "c:\\" + std::string(length - 3, 'd'); }

TEST_F(ScheduleFileNameTest, DefaultsWhenNothingIsSet) {
  EXPECT_EQ(Name(), "c:\\progra~1\\kestrix\\schedule.sts");
}

TEST_F(ScheduleFileNameTest, EachValueAloneAndBoth) {
  SetText(kInstallPathValue, "d:\\kestrix");
  EXPECT_EQ(Name(), "d:\\kestrix\\schedule.sts");
  SetText(kScheduleFileValue, "plan.sts");
  EXPECT_EQ(Name(), "d:\\kestrix\\plan.sts");
  RegDeleteValueA(key_, kInstallPathValue);
  EXPECT_EQ(Name(), "c:\\progra~1\\kestrix\\plan.sts");
}

TEST_F(ScheduleFileNameTest, ValuesMustFitTheBufferWithTheirNul) {
  SetText(kInstallPathValue, DriveText(99));
  EXPECT_EQ(Name(), DriveText(99) + "\\schedule.sts");
  SetText(kInstallPathValue, DriveText(100));
  EXPECT_EQ(Name(), "c:\\progra~1\\kestrix\\schedule.sts");

  SetText(kScheduleFileValue, std::string(99, 's'));
  EXPECT_EQ(Name(), "c:\\progra~1\\kestrix\\" + std::string(99, 's'));
  SetText(kScheduleFileValue, std::string(100, 's'));
  EXPECT_EQ(Name(), "c:\\progra~1\\kestrix\\schedule.sts");
}

TEST_F(ScheduleFileNameTest, TypeIsNotLookedAt) {
  // Bytes without a NUL end with the bytes stored; a NUL inside ends the text.
  Set(kInstallPathValue, REG_BINARY, "c:\\bin");
  EXPECT_EQ(Name(), "c:\\bin\\schedule.sts");
  Set(kInstallPathValue, REG_MULTI_SZ, std::string("c:\\one\0c:\\two\0\0", 16));
  EXPECT_EQ(Name(), "c:\\one\\schedule.sts");
  Set(kInstallPathValue, REG_BINARY, std::string(100, 'x'));  // 100 bytes, no NUL: fits
  EXPECT_EQ(Name(), std::string(100, 'x') + "\\schedule.sts");
}

}  // namespace

// GetVersionExA: the version record from the registry's version keys, Windows NT 4.0 without
// them, and the refusals of a bad record or a malformed version text.
#include "platform/kernel/version.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/config/raw_registry.h"

namespace {

const std::string kNt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::string kWindows = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

void SetText(const std::string& key, const std::string& name, const std::string& text) {
  kxtest::SetRawValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text + std::string(1, '\0'));
}

void DeleteVersionKeys() {
  for (const std::string& key : {kNt, kWindows}) {
    for (const char* name : {"CurrentVersion", "CurrentBuildNumber", "CSDVersion", "VersionNumber", "SubVersionNumber"}) {
      kxtest::DeleteRawValue(HKEY_LOCAL_MACHINE, key, name);
    }
  }
}

struct Version {
  DWORD platform, major, minor, build;
  std::string service;
  bool operator==(const Version&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Version& v) {
    return os << v.platform << " " << v.major << "." << v.minor << " build " << v.build << " '" << v.service << "'";
  }
};

TEST(GetVersionExATest, AnswersFromTheRegistry) {
  const struct {
    std::vector<std::pair<std::string, std::string>> nt, windows;
    Version expected;
  } cases[] = {
      {{}, {}, {VER_PLATFORM_WIN32_NT, 4, 0, 1381, ""}},
      {{{"CurrentVersion", "5.0"}, {"CurrentBuildNumber", "2195"}, {"CSDVersion", "Service Pack 4"}},
       {},
       {VER_PLATFORM_WIN32_NT, 5, 0, 2195, "Service Pack 4"}},
      {{{"CurrentVersion", "4.0"}}, {{"VersionNumber", "4.00.950"}}, {VER_PLATFORM_WIN32_NT, 4, 0, 0, ""}},
      {{}, {{"VersionNumber", "4.00.950"}, {"SubVersionNumber", " C"}},
       {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, " C"}},
      {{}, {{"VersionNumber", "4.10.1998"}}, {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A07CE, ""}},
  };
  for (const auto& c : cases) {
    DeleteVersionKeys();
    for (const auto& [name, text] : c.nt) SetText(kNt, name, text);
    for (const auto& [name, text] : c.windows) SetText(kWindows, name, text);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
    EXPECT_EQ((Version{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                       info.szCSDVersion}),
              c.expected);
  }
}

TEST(GetVersionExATest, RefusesBadRecordsAndMalformedTexts) {
  DeleteVersionKeys();
  OSVERSIONINFOA info{};
  EXPECT_FALSE(GetVersionExA(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  info.dwOSVersionInfoSize = 156;  // a larger record is not the one answered
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  const struct {
    std::string key, name, text;
  } cases[] = {
      {kNt, "CurrentVersion", "4"},        {kNt, "CurrentVersion", "4.0.1"},
      {kNt, "CurrentVersion", "x.0"},      {kNt, "CurrentVersion", "70000.0"},
      {kWindows, "VersionNumber", "4.0"},  {kWindows, "VersionNumber", "300.0.950"},
  };
  for (const auto& c : cases) {
    DeleteVersionKeys();
    SetText(c.key, c.name, c.text);
    if (c.key == kNt) SetText(kNt, "CurrentBuildNumber", "1381");
    OSVERSIONINFOA record{};
    record.dwOSVersionInfoSize = sizeof record;
    EXPECT_FALSE(GetVersionExA(&record)) << c.text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.text;
  }
  DeleteVersionKeys();
  SetText(kNt, "CurrentVersion", "5.0");
  SetText(kNt, "CurrentBuildNumber", "21x");
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

}  // namespace

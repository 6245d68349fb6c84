// The NT native calls: module and export lookup, native names (drives, \??\, devices, relative
// to a directory handle, case), dispositions and options, the information classes, and the
// status table.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/dos_devices.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/files/volumes.h"
#include "platform/nt/modules.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"
#include "tests/support/test_support.h"

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::vector<WCHAR> Wide(const std::string& text) {
  std::vector<WCHAR> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// NtCreateFile of a name, with the result's status and handle.
struct Opened {
  NTSTATUS status;
  HANDLE handle = nullptr;
  ULONG_PTR information = 99;
};

Opened Create(const std::string& text, HANDLE root, ULONG flags, ACCESS_MASK access, ULONG disposition,
              ULONG options) {
  std::vector<WCHAR> wide = Wide(text);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, wide.data());
  OBJECT_ATTRIBUTES attributes{sizeof attributes, root, &name, flags, nullptr, nullptr};
  IO_STATUS_BLOCK io{};
  Opened result;
  result.status = NtCreateFile(&result.handle, access, &attributes, &io, nullptr, 0, kShareAll, disposition,
                               options, nullptr, 0);
  if (NT_SUCCESS(result.status)) result.information = io.Information;
  return result;
}

TEST(Modules, NtdllExportsTheNativeCallsOnly) {
  HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
  ASSERT_NE(ntdll, nullptr);
  EXPECT_EQ(GetModuleHandleA("ntdll"), ntdll);
  for (const char* name : {"NtClose", "NtCreateFile", "RtlInitUnicodeString", "RtlNtStatusToDosError",
                           "NtSetInformationFile", "NtCancelIoFile"}) {
    EXPECT_NE(GetProcAddress(ntdll, name), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(ntdll, "NtQueryInformationFile"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The address is the call itself.
  auto convert = reinterpret_cast<ULONG (*)(NTSTATUS)>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  EXPECT_EQ(convert(STATUS_SHARING_VIOLATION), ERROR_SHARING_VIOLATION);
}

TEST(NtStatus, TheTableOfTheLayersStatuses) {
  struct Case {
    NTSTATUS status;
    ULONG code;
  } cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
      {STATUS_FILE_LOCK_CONFLICT, ERROR_LOCK_VIOLATION},
      {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
      {STATUS_FILE_IS_A_DIRECTORY, ERROR_ACCESS_DENIED},
      {STATUS_NOT_A_DIRECTORY, ERROR_DIRECTORY},
      {STATUS_DIRECTORY_NOT_EMPTY, ERROR_DIR_NOT_EMPTY},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_END_OF_FILE, ERROR_HANDLE_EOF},
      // Statuses callers meet and test for, mapped as NT maps them.
      {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
      {STATUS_DATATYPE_MISALIGNMENT, ERROR_NOACCESS},
      {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
      {STATUS_NOT_LOCKED, ERROR_NOT_LOCKED},
      {STATUS_RANGE_NOT_LOCKED, ERROR_NOT_LOCKED},
      {STATUS_LOCK_NOT_GRANTED, ERROR_LOCK_VIOLATION},
      {STATUS_MUTANT_NOT_OWNED, ERROR_NOT_OWNER},
      {STATUS_SEMAPHORE_LIMIT_EXCEEDED, ERROR_TOO_MANY_POSTS},
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_NO_MORE_FILES, ERROR_NO_MORE_FILES},
      {STATUS_NO_MORE_ENTRIES, ERROR_NO_MORE_ITEMS},
      {STATUS_FILE_CORRUPT_ERROR, ERROR_FILE_CORRUPT},
      {STATUS_DISK_CORRUPT_ERROR, ERROR_DISK_CORRUPT},
      {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
      {STATUS_NO_SUCH_FILE, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_PATH_SYNTAX_BAD, ERROR_BAD_PATHNAME},
      {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
      {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
      {STATUS_FILE_DELETED, ERROR_ACCESS_DENIED},
      {STATUS_FILE_CLOSED, ERROR_INVALID_HANDLE},
      {STATUS_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD},
      {STATUS_INVALID_SECURITY_DESCR, ERROR_INVALID_SECURITY_DESCR},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
      {STATUS_MAPPED_FILE_SIZE_ZERO, ERROR_FILE_INVALID},
      {STATUS_USER_MAPPED_FILE, ERROR_USER_MAPPED_FILE},
      {STATUS_PIPE_BROKEN, ERROR_BROKEN_PIPE},
      {STATUS_INVALID_PARAMETER_1, ERROR_INVALID_PARAMETER},
      {static_cast<NTSTATUS>(0xC00000F5), ERROR_INVALID_PARAMETER},  // the sixth
      {STATUS_INVALID_PARAMETER_12, ERROR_INVALID_PARAMETER},
      // The Win32 facility carries its code.
      {static_cast<NTSTATUS>(0xC0070005), ERROR_ACCESS_DENIED},
      {static_cast<NTSTATUS>(0x800700EA), ERROR_MORE_DATA},
      // What NT does not map.
      {static_cast<NTSTATUS>(0xC0FFEE00), ERROR_MR_MID_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(RtlNtStatusToDosError(c.status), c.code) << std::hex << c.status;
}

TEST(RtlInitUnicodeString, CountsBytesWithoutTheTerminator) {
  std::vector<WCHAR> text = Wide("abc");
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text.data());
  EXPECT_EQ(s.Length, 6);
  EXPECT_EQ(s.MaximumLength, 8);
  EXPECT_EQ(s.Buffer, text.data());
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(s.Length, 0);
  EXPECT_EQ(s.MaximumLength, 0);
}

class NtNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DefineDosDeviceA(0, "n:", dir_.Path().c_str()));
    mkdir(dir_.File("Sub").c_str(), 0755);
    kxtest::WriteFile(dir_.File("Sub/Mixed.Txt"), "mixed");
  }
  kxtest::TempDir dir_;
};

TEST_F(NtNames, WhereEachFormOfNameLeads) {
  struct Case {
    const char* name;
    ULONG flags;
    NTSTATUS status;
  } cases[] = {
      {"\\DosDevices\\N:\\Sub\\Mixed.Txt", 0, STATUS_SUCCESS},
      {"\\DosDevices\\n:\\Sub\\Mixed.Txt", 0, STATUS_SUCCESS},  // the drive letter in either case
      {"\\??\\N:\\Sub\\Mixed.Txt", 0, STATUS_SUCCESS},
      {"\\DosDevices\\N:\\SUB\\mixed.txt", 0, STATUS_OBJECT_PATH_NOT_FOUND},  // names are exact...
      {"\\DosDevices\\N:\\Sub\\mixed.txt", 0, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\DosDevices\\N:\\SUB\\mixed.txt", OBJ_CASE_INSENSITIVE, STATUS_SUCCESS},  // ...unless asked
      {"\\DosDevices\\N:\\Sub\\none", OBJ_CASE_INSENSITIVE, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\DosDevices\\Y:\\x", 0, STATUS_OBJECT_PATH_NOT_FOUND},  // no such drive
      {"\\Device\\KxNothing", 0, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\Elsewhere\\x", 0, STATUS_OBJECT_PATH_NOT_FOUND},
      {"relative\\x", 0, STATUS_OBJECT_NAME_INVALID},
  };
  for (const Case& c : cases) {
    Opened o = Create(c.name, nullptr, c.flags, GENERIC_READ | SYNCHRONIZE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    EXPECT_EQ(o.status, c.status) << c.name;
    if (NT_SUCCESS(o.status)) {
      EXPECT_EQ(o.information, FILE_OPENED);
      EXPECT_EQ(NtClose(o.handle), STATUS_SUCCESS);
    }
  }
}

// Names NT refuses before it looks for the file: a prefix alone, wildcards, a lone surrogate,
// a trailing backslash on anything but a directory. None of them creates anything.
TEST_F(NtNames, NamesRefusedBeforeTheLookup) {
  ASSERT_EQ(mkdir(dir_.File("Dir").c_str(), 0755), 0);
  struct Case {
    std::string name;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
  };
  std::vector<Case> cases = {
      {"\\??\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
      {"\\\\?\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
      {"\\??\\N:\\wild?.*", FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_INVALID},
      {"\\??\\N:\\Sub\\Mixed.Txt\\", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_INVALID},
      {"\\??\\N:\\Sub\\Mixed.Txt\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
      {"\\??\\N:\\newfile\\", FILE_CREATE, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_INVALID},
      {"\\??\\N:\\missing\\", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\??\\N:\\Dir\\", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
      {"\\??\\N:\\Dir\\", FILE_OPEN, 0, STATUS_SUCCESS},
      {"\\??\\N:\\newdir\\", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
      {"\\??\\N:\\", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
  };
  for (char wildcard : std::string("*?<>\"|")) {
    cases.push_back({std::string("\\??\\N:\\a") + wildcard + "b", FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE,
                     STATUS_OBJECT_NAME_INVALID});
  }
  for (const Case& c : cases) {
    Opened o = Create(c.name, nullptr, 0, GENERIC_READ | SYNCHRONIZE, c.disposition, c.options);
    EXPECT_EQ(o.status, c.status) << c.name;
    if (NT_SUCCESS(o.status)) { EXPECT_EQ(NtClose(o.handle), STATUS_SUCCESS); }
  }
  EXPECT_EQ(RtlNtStatusToDosError(STATUS_OBJECT_NAME_INVALID), ERROR_INVALID_NAME);
  EXPECT_FALSE(Exists(dir_.File("newfile")));
  EXPECT_TRUE(Exists(dir_.File("newdir")));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().filename().string().find_first_of("*?<>\"|"), std::string::npos) << entry.path();
  }
  // A lone surrogate has no UTF-8 form: it names no file (not the one U+FFFD would name).
  kxtest::WriteFile(dir_.File("x\xEF\xBF\xBD"), "replacement");
  std::vector<WCHAR> lone = Wide("\\??\\N:\\x?");
  lone[lone.size() - 2] = 0xD800;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, lone.data());
  OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, &name, 0, nullptr, nullptr};
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  EXPECT_EQ(NtCreateFile(&handle, GENERIC_READ, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN, 0, nullptr, 0),
            STATUS_OBJECT_NAME_INVALID);
}

TEST_F(NtNames, NamesRelativeToAnOpenDirectory) {
  Opened dir = Create("\\DosDevices\\N:\\Sub", nullptr, 0, SYNCHRONIZE, FILE_OPEN, FILE_DIRECTORY_FILE);
  ASSERT_EQ(dir.status, STATUS_SUCCESS);
  Opened file = Create("Mixed.Txt", dir.handle, 0, GENERIC_READ, FILE_OPEN, 0);
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  char buf[8];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.handle, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "mixed");
  NtClose(file.handle);
  EXPECT_EQ(Create("\\Mixed.Txt", dir.handle, 0, GENERIC_READ, FILE_OPEN, 0).status, STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Create("..\\Sub\\Mixed.Txt", dir.handle, 0, GENERIC_READ, FILE_OPEN, 0).status,
            STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Create("MIXED.TXT", dir.handle, OBJ_CASE_INSENSITIVE, GENERIC_READ, FILE_OPEN, 0).status, STATUS_SUCCESS);
  Opened made = Create("new", dir.handle, 0, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  ASSERT_EQ(made.status, STATUS_SUCCESS);
  EXPECT_EQ(made.information, FILE_CREATED);
  NtClose(made.handle);
  EXPECT_TRUE(Exists(dir_.File("Sub/new")));
  NtClose(dir.handle);
  EXPECT_EQ(Create("x", dir.handle, 0, GENERIC_READ, FILE_OPEN, 0).status, STATUS_INVALID_HANDLE);
}

TEST_F(NtNames, DispositionsAndKindOptions) {
  const std::string file = "\\DosDevices\\N:\\Sub\\Mixed.Txt";
  const std::string dir = "\\DosDevices\\N:\\Sub";
  struct Case {
    std::string name;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
    ULONG_PTR information;
  } cases[] = {
      {file, FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION, 0},
      {file, FILE_OPEN_IF, 0, STATUS_SUCCESS, FILE_OPENED},
      {file, FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY, 0},
      {dir, FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY, 0},
      {dir, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, STATUS_INVALID_PARAMETER, 0},
      {dir + "\\made", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_SUCCESS, FILE_CREATED},
      {dir + "\\made", FILE_OPEN_IF, FILE_DIRECTORY_FILE, STATUS_SUCCESS, FILE_OPENED},
      {dir + "\\made", FILE_OVERWRITE, FILE_DIRECTORY_FILE, STATUS_INVALID_PARAMETER, 0},
      {dir + "\\no\\such", FILE_CREATE, 0, STATUS_OBJECT_PATH_NOT_FOUND, 0},
      {file, FILE_OVERWRITE_IF, 0, STATUS_SUCCESS, FILE_OVERWRITTEN},
      {file, 6, 0, STATUS_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    Opened o = Create(c.name, nullptr, 0, GENERIC_READ | GENERIC_WRITE, c.disposition, c.options);
    EXPECT_EQ(o.status, c.status) << c.name << " " << c.disposition;
    if (NT_SUCCESS(o.status)) {
      EXPECT_EQ(o.information, c.information) << c.name << " " << c.disposition;
      NtClose(o.handle);
    }
  }
  EXPECT_EQ(kxtest::ReadFile(dir_.File("Sub/Mixed.Txt")), "");  // overwritten at the end
}

TEST_F(NtNames, DispositionAndRenameInformation) {
  kxtest::WriteFile(dir_.File("Sub/target"), "old");
  Opened o = Create("\\DosDevices\\N:\\Sub\\Mixed.Txt", nullptr, 0, DELETE | SYNCHRONIZE, FILE_OPEN, 0);
  ASSERT_EQ(o.status, STATUS_SUCCESS);
  auto rename_to = [&](const std::string& target, bool replace, HANDLE root = nullptr) {
    std::vector<WCHAR> wide = Wide(target);
    std::vector<unsigned char> record(kRenameNameOffset + wide.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>((wide.size() - 1) * sizeof(WCHAR));
    std::memcpy(record.data() + kRenameNameOffset, wide.data(), info->FileNameLength);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(o.handle, &io, record.data(), static_cast<ULONG>(record.size()),
                                FileRenameInformation);
  };
  EXPECT_EQ(rename_to("\\DosDevices\\N:\\Sub\\target", false), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(kxtest::ReadFile(dir_.File("Sub/target")), "old");
  EXPECT_EQ(rename_to("\\DosDevices\\N:\\Sub\\target", true), STATUS_SUCCESS);
  EXPECT_EQ(kxtest::ReadFile(dir_.File("Sub/target")), "mixed");
  EXPECT_EQ(rename_to("plain", false), STATUS_SUCCESS);  // a bare name: the same directory
  EXPECT_TRUE(Exists(dir_.File("Sub/plain")));
  EXPECT_EQ(rename_to("\\Device\\Ip", false), STATUS_NOT_SAME_DEVICE);

  FILE_DISPOSITION_INFORMATION remove{1};
  IO_STATUS_BLOCK io{};
  EXPECT_EQ(NtSetInformationFile(o.handle, &io, &remove, sizeof remove, FileDispositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(NtSetInformationFile(o.handle, &io, &remove, sizeof remove, static_cast<FILE_INFORMATION_CLASS>(4)),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_TRUE(Exists(dir_.File("Sub/plain")));  // until the handle closes
  EXPECT_EQ(NtClose(o.handle), STATUS_SUCCESS);
  EXPECT_FALSE(Exists(dir_.File("Sub/plain")));
  EXPECT_EQ(NtClose(o.handle), STATUS_INVALID_HANDLE);

  // Without DELETE access neither is allowed.
  kxtest::WriteFile(dir_.File("Sub/other"), "x");
  Opened reader = Create("\\DosDevices\\N:\\Sub\\other", nullptr, 0, GENERIC_READ, FILE_OPEN, 0);
  ASSERT_EQ(reader.status, STATUS_SUCCESS);
  EXPECT_EQ(NtSetInformationFile(reader.handle, &io, &remove, sizeof remove, FileDispositionInformation),
            STATUS_ACCESS_DENIED);
  NtClose(reader.handle);
}

// Dispositions set on a handle, in order, and whether the name is gone once it closes:
// FILE_FLAG_DELETE_ON_CLOSE deletes at close whatever the disposition says last.
TEST(DeleteOnCloseFlag, ADispositionOfFalseDoesNotCancelIt) {
  struct Case {
    const char* name;
    bool delete_on_close;
    std::vector<BOOLEAN> dispositions;
    bool gone;
  } cases[] = {
      {"FlagAlone", true, {}, true},
      {"FlagThenFalse", true, {FALSE}, true},
      {"FlagThenFalseTrueFalse", true, {FALSE, TRUE, FALSE}, true},
      {"TrueThenFalse", false, {TRUE, FALSE}, false},
      {"FalseThenTrue", false, {FALSE, TRUE}, true},
      {"Nothing", false, {}, false},
  };
  for (const Case& c : cases) {
    kxtest::TempDir dir;
    const std::string path = dir.File("f");
    kxtest::WriteFile(path, "x");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                           c.delete_on_close ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    for (BOOLEAN value : c.dispositions) {
      FILE_DISPOSITION_INFORMATION info{value};
      IO_STATUS_BLOCK io{};
      EXPECT_EQ(NtSetInformationFile(h, &io, &info, sizeof info, FileDispositionInformation), STATUS_SUCCESS)
          << c.name;
    }
    EXPECT_TRUE(Exists(path)) << c.name;
    CloseHandle(h);
    EXPECT_EQ(!Exists(path), c.gone) << c.name;
  }
}

TEST(Volumes, NamesAndFailures) {
  char name[16], volume_path[512];
  DWORD serial = 0, component = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("c:\\", nullptr, 0, &serial, &component, &flags, name, sizeof name));
  EXPECT_GT(component, 0u);
  EXPECT_TRUE(std::string(name) == "NTFS" || flags != 0);
  EXPECT_FALSE(GetVolumeInformationA("y:\\", nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetVolumeInformationA("c:\\no\\such\\", nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  char tiny[2];
  EXPECT_FALSE(GetVolumeInformationA("c:\\", nullptr, 0, nullptr, nullptr, nullptr, tiny, sizeof tiny));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  ASSERT_TRUE(GetVolumePathNameA("c:\\temp\\x", volume_path, sizeof volume_path));
  EXPECT_STREQ(volume_path, "C:\\");
  ASSERT_TRUE(GetVolumePathNameA("/proc/self/status", volume_path, sizeof volume_path));
  EXPECT_STREQ(volume_path, "/proc/");
}

TEST(CreateFile, AttributesAskedForOnCreate) {
  kxtest::TempDir dir;
  const std::string path = dir.File("hidden");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == (FILE_ATTRIBUTE_NORMAL)) GTEST_SKIP() << "the volume of " << dir.Path() << " keeps no such bits";
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace

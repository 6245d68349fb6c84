// kxconvert as it runs on a machine: each test has a prefix of its own (KESTRIX_PREFIX), sets
// the registry with kxreg, puts a schedule file built byte by byte where the converter looks,
// runs it and compares every byte. On every failure the schedule file must be exactly as it
// was; on success it must be exactly the new layout. Also: the converter killed at many
// points of a large conversion, and run with too little room to write its output.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/convert/schedule_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sched = kxtest::sched;
using sched::Encode;
using sched::Example;
using sched::Layout;

constexpr char kKey[] = "HKLM\\SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion";
constexpr int kStatusNotConverted = 255;
constexpr int kStatusNotMoved = 1;
constexpr char kDefaultSchedule[] = "drive_c/progra~1/kestrix/schedule.sts";

ino_t InodeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The files in a directory, by full path.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path().string());
  return files;
}

class KxconvertTest : public ::testing::Test {
 protected:
  void SetUp() override { MakePrefix(); }

  // The first tool run makes the prefix (registry, drives, c:\temp).
  void MakePrefix() {
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxsched"), {"where"}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> Env() const { return {"KESTRIX_PREFIX=" + Prefix()}; }
  std::string Prefix() const { return dir_.File("prefix"); }
  // A host path inside the prefix.
  std::string InPrefix(const std::string& relative) const { return Prefix() + "/" + relative; }
  std::string TempDir() const { return InPrefix("drive_c/temp"); }

  void SetValue(const std::string& name, const std::string& text) {
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"add", kKey, "/v", name, "/d", text, "/f"}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Writes a schedule file at a host path, making its directory.
  void Place(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    kxtest::WriteFile(path, bytes);
  }

  int Convert(const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), more_env.begin(), more_env.end());
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {}, env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    return r.status;
  }

  // Runs the converter on `bytes` at the default place and checks a refusal: status 255, the
  // schedule file the same file with the same bytes.
  void ExpectRefused(const std::string& bytes) {
    const std::string schedule = InPrefix(kDefaultSchedule);
    Place(schedule, bytes);
    const ino_t inode = InodeOf(schedule);
    EXPECT_EQ(Convert(), kStatusNotConverted);
    EXPECT_EQ(InodeOf(schedule), inode);
    EXPECT_TRUE(kxtest::ReadFile(schedule) == bytes) << "the schedule file was changed";
    for (const std::string& f : FilesIn(fs::path(schedule).parent_path())) EXPECT_EQ(f, schedule);
    EXPECT_TRUE(FilesIn(TempDir()).empty()) << "the temporary file was left behind";
  }

  // Converts `old_bytes` at the default place and expects `new_bytes` there.
  void ExpectConverted(const std::string& old_bytes, const std::string& new_bytes) {
    const std::string schedule = InPrefix(kDefaultSchedule);
    Place(schedule, old_bytes);
    ASSERT_EQ(Convert(), 0);
    EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(schedule)), kxtest::Hex(new_bytes));
    EXPECT_TRUE(FilesIn(TempDir()).empty()) << "the temporary file was left behind";
  }

  kxtest::TempDir dir_;
};

TEST_F(KxconvertTest, DefaultsWithNeitherValue) {
  const sched::Schedule s = Example();
  ExpectConverted(Encode(s, Layout::kOld).data, Encode(s, Layout::kNew).data);
}

TEST_F(KxconvertTest, InstallPathWithoutScheduleFile) {
  const sched::Schedule s = Example();
  const std::string decoy = Encode(s, Layout::kOld).data;
  Place(InPrefix(kDefaultSchedule), decoy);
  SetValue("InstallPath", "c:\\Kx Install\\b\xe4r");
  Place(InPrefix("drive_c/Kx Install/b\xe4r/schedule.sts"), Encode(s, Layout::kOld).data);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(InPrefix("drive_c/Kx Install/b\xe4r/schedule.sts")), Encode(s, Layout::kNew).data);
  EXPECT_EQ(kxtest::ReadFile(InPrefix(kDefaultSchedule)), decoy);

  // A host path works as well.
  const std::string host = dir_.File("host install");
  SetValue("InstallPath", host);
  Place(host + "/schedule.sts", Encode(s, Layout::kOld).data);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(host + "/schedule.sts"), Encode(s, Layout::kNew).data);
}

// A registry that fails to be read (here its shared-memory file, failing with EIO at each
// write in turn) never makes the converter fall back to the default file while the registry
// names another: the run converts the named file or nothing.
TEST_F(KxconvertTest, FailedRegistryReadNeverConvertsTheDefaultFile) {
  const sched::Schedule s = Example();
  const std::string decoy = Encode(s, Layout::kOld).data;
  const std::string host = dir_.File("install");
  SetValue("InstallPath", host);
  SetValue("ScheduleFile", "plan.sts");
  int failed_runs = 0;
  for (int at = 1; at <= 20; ++at) {
    SCOPED_TRACE("fault " + std::to_string(at));
    Place(InPrefix(kDefaultSchedule), decoy);
    Place(host + "/plan.sts", Encode(s, Layout::kOld).data);
    const std::string report = dir_.File("report");
    unlink(report.c_str());
    const int status = Convert({"LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"),
                                "KX_FAULT_AT=" + std::to_string(at), "KX_FAULT_CALLS=write,pwrite",
                                "KX_FAULT_PATH=registry.db", "KX_FAULT_REPORT=" + report,
                                "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(kxtest::ReadFile(InPrefix(kDefaultSchedule)), decoy) << "the default file is never converted";
    const std::string plan = kxtest::ReadFile(host + "/plan.sts");
    if (status == 0) {
      EXPECT_EQ(plan, Encode(s, Layout::kNew).data);
    } else {
      EXPECT_EQ(status, kStatusNotConverted);
      EXPECT_EQ(plan, Encode(s, Layout::kOld).data);
      ++failed_runs;
    }
    if (access(report.c_str(), F_OK) != 0) break;  // no write met a fault: the sweep is done
  }
  EXPECT_GT(failed_runs, 0) << "some fault made the registry unreadable";
}

TEST_F(KxconvertTest, JoinOfInstallPathAndScheduleFile) {
  struct Case {
    const char* install;  // nullptr: not set
    const char* file;
    const char* where;    // host path under the prefix
  } cases[] = {
      {"c:\\kx", "plan.sts", "drive_c/kx/plan.sts"},
      {"c:\\kx\\", "plan.sts", "drive_c/kx/plan.sts"},
      {"c:\\kx", "\\plan.sts", "drive_c/kx/plan.sts"},
      {"c:\\kx\\", "\\plan.sts", "drive_c/kx/plan.sts"},
      {"c:\\kx", "sub\\plan.sts", "drive_c/kx/sub/plan.sts"},
      {nullptr, "plan.sts", "drive_c/progra~1/kestrix/plan.sts"},
  };
  const sched::Schedule s = Example();
  const std::string old_bytes = Encode(s, Layout::kOld).data;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.install ? c.install : "(none)") + " + " + c.file);
    // A fresh prefix for each case, with decoys where a wrong join would look.
    fs::remove_all(Prefix());
    MakePrefix();
    if (c.install != nullptr) SetValue("InstallPath", c.install);
    SetValue("ScheduleFile", c.file);
    const std::vector<std::string> decoys = {InPrefix("drive_c/kxplan.sts"), InPrefix("drive_c/kx/schedule.sts"),
                                             InPrefix(kDefaultSchedule)};
    for (const std::string& d : decoys) Place(d, old_bytes);
    Place(InPrefix(c.where), old_bytes);
    EXPECT_EQ(Convert(), 0);
    EXPECT_EQ(kxtest::ReadFile(InPrefix(c.where)), Encode(s, Layout::kNew).data);
    for (const std::string& d : decoys) EXPECT_EQ(kxtest::ReadFile(d), old_bytes) << d;
  }
}

TEST_F(KxconvertTest, ValuesOf99CharactersAreUsedAndOf100Ignored) {
  const sched::Schedule s = Example();
  const std::string old_bytes = Encode(s, Layout::kOld).data;
  const std::string new_bytes = Encode(s, Layout::kNew).data;
  const std::string dir99(96, 'i'), dir100(97, 'i');  // with "c:\": 99 and 100 characters

  SetValue("InstallPath", "c:\\" + dir99);
  Place(InPrefix("drive_c/" + dir99 + "/schedule.sts"), old_bytes);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(InPrefix("drive_c/" + dir99 + "/schedule.sts")), new_bytes);

  SetValue("InstallPath", "c:\\" + dir100);
  Place(InPrefix("drive_c/" + dir100 + "/schedule.sts"), old_bytes);
  Place(InPrefix(kDefaultSchedule), old_bytes);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(InPrefix(kDefaultSchedule)), new_bytes);
  EXPECT_EQ(kxtest::ReadFile(InPrefix("drive_c/" + dir100 + "/schedule.sts")), old_bytes);

  // The same for the schedule file's name, under the default install directory.
  const std::string name99(99, 'n'), name100(100, 'n');
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"delete", kKey, "/v", "InstallPath", "/f"}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
  SetValue("ScheduleFile", name99);
  Place(InPrefix("drive_c/progra~1/kestrix/" + name99), old_bytes);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(InPrefix("drive_c/progra~1/kestrix/" + name99)), new_bytes);

  SetValue("ScheduleFile", name100);
  Place(InPrefix("drive_c/progra~1/kestrix/" + name100), old_bytes);
  Place(InPrefix(kDefaultSchedule), old_bytes);
  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(kxtest::ReadFile(InPrefix(kDefaultSchedule)), new_bytes);
  EXPECT_EQ(kxtest::ReadFile(InPrefix("drive_c/progra~1/kestrix/" + name100)), old_bytes);
}

TEST_F(KxconvertTest, MissingScheduleFileCreatesNone) {
  EXPECT_EQ(Convert(), kStatusNotConverted);
  EXPECT_FALSE(fs::exists(InPrefix(kDefaultSchedule)));
  // The converter removes the temporary file it made.
  EXPECT_TRUE(FilesIn(TempDir()).empty());

  // A directory where the file should be is not a schedule file either.
  fs::create_directories(InPrefix(kDefaultSchedule));
  EXPECT_EQ(Convert(), kStatusNotConverted);
  EXPECT_TRUE(fs::is_directory(InPrefix(kDefaultSchedule)));
}

TEST_F(KxconvertTest, ShapesConvertByteForByte) {
  sched::Schedule header_only;
  header_only.header = "only a header \xff";
  header_only.number = 0x01020304;
  sched::Schedule empty_entry;
  empty_entry.header = "x";
  empty_entry.entries.resize(1);
  const sched::Schedule full = Example();
  struct Case {
    const char* what;
    const sched::Schedule* schedule;
    std::string tail;  // bytes after the last entry, dropped
  } cases[] = {
      {"entry count 0", &header_only, ""},
      {"path count 0 and empty lists", &empty_entry, ""},
      {"every field, texts outside ASCII, FF FF widened", &full, ""},
      {"extra bytes after the last entry", &full, std::string("\x00\x01trailing\xff", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old_bytes = Encode(*c.schedule, Layout::kOld).data;
    const std::string new_bytes = Encode(*c.schedule, Layout::kNew).data;
    ExpectConverted(old_bytes + c.tail, new_bytes);
    EXPECT_EQ(new_bytes.size(), old_bytes.size() + 2 * sched::PathRecordCount(*c.schedule));
  }
  // Spot checks of the model itself: a header with no entries is copied as it is, an empty
  // entry keeps its size, and FF FF widens to 00 00 FF FF.
  EXPECT_EQ(Encode(header_only, Layout::kOld).data, Encode(header_only, Layout::kNew).data);
  EXPECT_EQ(Encode(empty_entry, Layout::kOld).data, Encode(empty_entry, Layout::kNew).data);
  const sched::Bytes widened = Encode(full, Layout::kNew);
  EXPECT_EQ(kxtest::Hex(widened.data.substr(widened.At("e0.p0.widened value"), 4)), "00 00 ff ff");
}

TEST_F(KxconvertTest, ScheduleFileIsReplacedNeverWritten) {
  const sched::Schedule s = Example();
  const std::string schedule = InPrefix(kDefaultSchedule);
  Place(schedule, Encode(s, Layout::kOld).data);
  const std::string old_name = dir_.File("old inode");
  ASSERT_EQ(link(schedule.c_str(), old_name.c_str()), 0) << std::strerror(errno);
  const ino_t before = InodeOf(schedule);
  ASSERT_EQ(Convert(), 0);
  EXPECT_NE(InodeOf(schedule), before);
  EXPECT_EQ(kxtest::ReadFile(old_name), Encode(s, Layout::kOld).data);
  EXPECT_EQ(kxtest::ReadFile(schedule), Encode(s, Layout::kNew).data);
}

TEST_F(KxconvertTest, TemporaryDirectoryOnAnotherFileSystem) {
  const std::string elsewhere = "/dev/shm";
  struct stat a{}, b{};
  if (stat(elsewhere.c_str(), &a) != 0 || stat(Prefix().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system beside " << Prefix();
  }
  char templ[] = "/dev/shm/kx-temp.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string other = templ;
  fs::remove_all(TempDir());
  fs::create_directory_symlink(other, TempDir());

  const sched::Schedule s = Example();
  const std::string schedule = InPrefix(kDefaultSchedule);
  Place(schedule, Encode(s, Layout::kOld).data);
  const ino_t inode = InodeOf(schedule);
  EXPECT_EQ(Convert(), kStatusNotMoved);
  EXPECT_EQ(InodeOf(schedule), inode);
  EXPECT_EQ(kxtest::ReadFile(schedule), Encode(s, Layout::kOld).data);
  const std::vector<std::string> left = FilesIn(other);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(fs::path(left[0]).filename().string().substr(0, 5), "sched");
  EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(left[0])), kxtest::Hex(Encode(s, Layout::kNew).data));
  // --verbose names the file that keeps the new layout.
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {"--verbose"}, Env());
  EXPECT_EQ(r.status, kStatusNotMoved);
  EXPECT_NE(r.err.find(", but cannot move it over the schedule file: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; the new layout stays in c:\\temp\\sched"), std::string::npos) << r.err;
  fs::remove_all(other);
}

// As NT's rename, the converter's never replaces a read-only schedule file or one that a handle
// of the prefix holds open: converted, not moved (status 1), the new layout kept in c:\temp.
TEST_F(KxconvertTest, ReadOnlyOrOpenScheduleFileIsNotReplaced) {
  const sched::Schedule s = Example();
  const std::string schedule = InPrefix(kDefaultSchedule);
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "open in another process");
    for (const std::string& f : FilesIn(TempDir())) fs::remove(f);
    Place(schedule, Encode(s, Layout::kOld).data);
    ASSERT_EQ(chmod(schedule.c_str(), read_only ? 0444 : 0644), 0);
    std::unique_ptr<kxtest::ChildProcess> holder;
    if (!read_only) {
      holder = std::make_unique<kxtest::ChildProcess>(
          kxtest::ProgramPath("file_child"),
          std::vector<std::string>{"hold", schedule, std::to_string(0x80000000u) /* GENERIC_READ */, "7"},
          std::vector<std::string>{"KESTRIX_PREFIX=" + Prefix(), "KX_TEST_PREFIX=" + Prefix()});  // the converter's
      ASSERT_EQ(holder->ReadLine(), "ready");
    }
    const ino_t inode = InodeOf(schedule);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {"--verbose"}, Env());
    EXPECT_EQ(r.status, kStatusNotMoved) << r.err;
    EXPECT_NE(r.err.find("cannot move it over the schedule file: Access is denied"), std::string::npos) << r.err;
    EXPECT_EQ(InodeOf(schedule), inode);
    EXPECT_EQ(kxtest::ReadFile(schedule), Encode(s, Layout::kOld).data);
    const std::vector<std::string> left = FilesIn(TempDir());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(kxtest::ReadFile(left[0]), Encode(s, Layout::kNew).data);
    if (holder) { EXPECT_EQ(holder->Finish(), 0); }
  }
}

TEST_F(KxconvertTest, BrokenPrefixConvertsNothing) {
  // c:\temp is a file: the prefix cannot be used, so neither drive C: nor its schedule file
  // is reached; the temporary name comes from TMP.
  const sched::Schedule s = Example();
  const std::string schedule = InPrefix(kDefaultSchedule);
  Place(schedule, Encode(s, Layout::kOld).data);
  fs::remove_all(TempDir());
  kxtest::WriteFile(TempDir(), "not a directory");
  const std::string tmp = dir_.File("tmp");
  fs::create_directory(tmp);
  EXPECT_EQ(Convert({"TMP=" + tmp}), kStatusNotConverted);
  EXPECT_EQ(kxtest::ReadFile(schedule), Encode(s, Layout::kOld).data);
  for (const std::string& f : FilesIn(tmp)) EXPECT_EQ(fs::file_size(f), 0u) << f;
  EXPECT_EQ(kxtest::ReadFile(TempDir()), "not a directory");
}

TEST_F(KxconvertTest, TruncatedFilesAreRefused) {
  const sched::Bytes whole = Encode(Example(), Layout::kOld);
  // A cut inside each kind of field, and at the boundaries between them.
  const std::vector<std::size_t> cuts = {
      0, 1, 2, whole.At("header number") - 1, whole.At("header number") + 2, whole.At("entry count") + 1,
      whole.At("e0"), whole.At("e0") + 15, whole.At("e0.time-date list") + 3, whole.At("e0.t1") + 4,
      whole.At("e0.w1") + 12, whole.At("e0.path count") + 4, whole.At("e0.p0") + 5,
      whole.At("e0.p0.pairs") + 6, whole.At("e0.p0.widened value") + 1, whole.At("e0.p0.path time stamp") + 17,
      whole.At("e0.entry flag"), whole.At("e1") + 40, whole.At("end") - 1};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectRefused(whole.data.substr(0, cut));
  }
}

TEST_F(KxconvertTest, DamagedFilesAreRefused) {
  for (const sched::Damage& d : sched::kDamages) {
    SCOPED_TRACE(d.what);
    sched::Bytes bytes = Encode(Example(), Layout::kOld);
    bytes.Put(d.mark, d.offset, d.value, d.width);
    ExpectRefused(bytes.data);
  }
}

TEST_F(KxconvertTest, AlreadyConvertedFileIsRefused) {
  ExpectRefused(Encode(Example(), Layout::kNew).data);
  // And sample files converted by kxsched.
  for (const char* seed : {"1", "2", "3"}) {
    SCOPED_TRACE(seed);
    const std::string old_file = dir_.File("old.sts"), new_file = dir_.File("new.sts");
    ASSERT_EQ(kxtest::Run(kxtest::ProgramPath("kxsched"), {"sample", "--seed", seed, old_file}, Env()).status, 0);
    ASSERT_EQ(kxtest::Run(kxtest::ProgramPath("kxsched"), {"convert", old_file, new_file}, Env()).status, 0);
    ExpectRefused(kxtest::ReadFile(new_file));
  }
}

sched::Schedule Large();

// A schedule whose new layout also reads whole as the old layout, as a file converted once
// looks to a converter that does not know better: one path record, its time stamp's fields read
// two bytes early all plausible (second path value 0, zone flag 0, microseconds 37, so that the
// misread day is 0x00250025), and two bytes left after the last entry.
sched::Schedule ReadsInBothLayouts() {
  sched::Schedule s;
  s.header = "converted once";
  s.number = 7;
  sched::Entry e;
  sched::PathRecord p;
  p.text = "p";
  p.widened = 5;
  p.first = 6;
  p.second = 0;
  p.stamp = {false, {0, 0, 0, 37}, 2440588};
  e.paths.push_back(p);
  s.entries.push_back(e);
  return s;
}

TEST_F(KxconvertTest, FileConvertedOnceIsRefusedTheSecondTime) {
  const sched::Schedule s = ReadsInBothLayouts();
  const std::string new_bytes = Encode(s, Layout::kNew).data;
  // What makes this file dangerous: read as the old layout it is well-formed.
  const std::string probe = dir_.File("probe.sts");
  kxtest::WriteFile(probe, new_bytes);
  ASSERT_EQ(kxtest::Run(kxtest::ProgramPath("kxsched"), {"check", "--layout", "old", probe}, Env()).status, 0);

  ExpectConverted(Encode(s, Layout::kOld).data, new_bytes);
  ExpectRefused(new_bytes);
}

// --verbose says on standard error what was converted, or why not in the words of kxsched check;
// without it nothing is said, and the outcome is the same either way.
TEST_F(KxconvertTest, VerboseTellsWhatWasConvertedOrWhyNot) {
  const std::string schedule = InPrefix(kDefaultSchedule);
  const std::string name = "c:\\progra~1\\kestrix\\schedule.sts";
  sched::Bytes damaged = Encode(Example(), Layout::kOld);
  damaged.Put(sched::kDamages[0].mark, sched::kDamages[0].offset, sched::kDamages[0].value, sched::kDamages[0].width);
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no schedule file
    int status;
    std::string told;  // what follows "kxconvert: "
  } cases[] = {
      {"missing", std::nullopt, kStatusNotConverted, name + ": No such file or directory; not converted"},
      {"damaged", damaged.data, kStatusNotConverted, ""},
      {"converted once", Encode(ReadsInBothLayouts(), Layout::kNew).data, kStatusNotConverted,
       name + ": already in the new layout; not converted"},
      {"old layout", Encode(Example(), Layout::kOld).data, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(InPrefix("drive_c/progra~1"));
    if (c.bytes) Place(schedule, *c.bytes);
    std::string told = c.told;
    if (std::string(c.what) == "damaged") {
      // The reason kxsched check gives, without its hint to try the other layout.
      kxtest::RunResult check = kxtest::Run(kxtest::ProgramPath("kxsched"), {"check", name}, Env());
      ASSERT_EQ(check.status, 1);
      told = check.err.substr(std::string("kxsched: ").size());
      if (told.back() == '\n') told.pop_back();
      told = told.substr(0, told.find("; try --layout")) + "; not converted";
    }
    if (std::string(c.what) == "old layout") {
      told = "converted " + name + ": " + std::to_string(c.bytes->size()) + " bytes in the old layout, " +
             std::to_string(Encode(Example(), Layout::kNew).data.size()) + " bytes in the new layout";
    }
    for (const char* flag : {"--verbose", "-v"}) {
      if (c.bytes) Place(schedule, *c.bytes);
      kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {flag}, Env());
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kxconvert: " + told + "\n");
    }
    if (c.bytes) Place(schedule, *c.bytes);
    EXPECT_EQ(Convert(), c.status);
  }
}

// A registry that cannot be read converts nothing; --verbose says why, in the words kxsched
// where has for it.
TEST_F(KxconvertTest, VerboseTellsWhyTheRegistryCouldNotBeRead) {
  const std::string schedule = InPrefix(kDefaultSchedule);
  const std::string old_bytes = Encode(Example(), Layout::kOld).data;
  const std::string store = InPrefix("registry.db");
  for (const char* what : {"a file that is not a database", "a directory"}) {
    SCOPED_TRACE(what);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove_all(store + suffix);
    if (std::string(what) == "a directory") {
      fs::create_directory(store);
    } else {
      kxtest::WriteFile(store, std::string(4096, 'x'));
    }
    Place(schedule, old_bytes);
    // kxsched where finds it when it opens the prefix (a directory) or reads the values.
    const kxtest::RunResult where = kxtest::Run(kxtest::ProgramPath("kxsched"), {"where"}, Env());
    ASSERT_EQ(where.status, 1);
    const std::string lead = "cannot read where the schedule file is: ";
    std::string why = where.err.substr(0, where.err.size() - 1);
    why = why.substr(why.find(": ") + 2);
    if (why.rfind(lead, 0) == 0) why = why.substr(lead.size());
    ASSERT_EQ(why.rfind("registry store " + store + ": ", 0), 0u) << where.err;

    const kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {"--verbose"}, Env());
    EXPECT_EQ(r.status, kStatusNotConverted);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kxconvert: " + lead + why + "; not converted\n");
    EXPECT_EQ(Convert(), kStatusNotConverted);
    EXPECT_TRUE(kxtest::ReadFile(schedule) == old_bytes) << "the schedule file was changed";
    EXPECT_TRUE(FilesIn(TempDir()).empty()) << "a temporary file was left behind";
  }
}

TEST_F(KxconvertTest, ScheduleFileThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string schedule = InPrefix(kDefaultSchedule);
  fs::create_directories(fs::path(schedule).parent_path());
  struct Case {
    const char* what;
    fs::file_type type;
  };
  // A FIFO without a writer would hold a reading open for ever; /dev/zero would read as an
  // empty schedule.
  for (const Case& c : {Case{"a FIFO", fs::file_type::fifo}, Case{"a directory", fs::file_type::directory},
                        Case{"a link to a device", fs::file_type::character}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(schedule);
    if (c.type == fs::file_type::fifo) {
      ASSERT_EQ(mkfifo(schedule.c_str(), 0600), 0);
    } else if (c.type == fs::file_type::directory) {
      fs::create_directory(schedule);
    } else {
      fs::create_symlink("/dev/zero", schedule);
    }
    EXPECT_EQ(Convert(), kStatusNotConverted);
    EXPECT_EQ(fs::status(schedule).type(), c.type);
    EXPECT_TRUE(FilesIn(TempDir()).empty());
  }
  // A link to a schedule file: the rename would replace the link, not the file read.
  fs::remove_all(schedule);
  const std::string target = dir_.File("real.sts"), old_bytes = Encode(Example(), Layout::kOld).data;
  kxtest::WriteFile(target, old_bytes);
  fs::create_symlink(target, schedule);
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {"--verbose"}, Env());
  EXPECT_EQ(r.status, kStatusNotConverted);
  EXPECT_NE(r.err.find("a symbolic link, not the schedule file itself; not converted"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(schedule));
  EXPECT_TRUE(kxtest::ReadFile(target) == old_bytes);
  EXPECT_TRUE(FilesIn(TempDir()).empty());
  fs::remove_all(schedule);
}

// The stored POSIX access ACL of a file; empty when it has none.
std::string AccessAcl(const std::string& path) {
  char buffer[4096];
  ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST_F(KxconvertTest, NewFileKeepsModeOwnerGroupAndAcl) {
  const std::string schedule = InPrefix(kDefaultSchedule);
  struct Case {
    const char* what;
    mode_t mode;
    bool other_owner;         // given to uid and gid 65534 (root only)
    const char* acl;          // setfacl -m on the schedule file
    const char* default_acl;  // setfacl -d -m on the temporary directory
  };
  const Case cases[] = {
      {"0644", 0644, false, nullptr, nullptr},
      {"0600", 0600, false, nullptr, nullptr},
      {"0640 of another owner and group", 0640, true, nullptr, nullptr},
      {"an ACL that lets another user read", 0640, false, "u:65534:r", nullptr},
      {"no ACL, though the temporary directory hands one down", 0600, false, nullptr, "u:65534:rw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && geteuid() != 0) {
      std::cout << "skipped (not root): " << c.what << "\n";
      continue;
    }
    fs::remove(schedule);
    Place(schedule, Encode(Example(), Layout::kOld).data);
    ASSERT_EQ(chmod(schedule.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(schedule.c_str(), 65534, 65534), 0);
    }
    if (c.acl != nullptr) {
      ASSERT_EQ(kxtest::Run("/usr/bin/setfacl", {"-m", c.acl, schedule}).status, 0);
    }
    ASSERT_EQ(kxtest::Run("/usr/bin/setfacl", {"-k", TempDir()}).status, 0);
    if (c.default_acl != nullptr) {
      ASSERT_EQ(kxtest::Run("/usr/bin/setfacl", {"-d", "-m", c.default_acl, TempDir()}).status, 0);
    }
    struct stat before{};
    ASSERT_EQ(stat(schedule.c_str(), &before), 0);
    const std::string acl = AccessAcl(schedule);
    EXPECT_EQ(acl.empty(), c.acl == nullptr);
    ASSERT_EQ(Convert(), 0);
    struct stat after{};
    ASSERT_EQ(stat(schedule.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(kxtest::Hex(AccessAcl(schedule)), kxtest::Hex(acl));
    EXPECT_EQ(kxtest::ReadFile(schedule), Encode(Example(), Layout::kNew).data);
  }
}

TEST_F(KxconvertTest, FullVolumeIsAsFreeAfterAsBefore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const sched::Schedule s = Large();
  const std::string old_bytes = Encode(s, Layout::kOld).data;
  const std::string new_bytes = Encode(s, Layout::kNew).data;
  // Room for the old file and half the new one.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t room = (old_bytes.size() / page + 1 + new_bytes.size() / page / 2) * page;
  const std::string volume = dir_.File("small");
  fs::create_directory(volume);
  kxtest::RunResult mounted =
      kxtest::Run("/bin/mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(room), "tmpfs", volume});
  if (mounted.status != 0) GTEST_SKIP() << "cannot mount a tmpfs: " << mounted.err;
  struct Unmount {
    std::string path;
    ~Unmount() { kxtest::Run("/bin/umount", {path}); }
  } unmount{volume};
  const std::string schedule = volume + "/kestrix/schedule.sts";
  SetValue("InstallPath", volume + "/kestrix");
  Place(schedule, old_bytes);
  fs::create_directory(volume + "/temp");
  fs::remove_all(TempDir());
  fs::create_directory_symlink(volume + "/temp", TempDir());

  struct statvfs before{}, after{};
  ASSERT_EQ(statvfs(volume.c_str(), &before), 0);
  EXPECT_EQ(Convert(), kStatusNotConverted);
  ASSERT_EQ(statvfs(volume.c_str(), &after), 0);
  EXPECT_EQ(after.f_bfree, before.f_bfree);
  EXPECT_TRUE(FilesIn(volume + "/temp").empty());
  EXPECT_TRUE(kxtest::ReadFile(schedule) == old_bytes);
}

// A schedule of 500 entries, about 0.65 MB, two thirds of them with 22 path records.
sched::Schedule Large() {
  const sched::Schedule example = Example();
  sched::Schedule s;
  s.header = example.header;
  s.number = 42;
  for (int i = 0; i < 500; ++i) {
    sched::Entry e = example.entries[static_cast<std::size_t>(i % 3)];
    const std::vector<sched::PathRecord> paths = e.paths;
    for (int k = 0; k < 10 && !paths.empty(); ++k) {
      for (sched::PathRecord p : paths) {
        p.widened = static_cast<std::uint16_t>(i * 31 + k);
        e.paths.push_back(p);
      }
    }
    s.entries.push_back(e);
  }
  return s;
}

// Starts kxconvert in the prefix, with an optional limit on the size of the temporary file it
// writes in `temp_dir`: the disk is full for that file alone (fault_shim.c), never for the
// registry it reads (whose shared memory file grows as it is opened). `report` names the file
// where the shim tells when the disk was full.
pid_t StartConverter(const std::string& prefix, rlim_t file_size_limit, const std::string& temp_dir = "",
                     const std::string& report = "") {
  const bool shim = file_size_limit != RLIM_INFINITY;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KESTRIX_PREFIX=", 15) == 0) continue;
    if (shim && std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) continue;  // given below, with its own
    env_strings.emplace_back(*e);
  }
  env_strings.push_back("KESTRIX_PREFIX=" + prefix);
  if (shim) {
    env_strings.push_back("LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"));
    env_strings.push_back("KX_FAULT_LIMIT=" + std::to_string(file_size_limit));
    env_strings.push_back("KX_FAULT_PATH=" + temp_dir + "/");
    env_strings.push_back("KX_FAULT_REPORT=" + report);
    // A sanitized converter wants its runtime first among the libraries; the shim comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_strings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
  }
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = kxtest::ProgramPath("kxconvert");
  char* argv[] = {program.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    execve(program.c_str(), argv, envp.data());
    _exit(121);
  }
  return pid;
}

// 128 + signal when killed, else the exit status.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The largest file in a directory (the converter's temporary file while it writes).
std::uintmax_t LargestIn(const std::string& dir) {
  std::uintmax_t largest = 0;
  for (const std::string& f : FilesIn(dir)) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(f, ec);
    if (!ec && size > largest) largest = size;
  }
  return largest;
}

TEST_F(KxconvertTest, KilledAnywhereLeavesOldOrNewFile) {
  const sched::Schedule s = Large();
  const std::string old_bytes = Encode(s, Layout::kOld).data;
  const std::string new_bytes = Encode(s, Layout::kNew).data;
  const std::string schedule = InPrefix(kDefaultSchedule);

  // One run to the end, to know how long a whole conversion takes here.
  Place(schedule, old_bytes);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(StartConverter(Prefix(), RLIM_INFINITY)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(kxtest::ReadFile(schedule) == new_bytes);

  // Point i < kPoints kills the converter i/kPoints of that time after its temporary file
  // appears; after the last byte it flushes, syncs and renames, so the tail points kill it at
  // these delays after the temporary file is complete, and once it has been renamed.
  constexpr std::size_t kPoints = 32;
  const std::vector<int> kTailMicroseconds = {0, 200, 500, 1000, 2000, 4000, 8000, -1};
  int old_seen = 0, new_seen = 0, partial_temp = 0;
  for (std::size_t i = 0; i < kPoints + kTailMicroseconds.size(); ++i) {
    SCOPED_TRACE("kill point " + std::to_string(i));
    Place(schedule, old_bytes);
    for (const std::string& f : FilesIn(TempDir())) fs::remove(f);
    const bool tail = i >= kPoints;
    const pid_t pid = StartConverter(Prefix(), RLIM_INFINITY);
    ASSERT_GT(pid, 0);
    bool exited = false;
    const auto Exited = [&] {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != pid) return false;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return exited = true;
    };
    if (!tail) {
      while (i > 0 && !Exited() && FilesIn(TempDir()).empty()) {
      }
      if (i > 0 && !exited) usleep(static_cast<useconds_t>(whole.count() * i / kPoints));
    } else {
      while (!Exited() && LargestIn(TempDir()) < new_bytes.size()) {
      }
      const int delay = kTailMicroseconds[i - kPoints];
      if (delay > 0 && !exited) usleep(static_cast<useconds_t>(delay));
      while (delay < 0 && !Exited() && !FilesIn(TempDir()).empty()) {
      }
    }
    if (!exited) {
      kill(pid, SIGKILL);
      WaitFor(pid);
    }
    const std::string now = kxtest::ReadFile(schedule);
    const bool is_old = now == old_bytes, is_new = now == new_bytes;
    ASSERT_TRUE(is_old || is_new) << "schedule file of " << now.size() << " bytes is neither";
    old_seen += is_old;
    new_seen += is_new;
    const std::uintmax_t temp = LargestIn(TempDir());
    partial_temp += temp > 0 && temp < new_bytes.size();
  }
  std::cout << "kill points (whole run " << whole.count() << " us): " << old_seen << " left the old file, "
            << new_seen << " the new one, " << partial_temp << " a partial temporary file\n";
}

TEST_F(KxconvertTest, DiskFullLeavesScheduleFileUntouched) {
  const sched::Schedule small = Example();
  const sched::Schedule large = Large();
  const std::string schedule = InPrefix(kDefaultSchedule);
  struct Case {
    const sched::Schedule* schedule;
    double fraction;  // of the new file's size that fits
  } cases[] = {{&small, 0},   {&small, 0.01}, {&small, 0.5}, {&small, 0.999}, {&large, 0.001},
               {&large, 0.3}, {&large, 0.99}, {&small, 1},   {&large, 1}};
  for (const Case& c : cases) {
    const std::string old_bytes = Encode(*c.schedule, Layout::kOld).data;
    const std::string new_bytes = Encode(*c.schedule, Layout::kNew).data;
    rlim_t limit = static_cast<rlim_t>(static_cast<double>(new_bytes.size()) * c.fraction);
    if (c.fraction >= 1) limit = new_bytes.size();
    if (c.fraction < 1 && limit >= new_bytes.size()) limit = new_bytes.size() - 1;
    SCOPED_TRACE("room for " + std::to_string(limit) + " of " + std::to_string(new_bytes.size()) + " bytes");
    Place(schedule, old_bytes);
    for (const std::string& f : FilesIn(TempDir())) fs::remove(f);
    const std::string report = dir_.File("full-report");
    unlink(report.c_str());
    const int status = WaitFor(StartConverter(Prefix(), limit, TempDir(), report));
    std::string in_temp;
    for (const std::string& f : FilesIn(TempDir())) in_temp += " " + f;
    SCOPED_TRACE("the shim: " + kxtest::ReadFile(report) + "temporary directory " + TempDir() + ":" + in_temp);
    if (limit < new_bytes.size()) {
      EXPECT_NE(kxtest::ReadFile(report).find("full " + TempDir() + "/"), std::string::npos)
          << "the disk was full for the temporary file";
      EXPECT_EQ(status, kStatusNotConverted);
      EXPECT_EQ(kxtest::ReadFile(schedule), old_bytes);
      EXPECT_TRUE(FilesIn(TempDir()).empty()) << "the partial temporary file was left behind";
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(kxtest::ReadFile(schedule), new_bytes);
    }
  }
}

// The bytes of Example() in `layout` with entry 0's time-date list grown to `count` elements,
// the extra ones copies of its first element.
std::string WithLongTimeList(std::uint32_t count, Layout layout) {
  const sched::Schedule s = Example();
  sched::Bytes b = Encode(s, layout);
  const std::size_t first = b.At("e0.t0");
  const std::string element = b.data.substr(first, sched::kStampBytes);
  const std::size_t extra = count - s.entries[0].times.size();
  b.Put("e0.time-date list", 0, count, 4);
  std::string grown;
  grown.reserve(b.data.size() + extra * element.size());
  grown.append(b.data, 0, first);
  for (std::size_t i = 0; i < extra; ++i) grown += element;
  grown.append(b.data, first, std::string::npos);
  return grown;
}

// The lists of an entry are passed element by element: five million times and dates convert
// byte for byte, and the converter's resident set stays small (the file is 90 MB).
TEST_F(KxconvertTest, FiveMillionElementListConvertsInLittleMemory) {
  constexpr std::uint32_t kCount = 5000000;
  const std::string schedule = InPrefix(kDefaultSchedule);
  Place(schedule, WithLongTimeList(kCount, Layout::kOld));
  // Measured by a small helper that starts the converter: a child of this process would count
  // the pages it shared with it.
  kxtest::RunResult r =
      kxtest::Run(kxtest::ProgramPath("peak_memory_child"), {kxtest::ProgramPath("kxconvert")}, Env());
  ASSERT_EQ(r.status, 0) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own bookkeeping is not the converter's.
  EXPECT_LT(std::stol(r.out), 32 * 1024) << "peak resident set in KiB";
#endif
  EXPECT_TRUE(kxtest::ReadFile(schedule) == WithLongTimeList(kCount, Layout::kNew)) << "the converted file differs";
}

// Root converts a schedule file in a directory another user controls, while that user swaps
// the file's name with another file's (renameat2 RENAME_EXCHANGE in a loop). Whatever the
// timing, the converter replaces only the file it read, and that file's replacement has its
// protection: either nothing changed (refused, status 255, a message, no temporary file left),
// or exactly one of the two files is replaced by its own conversion, with its own owner and mode.
TEST_F(KxconvertTest, ScheduleFileSwappedWhileConvertingIsNeverTheOneReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxconv");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const std::string home = dir_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  kxtest::GiveTo(user, home);
  SetValue("InstallPath", home);
  SetValue("ScheduleFile", "plan.sts");
  const std::string plan = home + "/plan.sts", other = home + "/other.sts";
  const std::size_t more = Example().entries[0].times.size() + 5;
  // root's schedule (0600) and the user's file, each in the old layout, and their conversions.
  const std::string roots = Encode(Example(), Layout::kOld).data, roots_new = Encode(Example(), Layout::kNew).data;
  const std::string users = WithLongTimeList(more, Layout::kOld), users_new = WithLongTimeList(more, Layout::kNew);
  struct Found {
    std::string bytes;
    uid_t owner;
    mode_t mode;
    bool operator<(const Found& o) const { return bytes < o.bytes; }
  };
  auto found = [](const std::string& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return Found{kxtest::ReadFile(path), st.st_uid, st.st_mode & 07777};
  };
  int refused = 0, root_replaced = 0, user_replaced = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0;
       attempt < 300 && (attempt < 30 || std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
       ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    for (const std::string& f : {plan, other}) unlink(f.c_str());
    kxtest::WriteFile(plan, roots);
    ASSERT_EQ(chmod(plan.c_str(), 0600), 0);
    kxtest::WriteFile(other, users);
    ASSERT_EQ(chown(other.c_str(), user.Uid(), user.Gid()), 0);
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    const std::vector<std::string> swap = kxtest::AsUser(user, kxtest::ProgramPath("file_child"), {"swap", plan, other});
    kxtest::ChildProcess swapper(swap[0], std::vector<std::string>(swap.begin() + 1, swap.end()));
    ASSERT_EQ(swapper.ReadLine(), "ready");
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {"--verbose"}, Env());
    ASSERT_EQ(swapper.Finish(), 0);
    std::vector<Found> now = {found(plan), found(other)};
    std::sort(now.begin(), now.end());
    auto is = [&](const std::vector<Found>& expected) {
      std::vector<Found> sorted = expected;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (now[i].bytes != sorted[i].bytes || now[i].owner != sorted[i].owner || now[i].mode != sorted[i].mode) {
          return false;
        }
      }
      return true;
    };
    const Found root_old{roots, 0, 0600}, root_new{roots_new, 0, 0600};
    const Found user_old{users, user.Uid(), 0644}, user_new{users_new, user.Uid(), 0644};
    auto shown = [&] {
      std::string text;
      for (const Found& f : now) {
        const char* what = f.bytes == roots       ? "root's old"
                           : f.bytes == roots_new ? "root's converted"
                           : f.bytes == users     ? "the user's old"
                           : f.bytes == users_new ? "the user's converted"
                                                  : "other bytes";
        char line[96];
        std::snprintf(line, sizeof line, "[%s, uid %u, mode %04o] ", what, static_cast<unsigned>(f.owner),
                      static_cast<unsigned>(f.mode));
        text += line;
      }
      return text;
    };
    if (r.status == kStatusNotConverted) {
      EXPECT_TRUE(is({root_old, user_old})) << "refused, so nothing changed: " << shown() << r.err;
      EXPECT_NE(r.err.find("replaced by another file while converting; nothing replaced"), std::string::npos)
          << r.err;
      ++refused;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      const bool root_done = is({root_new, user_old}), user_done = is({root_old, user_new});
      EXPECT_TRUE(root_done || user_done) << "a file was replaced by another's conversion or protection: " << shown();
      root_replaced += root_done;
      user_replaced += user_done;
    }
    EXPECT_TRUE(FilesIn(TempDir()).empty()) << "the temporary file was left behind";
    if (HasFailure()) break;
  }
  std::cout << "swapped schedule: " << refused << " runs refused, " << root_replaced << " converted root's file, "
            << user_replaced << " the user's\n";
}

}  // namespace

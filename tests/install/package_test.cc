// The Debian packages as scripts/package makes them (libkestrix1, libkestrix-dev,
// kestrix-tools): what each holds, their control fields and control files, the hardening of
// their programs and library, what lintian says of them, and an install, a refused removal
// and a purge in a throwaway dpkg root where a package watching the ldconfig trigger records
// that the library's trigger fired.
//
// Under ctest the packages are made once for all the tests (a fixture runs scripts/package and
// names the list of .debs in KX_PACKAGE_LIST); run by hand, the test process makes them itself
// in build-package of the source tree, where the script lets one run at a time.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kestrix_version.h"
#include "tests/install/install_support.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kxtest::ExpectedTools;
using kxtest::HaveCommand;
using kxtest::Quoted;
using kxtest::Shell;

const std::string kLibraryPackage = "libkestrix" + std::to_string(kKestrixVersionMajor);
const std::string kDevPackage = "libkestrix-dev";
const std::string kToolsPackage = "kestrix-tools";
const std::string kDebianVersion = std::string(kKestrixVersion) + "-1";

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kxtest::TempDir;
    for (const char* command : {"dpkg-deb", "dh_builddeb", "dpkg-shlibdeps", "readelf"}) {
      if (!HaveCommand(command)) {
        skip_ = new std::string(std::string(command) + " is not installed");
        return;
      }
    }
    std::string listing;
    if (const char* list = std::getenv("KX_PACKAGE_LIST"); list != nullptr && *list != '\0') {
      listing = kxtest::ReadFile(list);
    } else {
      kxtest::RunResult r =
          kxtest::Run(std::string(KX_SOURCE_DIR) + "/scripts/package", {"--output", dir_->File("debs")});
      if (r.status != 0) {
        error_ = new std::string("scripts/package failed: " + r.err);
        return;
      }
      listing = r.out;
    }
    debs_ = new std::map<std::string, std::string>;
    std::istringstream lines(listing);
    for (std::string deb; std::getline(lines, deb);) {
      (*debs_)[fs::path(deb).filename().string().substr(0, fs::path(deb).filename().string().find('_'))] = deb;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete skip_;
    delete error_;
    delete debs_;
    dir_ = nullptr;
    skip_ = error_ = nullptr;
    debs_ = nullptr;
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << *skip_;
    ASSERT_EQ(error_, nullptr) << *error_;
    for (const std::string& package : {kLibraryPackage, kDevPackage, kToolsPackage}) {
      ASSERT_TRUE(debs_->contains(package)) << "no .deb for " << package;
    }
  }

  static std::string Deb(const std::string& package) { return debs_->at(package); }
  static std::vector<std::string> AllDebs() { return {Deb(kLibraryPackage), Deb(kDevPackage), Deb(kToolsPackage)}; }

  // A control field of a package, without its final newline.
  static std::string Field(const std::string& package, const std::string& field) {
    kxtest::RunResult r = Shell("dpkg-deb -f " + Quoted(Deb(package)) + " " + field);
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // The package's files as dpkg-deb -c lists them ("usr/bin/kxsched"), without directories;
  // a link as "NAME -> TARGET".
  static std::set<std::string> Contents(const std::string& package) {
    kxtest::RunResult r = Shell("dpkg-deb -c " + Quoted(Deb(package)));
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> files;
    static const std::regex kLine(R"(^\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.*[^/])$)");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kLine)) files.insert(m[1]);
    }
    return files;
  }

  // The package unpacked (once per test process) into a directory of its own.
  static std::string Unpacked(const std::string& package) {
    const std::string dir = dir_->File("unpacked-" + package);
    if (!fs::exists(dir)) {
      kxtest::RunResult r = Shell("dpkg-deb -R " + Quoted(Deb(package)) + " " + Quoted(dir));
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return dir;
  }

  static std::string Scratch(const std::string& name) { return dir_->File(name); }

  static kxtest::TempDir* dir_;
  static std::string* skip_;
  static std::string* error_;
  static std::map<std::string, std::string>* debs_;
};

kxtest::TempDir* PackageTest::dir_ = nullptr;
std::string* PackageTest::skip_ = nullptr;
std::string* PackageTest::error_ = nullptr;
std::map<std::string, std::string>* PackageTest::debs_ = nullptr;

TEST_F(PackageTest, EachPackageHoldsItsShareOfTheInstall) {
  const std::string lib = R"(usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/)";
  const std::string doc = "usr/share/doc/";
  const std::string major = std::to_string(kKestrixVersionMajor);
  struct Case {
    std::string package;
    std::vector<std::string> allowed;   // every file matches one of these
    std::vector<std::string> required;  // and each of these matches some file
  } cases[] = {
      {kLibraryPackage,
       {lib + R"(libkestrix\.so\.)" + major + " -> libkestrix\\.so\\." + kKestrixVersion,
        lib + R"(libkestrix\.so\.)" + kKestrixVersion},
       {lib + R"(libkestrix\.so\.)" + kKestrixVersion}},
      {kDevPackage,
       {R"(usr/include/kestrix/.*\.h)", lib + R"(libkestrix\.a)", lib + R"(libkestrix\.so -> libkestrix\.so\.)" + major,
        lib + R"(cmake/kestrix/.*\.cmake)", lib + R"(pkgconfig/kestrix(-static)?\.pc)"},
       {R"(usr/include/kestrix/stream/file_object_stream\.h)", R"(usr/include/kestrix/kestrix_version\.h)",
        lib + R"(libkestrix\.a)", lib + R"(libkestrix\.so -> .*)", lib + R"(cmake/kestrix/kestrixConfig\.cmake)",
        lib + R"(pkgconfig/kestrix\.pc)", lib + R"(pkgconfig/kestrix-static\.pc)"}},
      {kToolsPackage,
       {R"(usr/bin/kx[a-z]+)", R"(usr/share/man/man1/kx[a-z]+\.1\.gz)", R"(usr/share/bash-completion/completions/kx[a-z]+)",
        R"(lib/systemd/system/kestrix-log\.service)", R"(usr/lib/systemd/user/kestrix-log\.service)"},
       {R"(lib/systemd/system/kestrix-log\.service)", R"(usr/lib/systemd/user/kestrix-log\.service)"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.package);
    // Every package has its copyright file and Debian changelog.
    c.allowed.push_back(doc + c.package + R"(/(copyright|changelog\.Debian\.gz))");
    c.required.push_back(doc + c.package + "/copyright");
    c.required.push_back(doc + c.package + R"(/changelog\.Debian\.gz)");
    if (c.package == kToolsPackage) {
      for (const std::string& tool : ExpectedTools()) {
        c.required.push_back("usr/bin/" + tool);
        c.required.push_back("usr/share/man/man1/" + tool + R"(\.1\.gz)");
        c.required.push_back("usr/share/bash-completion/completions/" + tool);
      }
    }
    const std::set<std::string> files = Contents(c.package);
    for (const std::string& file : files) {
      EXPECT_TRUE(std::ranges::any_of(c.allowed, [&](const std::string& p) { return std::regex_match(file, std::regex(p)); }))
          << file << " does not belong in " << c.package;
    }
    for (const std::string& pattern : c.required) {
      EXPECT_TRUE(std::ranges::any_of(files, [&](const std::string& f) { return std::regex_match(f, std::regex(pattern)); }))
          << "nothing matches " << pattern;
    }
  }
}

TEST_F(PackageTest, ControlFieldsNameARealMaintainerAndTheDependencies) {
  struct Case {
    std::string package;
    std::vector<std::string> depends;  // patterns, each matching one entry of Depends
    std::string section;
  } cases[] = {
      {kLibraryPackage, {R"(libc6 \(>= [0-9.]+\))", R"(libsqlite3-0 \(>= [0-9.]+\))", R"(libssl3 \(>= [0-9.]+\))", "libacl1.*"},
       "libs"},
      {kDevPackage, {kLibraryPackage + R"( \(= )" + kDebianVersion + R"(\))"}, "libdevel"},
      {kToolsPackage, {kLibraryPackage + R"( \(>= )" + std::string(kKestrixVersion) + R"(\))", R"(libc6 .*)", "libsystemd0.*"},
       "utils"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    EXPECT_EQ(Field(c.package, "Version"), kDebianVersion);
    EXPECT_EQ(Field(c.package, "Section"), c.section);
    const std::string maintainer = Field(c.package, "Maintainer");
    EXPECT_TRUE(std::regex_match(maintainer, std::regex(R"([^<>@]+ <[^<>@\s]+@[a-z0-9-]+(\.[a-z0-9-]+)+>)"))) << maintainer;
    EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;
    // The synopsis does not start with the package's name, nor does the text repeat it.
    const std::string description = Field(c.package, "Description");
    EXPECT_NE(description.rfind(c.package, 0), 0u) << description;
    EXPECT_GT(std::count(description.begin(), description.end(), '\n'), 2) << "no long description";

    const std::string depends = Field(c.package, "Depends");
    std::vector<std::string> entries;
    static const std::regex kComma(",\\s*");
    for (std::sregex_token_iterator it(depends.begin(), depends.end(), kComma, -1), end; it != end; ++it) {
      entries.push_back(*it);
    }
    for (const std::string& pattern : c.depends) {
      EXPECT_TRUE(std::ranges::any_of(entries, [&](const std::string& e) { return std::regex_match(e, std::regex(pattern)); }))
          << pattern << " not in " << depends;
    }
  }
  // The library and its development files can be installed for several architectures at once.
  EXPECT_EQ(Field(kLibraryPackage, "Multi-Arch"), "same");
  EXPECT_EQ(Field(kDevPackage, "Multi-Arch"), "same");
}

TEST_F(PackageTest, LibraryHasShlibsAndTheLdconfigTriggerAndNoScripts) {
  const std::string control = Unpacked(kLibraryPackage) + "/DEBIAN";
  EXPECT_EQ(kxtest::ReadFile(control + "/shlibs"),
            "libkestrix " + std::to_string(kKestrixVersionMajor) + " " + kLibraryPackage + " (>= " + kKestrixVersion + ")\n");
  EXPECT_TRUE(std::regex_search(kxtest::ReadFile(control + "/triggers"),
                                std::regex(R"((^|\n)activate-noawait ldconfig\n)")));
  // The trigger refreshes the library cache: no maintainer script calls ldconfig.
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) EXPECT_FALSE(fs::exists(control + "/" + script)) << script;
}

TEST_F(PackageTest, CopyrightRefersToTheApacheLicenseAndChangelogNamesThisVersion) {
  const std::string license = std::string(KX_SOURCE_DIR) + "/LICENSE";
  // The copyright files refer to the system's copy of the license, which is LICENSE's text.
  if (fs::exists("/usr/share/common-licenses/Apache-2.0")) {
    EXPECT_EQ(kxtest::ReadFile(license), kxtest::ReadFile("/usr/share/common-licenses/Apache-2.0"));
  }
  for (const std::string& package : {kLibraryPackage, kDevPackage, kToolsPackage}) {
    SCOPED_TRACE(package);
    const std::string doc = Unpacked(package) + "/usr/share/doc/" + package;
    const std::string copyright = kxtest::ReadFile(doc + "/copyright");
    EXPECT_NE(copyright.find("\nLicense: Apache-2.0\n"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("/usr/share/common-licenses/Apache-2.0"), std::string::npos) << copyright;
    EXPECT_EQ(copyright.find("TERMS AND CONDITIONS"), std::string::npos) << "the full license text is in the copyright file";
    kxtest::RunResult changelog = Shell("gzip -dc " + Quoted(doc + "/changelog.Debian.gz") + " | head -n 1");
    EXPECT_EQ(changelog.out.rfind("kestrix (" + kDebianVersion + ") ", 0), 0u) << changelog.out;
  }
}

TEST_F(PackageTest, ProgramsAndLibraryAreHardenedAndTheToolsLinkTheSharedLibrary) {
  const std::string tools = Unpacked(kToolsPackage);
  const std::string dev = Unpacked(kDevPackage);
  std::string library;
  for (const auto& entry : fs::recursive_directory_iterator(Unpacked(kLibraryPackage) + "/usr/lib")) {
    if (entry.is_regular_file() && !entry.is_symlink()) library = entry.path().string();
  }
  ASSERT_FALSE(library.empty());

  std::vector<std::string> elves = {library};
  for (const std::string& tool : ExpectedTools()) elves.push_back(tools + "/usr/bin/" + tool);
  for (const std::string& elf : elves) {
    SCOPED_TRACE(elf);
    const std::string dynamic = Shell("readelf -dW " + Quoted(elf)).out;
    const std::string segments = Shell("readelf -lW " + Quoted(elf)).out;
    const std::string sections = Shell("readelf -SW " + Quoted(elf)).out;
    EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << "no relro";
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << "no bindnow";
    EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << "a run path in a system program";
    EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << "a run path in a system program";
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << "not stripped";
    if (elf == library) continue;
    EXPECT_TRUE(std::regex_search(dynamic, std::regex(R"(FLAGS_1\)\s+Flags:.*\bPIE\b)"))) << "not PIE";
    EXPECT_NE(dynamic.find("[libkestrix.so." + std::to_string(kKestrixVersionMajor) + "]"), std::string::npos)
        << "does not link the shared library";
  }
  // Fortified: the library calls the checking variants of the C library's functions.
  const std::string imports = Shell("nm -D --undefined-only " + Quoted(library)).out;
  EXPECT_TRUE(std::regex_search(imports, std::regex(R"(\b__[a-z]+_chk\b)"))) << "no fortified calls";

  // The static library keeps no debug information.
  std::string archive;
  for (const auto& entry : fs::recursive_directory_iterator(dev + "/usr/lib")) {
    if (entry.path().extension() == ".a") archive = entry.path().string();
  }
  ASSERT_FALSE(archive.empty());
  kxtest::RunResult sections = Shell("readelf -SW " + Quoted(archive));
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_NE(sections.out.find(".text"), std::string::npos);
  EXPECT_FALSE(std::regex_search(sections.out, std::regex(R"(\] \.(z?debug_|gnu_debug))"))) << "debug sections in " << archive;
}

TEST_F(PackageTest, LintianFindsNoErrorAndTheReadmeExplainsEveryWarning) {
  if (!HaveCommand("lintian")) GTEST_SKIP() << "lintian is not installed";
  std::string debs;
  for (const std::string& deb : AllDebs()) debs += " " + Quoted(deb);
  kxtest::RunResult r = Shell("lintian --no-tag-display-limit" + debs);
  ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;  // 1: something was reported
  const std::string readme = kxtest::ReadFile(std::string(KX_SOURCE_DIR) + "/README.md");
  static const std::regex kTag(R"(^([EW]): [a-z0-9.+-]+( \w+)?: ([a-z0-9.+-]+))");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kTag)) continue;
    EXPECT_NE(m[1], "E") << line;
    if (m[1] == "W") {
      EXPECT_NE(readme.find("`" + m[3].str() + "`"), std::string::npos) << "README does not explain " << line;
    }
  }
}

TEST_F(PackageTest, InstallsRunsRefusesToLoseTheLibraryAndPurgesCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root to set the files' owners";
  if (!HaveCommand("dpkg")) GTEST_SKIP() << "dpkg is not installed";
  const std::string root = Scratch("root");
  for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    fs::create_directories(root + "/" + d);
  }
  for (const char* f : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) kxtest::WriteFile(root + "/" + f, "");

  // The root holds no shell, so the maintainer scripts run outside it; what they call of
  // systemd is a stand-in on PATH that records its calls instead of touching the host.
  const std::string stubs = Scratch("stubs");
  const std::string calls = Scratch("calls");
  fs::create_directories(stubs);
  for (const char* command : {"deb-systemd-helper", "deb-systemd-invoke", "systemctl", "ldconfig"}) {
    kxtest::WriteFile(stubs + "/" + command, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + Quoted(calls) + "\n");
    fs::permissions(stubs + "/" + command, fs::perms::owner_all);
  }
  const std::vector<std::string> env = {"PATH=" + stubs + ":/usr/sbin:/usr/bin:/sbin:/bin"};
  const std::string dpkg = "dpkg --root=" + Quoted(root) + " --force-script-chrootless ";

  // A package interested in the ldconfig trigger, as libc-bin is, that writes down each time
  // it fires.
  const std::string watcher = Scratch("watcher");
  const std::string fired = Scratch("fired");
  fs::create_directories(watcher + "/DEBIAN");
  kxtest::WriteFile(watcher + "/DEBIAN/control",
                    "Package: ldconfig-watcher\nVersion: 1\nArchitecture: all\nMaintainer: Test <test@example.org>\n"
                    "Description: records the ldconfig trigger\n records the ldconfig trigger\n");
  kxtest::WriteFile(watcher + "/DEBIAN/triggers", "interest-noawait ldconfig\n");
  kxtest::WriteFile(watcher + "/DEBIAN/postinst",
                    "#!/bin/sh\nif [ \"$1\" = triggered ]; then echo \"$2\" >> " + Quoted(fired) + "; fi\n");
  fs::permissions(watcher + "/DEBIAN/postinst", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
  kxtest::RunResult built = Shell("dpkg-deb --root-owner-group -b " + Quoted(watcher) + " " + Quoted(watcher + ".deb"));
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  kxtest::RunResult watching = Shell(dpkg + "-i " + Quoted(watcher + ".deb"), env);
  ASSERT_EQ(watching.status, 0) << watching.out << watching.err;

  // The root has none of the C and C++ libraries' packages, hence --force-depends.
  std::string debs;
  for (const std::string& deb : AllDebs()) debs += " " + Quoted(deb);
  kxtest::RunResult install = Shell(dpkg + "--force-depends -i" + debs, env);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const std::string& package : {kLibraryPackage, kDevPackage, kToolsPackage}) {
    kxtest::RunResult status = Shell(dpkg + "-s " + package, env);
    EXPECT_NE(status.out.find("Status: install ok installed"), std::string::npos) << package << ": " << status.out;
  }
  EXPECT_EQ(kxtest::ReadFile(fired), "ldconfig\n") << "the library's ldconfig trigger did not fire";

  // The installed tools run on the installed library.
  std::string libdir;
  for (const std::string& file : Contents(kLibraryPackage)) {
    if (file.find("/libkestrix.so.") != std::string::npos) libdir = root + "/" + fs::path(file).parent_path().string();
  }
  ASSERT_FALSE(libdir.empty());
  const std::vector<std::string> run_env = {"LD_LIBRARY_PATH=" + libdir, "KESTRIX_PREFIX=" + Scratch("prefix")};
  kxtest::RunResult ldd = Shell("ldd " + Quoted(root + "/usr/bin/kxsched"), run_env);
  EXPECT_NE(ldd.out.find("libkestrix.so." + std::to_string(kKestrixVersionMajor) + " => " + libdir + "/libkestrix.so."),
            std::string::npos)
      << ldd.out;
  for (const std::string& tool : ExpectedTools()) {
    kxtest::RunResult version = kxtest::Run(root + "/usr/bin/" + tool, {"--version"}, run_env);
    EXPECT_EQ(version.out, tool + " (Kestrix for Linux) " + kKestrixVersion + "\n") << version.err;
  }
  const std::string schedule = Scratch("sample.kxs");
  EXPECT_EQ(kxtest::Run(root + "/usr/bin/kxsched", {"sample", "--quiet", schedule}, run_env).status, 0);
  kxtest::RunResult check = kxtest::Run(root + "/usr/bin/kxsched", {"check", schedule}, run_env);
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The library cannot go while the tools need it.
  kxtest::RunResult lose = Shell(dpkg + "-r " + kLibraryPackage, env);
  EXPECT_NE(lose.status, 0) << lose.out;
  EXPECT_TRUE(fs::exists(libdir)) << "the library went";

  kxtest::RunResult purge = Shell(dpkg + "--purge " + kToolsPackage + " " + kDevPackage + " " + kLibraryPackage, env);
  ASSERT_EQ(purge.status, 0) << purge.out << purge.err;
  EXPECT_EQ(kxtest::ReadFile(fired), "ldconfig\nldconfig\n") << "the trigger did not fire on removal";
  EXPECT_NE(kxtest::ReadFile(calls).find("deb-systemd-helper purge kestrix-log.service"), std::string::npos)
      << "the unit's systemd state is not cleared on purge:\n"
      << kxtest::ReadFile(calls);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().string().rfind(root + "/var/lib/dpkg", 0) != 0) left.push_back(entry.path().string());
  }
  std::erase(left, root + "/var");
  std::erase(left, root + "/var/lib");
  EXPECT_TRUE(left.empty()) << left.front();
  for (const std::string& package : {kLibraryPackage, kDevPackage, kToolsPackage}) {
    EXPECT_EQ(Shell(dpkg + "-s " + package, env).status, 1) << package;
  }
}

}  // namespace

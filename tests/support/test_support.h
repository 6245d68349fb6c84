// Shared helpers for the test executables.
//
// Linking the support library gives every test process its own fresh prefix: before main, a
// temporary directory is made and KESTRIX_PREFIX points at it (removed when the process ends).
// Child processes started by a test inherit that prefix (KX_TEST_PREFIX marks it), so a test
// and its children share one machine state and no other test sees it.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

// The prefix directory of this test process.
const std::string& PrefixRoot();

// A directory removed with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Full path of a built program: a tool (kxreg, kxconvert, ...) or a test's _child helper.
std::string ProgramPath(const std::string& name);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// This process's environment with `env` ("NAME=VALUE") in place of the variables of those names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env);

// Runs a program with arguments (no shell), optionally feeding `input` on stdin.
// `env` entries "NAME=VALUE" take the place of inherited variables of those names.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::string& input = "");

// A local user made for one test with useradd (a unique name from `tag`, its own group, no
// home directory unless `home` is given) and removed with userdel, together with its object
// directories under /dev/shm, when the object goes out of scope. Needs root: Ok() is false otherwise, or when
// useradd failed (Error() says why).
class TestUser {
 public:
  explicit TestUser(const std::string& tag, const std::string& home = "");
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  bool Ok() const { return uid_ != static_cast<unsigned>(-1); }
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  unsigned Uid() const { return uid_; }
  unsigned Gid() const { return gid_; }

 private:
  std::string name_;
  std::string error_;
  unsigned uid_ = static_cast<unsigned>(-1);
  unsigned gid_ = static_cast<unsigned>(-1);
};

// The program and arguments that run `program` as `user` (real and effective ids, its group,
// no supplementary groups) with `env` ("NAME=VALUE") added to and `unset` removed from the
// environment: setpriv ... env ... program args.
std::vector<std::string> AsUser(const TestUser& user, const std::string& program,
                                const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                const std::vector<std::string>& unset = {});

// Runs a program as `user` through AsUser.
RunResult RunAs(const TestUser& user, const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const std::vector<std::string>& unset = {},
                const std::string& input = "");

// Makes `path` and every directory in it owned by the user (chown -R).
void GiveTo(const TestUser& user, const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// "01 02 ff" from bytes, and back (spaces optional).
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

}  // namespace kxtest

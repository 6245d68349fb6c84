// An unprivileged user made for one test (useradd, removed again when the object goes), and a
// way to run a piece of a test as that user in a child process. Making a user needs root;
// Create returns null with the reason otherwise, for GTEST_SKIP(). Names are unique per process
// and call.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace kxtest {

class TestUser {
 public:
  static std::unique_ptr<TestUser> Create(std::string* why_not);
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

  // Runs `work` in a forked child that has become this user (groups, gid, uid) and returns what
  // it returned; a child that dies or cannot switch gives "child failed: ...".
  std::string RunAs(const std::function<std::string()>& work) const;

 private:
  TestUser() = default;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace kxtest

#include "tests/support/test_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "tests/support/test_support.h"

namespace kxtest {

namespace {

std::atomic<int> next_user{0};

}  // namespace

std::unique_ptr<TestUser> TestUser::Create(std::string* why_not) {
  if (geteuid() != 0) {
    *why_not = "making a test user needs root";
    return nullptr;
  }
  std::unique_ptr<TestUser> user(new TestUser);
  user->name_ = "kxt" + std::to_string(getpid()) + "u" + std::to_string(next_user++);
  const RunResult made = Run("/usr/sbin/useradd", {"-M", "-U", "-s", "/usr/sbin/nologin", user->name_});
  if (made.status != 0) {
    *why_not = "useradd failed: " + made.err;
    return nullptr;
  }
  struct passwd* pw = getpwnam(user->name_.c_str());
  if (pw == nullptr) {
    Run("/usr/sbin/userdel", {user->name_});
    *why_not = "the new user cannot be looked up";
    return nullptr;
  }
  user->uid_ = pw->pw_uid;
  user->gid_ = pw->pw_gid;
  return user;
}

TestUser::~TestUser() { Run("/usr/sbin/userdel", {name_}); }

std::string TestUser::RunAs(const std::function<std::string()>& work) const {
  int fds[2];
  if (pipe(fds) != 0) return "child failed: no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "child failed: no fork";
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 || setresuid(uid_, uid_, uid_) != 0) {
      result = "child failed: cannot become the user";
    } else {
      result = work();
    }
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
  return result;
}

}  // namespace kxtest

#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kxtest {
namespace {

constexpr char kOwnerVariable[] = "KX_TEST_PREFIX";

std::string MakeTempDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && base[0] ? base : "/tmp") + "/" + tag + ".XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return templ;
}

// Owns the process's test prefix when this process made it.
struct TestPrefix {
  std::string root;
  pid_t owner = 0;
  TestPrefix() {
    const char* inherited = std::getenv(kOwnerVariable);
    if (inherited != nullptr && inherited[0] != '\0') {
      root = inherited;
      return;
    }
    root = MakeTempDir("kx-prefix") + "/prefix";
    owner = getpid();
    setenv("KESTRIX_PREFIX", root.c_str(), 1);
    setenv(kOwnerVariable, root.c_str(), 1);
  }
  ~TestPrefix() {
    if (owner == getpid()) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ec);
    }
  }
};

TestPrefix& TheTestPrefix() {
  static TestPrefix prefix;
  return prefix;
}

// Made before main so that nothing in the process sees another prefix.
const bool kPrefixReady = (TheTestPrefix(), true);

}  // namespace

const std::string& PrefixRoot() { return TheTestPrefix().root; }

TempDir::TempDir() : path_(MakeTempDir("kx-test")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ProgramPath(const std::string& name) { return std::string(KX_TOOLS_DIR) + "/" + name; }

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const std::string& add : env) {
    std::string name = add.substr(0, add.find('='));
    std::erase_if(env_strings, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    env_strings.push_back(add);
  }
  return env_strings;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& input) {
  RunResult result;
  std::string in_path, out_path, err_path;
  TempDir scratch;
  in_path = scratch.File("in");
  out_path = scratch.File("out");
  err_path = scratch.File("err");
  WriteFile(in_path, input);

  std::vector<std::string> env_strings = EnvironmentWith(env);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "cannot start " + program + ": " + std::strerror(rc);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

namespace {

// The test process that made the test user `name` ("kx" TAG PID "x" N), or 0 for another name.
pid_t MakerOf(const std::string& name) {
  static const std::regex form("kx[a-z]{1,8}([0-9]+)x[0-9]+");
  std::smatch match;
  if (!std::regex_match(name, match, form)) return 0;
  return static_cast<pid_t>(std::stol(match[1].str()));
}

void RemoveUser(const std::string& name, unsigned uid) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Run("/usr/sbin/userdel", {name}).status == 0) break;
    usleep(100 * 1000);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string leaf = entry.path().filename().string();
    const std::string mine = "kestrix-" + std::to_string(uid);
    if (leaf == mine || leaf.rfind(mine + "-", 0) == 0) std::filesystem::remove_all(entry.path(), ec);
  }
}

// Users left by test processes that were killed before they could remove them.
void RemoveUsersOfEndedTests() {
  std::vector<std::pair<std::string, unsigned>> stale;
  setpwent();
  while (const passwd* pw = getpwent()) {
    const pid_t maker = MakerOf(pw->pw_name);
    if (maker > 0 && kill(maker, 0) != 0 && errno == ESRCH) stale.emplace_back(pw->pw_name, pw->pw_uid);
  }
  endpwent();
  for (const auto& [name, uid] : stale) RemoveUser(name, uid);
}

}  // namespace

TestUser::TestUser(const std::string& tag, const std::string& home) {
  if (geteuid() != 0) {
    error_ = "not root: cannot add users";
    return;
  }
  static const bool cleaned = (RemoveUsersOfEndedTests(), true);
  (void)cleaned;
  static int serial = 0;
  name_ = "kx" + tag.substr(0, 8) + std::to_string(getpid()) + "x" + std::to_string(serial++);
  std::vector<std::string> args = {"-M", "-U", "-s", "/usr/sbin/nologin"};
  if (!home.empty()) {
    args.push_back("-d");
    args.push_back(home);
  }
  args.push_back(name_);
  // useradd refuses while another holds the account files' lock: parallel tests retry.
  for (int attempt = 0; attempt < 50; ++attempt) {
    RunResult r = Run("/usr/sbin/useradd", args);
    if (r.status == 0) break;
    error_ = "useradd " + name_ + ": " + r.err;
    usleep(100 * 1000);
  }
  errno = 0;
  const passwd* pw = getpwnam(name_.c_str());
  if (pw == nullptr) return;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  error_.clear();
}

TestUser::~TestUser() {
  if (Ok()) RemoveUser(name_, uid_);
}

std::vector<std::string> AsUser(const TestUser& user, const std::string& program,
                                const std::vector<std::string>& args, const std::vector<std::string>& env,
                                const std::vector<std::string>& unset) {
  std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.Uid()),
                                   "--regid=" + std::to_string(user.Gid()), "--clear-groups", "--",
                                   "/usr/bin/env"};
  for (const std::string& name : unset) {
    full.push_back("-u");
    full.push_back(name);
  }
  full.insert(full.end(), env.begin(), env.end());
  full.push_back(program);
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

RunResult RunAs(const TestUser& user, const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::vector<std::string>& unset,
                const std::string& input) {
  std::vector<std::string> full = AsUser(user, program, args, env, unset);
  return Run(full[0], std::vector<std::string>(full.begin() + 1, full.end()), {}, input);
}

void GiveTo(const TestUser& user, const std::string& path) {
  std::error_code ec;
  if (chown(path.c_str(), user.Uid(), user.Gid()) != 0) return;
  if (!std::filesystem::is_directory(path, ec)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
    if (lchown(entry.path().c_str(), user.Uid(), user.Gid()) != 0) return;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
    out += b;
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  int nibble = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) throw std::invalid_argument("bad hex: " + hex);
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  if (nibble >= 0) throw std::invalid_argument("odd hex: " + hex);
  return out;
}

}  // namespace kxtest

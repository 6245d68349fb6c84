// A helper program running beside a test: started with pipes on its standard input and output,
// so the test can wait for a line it prints ("ready"), then act while the child holds
// something, then end it by closing its input or kill it with a signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kxtest {

class ChildProcess {
 public:
  // Starts `program` with `args`; `env` entries "NAME=VALUE" take the place of inherited
  // variables of those names.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  // Closes the input and waits for the child, unless it was finished already.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its output without the newline; empty at the end of its output.
  std::string ReadLine();
  // Sends a signal and waits for the child to end.
  int Kill(int signal_number);
  // Closes its input, reads the rest of its output and waits: the exit status, or 128 + signal.
  int Finish();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

}  // namespace kxtest

#include "tools/kxlog/journal_forward.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
// Without it every entry would carry this file's name, line and function as CODE_* fields.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/kxlog/log_format.h"

namespace kxlog {

namespace {

// Interrupts the sender's send at the end; its handler does nothing, and it is installed
// without SA_RESTART so that the send returns EINTR.
constexpr int kJournalInterruptSignal = SIGUSR1;
// How often Finish repeats the interrupt until the sender has ended (one sent just before the
// send began is not seen by it).
constexpr std::chrono::milliseconds kInterruptRepeat{20};

void OnInterrupt(int) {}

std::string Messages(unsigned long count) {
  return std::to_string(count) + (count == 1 ? " message" : " messages");
}

void Say(const std::string& line) {
  if (!line.empty()) std::fprintf(stderr, "kxlog: %s\n", line.c_str());
}

}  // namespace

void IdRun::Add(std::int32_t id) {
  if (count++ == 0) {
    first = last = id;
  } else if (LogIdBefore(id, first)) {
    first = id;
  } else if (LogIdBefore(last, id)) {
    last = id;
  }
}

std::string IdRun::Describe() const {
  if (count == 1) return "1 message (#" + std::to_string(first) + ")";
  return Messages(count) + " (#" + std::to_string(first) + "-#" + std::to_string(last) + ")";
}

int JournalPriority(const LogBufMsg& msg) {
  switch (msg.level) {
    case 1:
      return LOG_CRIT;
    case 2:
      return LOG_ERR;
    case 3:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

bool JournalReachable(std::string* why) {
  // A datagram socket connects to a bound one at once, or is refused: the same test the
  // journal's clients meet when they send.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kJournalSocket, sizeof address.sun_path - 1);
  const bool reached = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!reached) *why = std::string(kJournalSocket) + ": " + std::strerror(errno);
  close(fd);
  return reached;
}

JournalForwarder::JournalForwarder(std::string prefix, JournalPosition* position)
    : prefix_(std::move(prefix)), position_(position) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(kJournalInterruptSignal, &action, nullptr);
  // Only the sender takes the interrupt: this thread, and the threads it starts later, keep it
  // blocked, so that it breaks into nothing else.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, kJournalInterruptSignal);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  sender_ = std::thread([this] {
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, kJournalInterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    SendLoop();
  });
}

JournalForwarder::~JournalForwarder() { Finish(); }

int JournalForwarder::Send(const LogBufMsg& msg) const {
  // libsystemd drops a message without a word when the socket is missing (ENOENT), so that
  // case is told before sending; a socket that refuses is told by the send itself. A socket
  // removed between the two still loses that one message.
  struct stat socket_stat;
  if (stat(kJournalSocket, &socket_stat) != 0) return -errno;
  const std::string text = TextOf(msg);
  const std::string time = FormatDate(msg) + " " + FormatTime(msg);
  return sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", JournalPriority(msg),
                         "SYSLOG_IDENTIFIER=kestrix", "KESTRIX_ID=%d", static_cast<int>(msg.id),
                         "KESTRIX_LEVEL=%d", static_cast<int>(msg.level), "KESTRIX_CODE=%d",
                         static_cast<int>(msg.code), "KESTRIX_TIME=%s", time.c_str(),
                         "KESTRIX_PREFIX=%s", prefix_.c_str(), nullptr);
}

void JournalForwarder::Forward(const LogBufMsg& msg) {
  std::string say;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (backlog_.size() >= static_cast<std::size_t>(kLogBufSlots)) {
      dropped_.Add(backlog_.front().id);
      backlog_.pop_front();
      if (!spell_) {
        spell_ = true;
        say = "the journal does not read what it is sent; following on, the newest " +
              std::to_string(kLogBufSlots) + " messages are kept back until it does";
      }
    }
    backlog_.push_back(msg);
    ++arrivals_;
  }
  wake_.notify_one();
  Say(say);
}

void JournalForwarder::Overtaken(std::int32_t first, std::int32_t last) {
  IdRun run;
  run.Add(first);
  run.Add(last);
  run.count = static_cast<unsigned long>(static_cast<std::uint32_t>(last) - static_cast<std::uint32_t>(first)) + 1;
  Say(run.Describe() + (run.count == 1 ? " was" : " were") + " overwritten in the ring before they were read");
}

std::string JournalForwarder::EndSpellLocked(std::int32_t sent) {
  if (!resumed_) resumed_ = sent;
  // The spell ends once the journal has caught up, so that a journal that is merely slower
  // than the writers is told once, not at every message it takes.
  if (!backlog_.empty()) return std::string();
  std::string line = "the journal takes messages again; forwarding from #" + std::to_string(*resumed_);
  if (dropped_.count > 0) line += "; dropped meanwhile: " + dropped_.Describe();
  spell_ = false;
  resumed_.reset();
  dropped_ = IdRun();
  return line;
}

void JournalForwarder::SendLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !backlog_.empty() || stopping_; });
    if (abandon_ || backlog_.empty()) break;
    const LogBufMsg msg = backlog_.front();
    backlog_.pop_front();
    lock.unlock();
    const int r = Send(msg);
    if (r == 0 && position_ != nullptr) position_->Record(msg.id);
    lock.lock();
    if (r == 0) {
      if (spell_) {
        const std::string say = EndSpellLocked(msg.id);
        lock.unlock();
        Say(say);
        lock.lock();
      }
      continue;
    }
    // Not sent: it is the oldest waiting again, unless the backlog filled meanwhile.
    if (backlog_.size() >= static_cast<std::size_t>(kLogBufSlots)) {
      dropped_.Add(msg.id);
    } else {
      backlog_.push_front(msg);
    }
    if (abandon_) break;
    if (r == -EINTR) continue;  // an interrupt from elsewhere: send again
    std::string say;
    if (!spell_) {
      spell_ = true;
      say = std::string("the journal does not take messages (") + std::strerror(-r) + "); following on, the newest " +
            std::to_string(kLogBufSlots) + " are kept back until it does";
    }
    resumed_.reset();
    if (stopping_) break;  // nothing to wait for at the end
    lock.unlock();
    Say(say);
    lock.lock();
    const unsigned long seen = arrivals_;
    wake_.wait_for(lock, std::chrono::milliseconds(kJournalRetryMs),
                   [this, seen] { return arrivals_ != seen || stopping_; });
  }
  sender_done_ = true;
  stopped_.notify_all();
}

void JournalForwarder::Finish() {
  if (finished_) return;
  finished_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  if (!stopped_.wait_for(lock, std::chrono::milliseconds(kJournalStopGraceMs), [this] { return sender_done_; })) {
    // Still sending to a journal that does not read: no more sends, and the one waiting ends.
    abandon_ = true;
    wake_.notify_all();
    while (!sender_done_) {
      pthread_kill(sender_.native_handle(), kJournalInterruptSignal);
      stopped_.wait_for(lock, kInterruptRepeat, [this] { return sender_done_; });
    }
  }
  lock.unlock();
  sender_.join();
  if (dropped_.count > 0) {
    Say(dropped_.Describe() + (dropped_.count == 1 ? " was" : " were") + " dropped while the journal did not take them");
  }
  if (!backlog_.empty()) {
    IdRun waiting;
    for (const LogBufMsg& msg : backlog_) waiting.Add(msg.id);
    Say(waiting.Describe() + (waiting.count == 1 ? " was" : " were") +
        " not forwarded to the journal; the next kxlog -f --journal sends those the ring still holds");
  }
}

void TellServiceManagerReady(const std::string& prefix) {
  sd_notifyf(0, "READY=1\nSTATUS=Forwarding the log ring of %s to the journal", prefix.c_str());
}

void TellServiceManagerStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace kxlog

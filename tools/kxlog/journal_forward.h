// kxlog -f --journal: the log ring's messages forwarded to the systemd journal.
//
// Each message read from the ring becomes one journal entry, sent with libsystemd's native
// protocol (sd_journal_send), with the fields
//   MESSAGE            the record's text
//   PRIORITY           from the record's level: 1 -> 2 (crit), 2 -> 3 (err), 3 -> 6 (info),
//                      any other level -> 5 (notice)
//   SYSLOG_IDENTIFIER  kestrix
//   KESTRIX_ID         the ring's message id       KESTRIX_LEVEL  the level
//   KESTRIX_CODE       the message code            KESTRIX_TIME   the record's local date and
//                                                  time, "YYYY-MM-DD HH:MM:SS.uuuuuu"
//   KESTRIX_PREFIX     the prefix whose ring this is
// The record carries no process or thread id (a debug message's text may begin with one, but
// any text may, so nothing is taken from the text); the journal's own _PID names the
// forwarder.
//
// The follower (the thread that reads the ring) hands each message to Forward, which never
// waits for the journal: a sender thread of the forwarder's own takes the messages from a
// backlog of at most kLogBufSlots and sends them in order. So the follower keeps up with the
// ring however the journal does: when the journal is not there (its socket gone or refusing;
// libsystemd drops a message silently when the socket is missing, so its presence is checked
// before each send) or does not read its socket (a send then waits in the kernel), the newest
// messages wait in the backlog, the oldest are dropped when it is full, and standard error
// says so once; when the journal takes messages again it says how many were dropped and which
// ids. The sender tries again at each new message and every kJournalRetryMs.
//
// After each message the journal took, the position (journal_position.h) keeps its id.
// Finish ends the sender: what is waiting is sent while the journal takes it, for at most
// kJournalStopGraceMs; a send still waiting then is interrupted (a signal of the forwarder's
// own, kJournalInterruptSignal, whose handler does nothing), and standard error says how
// many messages, which ids, were not forwarded: the next forwarder, starting after the last
// one sent, forwards those the ring still holds.
//
// One forwarder per process. Forward, Overtaken and Finish are called by the follower's
// thread; the sender thread only sends and keeps the position.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log/log_buf_msg.h"
#include "tools/kxlog/journal_position.h"

namespace kxlog {

// Where the journal takes native-protocol datagrams.
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
// How often a sender whose journal does not take messages tries again without a new one.
constexpr int kJournalRetryMs = 1000;
// How long Finish lets the sender send what is waiting.
constexpr int kJournalStopGraceMs = 1000;

int JournalPriority(const LogBufMsg& msg);

// True when a datagram can be sent to the journal's socket now; otherwise false with the
// reason ("/run/systemd/journal/socket: No such file or directory").
bool JournalReachable(std::string* why);

// A run of ids, first to last, and how many messages it holds (fewer than the ids between
// when a filter left some out).
struct IdRun {
  std::int32_t first = 0;
  std::int32_t last = 0;
  unsigned long count = 0;
  void Add(std::int32_t id);
  // "N messages (#first-#last)", or "1 message (#id)".
  std::string Describe() const;
};

class JournalForwarder {
 public:
  // Starts the sender thread. `position` (may be null) outlives the forwarder.
  JournalForwarder(std::string prefix, JournalPosition* position);
  ~JournalForwarder();
  JournalForwarder(const JournalForwarder&) = delete;
  JournalForwarder& operator=(const JournalForwarder&) = delete;

  // Puts msg at the end of the backlog (dropping its oldest message when it is full).
  void Forward(const LogBufMsg& msg);
  // Ids the ring overwrote before the follower read them; said at once on standard error.
  void Overtaken(std::int32_t first, std::int32_t last);
  // Ends the sender as said above. Later calls do nothing.
  void Finish();

 private:
  void SendLoop();
  // 0, or the negative errno of the send.
  int Send(const LogBufMsg& msg) const;
  // Ends a spell of the journal not taking messages, after one it took; the line to say.
  std::string EndSpellLocked(std::int32_t sent);

  const std::string prefix_;
  JournalPosition* const position_;

  std::mutex mutex_;
  std::condition_variable wake_;     // the sender: a message came, or the end
  std::condition_variable stopped_;  // Finish: the sender has ended
  std::deque<LogBufMsg> backlog_;
  unsigned long arrivals_ = 0;       // messages put so far (the sender's retry waits on it)
  bool spell_ = false;               // the journal has not taken messages since it was said
  IdRun dropped_;                    // dropped in the present spell
  std::optional<std::int32_t> resumed_;  // the first message the journal took again in it
  bool stopping_ = false;
  bool abandon_ = false;             // the sender stops without sending more
  bool sender_done_ = false;
  std::thread sender_;
  bool finished_ = false;
};

// Tells the service manager (when it started this process with a notify socket) that the
// forwarder holds the ring; nothing happens otherwise.
void TellServiceManagerReady(const std::string& prefix);
void TellServiceManagerStopping();

}  // namespace kxlog

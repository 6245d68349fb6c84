// A bottom adapter for tests of the adapters above it. It keeps every byte written (host byte
// order, as the binary stream adapter writes), and one entry per call that reaches it: the
// operation's name ("u32", "bool", "buffer", "raw", "Flush"...), its byte count and, when a
// tick source is attached, the ticks made when the call arrived. Reads are served from given
// bytes; a read that runs out fails the adapter (Ok() false) and keeps what it had.
// Any thread may write; calls are recorded under a lock and waiters can wait for a count.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mem/buffer.h"
#include "stream/adapter.h"
#include "stream/tick_source.h"

namespace kxtest {

struct AdapterCall {
  std::string op;
  std::size_t bytes = 0;
  std::uint64_t tick = 0;
};

class RecordingAdapter : public CAdapter {
 public:
  explicit RecordingAdapter(std::string input = "") : input_(std::move(input)) {}

  // Shared log, so that it outlives the adapter, which the chain deletes.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AdapterCall> calls;
    std::string written;
    std::size_t read = 0;  // input bytes consumed
    const CTickSource* ticks = nullptr;

    std::vector<AdapterCall> Calls() {
      std::lock_guard<std::mutex> hold(mutex);
      return calls;
    }
    std::string Written() {
      std::lock_guard<std::mutex> hold(mutex);
      return written;
    }
    std::size_t Read() {
      std::lock_guard<std::mutex> hold(mutex);
      return read;
    }
    void WaitForCalls(std::size_t n) {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return calls.size() >= n; });
    }
  };

  Log& log() { return *log_; }
  std::shared_ptr<Log> shared_log() { return log_; }

  CAdapter& operator<<(const CBuffer& v) override { return Put("buffer", v.Data(), v.Size()); }
  CAdapter& operator<<(double v) override { return Put("f64", &v, sizeof v); }
  CAdapter& operator<<(float v) override { return Put("f32", &v, sizeof v); }
  CAdapter& operator<<(std::uint64_t v) override { return Put("u64", &v, sizeof v); }
  CAdapter& operator<<(__int64 v) override { return Put("i64", &v, sizeof v); }
  CAdapter& operator<<(unsigned int v) override { return Put("u32", &v, sizeof v); }
  CAdapter& operator<<(int v) override { return Put("i32", &v, sizeof v); }
  CAdapter& operator<<(unsigned short v) override { return Put("u16", &v, sizeof v); }
  CAdapter& operator<<(short v) override { return Put("i16", &v, sizeof v); }
  CAdapter& operator<<(bool v) override { return Put("bool", &v, sizeof v); }
  CAdapter& operator<<(unsigned char v) override { return Put("u8", &v, sizeof v); }
  CAdapter& operator<<(char v) override { return Put("i8", &v, sizeof v); }

  CAdapter& operator>>(CBuffer& v) override { return Get("buffer", v.Data(), v.Size()); }
  CAdapter& operator>>(double& v) override { return Get("f64", &v, sizeof v); }
  CAdapter& operator>>(float& v) override { return Get("f32", &v, sizeof v); }
  CAdapter& operator>>(std::uint64_t& v) override { return Get("u64", &v, sizeof v); }
  CAdapter& operator>>(__int64& v) override { return Get("i64", &v, sizeof v); }
  CAdapter& operator>>(unsigned int& v) override { return Get("u32", &v, sizeof v); }
  CAdapter& operator>>(int& v) override { return Get("i32", &v, sizeof v); }
  CAdapter& operator>>(unsigned short& v) override { return Get("u16", &v, sizeof v); }
  CAdapter& operator>>(short& v) override { return Get("i16", &v, sizeof v); }
  CAdapter& operator>>(bool& v) override { return Get("bool", &v, sizeof v); }
  CAdapter& operator>>(unsigned char& v) override { return Get("u8", &v, sizeof v); }
  CAdapter& operator>>(char& v) override { return Get("i8", &v, sizeof v); }

  void RawWrite(const void* data, unsigned int length) override { Put("raw", data, length); }
  void RawRead(void* data, unsigned int length) override { Get("raw", data, length); }

  void Flush(int kind) override { Record("Flush" + std::to_string(kind), 0); }
  void Reset() override { Record("Reset", 0); }
  bool Connected() override { return !failed_; }
  bool Ok() override { return !failed_; }
  bool Good() override { return !failed_; }
  bool Eof() override { return false; }
  std::uint64_t BytesAvailable() override { return input_.size() - pos_; }
  void SetFailed() override { failed_ = true; }

 private:
  void Record(const std::string& op, std::size_t bytes) {
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->calls.push_back({op, bytes, log_->ticks ? log_->ticks->Ticks() : 0});
    }
    log_->changed.notify_all();
  }
  CAdapter& Put(const std::string& op, const void* data, std::size_t n) {
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->written.append(static_cast<const char*>(data), n);
    }
    Record(op, n);
    return *this;
  }
  CAdapter& Get(const std::string& op, void* data, std::size_t n) {
    Record(">" + op, n);
    if (failed_) return *this;
    const std::size_t have = std::min(n, input_.size() - pos_);
    if (have != 0) std::memcpy(data, input_.data() + pos_, have);
    pos_ += have;
    {
      std::lock_guard<std::mutex> hold(log_->mutex);
      log_->read = pos_;
    }
    if (have < n) failed_ = true;
    return *this;
  }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::string input_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace kxtest

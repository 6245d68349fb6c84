// CObjectStreamOver<Top>: an object stream whose chain is fixed when it is built and whose top
// adapter is of the final class Top (each adapter below holding the next by its type too,
// stream/adapter_over.h). Its primitive, string and time operators, its state questions and
// Flush go to Top by name, so a value costs one call into the stream (virtual only when the
// caller holds a plain CObjectStream) and none per adapter; the bytes are those of the same
// chain built as CAdapters. Objects, buffers and paths go through CObjectStream's own operators,
// which reach the typed ones above for their fields.
//
// A derived stream installs Top (with its chain under it) as m_pAdapter in its constructor.
// The chain never changes afterwards: the stream takes no bandwidth collar (SetBandwidthLimit
// and RemoveBandwidthLimit leave it as it is).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "stream/object_stream.h"
#include "stream/string_encoding.h"
#include "stream/time_encoding.h"

template <class Top>
class CObjectStreamOver : public CObjectStream {
  static_assert(std::is_final_v<Top>, "the top adapter of a typed stream must be a final class");

 public:
  using CObjectStream::operator<<;
  using CObjectStream::operator>>;

  void Flush(int kind) override { top().Flush(kind); }
  void Reset() override { top().Reset(); }
  bool Connected() override { return top().Connected(); }
  bool Eof() override { return top().Eof(); }
  bool Good() override { return top().Good(); }
  bool Ok() override { return top().Ok(); }

  CObjectStream& operator<<(const std::string& value) override {
    WriteString(top(), value);
    return *this;
  }
  CObjectStream& operator>>(std::string& value) override {
    ReadString(top(), value);
    return *this;
  }
  CObjectStream& operator<<(const os_time& value) override {
    WriteTime(top(), value);
    return *this;
  }
  CObjectStream& operator>>(os_time& value) override {
    ReadTime(top(), value);
    return *this;
  }
  CObjectStream& operator<<(const os_time_and_date& value) override {
    WriteTimeAndDate(top(), value);
    return *this;
  }
  CObjectStream& operator>>(os_time_and_date& value) override {
    ReadTimeAndDate(top(), value);
    return *this;
  }

  // The object-stream bool: an unsigned int 1 or 0; one that does not arrive in full leaves
  // the bool as it was.
  CObjectStream& operator<<(bool value) override { return Put(static_cast<unsigned int>(value ? 1 : 0)); }
  CObjectStream& operator>>(bool& value) override {
    unsigned int number = 0;
    top() >> number;
    if (top().Ok()) value = number != 0;
    return *this;
  }

  CObjectStream& operator<<(double value) override { return Put(value); }
  CObjectStream& operator<<(float value) override { return Put(value); }
  CObjectStream& operator<<(std::uint64_t value) override { return Put(value); }
  CObjectStream& operator<<(__int64 value) override { return Put(value); }
  CObjectStream& operator<<(unsigned int value) override { return Put(value); }
  CObjectStream& operator<<(int value) override { return Put(value); }
  CObjectStream& operator<<(unsigned short value) override { return Put(value); }
  CObjectStream& operator<<(short value) override { return Put(value); }
  CObjectStream& operator<<(unsigned char value) override { return Put(value); }
  CObjectStream& operator<<(char value) override { return Put(value); }

  CObjectStream& operator>>(double& value) override { return Get(value); }
  CObjectStream& operator>>(float& value) override { return Get(value); }
  CObjectStream& operator>>(std::uint64_t& value) override { return Get(value); }
  CObjectStream& operator>>(__int64& value) override { return Get(value); }
  CObjectStream& operator>>(unsigned int& value) override { return Get(value); }
  CObjectStream& operator>>(int& value) override { return Get(value); }
  CObjectStream& operator>>(unsigned short& value) override { return Get(value); }
  CObjectStream& operator>>(short& value) override { return Get(value); }
  CObjectStream& operator>>(unsigned char& value) override { return Get(value); }
  CObjectStream& operator>>(char& value) override { return Get(value); }

 protected:
  CObjectStreamOver() { m_bFixedChain = true; }

  Top& top() const { return *static_cast<Top*>(m_pAdapter); }

 private:
  template <typename T>
  CObjectStream& Put(T value) {
    top() << value;
    return *this;
  }
  template <typename T>
  CObjectStream& Get(T& value) {
    top() >> value;
    return *this;
  }
};

// Schedule files as object streams: the input stream that reads the old layout with the checks
// a copy needs, and the Source and Sink of WalkSchedule (convert/schedule_layout.h) over
// object streams.
//
// CScheduleInputStream is a file object stream with chain flags 4 (byte order over the binary
// adapter) whose chain also holds a CScheduleReadAdapter just above the bottom, so that reads
// are counted and a zone flag that no schedule file can hold fails the stream.
//
// CScheduleOutputStream is the same for writing: chain flags 4 with a CScheduleWriteAdapter
// just above the bottom, so it writes the bytes of a file object stream with flags 4 but hands
// them to the file in the file buffer's pieces; Commit() writes out what is still buffered.
//
// Both chains are fixed when the stream is built, each adapter holding the next by its type
// (stream/typed_object_stream.h): a field read or written through the stream by its own type
// reaches the file buffer without a virtual call, and the bytes are those of the same chain of
// plain adapters. Neither takes a bandwidth collar.
//
// ScheduleStreamSource reads each field with the stream's extraction and refuses: a stream that
// failed or ended inside a field, a count larger than the rest of the file can hold, a zone
// flag other than 00 00 00 00 or 01 01 01 01, and a time or date that cannot exist (hours
// above 23, minutes or seconds above 59, microseconds above 999999, a day outside the
// calendar). It keeps where it stopped: the field, its byte offset and the reason.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "convert/schedule_layout.h"
#include "convert/schedule_read_adapter.h"
#include "convert/schedule_write_adapter.h"
#include "stream/ndr_adapter.h"
#include "stream/object_stream.h"
#include "stream/typed_object_stream.h"
#include "toolkit/os_time_toolkit_error.h"

// The byte-order adapters on top of the two chains, over the schedule adapters by their types.
class CScheduleReadOrder final : public CNDRAdapterOver<CScheduleReadAdapter> {
 public:
  using CNDRAdapterOver::CNDRAdapterOver;
};
class CScheduleWriteOrder final : public CNDRAdapterOver<CScheduleWriteAdapter> {
 public:
  using CNDRAdapterOver::CNDRAdapterOver;
};

class CScheduleInputStream final : public CObjectStreamOver<CScheduleReadOrder> {
 public:
  // Takes ownership of `file`, as a file object stream does.
  explicit CScheduleInputStream(std::fstream* file);
  ~CScheduleInputStream() override;

  const CScheduleReadAdapter& ReadAdapter() const { return *m_pReadAdapter; }

 private:
  CScheduleReadAdapter* m_pReadAdapter;
};

class CScheduleOutputStream final : public CObjectStreamOver<CScheduleWriteOrder> {
 public:
  // Takes ownership of `file`, as a file object stream does.
  explicit CScheduleOutputStream(std::fstream* file);
  ~CScheduleOutputStream() override;

  void Commit() { m_pWriteAdapter->Commit(); }

 private:
  CScheduleWriteAdapter* m_pWriteAdapter;
};

struct ScheduleFailure {
  std::string field;     // e.g. "entry 2, path 0: path time stamp"
  std::uint64_t offset = 0;  // byte offset at which the field starts
  std::string reason;
};

// "entry 2, path 0: path time stamp"
std::string DescribeField(const ScheduleField& field);

class ScheduleStreamSource {
 public:
  ScheduleStreamSource(CScheduleInputStream& in, ScheduleLayout layout);

  template <typename T>
  bool Take(const ScheduleField& field, T& value) {
    m_nFieldOffset = m_in.ReadAdapter().Consumed();
    return Read(field, value);
  }

  // An element of the list whose count was taken last: a failure names the list and its offset.
  template <typename T>
  bool TakeElement(const ScheduleField& field, T& value) {
    return Read(field, value);
  }

  template <typename C>
  bool TakeCount(const ScheduleField& field, C& count, std::uint64_t min_bytes_each) {
    if (!Take(field, count)) return false;
    return CheckCount(field, count, min_bytes_each);
  }

  bool TakeWidened(const ScheduleField& field, unsigned int& value);

  const ScheduleFailure& Failure() const { return m_failure; }
  std::uint64_t Consumed() const { return m_in.ReadAdapter().Consumed(); }
  // How many widened values (one per path record) were taken.
  std::uint64_t Widened() const { return m_nWidened; }
  // What the file still holds after what was taken; kUnknownBytesAvailable when the medium
  // cannot tell.
  std::uint64_t Left() const { return m_in.TopAdapter()->BytesAvailable(); }

 private:
  template <typename T>
  bool Read(const ScheduleField& field, T& value) {
    try {
      m_in >> value;
    } catch (const os_time_toolkit_error& error) {
      return Refuse(field, std::string("no such time or date: ") + error.what());
    }
    return Check(field);
  }
  // After every field: a stream still Ok passes at once; otherwise why it stopped.
  bool Check(const ScheduleField& field) { return m_in.Ok() || Stopped(field); }
  bool Stopped(const ScheduleField& field);
  bool CheckCount(const ScheduleField& field, std::uint64_t count, std::uint64_t min_bytes_each);
  bool Refuse(const ScheduleField& field, const std::string& reason);

  CScheduleInputStream& m_in;
  ScheduleLayout m_layout;
  std::uint64_t m_nFieldOffset = 0;
  std::uint64_t m_nWidened = 0;
  ScheduleFailure m_failure;
};

// Writes every field at once with the stream's insertion; false once the stream has failed
// (a full disk, for one). Stream is the stream's own type (CScheduleOutputStream, or any
// object stream), so that a final stream's operators are called directly.
template <class Stream>
class ScheduleStreamSink {
 public:
  ScheduleStreamSink(Stream& out, ScheduleLayout layout) : m_out(out), m_layout(layout) {}

  template <typename T>
  bool Put(const ScheduleField&, const T& value) {
    m_out << value;
    return m_out.Ok();
  }
  template <typename T>
  bool PutElement(const ScheduleField& field, const T& value) {
    return Put(field, value);
  }
  bool PutWidened(const ScheduleField& field, unsigned int value) {
    if (m_layout == ScheduleLayout::kNew) return Put(field, value);
    return Put(field, static_cast<unsigned short>(value));
  }

 private:
  Stream& m_out;
  ScheduleLayout m_layout;
};

// Takes every field and keeps none: a check of the layout.
class ScheduleNullSink {
 public:
  template <typename T>
  bool Put(const ScheduleField&, const T&) {
    return true;
  }
  template <typename T>
  bool PutElement(const ScheduleField&, const T&) {
    return true;
  }
  bool PutWidened(const ScheduleField&, unsigned int) { return true; }
};

// Takes every field and counts them: how many fields, how many widened values (one per path
// record), and the last widened value.
class ScheduleCountingSink {
 public:
  template <typename T>
  bool Put(const ScheduleField&, const T&) {
    ++fields;
    return true;
  }
  bool PutWidened(const ScheduleField&, unsigned int value) {
    ++widened;
    last_widened = value;
    return true;
  }

  std::uint64_t fields = 0;
  std::uint64_t widened = 0;
  unsigned int last_widened = 0;
};

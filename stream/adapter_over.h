// CAdapterOver<Below>: the base of an adapter that knows the type of the adapter below it.
//
// Over a plain CAdapter (Below = CAdapter) it is CAdapter itself: every call to the next adapter
// is virtual and the state questions go to the bottom of the chain. Over a final adapter class
// (a chain whose every link is fixed when it is built, as the converter's streams are) the
// calls to the next adapter, the state questions and Flush/Reset among them, name that class
// and so are direct calls the compiler can inline: a value then costs one virtual call at the
// top of the chain at most, instead of one per adapter and two or three per state question.
//
// A typed chain's links must not change after it is built: ReplaceNext (the bandwidth collar's
// insertion) would put an adapter of another type under it, so a stream that holds such a chain
// refuses the collar (CObjectStream::m_bFixedChain).
#pragma once

#include <type_traits>

#include "stream/adapter.h"

template <class Below>
class CAdapterOver : public CAdapter {
 public:
  explicit CAdapterOver(Below* next) : CAdapter(next) {}

  void Flush(int kind) override {
    if constexpr (kTyped) {
      below().Flush(kind);
    } else {
      CAdapter::Flush(kind);
    }
  }
  void Reset() override {
    if constexpr (kTyped) {
      below().Reset();
    } else {
      CAdapter::Reset();
    }
  }
  bool Connected() override {
    if constexpr (kTyped) return below().Connected();
    return CAdapter::Connected();
  }
  bool Eof() override {
    if constexpr (kTyped) return below().Eof();
    return CAdapter::Eof();
  }
  bool Good() override {
    if constexpr (kTyped) return below().Good();
    return CAdapter::Good();
  }
  bool Ok() override {
    if constexpr (kTyped) return below().Ok();
    return CAdapter::Ok();
  }

 protected:
  static constexpr bool kTyped = !std::is_same_v<Below, CAdapter>;
  static_assert(!kTyped || std::is_final_v<Below>, "a typed next adapter must be a final class");

  Below& below() const { return *static_cast<Below*>(m_pNext); }

  // A value handed down unchanged, and one filled from below unchanged.
  template <typename T>
  CAdapter& PassDown(const T& value) {
    below() << value;
    return *this;
  }
  template <typename T>
  CAdapter& FillFromBelow(T& value) {
    below() >> value;
    return *this;
  }
};

// CNTSystemConfig: a machine's share list bundled with a list of further configuration
// entries, streamed as one object. An entry holds two strings and then a list of string
// pairs, none of which the library interprets.
//
// Stream form: the entries as a list, then the shares as a list of CShare.
#pragma once

#include <list>

#include "config/share.h"
#include "stream/container_encoding.h"
#include "stream/streamable_object.h"

class CNTSystemConfig : public CStreamableObject {
 public:
  CNTSystemConfig() = default;
  ~CNTSystemConfig() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  std::list<StringPairGroup> ConfigEntries;
  std::list<CShare> Shares;
};

#include "config/system_config.h"

#include "stream/object_stream.h"

CNTSystemConfig::~CNTSystemConfig() = default;

void CNTSystemConfig::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  *stream << ConfigEntries << Shares;
}

void CNTSystemConfig::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  *stream >> ConfigEntries >> Shares;
}

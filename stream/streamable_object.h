// Base of every object that writes and reads itself through an object stream. A derived class
// streams its fields in one fixed order, with no tag and no length; QORRead must read exactly
// what QORWrite wrote. The base versions stream nothing.
#pragma once

class CObjectStream;

class CStreamableObject {
 public:
  virtual ~CStreamableObject();
  virtual void QORRead(CObjectStream* stream);
  virtual void QORWrite(CObjectStream* stream) const;
};

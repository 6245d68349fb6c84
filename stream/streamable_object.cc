#include "stream/streamable_object.h"

CStreamableObject::~CStreamableObject() = default;
void CStreamableObject::QORRead(CObjectStream*) {}
void CStreamableObject::QORWrite(CObjectStream*) const {}

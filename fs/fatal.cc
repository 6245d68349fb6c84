#include "fs/fatal.h"

#include "debug/fatal_error.h"

void FatalFileLayerError(const char* text) { FatalLibraryError(text); }

// Library failures the process cannot go on after: the text is written at level 2 with code 0
// through the library's message writer (see debug_message.h; dropped when no logging interface
// exists) and the process ends at once, abnormally, so that no exit handler, static destructor
// or buffered output of the process runs.
#pragma once

[[noreturn]] void FatalLibraryError(const char* text);

// Library failures the process cannot go on after: the text is logged at level 2 with code 0
// (through the logging interface when one exists) and the process ends at once, abnormally,
// so that no exit handler, static destructor or buffered output of the process runs.
#pragma once

[[noreturn]] void FatalError(const char* text);

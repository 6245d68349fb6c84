// The file layer's fatal failures: a message logged at level 2 (code 0) through the logging
// interface, when one exists, and then an abnormal end of the process (no exit handlers, no
// destructors).
#pragma once

[[noreturn]] void FatalFileLayerError(const char* text);

#include "stream/no_medium_adapter.h"

CNoMediumAdapter::CNoMediumAdapter() : CAdapter(nullptr) {}

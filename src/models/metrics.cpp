// The live metrics records are declared entirely in their header; this unit checks that it stands
// on its own.
#include "models/metrics.hpp"

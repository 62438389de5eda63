// Built as part of the platform layer: the component's header lies above it.
#include "zabalko/zabalko.h"

/* The platform bus, until it exists: it is not registered. */
#include "../../../drivers/base/base.h"

int platform_bus_init() { return 0; }

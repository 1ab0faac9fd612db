/* Dirty limits, until they exist: no zone is over its dirty limit. */
#include "../../mm/internal.h"

bool zone_dirty_ok(zone *) { return true; }

/*
 * Dirty limits, until they exist: no zone is over its dirty limit, and
 * reclaim never waits for writeback to ease.
 */
#include <qarno/writeback.h>
#include "../../mm/internal.h"

bool zone_dirty_ok(zone *) { return true; }
void throttle_vm_writeout(gfp_t) {}

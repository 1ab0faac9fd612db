/*
 * The out-of-memory killer as the page allocator calls it. Stand-ins
 * (standins/mm/oom_kill.cpp) until the killer exists.
 */
#pragma once

#include <qarno/gfp.h>

struct zonelist;

/* Takes the out-of-memory lock of the zones the request may use: 1 taken, 0 busy. */
int try_set_zonelist_oom(zonelist *zl, gfp_t gfp);
void clear_zonelist_oom(zonelist *zl, gfp_t gfp);
/* Chooses a task to kill so that memory comes free. */
void out_of_memory(zonelist *zl, gfp_t gfp, int order, unsigned long *nodemask, bool force_kill);

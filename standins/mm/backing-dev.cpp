/* Backing devices, until they exist: no device is ever congested, so the wait only yields. */
#include <qarno/sched/core.h>
#include "../../mm/internal.h"

long wait_iff_congested(zone *, int, long timeout)
{
	_cond_resched();
	return timeout;
}

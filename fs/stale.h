/*
 * Calls that look names up go once more, revalidating every step, when
 * what they did after the lookup found a filesystem's cache stale. A
 * lookup's own -ESTALE is final: it already had its revalidating attempt.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/namei.h>

/* op takes the extra lookup flags (0, then WALK_REVAL) and sets looked_up once its lookups succeeded. */
template <typename Op> long retry_stale(Op op)
{
	bool looked_up = false;
	long error = op(0u, looked_up);
	if (error != -ESTALE || !looked_up)
		return error;
	return op(WALK_REVAL, looked_up);
}

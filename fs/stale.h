/* Calls that look names up go once more, revalidating every step, when a filesystem found its cache stale. */
#pragma once

#include <qarno/errno.h>
#include <qarno/namei.h>

/* op takes the extra lookup flags: 0, then WALK_REVAL. */
template <typename Op> long retry_stale(Op op)
{
	long error = op(0u);
	return error == -ESTALE ? op(WALK_REVAL) : error;
}

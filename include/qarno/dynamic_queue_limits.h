/*
 * Dynamic queue limits: a byte limit for a transmit queue that grows when
 * the queue starves and shrinks when it holds slack over a hold time.
 *
 * The queuing side writes num_queued and last_obj_cnt and has room while
 * num_queued stays below adj_limit; the completion side (dql_completed)
 * writes the rest. Each side is serialised by its caller. Totals wrap
 * modulo 2^32; their differences are read as signed numbers.
 */
#pragma once

#include <qarno/types.h>

#define DQL_MAX_LIMIT 0x70000000u

struct dql {
	/* queuing side */
	u32 num_queued; /* bytes ever queued */
	u32 adj_limit; /* limit + num_completed, written by each completion */
	u32 last_obj_cnt; /* the amount of the last queuing */

	/* completion side */
	u32 limit;
	u32 num_completed; /* bytes ever completed */
	u32 prev_ovlimit; /* how far over the limit at the previous completion */
	u32 prev_num_queued; /* num_queued at the previous completion */
	u32 prev_last_obj_cnt; /* last_obj_cnt at the previous completion */
	u32 lowest_slack; /* smallest slack of this slack period; 0xFFFFFFFF: none */
	u32 slack_start_time; /* jiffies */

	/* configuration */
	u32 max_limit;
	u32 min_limit;
	u32 slack_hold_time; /* jiffies */
};
static_assert(sizeof(dql) == 13 * 4);
static_assert(__builtin_offsetof(dql, limit) == 12 && __builtin_offsetof(dql, slack_hold_time) == 48);

/* Queuing side: count bytes queued; room left (negative when over). */
inline void dql_queued(dql *d, u32 count)
{
	d->last_obj_cnt = count;
	d->num_queued += count;
}
inline int dql_avail(const dql *d) { return (int)(d->adj_limit - d->num_queued); }

/* Records count bytes as completed and recomputes the limit. */
void dql_completed(dql *d, unsigned int count);
/* Clears the dynamic state; adj_limit and the configuration stay. */
void dql_reset(dql *d);
int dql_init(dql *d, unsigned int hold_time);

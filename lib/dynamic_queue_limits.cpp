/*
 * Dynamic queue limits. Each completion decides from the last interval:
 * a starved queue (it ran empty while over its limit) gets a larger limit
 * at once; a queue that stayed busy records its slack, and the smallest
 * slack seen over a hold time is then taken off the limit.
 */
#include <qarno/bug.h>
#include <qarno/dynamic_queue_limits.h>
#include <qarno/jiffies.h>

namespace {

/* a - b when that is positive as a signed difference, else 0. */
inline u32 posdiff(u32 a, u32 b) { return (s32)(a - b) > 0 ? a - b : 0; }
inline bool after_eq(u32 a, u32 b) { return (s32)(a - b) >= 0; }

} // namespace

void dql_completed(dql *d, unsigned int count)
{
	u32 num_queued = *(volatile u32 *)&d->num_queued;

	/* more completed than was queued: the driver's accounting is broken */
	BUG_ON(count > num_queued - d->num_completed);

	u32 completed = d->num_completed + count;
	u32 limit = d->limit;
	u32 ovlimit = posdiff(num_queued - d->num_completed, limit);
	u32 inprogress = num_queued - completed;
	u32 prev_inprogress = d->prev_num_queued - d->num_completed;
	bool all_prev_completed = after_eq(completed, d->prev_num_queued);

	if ((ovlimit && !inprogress) || (d->prev_ovlimit && all_prev_completed)) {
		/* starved: grow by what went through beyond the last interval */
		limit += posdiff(completed, d->prev_num_queued) + d->prev_ovlimit;
		d->slack_start_time = jiffies;
		d->lowest_slack = 0xffffffffu;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		/* busy all interval: twice what completed is an upper bound of the need */
		u32 slack = posdiff(limit + d->prev_ovlimit, 2 * count);
		if (d->prev_ovlimit) {
			u32 slack_last_objs = posdiff(d->prev_last_obj_cnt, d->prev_ovlimit);
			if (slack_last_objs > slack)
				slack = slack_last_objs;
		}
		if (slack < d->lowest_slack)
			d->lowest_slack = slack;
		if (time_after(jiffies, d->slack_start_time + d->slack_hold_time)) {
			limit = posdiff(limit, d->lowest_slack);
			d->slack_start_time = jiffies;
			d->lowest_slack = 0xffffffffu;
		}
	}

	if (limit < d->min_limit)
		limit = d->min_limit;
	if (limit > d->max_limit)
		limit = d->max_limit;

	if (limit != d->limit) {
		d->limit = limit;
		ovlimit = 0;
	}

	d->adj_limit = limit + completed;
	d->prev_ovlimit = ovlimit;
	d->prev_last_obj_cnt = d->last_obj_cnt;
	d->num_completed = completed;
	d->prev_num_queued = num_queued;
}

void dql_reset(dql *d)
{
	d->limit = 0;
	d->num_queued = 0;
	d->num_completed = 0;
	d->last_obj_cnt = 0;
	d->prev_num_queued = 0;
	d->prev_last_obj_cnt = 0;
	d->prev_ovlimit = 0;
	d->lowest_slack = 0xffffffffu;
	d->slack_start_time = jiffies;
}

int dql_init(dql *d, unsigned int hold_time)
{
	d->max_limit = DQL_MAX_LIMIT;
	d->min_limit = 0;
	d->slack_hold_time = hold_time;
	dql_reset(d);
	return 0;
}

/* What the neighbour layer's files share among themselves. */
#pragma once

#include <net/neighbour.h>

/* A reference unless the count already reached zero (the entry is going). */
inline bool atomic_inc_not_zero(int *count)
{
	int c = __atomic_load_n(count, __ATOMIC_RELAXED);
	while (c != 0)
		if (__atomic_compare_exchange_n(count, &c, c + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return true;
	return false;
}

/* A zeroed bucket array of 1 << shift heads with fresh odd random words, or null. */
neigh_hash_table *neigh_hash_alloc(unsigned shift);
void neigh_free_rcu(rcu_callback *head);
void neigh_timer_handler(unsigned long arg);
/* The parameter set's clean-up hook, the RTM_DELNEIGH message, and the table's reference dropped. */
void neigh_cleanup_and_release(neighbour *n);
/* Stops the timer of an entry in a timer state; the timer's reference goes with it: 1 when it was pending. */
int neigh_del_timer(neighbour *n);
/* The queue empties and stops counting. [B] */
void neigh_purge_queue(neighbour *n);
void neigh_hash_free_rcu(rcu_callback *head);
/* /proc/net/stat/<id>: 0 or -ENOMEM. */
int neigh_stat_proc_create(neigh_table *tbl);
void neigh_stat_proc_remove(neigh_table *tbl);

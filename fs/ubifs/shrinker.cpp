/*
 * The index shrinker: clean znodes can always be read again, so memory
 * reclaim may take whole subtrees of them that were not used for a while,
 * oldest first, over every mounted filesystem in turn. With nothing clean
 * anywhere it asks a background commit to make dirty znodes clean.
 *
 * Locks: only try-locks (umount_mutex, then tnc_mutex), so reclaim never
 * waits for a filesystem operation; ubifs_infos_lock is empty on this one
 * processor and never held while an instance is shrunk.
 */
#include <qarno/mutex.h>
#include <qarno/sched/core.h>
#include <qarno/shrinker.h>
#include <qarno/time.h>
#include "ubifs.h"

namespace {

/* Age limits in seconds of the three passes. */
constexpr int OLD_ZNODE_AGE = 20, YOUNG_ZNODE_AGE = 5;

/* Passes of the shrinker; 0 is skipped so that a new instance never counts as visited. */
constinit unsigned shrinker_run_no = 0;

void sub_clean(ubifs_fs_info *c, int freed)
{
	__atomic_sub_fetch(&ubifs_clean_zn_cnt, freed, __ATOMIC_RELAXED);
	__atomic_sub_fetch(&c->clean_zn_cnt, freed, __ATOMIC_RELAXED);
}

/* Frees up to nr clean znodes of c at least age seconds old, in level order from the root. */
int shrink_tnc(ubifs_fs_info *c, int nr, int age, int *contention)
{
	ubifs_assert(mutex_is_locked(&c->umount_mutex));
	ubifs_assert(mutex_is_locked(&c->tnc_mutex));
	ubifs_znode *znode = c->root_zbranch.child;
	if (!znode || !__atomic_load_n(&c->clean_zn_cnt, __ATOMIC_RELAXED))
		return 0;
	long now = long(get_seconds());
	ubifs_znode *prev = nullptr;
	int total_freed = 0;
	while (znode && total_freed < nr && __atomic_load_n(&c->clean_zn_cnt, __ATOMIC_RELAXED) > 0) {
		long diff = now - long(znode->access_time);
		if (diff < 0)
			diff = -diff;
		if (znode->commit_next) {
			/* Being written by the commit: freeable once it ends; its children may be now. */
			*contention = 1;
		} else if (!ubifs_zn_dirty(znode) && diff >= age) {
			/* A clean znode has only clean descendants. */
			if (znode->parent)
				znode->parent->zbranch[znode->iip].child = nullptr;
			else
				c->root_zbranch.child = nullptr;
			int freed = int(ubifs_destroy_tnc_subtree(znode));
			sub_clean(c, freed);
			ubifs_assert(c->clean_zn_cnt >= 0);
			total_freed += freed;
			znode = prev;
		}
		if (!c->root_zbranch.child)
			break;
		prev = znode;
		znode = ubifs_tnc_levelorder_next(c->root_zbranch.child, znode);
		_cond_resched();
	}
	return total_freed;
}

/* With nothing clean anywhere, a background commit on the first idle instance with dirty znodes. */
int kick_a_thread()
{
	for (int i = 0; i < 2; i++) {
		ubifs_fs_info *c;
		list_for_each_entry(c, &ubifs_infos, infos_list)
		{
			if (!mutex_trylock(&c->umount_mutex))
				return -1;
			int dirty_zn_cnt = __atomic_load_n(&c->dirty_zn_cnt, __ATOMIC_RELAXED);
			if (!dirty_zn_cnt || c->cmt_state == COMMIT_BROKEN || c->ro_mount || c->ro_error) {
				mutex_unlock(&c->umount_mutex);
				continue;
			}
			if (c->cmt_state != COMMIT_RESTING) {
				mutex_unlock(&c->umount_mutex);
				return -1;
			}
			if (i == 1) {
				list_move_tail(&c->infos_list, &ubifs_infos);
				ubifs_request_bg_commit(c);
				mutex_unlock(&c->umount_mutex);
				return -1;
			}
			mutex_unlock(&c->umount_mutex);
		}
	}
	return 0;
}

} // namespace

constinit list_head ubifs_infos = LIST_HEAD_INIT(ubifs_infos);

int shrink_tnc_trees(int nr, int age, int *contention)
{
	int freed = 0;
	shrinker_run_no += 1;
	if (!shrinker_run_no)
		shrinker_run_no = 1;
	unsigned run_no = shrinker_run_no;
	list_head *p = ubifs_infos.next;
	while (p != &ubifs_infos) {
		ubifs_fs_info *c = list_entry(p, ubifs_fs_info, infos_list);
		/* Visited instances move to the tail: meeting one again means all were seen. */
		if (c->last_shrinker_run == run_no)
			break;
		if (!mutex_trylock(&c->umount_mutex)) {
			*contention = 1;
			p = p->next;
			continue;
		}
		if (!mutex_trylock(&c->tnc_mutex)) {
			mutex_unlock(&c->umount_mutex);
			*contention = 1;
			p = p->next;
			continue;
		}
		c->last_shrinker_run = run_no;
		freed += shrink_tnc(c, nr, age, contention);
		mutex_unlock(&c->tnc_mutex);
		p = p->next;
		list_move_tail(&c->infos_list, &ubifs_infos);
		mutex_unlock(&c->umount_mutex);
		if (freed >= nr)
			break;
	}
	return freed;
}

int ubifs_shrinker(shrinker *, shrink_control *sc)
{
	int nr = int(sc->nr_to_scan), contention = 0;
	int clean_zn_cnt = __atomic_load_n(&ubifs_clean_zn_cnt, __ATOMIC_RELAXED);
	if (nr == 0)
		return clean_zn_cnt >= 0 ? clean_zn_cnt : 1;
	if (!clean_zn_cnt)
		return kick_a_thread();
	int freed = shrink_tnc_trees(nr, OLD_ZNODE_AGE, &contention);
	if (freed >= nr)
		return freed;
	freed += shrink_tnc_trees(nr - freed, YOUNG_ZNODE_AGE, &contention);
	if (freed >= nr)
		return freed;
	freed += shrink_tnc_trees(nr - freed, 0, &contention);
	if (!freed && contention)
		return -1;
	return freed;
}

constinit shrinker ubifs_shrinker_info = { ubifs_shrinker, DEFAULT_SEEKS, 0, {}, 0 };

int ubifs_shrinker_register()
{
	register_shrinker(&ubifs_shrinker_info);
	return 0;
}

void ubifs_shrinker_unregister() { unregister_shrinker(&ubifs_shrinker_info); }

/*
 * Choosing LEBs: free space for a journal head, a LEB worth collecting, an
 * empty LEB for the index and the dirtiest index LEBs. Memory (the heaps
 * and lists) is searched first; the LPT is scanned only when it has no
 * candidate, from where the previous scan stopped. A chosen LEB is taken.
 */
#include <qarno/errno.h>
#include <qarno/list.h>
#include <qarno/sort.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Carries the criteria into a scan callback and the result out of it. lnum is -1 until found()
// stores a LEB number there; the other fields are only read, and each callback reads just those
// that matter to it.
struct scan_data {
	int min_space;
	int pick_free;
	int lnum;
	int exclude_index;
};

ubifs_lprops *err_lprops(int err) { return static_cast<ubifs_lprops *>(ERR_PTR(err)); }

/* Whether properties met during a scan are worth keeping in memory. */
bool valuable(const ubifs_fs_info *c, const ubifs_lprops *lprops)
{
	// The category bits double as an index: heaps are stored at category minus one, which is why
	// cat - 1 is used here and in the searches below.
	int cat = lprops->flags & LPROPS_CAT_MASK;
	switch (cat) {
	case LPROPS_DIRTY:
	case LPROPS_DIRTY_IDX:
	case LPROPS_FREE: {
		const ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
		// A heap with room keeps whatever comes. A full one is offered a LEB only if its free and
		// dirty space together reach dark_wm.
		return heap->cnt < heap->max_cnt || lprops->free + lprops->dirty >= c->dark_wm;
	}
	case LPROPS_EMPTY:
		// Untaken empty and freeable LEBs are kept in memory only while there are fewer than
		// lsave_cnt of them.
		return c->lp_stats.empty_lebs + c->freeable_cnt - c->lp_stats.taken_empty_lebs < c->lsave_cnt;
	case LPROPS_FREEABLE:
	case LPROPS_FRDI_IDX:
		return true;
	}
	return false;
}

/* What every callback starts with: taken LEBs are passed over, others maybe kept. */
int scan_start(const ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, bool *skip)
{
	*skip = lprops->flags & LPROPS_TAKEN;
	if (*skip)
		return LPT_SCAN_CONTINUE;
	// Properties already in memory (in_tree set) need no adding, so the ADD bit is returned only
	// for those read during the scan.
	return !in_tree && valuable(c, lprops) ? LPT_SCAN_ADD : LPT_SCAN_CONTINUE;
}

int found(scan_data *data, const ubifs_lprops *lprops)
{
	data->lnum = lprops->lnum;
	// The LEB chosen is kept in memory whether or not valuable() would keep it, as scan_lpt()
	// looks it up straight afterwards.
	return LPT_SCAN_ADD | LPT_SCAN_STOP;
}

int scan_for_dirty_cb(ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, void *arg)
{
	scan_data *data = static_cast<scan_data *>(arg);
	bool skip;
	int ret = scan_start(c, lprops, in_tree, &skip);
	if (skip || lprops->free + lprops->dirty < data->min_space)
		return ret;
	if (data->exclude_index && (lprops->flags & LPROPS_INDEX))
		return ret;
	// Two different tests. A LEB made up of free and dirty space alone is accepted only with
	// pick_free, however dirty it is; any other needs at least dead_wm of dirt. With a leb_size of
	// 1000, free 700 and dirty 300 is refused when pick_free is 0, while free 600 and dirty 300 is
	// accepted if dead_wm is 300 or less.
	if (lprops->free + lprops->dirty == c->leb_size ? !data->pick_free : lprops->dirty < c->dead_wm)
		return ret;
	return found(data, lprops);
}

int scan_for_free_cb(ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, void *arg)
{
	scan_data *data = static_cast<scan_data *>(arg);
	bool skip;
	int ret = scan_start(c, lprops, in_tree, &skip);
	if (skip || (lprops->flags & LPROPS_INDEX) || lprops->free < data->min_space)
		return ret;
	// A wholly free LEB may be picked only when the caller has set one aside, which pick_free
	// tells.
	if (!data->pick_free && lprops->free == c->leb_size)
		return ret;
	/* A journal head in a LEB of free and dirty space only would leave that dirt uncollectable. */
	if (lprops->free + lprops->dirty == c->leb_size && lprops->dirty > 0)
		return ret;
	return found(data, lprops);
}

// Dirt does not matter here as long as no live data is left, because ubifs_find_free_leb_for_idx()
// resets the LEB to wholly free and unmaps it.
int scan_for_idx_cb(ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, void *arg)
{
	scan_data *data = static_cast<scan_data *>(arg);
	bool skip;
	int ret = scan_start(c, lprops, in_tree, &skip);
	if (skip || (lprops->flags & LPROPS_INDEX) || lprops->free + lprops->dirty != c->leb_size)
		return ret;
	return found(data, lprops);
}

// Serves both as a scan callback and, with in_tree set, as a plain test on LEBs in memory. In that
// use a match shows as the STOP bit and leaves the number in data->lnum.
int scan_dirty_idx_cb(ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, void *arg)
{
	scan_data *data = static_cast<scan_data *>(arg);
	bool skip;
	int ret = scan_start(c, lprops, in_tree, &skip);
	if (skip || !(lprops->flags & LPROPS_INDEX) || lprops->free + lprops->dirty < c->min_idx_node_sz)
		return ret;
	return found(data, lprops);
}

/* The LPT scanned from after the last find; the LEB found is looked up for change. */
ubifs_lprops *scan_lpt(ubifs_fs_info *c, ubifs_lpt_scan_callback cb, scan_data *data)
{
	// With every pnode loaded, the heaps and lists already cover all LEBs, so a scan could not
	// turn up a new candidate.
	if (c->pnodes_loaded >= c->pnode_cnt)
		return err_lprops(-ENOSPC);
	data->lnum = -1;
	int err = ubifs_lpt_scan_nolock(c, -1, c->lscan_lnum, cb, data);
	if (err)
		return err_lprops(err);
	ubifs_assert(data->lnum >= c->main_first && data->lnum < c->leb_cnt);
	// Moves the starting point for the next scan, so that successive scans go round the main area
	// rather than return to the same place.
	c->lscan_lnum = data->lnum;
	ubifs_lprops *lprops = ubifs_lpt_lookup_dirty(c, data->lnum);
	if (!IS_ERR(lprops))
		ubifs_assert(lprops->lnum == data->lnum && !(lprops->flags & LPROPS_TAKEN));
	return lprops;
}

ubifs_lprops *mutable_lp(const ubifs_lprops *lp) { return const_cast<ubifs_lprops *>(lp); }

ubifs_lprops *scan_for_dirty(ubifs_fs_info *c, int min_space, int pick_free, int exclude_index)
{
	/* The free heap may hold a LEB with enough dirt. */
	const ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_FREE - 1];
	// Flags are not tested in this loop: it relies on the free heap holding neither taken nor
	// index LEBs. The uncategorized list below gives no such promise, hence its extra checks.
	for (int i = 0; i < heap->cnt; i++) {
		ubifs_lprops *lprops = heap->arr[i];
		if (lprops->free + lprops->dirty >= min_space && lprops->dirty >= c->dead_wm)
			return lprops;
	}
	ubifs_lprops *lprops;
	list_for_each_entry(lprops, &c->uncat_list, list) {
		if (lprops->flags & LPROPS_TAKEN)
			continue;
		if (lprops->free + lprops->dirty < min_space)
			continue;
		if (exclude_index && (lprops->flags & LPROPS_INDEX))
			continue;
		if (lprops->dirty < c->dead_wm)
			continue;
		return lprops;
	}
	scan_data data = { min_space, pick_free, -1, exclude_index };
	return scan_lpt(c, scan_for_dirty_cb, &data);
}

ubifs_lprops *do_find_free_space(ubifs_fs_info *c, int min_space, int pick_free, int squeeze)
{
	const ubifs_lprops *lprops;
	// squeeze sets the order of preference. When set, a partly filled LEB is used before an empty
	// one; when clear, the empty one goes first, provided pick_free allows it.
	if (squeeze) {
		lprops = ubifs_fast_find_free(c);
		if (lprops && lprops->free >= min_space)
			return mutable_lp(lprops);
	}
	if (pick_free) {
		lprops = ubifs_fast_find_empty(c);
		if (lprops)
			return mutable_lp(lprops);
	}
	if (!squeeze) {
		lprops = ubifs_fast_find_free(c);
		if (lprops && lprops->free >= min_space)
			return mutable_lp(lprops);
	}
	/* A dirty LEB may still have the room. */
	const ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_DIRTY - 1];
	// Takes the first LEB that fits, walking the whole heap, since its top entry need not be the
	// one with the most free space.
	for (int i = 0; i < heap->cnt; i++)
		if (heap->arr[i]->free >= min_space)
			return heap->arr[i];
	ubifs_lprops *lp;
	list_for_each_entry(lp, &c->uncat_list, list) {
		if (lp->flags & (LPROPS_TAKEN | LPROPS_INDEX))
			continue;
		if (lp->free >= min_space)
			return lp;
	}
	// pick_free is passed on so that the scan too refuses a wholly free LEB that was not set
	// aside.
	scan_data data = { min_space, pick_free, -1, 0 };
	return scan_lpt(c, scan_for_free_cb, &data);
}

// Replaces the caller's pointer with the record that ubifs_change_lp() returns, so later reads
// must go through the new one. On failure it holds an error pointer and must not be dereferenced.
// Call with the lprops lock held.
int take(ubifs_fs_info *c, ubifs_lprops **lprops)
{
	*lprops = ubifs_change_lp(c, *lprops, LP_NO_CHANGE, LP_NO_CHANGE, (*lprops)->flags | LPROPS_TAKEN, 0);
	return IS_ERR(*lprops) ? int(PTR_ERR(*lprops)) : 0;
}

// Sorts in ascending order of free plus dirty space. take_saved_dirty_idx() pops from the end and
// so gets the dirtiest first: sums 300, 900 and 500 become 300, 500, 900, and 900 is used first.
// The elements are pointers, hence the double indirection.
int cmp_dirty_idx(const void *a, const void *b)
{
	const ubifs_lprops *la = *static_cast<ubifs_lprops *const *>(a);
	const ubifs_lprops *lb = *static_cast<ubifs_lprops *const *>(b);
	return la->free + la->dirty - lb->free - lb->dirty;
}

/* The saved list holds LEB numbers in place of the record pointers. */
int *saved_lnums(ubifs_fs_info *c)
{
	// Lets the array be converted in place from front to back: an int no wider than a pointer
	// never overwrites a pointer not yet read. With 8-byte pointers and 4-byte ints, number 2
	// lands in the slot of pointer 1, which has already been used.
	static_assert(sizeof(int) <= sizeof(ubifs_lprops *));
	return reinterpret_cast<int *>(c->dirty_idx.arr);
}

int take_saved_dirty_idx(ubifs_fs_info *c)
{
	while (c->dirty_idx.cnt) {
		int lnum = saved_lnums(c)[--c->dirty_idx.cnt];
		ubifs_lprops *lprops = ubifs_lpt_lookup(c, lnum);
		if (IS_ERR(lprops))
			return int(PTR_ERR(lprops));
		// The list is a snapshot, so a LEB may have been taken or have left the index since it was
		// saved. Such entries are dropped for good, as the count was already lowered.
		if ((lprops->flags & LPROPS_TAKEN) || !(lprops->flags & LPROPS_INDEX))
			continue;
		int err = take(c, &lprops);
		return err ? err : lnum;
	}
	return -ENOSPC;
}

// Tries the dirty index heap, the freeable index list, the uncategorized list and finally the LPT.
// All ways meet at found with the number in data.lnum; lprops is not usable there, being still
// null after a hit in the heap.
int find_dirty_idx_leb(ubifs_fs_info *c)
{
	scan_data data = { 0, 0, -1, 0 };
	ubifs_lprops *lprops = nullptr;
	const ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_DIRTY_IDX - 1];
	for (int i = 0; i < heap->cnt; i++)
		if (scan_dirty_idx_cb(c, heap->arr[i], 1, &data) & LPT_SCAN_STOP)
			goto found;
	list_for_each_entry(lprops, &c->frdi_idx_list, list)
		if (scan_dirty_idx_cb(c, lprops, 1, &data) & LPT_SCAN_STOP)
			goto found;
	list_for_each_entry(lprops, &c->uncat_list, list)
		if (scan_dirty_idx_cb(c, lprops, 1, &data) & LPT_SCAN_STOP)
			goto found;
	lprops = scan_lpt(c, scan_dirty_idx_cb, &data);
	if (IS_ERR(lprops))
		return int(PTR_ERR(lprops));
found:
	ubifs_assert(data.lnum >= c->main_first && data.lnum < c->leb_cnt);
	c->lscan_lnum = data.lnum;
	// Looked up by number once more, whatever the source, to get a record that may be changed.
	lprops = ubifs_lpt_lookup_dirty(c, data.lnum);
	if (IS_ERR(lprops))
		return int(PTR_ERR(lprops));
	ubifs_assert(!(lprops->flags & LPROPS_TAKEN) && (lprops->flags & LPROPS_INDEX) &&
		     lprops->free + lprops->dirty >= c->min_idx_node_sz);
	int err = take(c, &lprops);
	return err ? err : data.lnum;
}

/* An index LEB that garbage collection freed, back in the index. */
int reuse_idx_gc_leb(ubifs_fs_info *c)
{
	int lnum = ubifs_get_idx_gc_leb(c);
	if (lnum < 0)
		return lnum;
	ubifs_lprops *lprops = ubifs_lpt_lookup_dirty(c, lnum);
	if (!IS_ERR(lprops))
		lprops = ubifs_change_lp(c, lprops, LP_NO_CHANGE, LP_NO_CHANGE, lprops->flags | LPROPS_INDEX, -1);
	return IS_ERR(lprops) ? int(PTR_ERR(lprops)) : lnum;
}

} // namespace

// Returns 0 with a copy of the taken LEB's properties in ret_lp, or a negative error with ret_lp
// untouched. pick_free 0 asks for dirty LEBs, 1 also allows empty or freeable ones, and 2 does the
// same but keeps index LEBs out.
int ubifs_find_dirty_leb(ubifs_fs_info *c, ubifs_lprops *ret_lp, int min_space, int pick_free)
{
	int err = 0, exclude_index = pick_free == 2;
	ubifs_lprops *lp = nullptr;
	ubifs_get_lprops(c);
	const ubifs_lp_stats *lst = &c->lp_stats;
	if (pick_free) {
		int lebs = lst->empty_lebs + c->idx_gc_cnt + c->freeable_cnt - lst->taken_empty_lebs, rsvd_idx_lebs = 0;
		// The index must be able to grow to min_idx_lebs. With min_idx_lebs 12 and idx_lebs 10,
		// two LEBs are reserved: if lebs is 3 one may be handed out, if it is 2 none may and
		// pick_free is cleared. Index LEBs are excluded even when the two counts are equal and
		// nothing is reserved.
		if (c->min_idx_lebs >= lst->idx_lebs) {
			rsvd_idx_lebs = c->min_idx_lebs - lst->idx_lebs;
			exclude_index = 1;
		}
		if (rsvd_idx_lebs < lebs) {
			lp = mutable_lp(ubifs_fast_find_empty(c));
			if (!lp)
				lp = mutable_lp(ubifs_fast_find_freeable(c));
			if (lp)
				goto found;
		} else
			pick_free = 0;
	} else if (c->min_idx_lebs >= lst->idx_lebs)
		exclude_index = 1;

	{
		const ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_DIRTY - 1];
		const ubifs_lpt_heap *idx_heap = &c->lpt_heap[LPROPS_DIRTY_IDX - 1];
		ubifs_lprops *idx_lp = nullptr;
		if (idx_heap->cnt && !exclude_index) {
			idx_lp = idx_heap->arr[0];
			int sum = idx_lp->free + idx_lp->dirty;
			// An index LEB has to clear a higher bar than a data LEB: half a LEB of reclaimable
			// space as well as min_space.
			if (sum < min_space || sum < c->half_leb_size)
				idx_lp = nullptr;
		}
		if (heap->cnt) {
			lp = heap->arr[0];
			if (lp->dirty + lp->free < min_space)
				lp = nullptr;
		}
		/* On a tie the index LEB wins. */
		if (idx_lp && (!lp || idx_lp->free + idx_lp->dirty >= lp->free + lp->dirty))
			lp = idx_lp;
		if (lp) {
			ubifs_assert(lp->free + lp->dirty >= c->dead_wm);
			goto found;
		}
	}
	lp = scan_for_dirty(c, min_space, pick_free, exclude_index);
	// scan_for_dirty() gives a LEB or an error pointer, not null, so this one check is enough.
	if (IS_ERR(lp)) {
		err = int(PTR_ERR(lp));
		goto out;
	}
	ubifs_assert(lp->dirty >= c->dead_wm || (pick_free && lp->free + lp->dirty == c->leb_size));
found:
	err = take(c, &lp);
	if (!err)
		*ret_lp = *lp;
out:
	ubifs_release_lprops(c);
	return err;
}

// Returns the number of a LEB now marked taken, with *offs set to where its free space begins, or
// a negative error.
int ubifs_find_free_space(ubifs_fs_info *c, int min_space, int *offs, int squeeze)
{
	int pick_free = 0, err, lnum;
	ubifs_lprops *lprops;
	ubifs_get_lprops(c);
	ubifs_lp_stats *lst = &c->lp_stats;
	// Unlike in ubifs_find_dirty_leb(), the reserve is clamped at zero when the index already has
	// its minimum.
	int rsvd_idx_lebs = c->min_idx_lebs > lst->idx_lebs ? c->min_idx_lebs - lst->idx_lebs : 0;
	int lebs = lst->empty_lebs + c->freeable_cnt + c->idx_gc_cnt - lst->taken_empty_lebs;
	/* Counted as taken at once, so that budgeting does not promise the same empty LEB twice. */
	if (rsvd_idx_lebs < lebs && lst->empty_lebs - lst->taken_empty_lebs > 0) {
		pick_free = 1;
		lst->taken_empty_lebs++;
	}
	lprops = do_find_free_space(c, min_space, pick_free, squeeze);
	if (IS_ERR(lprops)) {
		err = int(PTR_ERR(lprops));
		goto out;
	}
	lnum = lprops->lnum;
	err = take(c, &lprops);
	if (err)
		goto out;
	// The provisional count is undone on every way out under the same lock, even if the LEB found
	// was not an empty one.
	if (pick_free)
		lst->taken_empty_lebs--;
	*offs = c->leb_size - lprops->free;
	ubifs_release_lprops(c);
	// Free space lies at the end of a LEB, so with leb_size 131072 and 4096 free the offset is
	// 126976. Offset 0 means wholly free, and such a LEB is unmapped before anyone writes to it.
	// This happens after the lock is released.
	if (*offs == 0) {
		err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
	}
	ubifs_assert(*offs <= c->leb_size - min_space);
	return lnum;
out:
	if (pick_free)
		lst->taken_empty_lebs--;
	ubifs_release_lprops(c);
	return err;
}

int ubifs_find_free_leb_for_idx(ubifs_fs_info *c)
{
	int err = 0, lnum;
	ubifs_get_lprops(c);
	ubifs_lprops *lprops = mutable_lp(ubifs_fast_find_empty(c));
	if (!lprops)
		lprops = mutable_lp(ubifs_fast_find_freeable(c));
	// Scanning pays only if some main LEBs are not yet categorized or the counters still show an
	// untaken empty LEB. Otherwise lprops stays null and -ENOSPC follows.
	if (!lprops && (c->categorized_cnt != c->main_lebs || c->lp_stats.empty_lebs - c->lp_stats.taken_empty_lebs > 0)) {
		ubifs_assert(c->freeable_cnt == 0);
		scan_data data = { 0, 0, -1, 0 };
		lprops = scan_lpt(c, scan_for_idx_cb, &data);
		if (IS_ERR(lprops)) {
			err = int(PTR_ERR(lprops));
			goto out;
		}
	}
	if (!lprops) {
		err = -ENOSPC;
		goto out;
	}
	lnum = lprops->lnum;
	// Taken and made an index LEB in one change, with any dirt written off as free space. The
	// unmap below makes that true on the flash.
	lprops = ubifs_change_lp(c, lprops, c->leb_size, 0, lprops->flags | LPROPS_TAKEN | LPROPS_INDEX, 0);
	if (IS_ERR(lprops)) {
		err = int(PTR_ERR(lprops));
		goto out;
	}
	ubifs_release_lprops(c);
	err = ubifs_leb_unmap(c, lnum);
	if (err) {
		// Gives the LEB back by clearing both flags; its space stays recorded as wholly free.
		ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN | LPROPS_INDEX, 0);
		return err;
	}
	return lnum;
out:
	ubifs_release_lprops(c);
	return err;
}

// Record pointers are good only under the lock, so the LEB numbers are what is kept for later. The
// sort works on the copy and leaves the heap's own order intact. dirty_idx.arr must have room for
// as many pointers as the heap holds.
int ubifs_save_dirty_idx_lnums(ubifs_fs_info *c)
{
	ubifs_get_lprops(c);
	const ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_DIRTY_IDX - 1];
	memcpy(c->dirty_idx.arr, heap->arr, sizeof(ubifs_lprops *) * size_t(heap->cnt));
	c->dirty_idx.cnt = heap->cnt;
	sort(c->dirty_idx.arr, size_t(c->dirty_idx.cnt), sizeof(ubifs_lprops *), cmp_dirty_idx, nullptr);
	for (int i = 0; i < c->dirty_idx.cnt; i++)
		saved_lnums(c)[i] = c->dirty_idx.arr[i]->lnum;
	ubifs_release_lprops(c);
	return 0;
}

// Goes from the saved list to a fresh search and then to LEBs freed by index garbage collection.
// Only -ENOSPC moves on to the next source; any other error is returned at once. The lock is held
// throughout.
int ubifs_find_dirty_idx_leb(ubifs_fs_info *c)
{
	ubifs_get_lprops(c);
	int err = take_saved_dirty_idx(c);
	if (err == -ENOSPC)
		err = find_dirty_idx_leb(c);
	if (err == -ENOSPC)
		err = reuse_idx_gc_leb(c);
	ubifs_release_lprops(c);
	return err;
}

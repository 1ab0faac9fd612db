/*
 * LEB properties: every change of a LEB's free space, dirty space or flags,
 * the statistics over the main area, and the categories (three bounded
 * max-heaps, four lists) that let the searches find a good LEB without
 * reading the LEB properties tree.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/list.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

/* The smallest amount of free space worth writing a data node into. */
constexpr int MIN_WRITE_SZ = UBIFS_DATA_NODE_SZ + 8;

// These categories keep their records in an array heap and find them by hpos; the rest link them
// through list. The heap of category cat is c->lpt_heap[cat - 1].
bool heap_cat(int cat) { return cat == LPROPS_DIRTY || cat == LPROPS_DIRTY_IDX || cat == LPROPS_FREE; }

// The number a heap is ordered by, largest on top. A LEB with 4096 bytes free and 8192 dirty has
// key 4096 as LPROPS_FREE, 8192 as LPROPS_DIRTY and 12288 as LPROPS_DIRTY_IDX.
int heap_key(const ubifs_lprops *lprops, int cat)
{
	switch (cat) {
	case LPROPS_FREE:
		return lprops->free;
	case LPROPS_DIRTY_IDX:
		return lprops->free + lprops->dirty;
	default:
		return lprops->dirty;
	}
}

// Keeps arr[i]->hpos == i for both slots. Removal goes straight to hpos without a search, so a
// stale hpos would take out another LEB's record.
void heap_swap(ubifs_lpt_heap *heap, int a, int b)
{
	ubifs_lprops *t = heap->arr[a];
	heap->arr[a] = heap->arr[b];
	heap->arr[b] = t;
	heap->arr[a]->hpos = a;
	heap->arr[b]->hpos = b;
}

/* Towards the top while the parent's key is smaller; equal keys stay. */
void move_up_lpt_heap(ubifs_lpt_heap *heap, ubifs_lprops *lprops, int cat)
{
	int hpos = lprops->hpos, key = heap_key(lprops, cat);
	while (hpos) {
		// The parent of slot i is (i - 1) / 2 and its children are 2i + 1 and 2i + 2: slot 5 has
		// parent 2 and children 11 and 12.
		int ppos = (hpos - 1) / 2;
		if (heap_key(heap->arr[ppos], cat) >= key)
			return;
		heap_swap(heap, hpos, ppos);
		hpos = ppos;
	}
}

/* The record at hpos has a new key, or has just filled a hole. */
void adjust_lpt_heap(ubifs_lpt_heap *heap, ubifs_lprops *lprops, int hpos, int cat)
{
	int key = heap_key(lprops, cat);
	// A record larger than its parent can only have to go up; otherwise it can only have to go
	// down. The upward move starts from lprops->hpos, so that must already equal hpos.
	if (hpos && key > heap_key(heap->arr[(hpos - 1) / 2], cat)) {
		move_up_lpt_heap(heap, lprops, cat);
		return;
	}
	for (;;) {
		int cpos = hpos * 2 + 1;
		if (cpos >= heap->cnt)
			return;
		int left = heap_key(heap->arr[cpos], cat);
		// The larger of the two children must come up, or it would end under a smaller sibling.
		// When the left child is not above key, the right one alone can be: key 50 over children
		// 40 and 60 swaps with the 60.
		if (key < left) {
			if (cpos + 1 < heap->cnt && heap_key(heap->arr[cpos + 1], cat) > left)
				cpos++;
		} else {
			cpos++;
			if (cpos >= heap->cnt || key >= heap_key(heap->arr[cpos], cat))
				return;
		}
		heap_swap(heap, hpos, cpos);
		hpos = cpos;
	}
}

/* Whether the record went into the heap; a full heap takes it only by evicting a smaller one from its lower half. */
bool add_to_lpt_heap(ubifs_fs_info *c, ubifs_lprops *lprops, int cat)
{
	ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
	if (heap->cnt >= heap->max_cnt) {
		// Bits of the record's address spread the evictions over the heap instead of hitting one
		// slot. The mask needs LPT_HEAP_SZ to be a power of two; if it were 256, the slots would
		// run from 127 to 254.
		int cpos = int((reinterpret_cast<unsigned long>(lprops) >> 4) & (LPT_HEAP_SZ / 2 - 1)) + LPT_HEAP_SZ / 2 - 1;
		ubifs_assert(cpos < heap->cnt);
		if (heap_key(lprops, cat) <= heap_key(heap->arr[cpos], cat))
			return false;
		ubifs_lprops *lp = heap->arr[cpos];
		// The evicted record's flags must change along with its place, because a later removal
		// picks heap or list from them. It stays categorized, so categorized_cnt is left alone.
		lp->flags = (lp->flags & ~LPROPS_CAT_MASK) | LPROPS_UNCAT;
		list_add(&lp->list, &c->uncat_list);
		lprops->hpos = cpos;
		heap->arr[cpos] = lprops;
		// The newcomer's key is above the evicted one, hence above the keys below that slot, and
		// moving up is all that can be needed.
		move_up_lpt_heap(heap, lprops, cat);
		dbg_check_heap(c, heap, cat, lprops->hpos);
		return true;
	}
	lprops->hpos = heap->cnt++;
	heap->arr[lprops->hpos] = lprops;
	move_up_lpt_heap(heap, lprops, cat);
	dbg_check_heap(c, heap, cat, lprops->hpos);
	return true;
}

void remove_from_lpt_heap(ubifs_fs_info *c, ubifs_lprops *lprops, int cat)
{
	ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
	int hpos = lprops->hpos;
	ubifs_assert(hpos >= 0 && hpos < heap->cnt);
	ubifs_assert(heap->arr[hpos] == lprops);
	heap->cnt--;
	// The last record fills the hole and is then put in order. With 10 records, removing slot 3
	// moves slot 9 there, while removing slot 9 itself needs only the smaller count.
	if (hpos < heap->cnt) {
		heap->arr[hpos] = heap->arr[heap->cnt];
		heap->arr[hpos]->hpos = hpos;
		adjust_lpt_heap(heap, heap->arr[hpos], hpos, cat);
	}
	dbg_check_heap(c, heap, cat, -1);
}

/* The list that holds a category kept on a list. */
list_head *cat_list(ubifs_fs_info *c, int cat)
{
	switch (cat) {
	case LPROPS_EMPTY:
		return &c->empty_list;
	case LPROPS_FREEABLE:
		return &c->freeable_list;
	case LPROPS_FRDI_IDX:
		return &c->frdi_idx_list;
	default:
		return &c->uncat_list;
	}
}

// Runs after the properties have changed, while the category bits in flags still tell where the
// record sits. Those old bits, not the new category, must direct the removal.
void change_category(ubifs_fs_info *c, ubifs_lprops *lprops)
{
	int old_cat = lprops->flags & LPROPS_CAT_MASK;
	int new_cat = ubifs_categorize_lprops(c, lprops);
	// Even in the same category a heap record may have a new key and must move. The lists have no
	// order by key, so nothing is to be done for them.
	if (old_cat == new_cat) {
		if (heap_cat(new_cat))
			adjust_lpt_heap(&c->lpt_heap[new_cat - 1], lprops, lprops->hpos, new_cat);
		return;
	}
	ubifs_remove_from_cat(c, lprops, old_cat);
	ubifs_add_to_cat(c, lprops, new_cat);
}

/* Whether the record's pnode is dirty and no commit is writing it. */
bool is_lprops_dirty(const ubifs_fs_info *c, const ubifs_lprops *lprops)
{
	// The record's slot in its pnode is the low bits of its index in the main area: with
	// main_first 10 and four LEBs to a pnode, LEB 17 has index 7 and slot 3.
	int pos = (lprops->lnum - c->main_first) & (UBIFS_LPT_FANOUT - 1);
	/* The records follow the node head directly (asserted below). */
	static_assert(sizeof(ubifs_pnode) == sizeof(ubifs_cnode) + sizeof(ubifs_lprops) * UBIFS_LPT_FANOUT);
	// Steps back to slot 0 and then over the node head, so lprops must lie inside a pnode; a copy
	// of a record held elsewhere would give a wild pointer.
	const ubifs_pnode *pnode =
		static_cast<const ubifs_pnode *>(reinterpret_cast<const ubifs_cnode *>(lprops - pos) - 1);
	return !test_bit(COW_CNODE, &pnode->flags) && test_bit(DIRTY_CNODE, &pnode->flags);
}

// Adds the LEB's share to the totals with sign 1 and takes it out with -1. The two calls must see
// the properties after and before a change, or the totals drift. Index LEBs count in none of the
// three.
void account_space(ubifs_fs_info *c, const ubifs_lprops *lprops, int sign)
{
	if (lprops->flags & LPROPS_INDEX)
		return;
	int spc = lprops->free + lprops->dirty;
	if (spc < c->dead_wm)
		c->lp_stats.total_dead += sign * spc;
	else
		c->lp_stats.total_dark += sign * ubifs_calc_dark(c, spc);
	c->lp_stats.total_used += sign * (c->leb_size - spc);
}

bool taken_empty(const ubifs_fs_info *c, const ubifs_lprops *lprops)
{
	return (lprops->flags & LPROPS_TAKEN) && lprops->free == c->leb_size;
}

} // namespace

void ubifs_get_lprops(ubifs_fs_info *c) { mutex_lock(&c->lp_mutex); }

void ubifs_release_lprops(ubifs_fs_info *c)
{
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	ubifs_assert(c->lp_stats.empty_lebs >= 0 && c->lp_stats.empty_lebs <= c->main_lebs);
	mutex_unlock(&c->lp_mutex);
}

// The order of the tests decides. A taken LEB is filed first as uncategorized, which keeps it from
// the searches, and a wholly free one must be caught before the free-plus-dirty test, which it
// would pass too.
int ubifs_categorize_lprops(const ubifs_fs_info *c, const ubifs_lprops *lprops)
{
	if (lprops->flags & LPROPS_TAKEN)
		return LPROPS_UNCAT;
	if (lprops->free == c->leb_size) {
		ubifs_assert(!(lprops->flags & LPROPS_INDEX));
		return LPROPS_EMPTY;
	}
	if (lprops->free + lprops->dirty == c->leb_size)
		return lprops->flags & LPROPS_INDEX ? LPROPS_FRDI_IDX : LPROPS_FREEABLE;
	if (lprops->flags & LPROPS_INDEX)
		return lprops->free + lprops->dirty >= c->min_idx_node_sz ? LPROPS_DIRTY_IDX : LPROPS_UNCAT;
	// With enough dirty space, the larger part decides: 8192 dirty and 4096 free is LPROPS_DIRTY
	// if dead_wm is at most 8192, while 4096 dirty and 8192 free is LPROPS_FREE.
	if (lprops->dirty >= c->dead_wm && lprops->dirty > lprops->free)
		return LPROPS_DIRTY;
	return lprops->free > 0 ? LPROPS_FREE : LPROPS_UNCAT;
}

// The record must be in no category when this is called. The flags are written last, from cat, so
// that they name the place the record really got.
void ubifs_add_to_cat(ubifs_fs_info *c, ubifs_lprops *lprops, int cat)
{
	switch (cat) {
	case LPROPS_DIRTY:
	case LPROPS_DIRTY_IDX:
	case LPROPS_FREE:
		if (add_to_lpt_heap(c, lprops, cat))
			break;
		// A full heap refused the record. The flags must then say LPROPS_UNCAT, and
		// ubifs_ensure_cat or the next property change can try the heap again.
		cat = LPROPS_UNCAT;
		list_add(&lprops->list, &c->uncat_list);
		break;
	case LPROPS_FREEABLE:
		c->freeable_cnt++;
		[[fallthrough]];
	case LPROPS_UNCAT:
	case LPROPS_EMPTY:
	case LPROPS_FRDI_IDX:
		list_add(&lprops->list, cat_list(c, cat));
		break;
	default:
		ubifs_assert(0);
	}
	lprops->flags = (lprops->flags & ~LPROPS_CAT_MASK) | cat;
	c->categorized_cnt++;
	ubifs_assert(c->categorized_cnt <= c->main_lebs);
}

// cat must be the category the record is in now. The flags keep the old category, so the callers
// follow up with ubifs_add_to_cat, which overwrites it.
void ubifs_remove_from_cat(ubifs_fs_info *c, ubifs_lprops *lprops, int cat)
{
	switch (cat) {
	case LPROPS_DIRTY:
	case LPROPS_DIRTY_IDX:
	case LPROPS_FREE:
		remove_from_lpt_heap(c, lprops, cat);
		break;
	case LPROPS_FREEABLE:
		c->freeable_cnt--;
		ubifs_assert(c->freeable_cnt >= 0);
		[[fallthrough]];
	case LPROPS_UNCAT:
	case LPROPS_EMPTY:
	case LPROPS_FRDI_IDX:
		ubifs_assert(!list_empty(cat_list(c, cat)));
		list_del(&lprops->list);
		break;
	default:
		ubifs_assert(0);
	}
	c->categorized_cnt--;
	ubifs_assert(c->categorized_cnt >= 0);
}

// Puts a copied record in the place of the old one, for the copy-on-write of a pnode. Key,
// position and counts stay the same, so no reordering is needed.
void ubifs_replace_cat(ubifs_fs_info *c, ubifs_lprops *old_lprops, ubifs_lprops *new_lprops)
{
	int cat = new_lprops->flags & LPROPS_CAT_MASK;
	switch (cat) {
	case LPROPS_DIRTY:
	case LPROPS_DIRTY_IDX:
	case LPROPS_FREE:
		c->lpt_heap[cat - 1].arr[new_lprops->hpos] = new_lprops;
		break;
	case LPROPS_UNCAT:
	case LPROPS_EMPTY:
	case LPROPS_FREEABLE:
	case LPROPS_FRDI_IDX:
		// The links are read again from the old record, as they may have changed since the pnode
		// was copied. If slots 0 and 1 are neighbours on a list, replacing slot 0 makes old slot 1
		// point back to new slot 0, and slot 1's earlier copy would still point to old slot 0.
		new_lprops->list = old_lprops->list;
		new_lprops->list.next->prev = &new_lprops->list;
		new_lprops->list.prev->next = &new_lprops->list;
		break;
	default:
		ubifs_assert(0);
	}
}

// Gives an uncategorized record, such as one evicted from a full heap, another try at the category
// its properties call for.
void ubifs_ensure_cat(ubifs_fs_info *c, ubifs_lprops *lprops)
{
	if ((lprops->flags & LPROPS_CAT_MASK) != LPROPS_UNCAT)
		return;
	int cat = ubifs_categorize_lprops(c, lprops);
	if (cat == LPROPS_UNCAT)
		return;
	ubifs_remove_from_cat(c, lprops, LPROPS_UNCAT);
	ubifs_add_to_cat(c, lprops, cat);
}

int ubifs_calc_dark(const ubifs_fs_info *c, int spc)
{
	ubifs_assert(!(spc & 7));
	if (spc < c->dark_wm)
		return spc;
	// Just above dark_wm the dark part shrinks so that MIN_WRITE_SZ bytes still count as usable.
	// If dark_wm were 8192 and MIN_WRITE_SZ 56, 8200 bytes would give 8144 dark.
	if (spc - c->dark_wm < MIN_WRITE_SZ)
		return spc - MIN_WRITE_SZ;
	return c->dark_wm;
}

// Free and dirty are new absolute values, or LP_NO_CHANGE. The caller must go on with the returned
// record, since the change may have gone into a copy. An error pointer comes back before any
// statistic is touched.
ubifs_lprops *ubifs_change_lp(ubifs_fs_info *c, ubifs_lprops *lprops, int free, int dirty, int flags, int idx_gc_cnt)
{
	ubifs_lp_stats *lst = &c->lp_stats;
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	ubifs_assert(lst->empty_lebs >= 0 && lst->empty_lebs <= c->main_lebs);
	ubifs_assert(c->freeable_cnt >= 0 && c->freeable_cnt <= c->main_lebs);
	ubifs_assert(lst->taken_empty_lebs >= 0 && lst->taken_empty_lebs <= lst->empty_lebs);
	ubifs_assert(!(lst->total_free & 7) && !(lst->total_dirty & 7) && !(lst->total_dead & 7) &&
		     !(lst->total_dark & 7) && !(lst->total_used & 7));
	ubifs_assert(free == LP_NO_CHANGE || free >= 0);
	ubifs_assert(dirty == LP_NO_CHANGE || dirty >= 0);

	if (!is_lprops_dirty(c, lprops)) {
		lprops = ubifs_lpt_lookup_dirty(c, lprops->lnum);
		if (IS_ERR(lprops))
			return lprops;
	} else
		ubifs_assert(lprops == ubifs_lpt_lookup_dirty(c, lprops->lnum));
	ubifs_assert(!(lprops->free & 7) && !(lprops->dirty & 7));

	/* Budgeting reads these without lp_mutex: nothing here sleeps, and no other task runs on this processor meanwhile. */
	if (taken_empty(c, lprops))
		lst->taken_empty_lebs--;
	// The old share leaves the totals before any field changes, and the new share is added once
	// all have. What comes between must not return early.
	account_space(c, lprops, -1);
	if (free != LP_NO_CHANGE) {
		free = ubifs_align(free, 8);
		lst->total_free += free - lprops->free;
		// empty_lebs moves only when the LEB becomes or stops being wholly free. With LEBs of
		// 131072 bytes, going from 126976 free to 131072 adds 4096 to total_free and 1 to
		// empty_lebs.
		if (free == c->leb_size && lprops->free != c->leb_size)
			lst->empty_lebs++;
		else if (free != c->leb_size && lprops->free == c->leb_size)
			lst->empty_lebs--;
		lprops->free = free;
	}
	if (dirty != LP_NO_CHANGE) {
		dirty = ubifs_align(dirty, 8);
		lst->total_dirty += dirty - lprops->dirty;
		lprops->dirty = dirty;
	}
	if (flags != LP_NO_CHANGE) {
		if ((lprops->flags & LPROPS_INDEX) && !(flags & LPROPS_INDEX))
			lst->idx_lebs--;
		else if (!(lprops->flags & LPROPS_INDEX) && (flags & LPROPS_INDEX))
			lst->idx_lebs++;
		lprops->flags = flags;
	}
	account_space(c, lprops, 1);
	if (taken_empty(c, lprops))
		lst->taken_empty_lebs++;
	// Comes last, as it works from the new free, dirty and flags.
	change_category(c, lprops);
	c->idx_gc_cnt += idx_gc_cnt;
	return lprops;
}

void ubifs_get_lp_stats(ubifs_fs_info *c, ubifs_lp_stats *lst)
{
	*lst = c->lp_stats;
}

int ubifs_change_one_lp(ubifs_fs_info *c, int lnum, int free, int dirty, int flags_set, int flags_clean, int idx_gc_cnt)
{
	int err = 0;
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup_dirty(c, lnum);
	// A flag in both masks ends up clear, as flags_clean is applied last. The category bits pass
	// through from the old flags, which change_category needs.
	if (!IS_ERR(lp))
		lp = ubifs_change_lp(c, lp, free, dirty, (lp->flags | flags_set) & ~flags_clean, idx_gc_cnt);
	if (IS_ERR(lp))
		err = int(PTR_ERR(lp));
	ubifs_release_lprops(c);
	if (err)
		ubifs_err("cannot change properties of LEB %d, error %d", lnum, err);
	return err;
}

// Unlike in ubifs_change_one_lp, dirty is an amount added to the present dirty space, so
// LP_NO_CHANGE has no special meaning for it; 0 leaves the value as it is. free is still absolute.
int ubifs_update_one_lp(ubifs_fs_info *c, int lnum, int free, int dirty, int flags_set, int flags_clean)
{
	int err = 0;
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup_dirty(c, lnum);
	if (!IS_ERR(lp))
		lp = ubifs_change_lp(c, lp, free, dirty + lp->dirty, (lp->flags | flags_set) & ~flags_clean, 0);
	if (IS_ERR(lp))
		err = int(PTR_ERR(lp));
	ubifs_release_lprops(c);
	if (err)
		ubifs_err("cannot update properties of LEB %d, error %d", lnum, err);
	return err;
}

// Copies the record out under the lock, so the caller gets a snapshot and not a place in the tree.
// On an error *lp is not written.
int ubifs_read_one_lp(ubifs_fs_info *c, int lnum, ubifs_lprops *lp)
{
	int err = 0;
	ubifs_get_lprops(c);
	const ubifs_lprops *lpp = ubifs_lpt_lookup(c, lnum);
	if (IS_ERR(lpp))
		err = int(PTR_ERR(lpp));
	else
		*lp = *lpp;
	ubifs_release_lprops(c);
	if (err)
		ubifs_err("cannot read properties of LEB %d, error %d", lnum, err);
	return err;
}

// The top of the heap is the record with the most free space in that heap. The categories cover
// just the pnodes in memory, so null does not prove that the volume has no such LEB.
const ubifs_lprops *ubifs_fast_find_free(ubifs_fs_info *c)
{
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	ubifs_lpt_heap *heap = &c->lpt_heap[LPROPS_FREE - 1];
	if (!heap->cnt)
		return nullptr;
	const ubifs_lprops *lprops = heap->arr[0];
	ubifs_assert(!(lprops->flags & LPROPS_TAKEN) && !(lprops->flags & LPROPS_INDEX));
	return lprops;
}

const ubifs_lprops *ubifs_fast_find_empty(ubifs_fs_info *c)
{
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	if (list_empty(&c->empty_list))
		return nullptr;
	const ubifs_lprops *lprops = list_first_entry(&c->empty_list, ubifs_lprops, list);
	ubifs_assert(!(lprops->flags & LPROPS_TAKEN) && !(lprops->flags & LPROPS_INDEX));
	ubifs_assert(lprops->free == c->leb_size);
	return lprops;
}

const ubifs_lprops *ubifs_fast_find_freeable(ubifs_fs_info *c)
{
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	if (list_empty(&c->freeable_list))
		return nullptr;
	const ubifs_lprops *lprops = list_first_entry(&c->freeable_list, ubifs_lprops, list);
	ubifs_assert(!(lprops->flags & LPROPS_TAKEN) && !(lprops->flags & LPROPS_INDEX));
	ubifs_assert(lprops->free + lprops->dirty == c->leb_size);
	ubifs_assert(c->freeable_cnt > 0);
	return lprops;
}

const ubifs_lprops *ubifs_fast_find_frdi_idx(ubifs_fs_info *c)
{
	ubifs_assert(mutex_is_locked(&c->lp_mutex));
	if (list_empty(&c->frdi_idx_list))
		return nullptr;
	const ubifs_lprops *lprops = list_first_entry(&c->frdi_idx_list, ubifs_lprops, list);
	ubifs_assert(!(lprops->flags & LPROPS_TAKEN) && (lprops->flags & LPROPS_INDEX));
	ubifs_assert(lprops->free + lprops->dirty == c->leb_size);
	return lprops;
}

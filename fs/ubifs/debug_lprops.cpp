/*
 * Dumps of the LEB properties and of the LPT, and their self-checks: the
 * categories and heaps in memory against their rules, the LPT nodes'
 * numbering, the whole main area rescanned against the recorded
 * accounting, and the bytes of an LPT commit against its size.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

namespace {

// The two switches gate the checks below. The cheaper ones, dbg_check_cats and dbg_check_heap, run
// when either is on; those that rescan LEBs or follow the LPT need the lprops switch. With its
// switches off a check returns 0, the same as a pass.
bool chk_gen(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_GEN); }
bool chk_lprops(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_LPROPS); }

int cur_pid() { return task_pid_nr(current); }

// The index flag is tested before the category, so an uncategorized index LEB reads "index" rather
// than "not categorized". The taken flag is not looked at here; ubifs_dump_lprop handles it before
// calling. An unexpected category gives an empty string, never null.
const char *cat_name(const ubifs_lprops *lp)
{
	if (lp->flags & LPROPS_INDEX) {
		switch (lp->flags & LPROPS_CAT_MASK) {
		case LPROPS_DIRTY_IDX: return "dirty index";
		case LPROPS_FRDI_IDX: return "freeable index";
		default: return "index";
		}
	}
	switch (lp->flags & LPROPS_CAT_MASK) {
	case LPROPS_UNCAT: return "not categorized";
	case LPROPS_DIRTY: return "dirty";
	case LPROPS_FREE: return "free";
	case LPROPS_EMPTY: return "empty";
	case LPROPS_FREEABLE: return "freeable";
	}
	return "";
}

// Reads the whole LEB into a temporary buffer and steps through it by node length, since the nodes
// carry no index of their own. The walk follows the same steps as check_ltab_lnum, but prints what
// it meets instead of adding it up.
void dump_lpt_leb(const ubifs_fs_info *c, int lnum)
{
	pr_err("(pid %d) start dumping LEB %d\n", cur_pid(), lnum);
	u8 *buf = static_cast<u8 *>(vmalloc((unsigned long)c->leb_size));
	if (!buf) {
		ubifs_err("cannot allocate memory to dump LPT");
		return;
	}
	if (ubifs_leb_read(c, lnum, buf, 0, c->leb_size, 1))
		goto out;
	for (int offs = 0; offs < c->leb_size;) {
		int len = c->leb_size - offs;
		const u8 *p = buf + offs;
		if (!is_a_node(c, p, len)) {
			// No node here means either padding up to the next min. I/O boundary or the start of
			// free space. With a min_io_size of 2048 and offs 5000, the pad is 6144 - 5000 = 1144
			// bytes and the walk resumes at 6144. At an aligned offset the pad is 0, so the rest
			// of the LEB is taken as free.
			int pad = c->min_io_size == 1 ? 0 : ubifs_align(offs, c->min_io_size) - offs;
			if (pad) {
				pr_err("LEB %d:%d, pad %d bytes\n", lnum, offs, pad);
				offs += pad;
				continue;
			}
			pr_err("LEB %d:%d, free %d bytes\n", lnum, offs, len);
			break;
		}
		int type = lpt_node_type(p);
		switch (type) {
		case UBIFS_LPT_PNODE:
			if (c->big_lpt)
				pr_err("LEB %d:%d, pnode num %d\n", lnum, offs, lpt_node_num(c, p));
			else
				pr_err("LEB %d:%d, pnode\n", lnum, offs);
			break;
		case UBIFS_LPT_NNODE: {
			char line[160];
			// The line is built up in pieces and printed once. scnprintf returns the characters it
			// really stored, so n stays below the buffer size and the space left never reaches
			// zero, even if the text is cut short.
			int n = c->big_lpt ? scnprintf(line, sizeof(line), "LEB %d:%d, nnode num %d, ", lnum, offs, lpt_node_num(c, p))
					   : scnprintf(line, sizeof(line), "LEB %d:%d, nnode, ", lnum, offs);
			ubifs_nnode nnode = {};
			int err = ubifs_unpack_nnode(c, p, &nnode);
			if (err) {
				pr_err("%sfailed to unpack_node, error %d\n", line, err);
				// This leaves the switch, not the loop: the node's length depends on its type
				// alone, so the walk can still step over a node that does not unpack.
				break;
			}
			for (int i = 0; i < UBIFS_LPT_FANOUT; i++)
				n += scnprintf(line + n, sizeof(line) - size_t(n), i < UBIFS_LPT_FANOUT - 1 ? "%d:%d, " : "%d:%d",
					       nnode.nbranch[i].lnum, nnode.nbranch[i].offs);
			pr_err("%s\n", line);
			break;
		}
		case UBIFS_LPT_LTAB: pr_err("LEB %d:%d, ltab\n", lnum, offs); break;
		case UBIFS_LPT_LSAVE: pr_err("LEB %d:%d, lsave len\n", lnum, offs); break;
		default:
			ubifs_err("LPT node type %d not recognized", type);
			// A node of unknown type has no known length, so there is no way to find the next one
			// and the dump of this LEB ends here, without its closing message.
			goto out;
		}
		offs += lpt_node_len(c, type);
	}
	pr_err("(pid %d) finish dumping LEB %d\n", cur_pid(), lnum);
out:
	vfree(buf);
}

/* Whether the record is where its category keeps it: on its list, or at its place in its heap. */
bool in_its_cat(const ubifs_fs_info *c, const ubifs_lprops *lp, int cat)
{
	const list_head *list = nullptr;
	switch (cat) {
	case LPROPS_DIRTY:
	case LPROPS_DIRTY_IDX:
	case LPROPS_FREE: {
		// The heap categories are numbered from 1 while the array starts at 0, hence the minus
		// one.
		const ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
		// The range test must come before the array access, because hpos may be stale. The match
		// is by address, so a copy of the record with the same LEB number does not count as being
		// in its heap.
		return lp->hpos >= 0 && lp->hpos < heap->cnt && heap->arr[lp->hpos] == lp;
	}
	case LPROPS_UNCAT: list = &c->uncat_list; break;
	case LPROPS_EMPTY: list = &c->empty_list; break;
	case LPROPS_FREEABLE: list = &c->freeable_list; break;
	case LPROPS_FRDI_IDX: list = &c->frdi_idx_list; break;
	default: return false;
	}
	// A plain linear search by address. It costs time in proportion to the list's length, and it
	// runs for each list-kept record checked.
	for (const list_head *pos = list->next; pos != list; pos = pos->next)
		if (container_of(pos, ubifs_lprops, list) == lp)
			return true;
	return false;
}

/* One pnode of the walk at column col: its number and each of its LEBs' records. */
int check_pnode(const ubifs_fs_info *c, const ubifs_pnode *pnode, int col)
{
	// The walk derives col from the path taken down the tree, so a mismatch means the pnode hangs
	// in the wrong slot or carries a wrong number. The LEB numbers below are computed from num, so
	// it has to be right first.
	if (pnode->num != col) {
		ubifs_err("pnode num %d expected %d parent num %d iip %d", pnode->num, col,
			  pnode->parent ? pnode->parent->num : 0, pnode->iip);
		return -EINVAL;
	}
	for (int i = 0; i < UBIFS_LPT_FANOUT; i++) {
		// Each pnode covers a run of UBIFS_LPT_FANOUT main-area LEBs. With a fanout of 4 (shift
		// 2), num 3, slot 1 and main_first 10, the LEB is 12 + 1 + 10 = 23.
		int lnum = (pnode->num << UBIFS_LPT_FANOUT_SHIFT) + i + c->main_first;
		// The last pnode may reach past the end of the volume; its surplus slots describe no LEB
		// and are not checked.
		if (lnum >= c->leb_cnt)
			continue;
		const ubifs_lprops *lp = &pnode->lprops[i];
		int cat = lp->flags & LPROPS_CAT_MASK;
		if (lp->lnum != lnum) {
			ubifs_err("bad LEB number %d expected %d", lp->lnum, lnum);
			return -EINVAL;
		}
		// A taken LEB is in use by someone, so it must not sit on a list or heap from which it
		// could be handed out again.
		if ((lp->flags & LPROPS_TAKEN) && cat != LPROPS_UNCAT) {
			ubifs_err("LEB %d taken but not uncat %d", lp->lnum, cat);
			return -EINVAL;
		}
		// Index and data LEBs have separate dirty and freeable categories. Only the uncategorized
		// list is open to both, while the free and empty categories are for LEBs without the index
		// flag.
		if (lp->flags & LPROPS_INDEX) {
			if (cat != LPROPS_UNCAT && cat != LPROPS_DIRTY_IDX && cat != LPROPS_FRDI_IDX) {
				ubifs_err("LEB %d index but cat %d", lp->lnum, cat);
				return -EINVAL;
			}
		} else if (cat != LPROPS_UNCAT && cat != LPROPS_DIRTY && cat != LPROPS_FREE && cat != LPROPS_EMPTY &&
			   cat != LPROPS_FREEABLE) {
			ubifs_err("LEB %d not index but cat %d", lp->lnum, cat);
			return -EINVAL;
		}
		if (!in_its_cat(c, lp, cat)) {
			ubifs_err("LEB %d cat %d not found in cat heap/list", lp->lnum, cat);
			return -EINVAL;
		}
		// An empty LEB must be free from end to end, while a freeable one, index or not, need only
		// hold nothing live: free and dirty together make up the LEB. The other categories put no
		// demand on the figures here.
		if ((cat == LPROPS_EMPTY && lp->free != c->leb_size) ||
		    ((cat == LPROPS_FREEABLE || cat == LPROPS_FRDI_IDX) && lp->free + lp->dirty != c->leb_size)) {
			ubifs_err("LEB %d cat %d free %d dirty %d", lp->lnum, cat, lp->free, lp->dirty);
			return -EINVAL;
		}
	}
	return 0;
}

/*
 * Whether the LPT node of type at lnum:offs is dirt: not the copy the tree
 * (or the master's positions) refers to, or that copy marked dirty. The
 * whole tree is in memory.
 */
int lpt_node_is_dirt(const ubifs_fs_info *c, int type, int lnum, int offs)
{
	switch (type) {
	case UBIFS_LPT_LTAB:
		// The ltab and lsave hang from no nnode; their current positions are kept in c itself. Any
		// other copy is dirt, and so is the current one once its dirty flag is set, since it will
		// be written anew elsewhere.
		return lnum != c->ltab_lnum || offs != c->ltab_offs || (c->lpt_dirty_flags & LTAB_DIRTY);
	case UBIFS_LPT_LSAVE:
		return lnum != c->lsave_lnum || offs != c->lsave_offs || (c->lpt_dirty_flags & LSAVE_DIRTY);
	}
	bool nnode = type == UBIFS_LPT_NNODE;
	// The root has no parent branch to hold its position, so the search below could not find it;
	// it is compared with c->lpt_lnum and c->lpt_offs instead.
	if (nnode && lnum == c->lpt_lnum && offs == c->lpt_offs)
		return test_bit(DIRTY_CNODE, &c->lpt_root->flags);
	/* Depth first over the nnodes: each level remembers the next slot to look at. */
	constexpr int MAX_HGHT = 32;
	const ubifs_nnode *stack[MAX_HGHT];
	int next[MAX_HGHT], depth = 0;
	stack[0] = c->lpt_root;
	next[0] = 0;
	while (depth >= 0) {
		const ubifs_nnode *nn = stack[depth];
		// The slot is advanced as it is read, so when the walk comes back up to this level it goes
		// on with the next child.
		int iip = next[depth]++;
		if (iip >= UBIFS_LPT_FANOUT) {
			depth--;
			continue;
		}
		const ubifs_nbranch *b = &nn->nbranch[iip];
		// A branch without a cnode in memory is passed over, and a live node below it would then
		// be reported as dirt. That is why dbg_check_ltab loads the tree before it gets here.
		if (!b->cnode)
			continue;
		// The level test keeps a pnode from matching where an nnode was asked for, and the other
		// way round: nnodes have a level above 0, pnodes are at level 0.
		if (b->lnum == lnum && b->offs == offs && (b->cnode->level > 0) == nnode)
			return test_bit(DIRTY_CNODE, &b->cnode->flags);
		// Only nnodes have children to descend into. The depth test keeps both arrays within their
		// MAX_HGHT entries.
		if (b->cnode->level > 0 && depth + 1 < MAX_HGHT) {
			stack[++depth] = b->nnode;
			next[depth] = 0;
		}
	}
	// No branch refers to this position, so the node found there is an outdated copy.
	return 1;
}

/* One LPT LEB walked node by node: its dirt and free space against the ltab. */
int check_ltab_lnum(const ubifs_fs_info *c, int lnum)
{
	int err = 0, dirty = 0, offs = 0;
	u8 *buf = static_cast<u8 *>(vmalloc((unsigned long)c->leb_size));
	// A shortage of memory is reported but not treated as a failed check: the LEB is skipped and 0
	// returned.
	if (!buf) {
		ubifs_err("cannot allocate memory for ltab checking");
		return 0;
	}
	err = ubifs_leb_read(c, lnum, buf, 0, c->leb_size, 1);
	if (err)
		goto out;
	for (;;) {
		int len = c->leb_size - offs;
		if (!is_a_node(c, buf + offs, len)) {
			// Padding between nodes is space that no longer can be written, so it counts as dirt.
			// It is computed as in dump_lpt_leb.
			int pad = c->min_io_size == 1 ? 0 : ubifs_align(offs, c->min_io_size) - offs;
			if (pad) {
				offs += pad;
				dirty += pad;
				continue;
			}
			// Past the last node the LEB must still be erased, all bytes 0xff. The break ends only
			// this byte loop, so the free and dirty figures are compared as well and one run
			// reports every mismatch in the LEB.
			for (int i = offs; i < c->leb_size; i++) {
				if (buf[i] != 0xff) {
					ubifs_err("invalid empty space in LEB %d at %d", lnum, offs);
					err = -EINVAL;
					break;
				}
			}
			// The ltab is indexed from the first LPT LEB, not by absolute LEB number.
			const ubifs_lpt_lprops *e = &c->ltab[lnum - c->lpt_first];
			if (len != e->free) {
				ubifs_err("invalid free space in LEB %d (free %d, expected %d)", lnum, len, e->free);
				err = -EINVAL;
			}
			if (dirty != e->dirty) {
				ubifs_err("invalid dirty space in LEB %d (dirty %d, expected %d)", lnum, dirty, e->dirty);
				err = -EINVAL;
			}
			goto out;
		}
		int type = lpt_node_type(buf + offs), node_len = lpt_node_len(c, type);
		// Whatever is not dirt is live and enters neither figure. For a LEB of 16384 bytes with
		// nodes and padding up to 6144, of which 1500 bytes are live, free must be 10240 and dirty
		// 4644.
		if (lpt_node_is_dirt(c, type, lnum, offs))
			dirty += node_len;
		offs += node_len;
	}
out:
	vfree(buf);
	return err;
}

// Carries the totals from one scan_check_cb call to the next. It has to start zeroed, which
// dbg_check_lprops does.
struct scan_check_data {
	ubifs_lp_stats lst;
	// The callback's return value only tells the scan to go on or stop, so errors travel here and
	// the caller must look at this field as well as at the scan's own result.
	int err;
};

/* Recounts one LEB from flash (or from its record where it holds no node) into data's statistics. */
int scan_check_cb(ubifs_fs_info *c, const ubifs_lprops *lp, int in_tree, void *priv)
{
	auto *data = static_cast<scan_check_data *>(priv);
	ubifs_lp_stats *lst = &data->lst;
	int cat = lp->flags & LPROPS_CAT_MASK, lnum = lp->lnum;
	// is_idx has three states: -1 until a node is seen, then 1 for an index LEB or 0 for a data
	// LEB, fixed by the first node.
	int free = 0, dirty = 0, used = 0, is_idx = -1;
	ubifs_scan_leb *sleb;

	// An uncategorized record may have any figures, so only a record that claims a category is
	// held to the one its figures call for.
	if (cat != LPROPS_UNCAT) {
		int expected = ubifs_categorize_lprops(c, lp);
		if (cat != expected) {
			ubifs_err("bad LEB category %d expected %d", cat, expected);
			data->err = -EINVAL;
			// A wrong category does not end the scan: the error is kept and later LEBs are still
			// looked at, so more than one bad LEB can be reported. This LEB adds nothing to the
			// totals, which does no harm because data.err is tested before they are compared.
			return LPT_SCAN_CONTINUE;
		}
	}
	// The lists and heaps hold addresses of the tree's own records, so a record that is not in the
	// tree cannot be found there and is not looked for.
	if (in_tree && !in_its_cat(c, lp, cat)) {
		if (cat == LPROPS_DIRTY || cat == LPROPS_DIRTY_IDX || cat == LPROPS_FREE)
			ubifs_err("bad LPT heap (category %d)", cat);
		else
			ubifs_err("bad LPT list (category %d)", cat);
		data->err = -EINVAL;
		return LPT_SCAN_CONTINUE;
	}

	/* Wholly free or wholly dirty data LEBs hold nothing worth reading. */
	if (lp->free == c->leb_size) {
		lst->empty_lebs++;
		lst->total_free += c->leb_size;
		lst->total_dark += ubifs_calc_dark(c, c->leb_size);
		return LPT_SCAN_CONTINUE;
	}
	// An index LEB is kept out of this shortcut even when it holds nothing live, so it goes on to
	// be scanned and classified below.
	if (lp->free + lp->dirty == c->leb_size && !(lp->flags & LPROPS_INDEX)) {
		lst->total_free += lp->free;
		lst->total_dirty += lp->dirty;
		lst->total_dark += ubifs_calc_dark(c, c->leb_size);
		return LPT_SCAN_CONTINUE;
	}

	void *buf = vmalloc((unsigned long)c->leb_size);
	if (!buf) {
		// Without a buffer the LEB cannot be recounted and the totals would be incomplete, so the
		// scan stops.
		data->err = -ENOMEM;
		return LPT_SCAN_STOP;
	}
	sleb = ubifs_scan(c, lnum, 0, buf, 0);
	if (IS_ERR(sleb)) {
		int ret = int(PTR_ERR(sleb));
		if (ret == -EUCLEAN) {
			ubifs_dump_lprops(c);
			ubifs_dump_budg(c, nullptr);
		}
		data->err = ret;
		vfree(buf);
		return LPT_SCAN_STOP;
	}

	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list) {
		_cond_resched();
		int found, level = 0;
		if (is_idx == -1)
			is_idx = snod->type == UBIFS_IDX_NODE;
		// Index nodes must not share a LEB with other nodes, so once the first node was an index
		// node the rest have to be as well.
		if (is_idx && snod->type != UBIFS_IDX_NODE) {
			ubifs_err("indexing node in data LEB %d:%d", lnum, snod->offs);
			goto out_destroy;
		}
		if (snod->type == UBIFS_IDX_NODE) {
			// An index node has no key of its own; the key of its first branch and its level
			// identify it for the TNC lookup. Other nodes are looked up by their own key at level
			// 0.
			const auto *idx = static_cast<const ubifs_idx_node *>(snod->node);
			ubifs_key key = key_read(ubifs_idx_branch(c, idx, 0)->key);
			level = idx->level.get();
			found = ubifs_tnc_has_node(c, &key, level, lnum, snod->offs, 1);
		} else {
			found = ubifs_tnc_has_node(c, &snod->key, 0, lnum, snod->offs, 0);
		}
		// A negative result is a failed lookup, neither live nor obsolete, so the LEB cannot be
		// accounted and the check ends with -EINVAL.
		if (found < 0)
			goto out_destroy;
		// A node is live only if the TNC points to this very position. Nodes take up space in
		// multiples of 8, so a live node of 57 bytes counts as 64.
		if (found)
			used += ubifs_align(snod->len, 8);
	}

	// All space before the scan's end point that is not live is dirty, padding included. With a
	// 131072-byte LEB, endpt 40960 and 30720 bytes live, free is 90112 and dirty 10240.
	free = c->leb_size - sleb->endpt;
	dirty = sleb->endpt - used;
	if (free > c->leb_size || free < 0 || dirty > c->leb_size || dirty < 0) {
		ubifs_err("bad calculated accounting for LEB %d: free %d, dirty %d", lnum, free, dirty);
		goto out_destroy;
	}

	// Both the record and the scan say the LEB holds nothing live, so they may differ in how the
	// space splits into free and dirty. For example, the record may have free 0 and dirty 131072
	// while the scan finds the LEB erased, with free 131072 and dirty 0.
	if (lp->free + lp->dirty == c->leb_size && free + dirty == c->leb_size) {
		/* is_idx is -1 where the scan found no node at all: that LEB is empty and holds no index. */
		if ((is_idx > 0 && !(lp->flags & LPROPS_INDEX)) || (is_idx <= 0 && free == c->leb_size) ||
		    lp->free == c->leb_size) {
			/* Freeable, or empty and not yet unmapped: the record's figures stand. */
			free = lp->free;
			dirty = lp->dirty;
			is_idx = 0;
		}
	}
	// Here only the split between free and dirty may differ, not the sum, so the amount of live
	// index data still has to agree. The LEB at the index head gets no such leeway and must match
	// exactly.
	if (is_idx > 0 && lp->free + lp->dirty == free + dirty && lnum != c->ihead_lnum) {
		/* Index LEBs are dirtied by the TNC as the commit finishes with them. */
		free = lp->free;
		dirty = lp->dirty;
	}

	// The accepted differences have been levelled out by now, so this test must come after the two
	// blocks above.
	if (lp->free != free || lp->dirty != dirty)
		goto out_print;
	if (is_idx > 0 && !(lp->flags & LPROPS_INDEX)) {
		if (free == c->leb_size)
			is_idx = 0;
		else {
			ubifs_err("indexing node without indexing flag");
			goto out_print;
		}
	}
	// An is_idx of -1, no node found, also counts as not index here.
	if (is_idx <= 0 && (lp->flags & LPROPS_INDEX)) {
		ubifs_err("data node with indexing flag");
		goto out_print;
	}

	if (free == c->leb_size)
		lst->empty_lebs++;
	if (is_idx > 0)
		lst->idx_lebs++;
	// Only data LEBs add to the used space, while free and dirty space is summed over both kinds.
	if (!(lp->flags & LPROPS_INDEX))
		lst->total_used += c->leb_size - free - dirty;
	lst->total_free += free;
	lst->total_dirty += dirty;
	if (!(lp->flags & LPROPS_INDEX)) {
		int spc = free + dirty;
		// Space below the dead watermark is too small to be of use and is dead as a whole; above
		// it, only the part ubifs_calc_dark returns is counted. With dead_wm 2048, a LEB with 1000
		// bytes of free and dirty space adds 1000 to total_dead and nothing to total_dark.
		if (spc < c->dead_wm)
			lst->total_dead += spc;
		else
			lst->total_dark += ubifs_calc_dark(c, spc);
	}
	ubifs_scan_destroy(sleb);
	vfree(buf);
	return LPT_SCAN_CONTINUE;

// Falls through into out_destroy on purpose: both ways end with -EINVAL and a stopped scan, this
// one after printing the record's figures beside the recounted ones.
out_print:
	ubifs_err("bad accounting of LEB %d: free %d, dirty %d flags %#x, should be free %d, dirty %d", lnum, lp->free,
		  lp->dirty, lp->flags, free, dirty);
	ubifs_dump_leb(c, lnum);
out_destroy:
	ubifs_scan_destroy(sleb);
	data->err = -EINVAL;
	vfree(buf);
	return LPT_SCAN_STOP;
}

} // namespace

void ubifs_dump_lstats(const ubifs_lp_stats *lst)
{
	pr_err("(pid %d) Lprops statistics: empty_lebs %d, idx_lebs  %d\n", cur_pid(), lst->empty_lebs, lst->idx_lebs);
	pr_err("\ttaken_empty_lebs %d, total_free %lld, total_dirty %lld\n", lst->taken_empty_lebs, lst->total_free,
	       lst->total_dirty);
	pr_err("\ttotal_used %lld, total_dark %lld, total_dead %lld\n", lst->total_used, lst->total_dark, lst->total_dead);
}

// Builds the description of one LEB in a local buffer and prints it as a single line. It only
// reads the record, so it serves both for tree records and for the copies that ubifs_dump_lprops
// makes.
void ubifs_dump_lprop(const ubifs_fs_info *c, const ubifs_lprops *lp)
{
	char line[320];
	int spc = lp->free + lp->dirty, dark = 0, dead = 0, n;

	if (spc < c->dead_wm)
		dead = spc;
	else
		dark = ubifs_calc_dark(c, spc);
	// Dark and dead space are shown for data LEBs only, in line with scan_check_cb, which leaves
	// index LEBs out of those totals. "nodes fit" is rounded down: how many inode nodes of the
	// largest size the free and dirty space would hold.
	if (lp->flags & LPROPS_INDEX)
		n = scnprintf(line, sizeof(line), "LEB %-7d free %-8d dirty %-8d used %-8d free + dirty %-8d flags %#x (",
			      lp->lnum, lp->free, lp->dirty, c->leb_size - spc, spc, lp->flags);
	else
		n = scnprintf(line, sizeof(line),
			      "LEB %-7d free %-8d dirty %-8d used %-8d free + dirty %-8d dark %-4d dead %-4d nodes fit %-3d flags %#-4x (",
			      lp->lnum, lp->free, lp->dirty, c->leb_size - spc, spc, dark, dead, spc / UBIFS_MAX_INO_NODE_SZ,
			      lp->flags);
	// For a taken LEB this is printed in place of the category.
	if (lp->flags & LPROPS_TAKEN)
		n += scnprintf(line + n, sizeof(line) - size_t(n), "%s", lp->flags & LPROPS_INDEX ? "index, taken" : "taken");
	else
		n += scnprintf(line + n, sizeof(line) - size_t(n), "%s", cat_name(lp));

	// The tree is walked from end to end and compared by LEB number.
	for (rb_node *rb = rb_first(&c->bud_tree); rb; rb = rb_next(rb)) {
		const ubifs_bud *bud = rb_entry(rb, ubifs_bud, rb);
		if (bud->lnum != lp->lnum)
			continue;
		bool head = false;
		// A bud that a write-buffer is now positioned on is the journal head itself; any other bud
		// is only named with the head it belongs to. The test of c->jheads lets the dump work
		// while there are no journal heads.
		for (int i = 0; c->jheads && i < c->jhead_cnt; i++) {
			if (lp->lnum == c->jheads[i].wbuf.lnum) {
				n += scnprintf(line + n, sizeof(line) - size_t(n), ", jhead %s", dbg_jhead(i));
				head = true;
			}
		}
		if (!head)
			n += scnprintf(line + n, sizeof(line) - size_t(n), ", bud of jhead %s", dbg_jhead(bud->jhead));
	}
	if (lp->lnum == c->gc_lnum)
		n += scnprintf(line + n, sizeof(line) - size_t(n), ", GC LEB");
	pr_err("%s)\n", line);
}

void ubifs_dump_lprops(ubifs_fs_info *c)
{
	ubifs_lp_stats lst;
	ubifs_lprops lp;

	pr_err("(pid %d) start dumping LEB properties\n", cur_pid());
	ubifs_get_lp_stats(c, &lst);
	ubifs_dump_lstats(&lst);
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++) {
		// One unreadable record does not end the dump; the remaining LEBs are still printed.
		if (ubifs_read_one_lp(c, lnum, &lp)) {
			ubifs_err("cannot read lprops for LEB %d", lnum);
			continue;
		}
		ubifs_dump_lprop(c, &lp);
	}
	pr_err("(pid %d) finish dumping LEB properties\n", cur_pid());
}

void ubifs_dump_heap(const ubifs_fs_info *, const ubifs_lpt_heap *heap, int cat)
{
	pr_err("(pid %d) start dumping heap cat %d (%d elements)\n", cur_pid(), cat, heap->cnt);
	// The index is printed beside the record's own hpos; in a sound heap the two are equal, so a
	// misplaced entry stands out.
	for (int i = 0; i < heap->cnt; i++) {
		const ubifs_lprops *lp = heap->arr[i];
		pr_err("\t%d. LEB %d hpos %d free %d dirty %d flags %d\n", i, lp->lnum, lp->hpos, lp->free, lp->dirty,
		       lp->flags);
	}
	pr_err("(pid %d) finish dumping heap\n", cur_pid());
}

// The parent and iip are printed as the caller passed them, not as the pnode records them.
void ubifs_dump_pnode(const ubifs_fs_info *, const ubifs_pnode *pnode, const ubifs_nnode *parent, int iip)
{
	pr_err("(pid %d) dumping pnode:\n", cur_pid());
	pr_err("\taddress %zx parent %zx cnext %zx\n", size_t(pnode), size_t(parent), size_t(pnode->cnext));
	pr_err("\tflags %lu iip %d level %d num %d\n", pnode->flags, iip, pnode->level, pnode->num);
	for (int i = 0; i < UBIFS_LPT_FANOUT; i++) {
		const ubifs_lprops *lp = &pnode->lprops[i];
		pr_err("\t%d: free %d dirty %d flags %d lnum %d\n", i, lp->free, lp->dirty, lp->flags, lp->lnum);
	}
}

void ubifs_dump_lpt_info(const ubifs_fs_info *c)
{
	pr_err("(pid %d) dumping LPT information\n", cur_pid());
	pr_err("\tlpt_sz:        %lld\n", c->lpt_sz);
	pr_err("\tpnode_sz:      %d\n", c->pnode_sz);
	pr_err("\tnnode_sz:      %d\n", c->nnode_sz);
	pr_err("\tltab_sz:       %d\n", c->ltab_sz);
	pr_err("\tlsave_sz:      %d\n", c->lsave_sz);
	pr_err("\tbig_lpt:       %d\n", c->big_lpt);
	pr_err("\tlpt_hght:      %d\n", c->lpt_hght);
	pr_err("\tpnode_cnt:     %d\n", c->pnode_cnt);
	pr_err("\tnnode_cnt:     %d\n", c->nnode_cnt);
	pr_err("\tdirty_pn_cnt:  %d\n", c->dirty_pn_cnt);
	pr_err("\tdirty_nn_cnt:  %d\n", c->dirty_nn_cnt);
	pr_err("\tlsave_cnt:     %d\n", c->lsave_cnt);
	pr_err("\tspace_bits:    %d\n", c->space_bits);
	pr_err("\tlpt_lnum_bits: %d\n", c->lpt_lnum_bits);
	pr_err("\tlpt_offs_bits: %d\n", c->lpt_offs_bits);
	pr_err("\tlpt_spc_bits:  %d\n", c->lpt_spc_bits);
	pr_err("\tpcnt_bits:     %d\n", c->pcnt_bits);
	pr_err("\tlnum_bits:     %d\n", c->lnum_bits);
	pr_err("\tLPT root is at %d:%d\n", c->lpt_lnum, c->lpt_offs);
	pr_err("\tLPT head is at %d:%d\n", c->nhead_lnum, c->nhead_offs);
	pr_err("\tLPT ltab is at %d:%d\n", c->ltab_lnum, c->ltab_offs);
	if (c->big_lpt)
		pr_err("\tLPT lsave is at %d:%d\n", c->lsave_lnum, c->lsave_offs);
	// The ltab may not be loaded yet, in which case the per-LEB lines are left out.
	for (int i = 0; c->ltab && i < c->lpt_lebs; i++)
		pr_err("\tLPT LEB %d free %d dirty %d tgc %d cmt %d\n", i + c->lpt_first, c->ltab[i].free, c->ltab[i].dirty,
		       c->ltab[i].tgc, c->ltab[i].cmt);
}

void ubifs_dump_lpt_lebs(const ubifs_fs_info *c)
{
	pr_err("(pid %d) start dumping all LPT LEBs\n", cur_pid());
	for (int i = 0; i < c->lpt_lebs; i++)
		dump_lpt_leb(c, i + c->lpt_first);
	pr_err("(pid %d) finish dumping all LPT LEBs\n", cur_pid());
}

// Checks the lists and heaps in memory only and reads no LEB, returning -EINVAL at the first
// broken rule. It starts from the lists and tests their members, while check_pnode starts from the
// records and looks for them in the lists.
int dbg_check_cats(ubifs_fs_info *c)
{
	ubifs_lprops *lp;
	int i, cat;

	if (!chk_gen(c) && !chk_lprops(c))
		return 0;

	list_for_each_entry(lp, &c->empty_list, list) {
		if (lp->free != c->leb_size) {
			ubifs_err("non-empty LEB %d on empty list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty, lp->flags);
			return -EINVAL;
		}
		if (lp->flags & LPROPS_TAKEN) {
			ubifs_err("taken LEB %d on empty list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty, lp->flags);
			return -EINVAL;
		}
	}

	i = 0;
	list_for_each_entry(lp, &c->freeable_list, list) {
		if (lp->free + lp->dirty != c->leb_size) {
			ubifs_err("non-freeable LEB %d on freeable list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty,
				  lp->flags);
			return -EINVAL;
		}
		if (lp->flags & LPROPS_TAKEN) {
			ubifs_err("taken LEB %d on freeable list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty,
				  lp->flags);
			return -EINVAL;
		}
		i++;
	}
	// The counter is kept apart from the list, so code that adds or removes an entry has to change
	// both.
	if (i != c->freeable_cnt) {
		ubifs_err("freeable list count %d expected %d", i, c->freeable_cnt);
		return -EINVAL;
	}

	i = 0;
	// The test of next covers a list head that was never initialised: it counts as empty, and
	// idx_gc_cnt must then be 0.
	for (list_head *pos = c->idx_gc.next; c->idx_gc.next && pos != &c->idx_gc; pos = pos->next)
		i++;
	if (i != c->idx_gc_cnt) {
		ubifs_err("idx_gc list count %d expected %d", i, c->idx_gc_cnt);
		return -EINVAL;
	}

	list_for_each_entry(lp, &c->frdi_idx_list, list) {
		if (lp->free + lp->dirty != c->leb_size) {
			ubifs_err("non-freeable LEB %d on frdi_idx list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty,
				  lp->flags);
			return -EINVAL;
		}
		if (lp->flags & LPROPS_TAKEN) {
			ubifs_err("taken LEB %d on frdi_idx list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty,
				  lp->flags);
			return -EINVAL;
		}
		// Index LEBs have a freeable list of their own, so a data LEB here is misfiled even when
		// its figures are right.
		if (!(lp->flags & LPROPS_INDEX)) {
			ubifs_err("non-index LEB %d on frdi_idx list (free %d dirty %d flags %d)", lp->lnum, lp->free, lp->dirty,
				  lp->flags);
			return -EINVAL;
		}
	}

	for (cat = 1; cat <= LPROPS_HEAP_CNT; cat++) {
		const ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
		for (i = 0; i < heap->cnt; i++) {
			lp = heap->arr[i];
			if (!lp) {
				ubifs_err("null ptr in LPT heap cat %d", cat);
				return -EINVAL;
			}
			// hpos is the way back from a record to its heap slot, and in_its_cat finds the record
			// through it, so moving an entry without updating hpos breaks the lookup.
			if (lp->hpos != i) {
				ubifs_err("bad ptr in LPT heap cat %d", cat);
				return -EINVAL;
			}
			if (lp->flags & LPROPS_TAKEN) {
				ubifs_err("taken LEB in LPT heap cat %d", cat);
				return -EINVAL;
			}
		}
	}
	return 0;
}

int dbg_check_heap(ubifs_fs_info *c, ubifs_lpt_heap *heap, int cat, int add_pos)
{
	int i = 0, j, err = 0;

	if (!chk_gen(c) && !chk_lprops(c))
		return 0;

	for (i = 0; i < heap->cnt; i++) {
		ubifs_lprops *lprops = heap->arr[i];
		// The entry at add_pos may still carry another category while it is being added, so it is
		// excused from this test alone. An add_pos outside the heap excuses no entry.
		if (i != add_pos && (lprops->flags & LPROPS_CAT_MASK) != cat) {
			err = 1;
			goto out;
		}
		if (lprops->hpos != i) {
			err = 2;
			goto out;
		}
		// The heap must point at the very record the tree holds for that LEB; a second copy would
		// go out of date unnoticed.
		ubifs_lprops *lp = ubifs_lpt_lookup(c, lprops->lnum);
		if (IS_ERR(lp)) {
			err = 3;
			goto out;
		}
		if (lprops != lp) {
			ubifs_err("lprops %zx lp %zx lprops->lnum %d lp->lnum %d", size_t(lprops), size_t(lp), lprops->lnum,
				  lp->lnum);
			err = 4;
			goto out;
		}
		// Compares with the earlier entries only, so each pair is seen once. The cost still grows
		// with the square of the heap's size.
		for (j = 0; j < i; j++) {
			lp = heap->arr[j];
			if (lp == lprops) {
				err = 5;
				goto out;
			}
			if (lp->lnum == lprops->lnum) {
				err = 6;
				goto out;
			}
		}
	}
	return 0;
out:
	// The err number tells which test failed: 1 category, 2 hpos, 3 failed lookup, 4 not the
	// tree's record, 5 same record twice, 6 same LEB twice. The caller gets -EINVAL for each of
	// them.
	ubifs_err("failed cat %d hpos %d err %d", cat, i, err);
	dump_stack();
	ubifs_dump_heap(c, heap, cat);
	return -EINVAL;
}

// row and col must be the position of cnode itself; dbg_check_ltab passes the root with 0, 0. The
// walk ends when it climbs past a node without a parent. Only nodes in memory are visited, as
// children not loaded are skipped.
int dbg_check_lpt_nodes(ubifs_fs_info *c, ubifs_cnode *cnode, int row, int col)
{
	int iip = 0;

	if (!chk_lprops(c))
		return 0;

	/* Depth first without recursion: going up resumes the parent's scan after the slot we came from. */
	while (cnode) {
		ubifs_assert(row >= 0);
		ubifs_nnode *nnode = cnode->parent;
		if (cnode->level) {
			int num = calc_nnode_num(row, col);
			if (cnode->num != num) {
				ubifs_err("nnode num %d expected %d parent num %d iip %d", cnode->num, num,
					  nnode ? nnode->num : 0, cnode->iip);
				return -EINVAL;
			}
			auto *nn = static_cast<ubifs_nnode *>(cnode);
			// iip is 0 on first arrival and one past the finished child on return, so no child is
			// visited twice.
			for (; iip < UBIFS_LPT_FANOUT; iip++) {
				if (nn->nbranch[iip].cnode)
					break;
			}
			if (iip < UBIFS_LPT_FANOUT) {
				row++;
				// The column gains one fanout digit on the way down and loses it on the way up.
				// With a fanout of 4, slot 3 under column 2 is column 2 * 4 + 3 = 11, and 11 >> 2
				// gives 2 again.
				col = (col << UBIFS_LPT_FANOUT_SHIFT) + iip;
				cnode = nn->nbranch[iip].cnode;
				iip = 0;
				continue;
			}
		} else {
			int err = check_pnode(c, static_cast<ubifs_pnode *>(cnode), col);
			if (err)
				return err;
		}
		// Reached from a checked pnode, or from an nnode whose slots are used up. iip has to be
		// taken from cnode before cnode is replaced by its parent.
		row--;
		col >>= UBIFS_LPT_FANOUT_SHIFT;
		iip = cnode->iip + 1;
		cnode = nnode;
	}
	return 0;
}

// Recounts the main area through scan_check_cb and compares the sums with c->lp_stats, then
// finishes with the category checks. The LPT scan is the unlocked variant, so locking is left to
// the caller.
int dbg_check_lprops(ubifs_fs_info *c)
{
	scan_check_data data = {};
	ubifs_lp_stats *lst = &data.lst;

	if (!chk_lprops(c))
		return 0;

	/* What the write-buffers hold must be on flash for the scan to see it. */
	for (int i = 0; c->jheads && i < c->jhead_cnt; i++) {
		ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
		// ubifs_wbuf_sync_nolock does not take the mutex itself, so it is held around the call.
		mutex_lock(&wbuf->io_mutex);
		int err = ubifs_wbuf_sync_nolock(wbuf);
		mutex_unlock(&wbuf->io_mutex);
		if (err)
			return err;
	}

	int err = ubifs_lpt_scan_nolock(c, c->main_first, c->leb_cnt - 1, scan_check_cb, &data);
	// -ENOSPC from the scan is not counted as a failure here. What the callback found wrong is in
	// data.err, tested next, and the totals mean something only when both are clear.
	if (err && err != -ENOSPC)
		return err;
	if (data.err)
		return data.err;

	// taken_empty_lebs is not compared because the scan does not count it.
	if (lst->empty_lebs != c->lp_stats.empty_lebs || lst->idx_lebs != c->lp_stats.idx_lebs ||
	    lst->total_free != c->lp_stats.total_free || lst->total_dirty != c->lp_stats.total_dirty ||
	    lst->total_used != c->lp_stats.total_used) {
		ubifs_err("bad overall accounting");
		ubifs_err("calculated: empty_lebs %d, idx_lebs %d, total_free %lld, total_dirty %lld, total_used %lld",
			  lst->empty_lebs, lst->idx_lebs, lst->total_free, lst->total_dirty, lst->total_used);
		ubifs_err("read from lprops: empty_lebs %d, idx_lebs %d, total_free %lld, total_dirty %lld, total_used %lld",
			  c->lp_stats.empty_lebs, c->lp_stats.idx_lebs, c->lp_stats.total_free, c->lp_stats.total_dirty,
			  c->lp_stats.total_used);
		return -EINVAL;
	}
	if (lst->total_dead != c->lp_stats.total_dead || lst->total_dark != c->lp_stats.total_dark) {
		ubifs_err("bad dead/dark space accounting");
		ubifs_err("calculated: total_dead %lld, total_dark %lld", lst->total_dead, lst->total_dark);
		ubifs_err("read from lprops: total_dead %lld, total_dark %lld", c->lp_stats.total_dead, c->lp_stats.total_dark);
		return -EINVAL;
	}
	return dbg_check_cats(c);
}

int dbg_check_ltab(ubifs_fs_info *c)
{
	if (!chk_lprops(c))
		return 0;

	/* The whole tree in memory, so that every live node's position is known. */
	for (int i = 0; i < c->pnode_cnt; i++) {
		// Looking up the first LEB of a pnode is enough to load it and the nnodes above it. With a
		// fanout of 4 and main_first 10, the lookups are for LEBs 10, 14, 18 and so on.
		int lnum = c->main_first + i * UBIFS_LPT_FANOUT;
		if (lnum >= c->leb_cnt)
			break;
		ubifs_lprops *lp = ubifs_lpt_lookup(c, lnum);
		if (IS_ERR(lp))
			return int(PTR_ERR(lp));
		_cond_resched();
	}
	// The tree is checked before it is used as the measure of which nodes on flash are live.
	int err = dbg_check_lpt_nodes(c, c->lpt_root, 0, 0);
	if (err)
		return err;
	for (int lnum = c->lpt_first; lnum <= c->lpt_last; lnum++) {
		err = check_ltab_lnum(c, lnum);
		if (err) {
			ubifs_err("failed at LEB %d", lnum);
			return err;
		}
	}
	return 0;
}

// Checks that the LPT area has room to write a complete new LPT of lpt_sz bytes without first
// reclaiming space.
int dbg_chk_lpt_free_spc(ubifs_fs_info *c)
{
	long long free = 0;

	if (!chk_lprops(c))
		return 0;
	for (int i = 0; i < c->lpt_lebs; i++) {
		// LEBs marked tgc or cmt do not count as available, whatever their free figure says.
		if (c->ltab[i].tgc || c->ltab[i].cmt)
			continue;
		// Writing continues at the head, so the head's LEB counts from nhead_offs on; any other
		// LEB counts only when wholly free. With 16384-byte LEBs, the head at 4096 and two empty
		// LEBs give 12288 + 32768 = 45056.
		if (i + c->lpt_first == c->nhead_lnum)
			free += c->leb_size - c->nhead_offs;
		else if (c->ltab[i].free == c->leb_size)
			free += c->leb_size;
	}
	if (free < c->lpt_sz) {
		ubifs_err("LPT space error: free %lld lpt_sz %lld", free, c->lpt_sz);
		ubifs_dump_lpt_info(c);
		ubifs_dump_lpt_lebs(c);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// Keeps a running account of an LPT commit. Action 0 resets it, 1 adds len bytes of nodes, 2 adds
// len bytes of waste that finish a LEB, 4 adds waste without finishing one, and 3 closes the pass
// with len as the new head offset. Two passes can follow one reset, and the second is then
// compared with the first.
int dbg_chk_lpt_sz(ubifs_fs_info *c, int action, int len)
{
	ubifs_debug_info *d = c->dbg;
	long long chk_lpt_sz, lpt_sz;
	int err = 0;

	if (!chk_lprops(c) || !d)
		return 0;

	switch (action) {
	case 0:
		d->chk_lpt_sz = 0;
		d->chk_lpt_sz2 = 0;
		d->chk_lpt_wastage = 0;
		d->chk_lpt_lebs = 0;
		d->new_nhead_offs = 0;
		if (c->dirty_pn_cnt > c->pnode_cnt) {
			ubifs_err("dirty pnodes %d exceed max %d", c->dirty_pn_cnt, c->pnode_cnt);
			err = -EINVAL;
		}
		if (c->dirty_nn_cnt > c->nnode_cnt) {
			ubifs_err("dirty nnodes %d exceed max %d", c->dirty_nn_cnt, c->nnode_cnt);
			err = -EINVAL;
		}
		return err;
	case 1:
		d->chk_lpt_sz += len;
		return 0;
	case 2:
		d->chk_lpt_sz += len;
		d->chk_lpt_wastage += len;
		d->chk_lpt_lebs += 1;
		return 0;
	case 3:
		// The space between the old and new head must equal the bytes reported. Starting at 4096
		// in a 16384-byte LEB, finishing one LEB and ending at 2048 gives 16384 + 2048 - 4096 =
		// 14336. c->nhead_offs must therefore still be the offset where the pass began.
		chk_lpt_sz = (long long)c->leb_size * d->chk_lpt_lebs + len - c->nhead_offs;
		if (d->chk_lpt_sz != chk_lpt_sz) {
			ubifs_err("LPT wrote %lld but space used was %lld", d->chk_lpt_sz, chk_lpt_sz);
			err = -EINVAL;
		}
		if (d->chk_lpt_sz > c->lpt_sz) {
			ubifs_err("LPT wrote %lld but lpt_sz is %lld", d->chk_lpt_sz, c->lpt_sz);
			err = -EINVAL;
		}
		// chk_lpt_sz2 is 0 after a reset, so the first pass has nothing to compare with; the
		// second must match it in size and, below, in final head offset.
		if (d->chk_lpt_sz2 && d->chk_lpt_sz != d->chk_lpt_sz2) {
			ubifs_err("LPT layout size %lld but wrote %lld", d->chk_lpt_sz2, d->chk_lpt_sz);
			err = -EINVAL;
		}
		if (d->chk_lpt_sz2 && d->new_nhead_offs != len) {
			ubifs_err("LPT new nhead offs: expected %d was %d", d->new_nhead_offs, len);
			err = -EINVAL;
		}
		// The most one commit can write is a single copy of each pnode and nnode, the ltab and, in
		// the big model, the lsave. Waste is taken off before comparing, since it is not part of
		// any node.
		lpt_sz = (long long)c->pnode_cnt * c->pnode_sz + (long long)c->nnode_cnt * c->nnode_sz + c->ltab_sz;
		if (c->big_lpt)
			lpt_sz += c->lsave_sz;
		if (d->chk_lpt_sz - d->chk_lpt_wastage > lpt_sz) {
			ubifs_err("LPT chk_lpt_sz %lld + waste %lld exceeds %lld", d->chk_lpt_sz, d->chk_lpt_wastage, lpt_sz);
			err = -EINVAL;
		}
		if (err) {
			ubifs_dump_lpt_info(c);
			ubifs_dump_lpt_lebs(c);
			dump_stack();
		}
		// This pass becomes the reference for the next one, even after an error, and the running
		// counters start again from 0.
		d->chk_lpt_sz2 = d->chk_lpt_sz;
		d->chk_lpt_sz = 0;
		d->chk_lpt_wastage = 0;
		d->chk_lpt_lebs = 0;
		d->new_nhead_offs = len;
		return err;
	case 4:
		d->chk_lpt_sz += len;
		d->chk_lpt_wastage += len;
		return 0;
	}
	return -EINVAL;
}

/*
 * The UBIFS superblock in LEB 0: read and checked at mount, the layout of
 * the areas derived from it, grown into a larger volume, the whole
 * default filesystem written when the volume is empty, and the free-space
 * fixup: every LEB rewritten so that only its used part is written.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include "ubifs.h"

namespace {

// With UBIFS_MIN_JNL_LEBS at 5, a 60-LEB volume, whose 5% is only 3 LEBs, still gets a 5-LEB
// journal.
constexpr int DEFAULT_JNL_PERCENT = 5, UBIFS_MIN_JNL_LEBS = 5, UBIFS_MIN_BUD_LEBS = 3;
constexpr long long DEFAULT_MAX_JNL = 32 * 1024 * 1024;
constexpr int UBIFS_MIN_LOG_LEBS = 2, UBIFS_MIN_LPT_LEBS = 2, UBIFS_MIN_ORPH_LEBS = 1, UBIFS_MIN_MAIN_LEBS = 9;
constexpr int UBIFS_MIN_LEB_CNT = 17, UBIFS_MIN_FANOUT = 3, UBIFS_DFLT_FANOUT = 8;
constexpr int DEFAULT_LSAVE_CNT = 256, DEFAULT_RP_PERCENT = 5;
constexpr unsigned long long DEFAULT_MAX_RP_SIZE = 5 * 1024 * 1024;
// The superblock stores only the data heads, here 1. The two others are added on reading, so
// c->jhead_cnt becomes 3.
constexpr int NONDATA_JHEADS_CNT = 2, DEFAULT_JHEADS_CNT = 1;
constexpr u32 DEFAULT_TIME_GRAN = 1000000000;
/* Where the default filesystem puts its first nodes, counted from the first main LEB. */
constexpr int DEFAULT_IDX_LEB = 0, DEFAULT_DATA_LEB = 1, DEFAULT_GC_LEB = 2;

// The size a superblock buffer must have. ubifs_read_sb_node allocates it and ubifs_write_sb_node
// writes it, so both have to use this same rounding.
int sb_node_alsz(const ubifs_fs_info *c) { return ubifs_align(UBIFS_SB_NODE_SZ, c->min_io_size); }

/* A zeroed buffer of len rounded up to the I/O unit, for a node written whole. */
void *node_buf(const ubifs_fs_info *c, int len)
{
	return kmalloc(size_t(ubifs_align(len, c->min_io_size)), GFP_KERNEL | __GFP_ZERO);
}

// Computes the layout first, then writes the superblock, both master copies, the root index node,
// the root inode and the log's first node. Any failure returns at once and leaves the nodes
// already written. The caller reads the superblock back, so values set in c here are mostly
// working state.
int create_default_filesystem(ubifs_fs_info *c)
{
	int err, lpt_lebs = 0, big_lpt = 0;
	c->key_len = UBIFS_SK_LEN;

	/* About 5% of the volume for the journal, within limits. */
	long long jnl_lebs = c->leb_cnt < 429496729 ? c->leb_cnt * DEFAULT_JNL_PERCENT / 100
						     : (c->leb_cnt / 100) * DEFAULT_JNL_PERCENT;
	// The minimum is applied before the size cap, so with very large LEBs the cap wins.
	if (jnl_lebs < UBIFS_MIN_JNL_LEBS)
		jnl_lebs = UBIFS_MIN_JNL_LEBS;
	// With 128 KiB LEBs the cap is 32 MiB / 128 KiB = 256 LEBs, reached from 5120 LEBs upwards.
	if (jnl_lebs * c->leb_size > DEFAULT_MAX_JNL)
		jnl_lebs = DEFAULT_MAX_JNL / c->leb_size;

	/* The log holds twice the reference nodes the buds need. */
	int min_leb_cnt = UBIFS_MIN_LEB_CNT;
	// Each reference node takes a whole I/O unit. With 2048-byte units, 128 KiB LEBs and 256
	// journal LEBs this is 2 * 2048 * 256 = 1 MiB, or 8 LEBs. Adding leb_size - 1 makes the
	// division round up, and one more LEB gives 9.
	long long tmp = 2 * (ubifs_align(UBIFS_REF_NODE_SZ, c->min_io_size) * jnl_lebs) + c->leb_size - 1;
	int log_lebs = int(tmp / c->leb_size) + 1;
	// Spare LEBs are handed out in turn. Raising min_leb_cnt along with log_lebs keeps the orphan
	// test below from counting the same spare LEB twice: 26 LEBs leave 9 spare, so the log gets
	// one, and the 8 left allow a second orphan LEB.
	if (c->leb_cnt - min_leb_cnt > 8) {
		log_lebs += 1;
		min_leb_cnt += 1;
	}
	// The journal share covers log and buds together, so the log is taken out of it: 256 - 10
	// gives 246 buds. On small volumes the difference can fall below the minimum or even below
	// zero, hence the clamp.
	int max_buds = int(jnl_lebs) - log_lebs;
	if (max_buds < UBIFS_MIN_BUD_LEBS)
		max_buds = UBIFS_MIN_BUD_LEBS;
	int orph_lebs = UBIFS_MIN_ORPH_LEBS;
	if (c->leb_cnt - min_leb_cnt > 1)
		orph_lebs += 1;

	// Still includes the LPT area, whose size is not known yet. ubifs_create_dflt_lpt takes
	// main_lebs by pointer to settle the split.
	int main_lebs = c->leb_cnt - UBIFS_LOG_LNUM - log_lebs - orph_lebs;
	int lpt_first = UBIFS_LOG_LNUM + log_lebs;
	// These two reach ubifs_create_dflt_lpt only through c, so they are set before the call.
	c->lsave_cnt = DEFAULT_LSAVE_CNT;
	c->max_leb_cnt = c->leb_cnt;
	err = ubifs_create_dflt_lpt(c, &main_lebs, lpt_first, &lpt_lebs, &big_lpt);
	if (err)
		return err;
	// The main area ends at the last LEB, so its start follows from its final size. It must be
	// computed after the LPT call: 1000 LEBs with 980 main ones start at LEB 20.
	int main_first = c->leb_cnt - main_lebs;
	long long main_bytes = (long long)main_lebs * c->leb_size;

	// Fields not set below stay zero from node_buf. That includes rp_uid and rp_gid, which makes
	// root the owner of the reserved space, and the space-fixup flag, so a filesystem made here
	// asks for no fixup.
	ubifs_sb_node *sup = static_cast<ubifs_sb_node *>(node_buf(c, UBIFS_SB_NODE_SZ));
	if (!sup)
		return -ENOMEM;
	sup->ch.node_type = UBIFS_SB_NODE;
	sup->key_hash = UBIFS_KEY_HASH_R5;
	sup->flags.set(big_lpt ? UBIFS_SB_BIG_LPT : 0);
	sup->min_io_size.set(u32(c->min_io_size));
	sup->leb_size.set(u32(c->leb_size));
	sup->leb_cnt.set(u32(c->leb_cnt));
	sup->max_leb_cnt.set(u32(c->max_leb_cnt));
	// Both factors are widened first, as the product can exceed 32 bits.
	sup->max_bud_bytes.set(u64(max_buds) * u64(c->leb_size));
	sup->log_lebs.set(u32(log_lebs));
	sup->lpt_lebs.set(u32(lpt_lebs));
	sup->orph_lebs.set(u32(orph_lebs));
	sup->jhead_cnt.set(DEFAULT_JHEADS_CNT);
	sup->fanout.set(UBIFS_DFLT_FANOUT);
	sup->lsave_cnt.set(u32(c->lsave_cnt));
	sup->fmt_version.set(UBIFS_FORMAT_VERSION);
	sup->time_gran.set(DEFAULT_TIME_GRAN);
	sup->default_compr.set(c->override_compr ? u16(c->compr_type) : u16(UBIFS_COMPR_LZO));
	generate_random_uuid(sup->uuid);
	// The reserve is 5% of the main area: 20 MiB gives 1 MiB, and from 100 MiB upwards the 5 MiB
	// cap applies.
	unsigned long long rp = div_u64(u64(main_bytes) * DEFAULT_RP_PERCENT, 100);
	sup->rp_size.set(min(rp, DEFAULT_MAX_RP_SIZE));
	sup->ro_compat_version.set(UBIFS_RO_COMPAT_VERSION);
	err = ubifs_write_node(c, sup, UBIFS_SB_NODE_SZ, UBIFS_SB_LNUM, 0);
	kfree(sup);
	if (err)
		return err;

	/* Both master copies: an index of one node over the root inode, and the space that leaves. */
	int idx_sz = ubifs_idx_node_sz(c, 1);
	ubifs_mst_node *mst = static_cast<ubifs_mst_node *>(node_buf(c, UBIFS_MST_NODE_SZ));
	if (!mst)
		return -ENOMEM;
	mst->ch.node_type = UBIFS_MST_NODE;
	mst->log_lnum.set(UBIFS_LOG_LNUM);
	mst->highest_inum.set(UBIFS_FIRST_INO);
	mst->cmt_no.set(0);
	// The master must agree with where the index node and root inode are written further down: the
	// DEFAULT_*_LEB offsets are used in both places and have to change together.
	mst->root_lnum.set(u32(main_first + DEFAULT_IDX_LEB));
	mst->root_offs.set(0);
	mst->root_len.set(u32(idx_sz));
	mst->gc_lnum.set(u32(main_first + DEFAULT_GC_LEB));
	mst->ihead_lnum.set(u32(main_first + DEFAULT_IDX_LEB));
	// The index head is the next writable position, so it is rounded to the I/O unit, while
	// index_size counts the node at its 8-byte alignment only.
	mst->ihead_offs.set(u32(ubifs_align(idx_sz, c->min_io_size)));
	mst->index_size.set(u64(ubifs_align(idx_sz, 8)));
	mst->lpt_lnum.set(u32(c->lpt_lnum));
	mst->lpt_offs.set(u32(c->lpt_offs));
	mst->nhead_lnum.set(u32(c->nhead_lnum));
	mst->nhead_offs.set(u32(c->nhead_offs));
	mst->ltab_lnum.set(u32(c->ltab_lnum));
	mst->ltab_offs.set(u32(c->ltab_offs));
	mst->lsave_lnum.set(u32(c->lsave_lnum));
	mst->lsave_offs.set(u32(c->lsave_offs));
	mst->lscan_lnum.set(u32(main_first));
	// The index LEB and the data LEB are in use. The LEB reserved for garbage collection still
	// counts as empty.
	mst->empty_lebs.set(u32(main_lebs - 2));
	mst->idx_lebs.set(1);
	mst->leb_cnt.set(u32(c->leb_cnt));
	int idx_alsz = ubifs_align(idx_sz, c->min_io_size), ino_alsz = ubifs_align(UBIFS_INO_NODE_SZ, c->min_io_size);
	// The totals must add up: free, dirty, used and index_size together give main_bytes. With
	// 2048-byte units, a 48-byte index node and a 160-byte inode, free is main_bytes - 4096 and
	// dirty is 4096 - 160 - 48 = 3888, the padding behind the two nodes.
	mst->total_free.set(u64(main_bytes - idx_alsz - ino_alsz));
	mst->total_dirty.set(u64(idx_alsz + ino_alsz - UBIFS_INO_NODE_SZ - ubifs_align(idx_sz, 8)));
	mst->total_used.set(UBIFS_INO_NODE_SZ);
	mst->total_dead.set(0);
	/* The index LEB holds no dark space. */
	mst->total_dark.set(u64((long long)(main_lebs - 1) * c->dark_wm));
	err = ubifs_write_node(c, mst, UBIFS_MST_NODE_SZ, UBIFS_MST_LNUM, 0);
	// The second copy goes to the next LEB, and only once the first has been written.
	if (!err)
		err = ubifs_write_node(c, mst, UBIFS_MST_NODE_SZ, UBIFS_MST_LNUM + 1, 0);
	kfree(mst);
	if (err)
		return err;

	c->key_fmt = UBIFS_SIMPLE_KEY_FMT;
	c->key_hash = key_r5_hash;
	ubifs_idx_node *idx = static_cast<ubifs_idx_node *>(node_buf(c, idx_sz));
	if (!idx)
		return -ENOMEM;
	idx->ch.node_type = UBIFS_IDX_NODE;
	idx->child_cnt.set(1);
	// Level 0 is the bottom of the index, so its single branch points straight at a leaf node, the
	// root inode.
	idx->level.set(0);
	ubifs_branch *br = reinterpret_cast<ubifs_branch *>(idx->branches);
	key_write_idx(ino_key_init(UBIFS_ROOT_INO), br->key);
	// Position and length must match the inode write below, or a lookup of the root inode would
	// read the wrong bytes.
	br->lnum.set(u32(main_first + DEFAULT_DATA_LEB));
	br->offs.set(0);
	br->len.set(UBIFS_INO_NODE_SZ);
	err = ubifs_write_node(c, idx, idx_sz, main_first + DEFAULT_IDX_LEB, 0);
	kfree(idx);
	if (err)
		return err;

	ubifs_ino_node *ino = static_cast<ubifs_ino_node *>(node_buf(c, UBIFS_INO_NODE_SZ));
	if (!ino)
		return -ENOMEM;
	key_write(ino_key_init(UBIFS_ROOT_INO), ino->key);
	ino->ch.node_type = UBIFS_INO_NODE;
	ino->creat_sqnum.set(++c->max_sqnum);
	// An empty directory has two links: its name and its own "." entry.
	ino->nlink.set(2);
	u64 now = get_seconds();
	ino->atime_sec.set(now);
	ino->ctime_sec.set(now);
	ino->mtime_sec.set(now);
	ino->mode.set(S_IFDIR | 0755);
	ino->size.set(UBIFS_INO_NODE_SZ);
	ino->flags.set(UBIFS_COMPR_FL);
	err = ubifs_write_node(c, ino, UBIFS_INO_NODE_SZ, main_first + DEFAULT_DATA_LEB, 0);
	kfree(ino);
	if (err)
		return err;

	/* The log starts with a commit-start node. */
	ubifs_cs_node *cs = static_cast<ubifs_cs_node *>(node_buf(c, UBIFS_CS_NODE_SZ));
	if (!cs)
		return -ENOMEM;
	// The commit number stays zero from the cleared buffer and so matches cmt_no in the master
	// node.
	cs->ch.node_type = UBIFS_CS_NODE;
	err = ubifs_write_node(c, cs, UBIFS_CS_NODE_SZ, UBIFS_LOG_LNUM, 0);
	kfree(cs);
	if (err)
		return err;
	ubifs_msg("default file-system created");
	return 0;
}

/* 0, or -EINVAL with the superblock dumped. Sums are 64-bit: hostile counts must not wrap into range. */
int validate_sb(ubifs_fs_info *c, const ubifs_sb_node *sup, long long main_lebs)
{
	// Stays 1 for the checks that print their own message. The others set a distinct number, which
	// the line at failed reports.
	int err = 1;
	long long log_lebs = sup->log_lebs.get(), lpt_lebs = sup->lpt_lebs.get(), orph_lebs = sup->orph_lebs.get();
	long long jhead_cnt = (long long)sup->jhead_cnt.get() + NONDATA_JHEADS_CNT;
	// The signed cast turns an lsave_cnt with its top bit set into a negative value, which the
	// range check below refuses. The casts of max_bud_bytes and rp_size work the same way.
	long long fanout = sup->fanout.get(), lsave_cnt = (s32)sup->lsave_cnt.get();
	long long max_bytes = main_lebs * c->leb_size;
	long long max_bud_bytes = (long long)sup->max_bud_bytes.get(), rp_size = (long long)sup->rp_size.get();
	u32 time_gran = sup->time_gran.get();

	// Null when ubifs_read_superblock met a hash type it does not know.
	if (!c->key_hash) {
		err = 2;
		goto failed;
	}
	if (sup->key_fmt != UBIFS_SIMPLE_KEY_FMT) {
		err = 3;
		goto failed;
	}
	if (int(sup->min_io_size.get()) != c->min_io_size) {
		ubifs_err("min. I/O unit mismatch: %d in superblock, %d real", int(sup->min_io_size.get()), c->min_io_size);
		goto failed;
	}
	if (int(sup->leb_size.get()) != c->leb_size) {
		ubifs_err("LEB size mismatch: %d in superblock, %d real", int(sup->leb_size.get()), c->leb_size);
		goto failed;
	}
	// Area counts that exceed the volume make main_lebs negative, which also fails here.
	if (log_lebs < UBIFS_MIN_LOG_LEBS || lpt_lebs < UBIFS_MIN_LPT_LEBS || orph_lebs < UBIFS_MIN_ORPH_LEBS ||
	    main_lebs < UBIFS_MIN_MAIN_LEBS) {
		err = 4;
		goto failed;
	}
	{
		// With 4 log, 2 LPT and 1 orphan LEBs and 3 journal heads, the minimum is 3 + 4 + 2 + 1 +
		// 3 + 6 = 19.
		long long min_leb_cnt = UBIFS_LOG_LNUM + log_lebs + lpt_lebs + orph_lebs + jhead_cnt + 6;
		// Growing stops at vi.size, so a count above it comes from the superblock itself: the
		// volume is smaller than the filesystem it holds.
		if (c->leb_cnt < min_leb_cnt || c->leb_cnt > c->vi.size) {
			ubifs_err("bad LEB count: %d in superblock, %d on UBI volume, %d minimum required", c->leb_cnt,
				  c->vi.size, int(min_leb_cnt));
			goto failed;
		}
	}
	if (c->max_leb_cnt < c->leb_cnt) {
		ubifs_err("max. LEB count %d less than LEB count %d", c->max_leb_cnt, c->leb_cnt);
		goto failed;
	}
	if (max_bud_bytes < (long long)c->leb_size * UBIFS_MIN_BUD_LEBS) {
		ubifs_err("too small journal (%lld bytes), must be at least %lld bytes", max_bud_bytes,
			  (long long)c->leb_size * UBIFS_MIN_BUD_LEBS);
		goto failed;
	}
	if (max_bud_bytes > max_bytes) {
		ubifs_err("too large journal size (%lld bytes), only %lld bytes available in the main area",
			  max_bud_bytes, max_bytes);
		goto failed;
	}
	if (jhead_cnt != NONDATA_JHEADS_CNT + 1) {
		err = 9;
		goto failed;
	}
	// An index node with all its branches must fit in one LEB. fanout is 64-bit, so the product
	// cannot wrap before the comparison.
	if (fanout < UBIFS_MIN_FANOUT || UBIFS_IDX_NODE_SZ + fanout * (UBIFS_BRANCH_SZ + c->key_len) > c->leb_size) {
		err = 10;
		goto failed;
	}
	// Up to 256 entries pass whatever the volume size. A larger table may not have more entries
	// than the main area would have LEBs at max_leb_cnt.
	if (lsave_cnt < 0 ||
	    (lsave_cnt > DEFAULT_LSAVE_CNT && lsave_cnt > c->max_leb_cnt - UBIFS_LOG_LNUM - log_lebs - lpt_lebs - orph_lebs)) {
		err = 11;
		goto failed;
	}
	if (sup->default_compr.get() >= UBIFS_COMPR_TYPES_CNT) {
		err = 13;
		goto failed;
	}
	if (rp_size < 0 || max_bytes < rp_size) {
		err = 14;
		goto failed;
	}
	// The granularity is in nanoseconds, from 1 up to one second.
	if (time_gran < 1 || time_gran > DEFAULT_TIME_GRAN) {
		err = 15;
		goto failed;
	}
	return 0;

failed:
	ubifs_err("bad superblock, error %d", err);
	ubifs_dump_node(c, sup);
	return -EINVAL;
}

/* Only the first len bytes of the LEB written, the rest left erased; len 0 unmaps it. */
int fixup_leb(ubifs_fs_info *c, int lnum, int len)
{
	// Callers skip LEBs with no free space, so len stays below a full LEB.
	ubifs_assert(len >= 0 && len % c->min_io_size == 0 && len < c->leb_size);
	if (!len)
		return ubifs_leb_unmap(c, lnum);
	// The used part is read into the shared c->leb_scan_buf and put back by an atomic LEB change,
	// so a power cut leaves the old contents or the new ones.
	int err = ubifs_leb_read(c, lnum, c->leb_scan_buf, 0, len, 1);
	if (err)
		return err;
	return ubifs_leb_change(c, lnum, c->leb_scan_buf, len);
}

// Goes through the areas in flash order from the master LEBs on. Each loop tests err, so the first
// failure skips the remaining work but still reaches the unlock. lp_mutex is held throughout
// because the LEB properties are looked up here.
int fixup_free_space(ubifs_fs_info *c)
{
	int err = 0;
	mutex_lock(&c->lp_mutex);
	// Keeps everything up to the end of the current master node: with mst_offs 4096, a 512-byte
	// node and 2048-byte units, 4608 rounds up to 6144.
	for (int lnum = UBIFS_MST_LNUM; lnum < UBIFS_LOG_LNUM && !err; lnum++)
		err = fixup_leb(c, lnum, ubifs_align(c->mst_offs + UBIFS_MST_NODE_SZ, c->min_io_size));
	/* The log past its head is unused; the head holds one commit-start node. */
	for (int lnum = ubifs_next_log_lnum(c, c->log_head_lnum); lnum != c->log_tail_lnum && !err; lnum = ubifs_next_log_lnum(c, lnum))
		err = fixup_leb(c, lnum, 0);
	if (!err)
		err = fixup_leb(c, c->log_head_lnum, ubifs_align(UBIFS_CS_NODE_SZ, c->min_io_size));
	// A completely free LPT LEB gives length 0 and is unmapped; a full one is left alone.
	for (int i = 0; i < c->lpt_lebs && !err; i++)
		if (c->ltab[i].free > 0)
			err = fixup_leb(c, c->lpt_first + i, c->leb_size - c->ltab[i].free);
	// The orphan area is unmapped whole, so nothing stored there survives the fixup.
	for (int lnum = c->orph_first; lnum <= c->orph_last && !err; lnum++)
		err = fixup_leb(c, lnum, 0);
	for (int lnum = c->main_first; lnum < c->leb_cnt && !err; lnum++) {
		ubifs_lprops *lprops = ubifs_lpt_lookup(c, lnum);
		if (IS_ERR(lprops))
			err = int(PTR_ERR(lprops));
		else if (lprops->free > 0)
			err = fixup_leb(c, lnum, c->leb_size - lprops->free);
	}
	ubifs_assert(c->lp_stats.empty_lebs >= 0 && c->lp_stats.empty_lebs <= c->main_lebs);
	mutex_unlock(&c->lp_mutex);
	return err;
}

} // namespace

// The flag on flash is cleared only after every LEB has been handled. A fixup that fails or is
// interrupted therefore leaves it set, and the next writable mount runs it from the start.
int ubifs_fixup_free_space(ubifs_fs_info *c)
{
	ubifs_assert(c->space_fixup && !c->ro_mount);
	ubifs_msg("start fixing up free space");
	int err = fixup_free_space(c);
	if (err)
		return err;
	ubifs_sb_node *sup = ubifs_read_sb_node(c);
	if (IS_ERR(sup))
		return int(PTR_ERR(sup));
	/* Done: a later mount need not start over. */
	c->space_fixup = 0;
	sup->flags.set(sup->flags.get() & ~UBIFS_SB_SPACE_FIXUP);
	err = ubifs_write_sb_node(c, sup);
	kfree(sup);
	if (err)
		return err;
	ubifs_msg("free space fixup complete");
	return 0;
}

// Returns a buffer the caller must kfree, or an ERR_PTR. It is allocated at the rounded size, not
// the node size, so the same buffer can be passed to ubifs_write_sb_node.
ubifs_sb_node *ubifs_read_sb_node(ubifs_fs_info *c)
{
	ubifs_sb_node *sup = static_cast<ubifs_sb_node *>(kmalloc(size_t(sb_node_alsz(c)), GFP_NOFS));
	if (!sup)
		return static_cast<ubifs_sb_node *>(ERR_PTR(-ENOMEM));
	int err = ubifs_read_node(c, sup, UBIFS_SB_NODE, UBIFS_SB_NODE_SZ, UBIFS_SB_LNUM, 0);
	if (err) {
		kfree(sup);
		return static_cast<ubifs_sb_node *>(ERR_PTR(err));
	}
	return sup;
}

// sup must point to at least sb_node_alsz(c) bytes, since that much is written. Preparing the node
// comes first because it renews the header and checksum after the caller's changes.
int ubifs_write_sb_node(ubifs_fs_info *c, ubifs_sb_node *sup)
{
	ubifs_prepare_node(c, sup, UBIFS_SB_NODE_SZ, 1);
	return ubifs_leb_change(c, UBIFS_SB_LNUM, sup, sb_node_alsz(c));
}

// Fills c from the superblock. The format version is checked before the layout fields are used,
// and the area bounds are derived before validate_sb runs. After an error c may hold refused
// values and must not be used for mounting.
int ubifs_read_superblock(ubifs_fs_info *c)
{
	int err;
	if (c->empty) {
		err = create_default_filesystem(c);
		if (err)
			return err;
	}
	ubifs_sb_node *sup = ubifs_read_sb_node(c);
	if (IS_ERR(sup))
		return int(PTR_ERR(sup));

	c->fmt_version = int(sup->fmt_version.get());
	c->ro_compat_version = int(sup->ro_compat_version.get());
	/* A newer format may still be readable: its compatibility version says. */
	if (c->fmt_version > UBIFS_FORMAT_VERSION) {
		ubifs_assert(!c->ro_media || c->ro_mount);
		// A newer format passes only on a read-only mount and with a compatible read-only version.
		// If just the mount mode is in the way the result is -EROFS, otherwise -EINVAL.
		if (!c->ro_mount || c->ro_compat_version > UBIFS_RO_COMPAT_VERSION) {
			ubifs_err("on-flash format version is w%d/r%d, but software only supports up to version w%d/r%d",
				  c->fmt_version, c->ro_compat_version, UBIFS_FORMAT_VERSION, UBIFS_RO_COMPAT_VERSION);
			if (c->ro_compat_version <= UBIFS_RO_COMPAT_VERSION) {
				ubifs_msg("only R/O mounting is possible");
				err = -EROFS;
			} else {
				err = -EINVAL;
			}
			goto out;
		}
		c->rw_incompat = 1;
	}
	if (c->fmt_version < UBIFS_MIN_FORMAT_VERSION) {
		ubifs_err("on-flash format version %d is not supported", c->fmt_version);
		err = -EINVAL;
		goto out;
	}

	c->key_hash_type = sup->key_hash;
	// An unknown type is not refused here: the null pointer makes validate_sb fail with error 2.
	switch (sup->key_hash) {
	case UBIFS_KEY_HASH_R5: c->key_hash = key_r5_hash; break;
	case UBIFS_KEY_HASH_TEST: c->key_hash = key_test_hash; break;
	default: c->key_hash = nullptr;
	}
	c->key_fmt = sup->key_fmt;
	if (c->key_fmt != UBIFS_SIMPLE_KEY_FMT) {
		ubifs_err("unsupported key format");
		err = -EINVAL;
		goto out;
	}
	c->key_len = UBIFS_SK_LEN;

	{
		u32 sup_flags = sup->flags.get();
		c->leb_cnt = int(sup->leb_cnt.get());
		c->max_leb_cnt = int(sup->max_leb_cnt.get());
		c->max_bud_bytes = sup->max_bud_bytes.get();
		c->log_lebs = int(sup->log_lebs.get());
		c->lpt_lebs = int(sup->lpt_lebs.get());
		c->orph_lebs = int(sup->orph_lebs.get());
		c->jhead_cnt = int(sup->jhead_cnt.get() + NONDATA_JHEADS_CNT); /* checked in 64 bits */
		c->fanout = int(sup->fanout.get());
		c->lsave_cnt = int(sup->lsave_cnt.get());
		c->rp_size = sup->rp_size.get();
		c->rp_uid = sup->rp_uid.get();
		c->rp_gid = sup->rp_gid.get();
		// A compressor chosen by mount option stays in force over the one in the superblock.
		if (!c->override_compr)
			c->default_compr = sup->default_compr.get() & 3;
		if (c->vfs_sb)
			c->vfs_sb->s_time_gran = sup->time_gran.get();
		memcpy(c->uuid, sup->uuid, sizeof(c->uuid));
		c->big_lpt = !!(sup_flags & UBIFS_SB_BIG_LPT);
		c->space_fixup = !!(sup_flags & UBIFS_SB_SPACE_FIXUP);
	}

	/* A volume grown since the filesystem was made: use it, up to the most the format allows. */
	c->old_leb_cnt = c->leb_cnt;
	// With 100 LEBs recorded and a maximum of 150, a volume of 120 gives 120 and one of 200 gives
	// 150.
	if (c->leb_cnt < c->vi.size && c->leb_cnt < c->max_leb_cnt)
		c->leb_cnt = min(c->max_leb_cnt, c->vi.size);

	{
		// The log, LPT and orphan sizes stay as recorded while leb_cnt may have grown, so all
		// added LEBs go to the main area and no other area moves.
		long long log_lebs = sup->log_lebs.get(), lpt_lebs = sup->lpt_lebs.get(), orph_lebs = sup->orph_lebs.get();
		/* In 64 bits: hostile counts must not overflow on their way to validation, which refuses them. */
		long long main_lebs = c->leb_cnt - UBIFS_LOG_LNUM - log_lebs - lpt_lebs - orph_lebs;
		// The areas follow each other without gaps: with the log at LEB 3 and sizes 4, 2 and 1,
		// the log is 3 to 6, the LPT 7 to 8, the orphan area 9, and main starts at 10.
		long long lpt_first = UBIFS_LOG_LNUM + log_lebs, orph_first = lpt_first + lpt_lebs;
		c->log_bytes = log_lebs * c->leb_size;
		c->log_last = int(lpt_first - 1);
		c->lpt_first = int(lpt_first);
		c->lpt_last = int(orph_first - 1);
		c->orph_first = int(orph_first);
		c->orph_last = int(orph_first + orph_lebs - 1);
		c->main_lebs = int(main_lebs);
		c->main_first = int(c->leb_cnt - main_lebs);
		err = validate_sb(c, sup, main_lebs);
	}
	/* Only a superblock the checks accept is written back with the grown count. */
	if (!err && c->leb_cnt != c->old_leb_cnt && !c->ro_mount) {
		sup->leb_cnt.set(u32(c->leb_cnt));
		err = ubifs_write_sb_node(c, sup);
		// old_leb_cnt follows only after a successful write. On a read-only mount it keeps the
		// smaller count that is still on flash.
		if (!err)
			c->old_leb_cnt = c->leb_cnt;
	}
out:
	kfree(sup);
	return err;
}

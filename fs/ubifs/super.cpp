/*
 * UBIFS mount, options and unmount, with the super-block operations: the
 * "ubifs" filesystem type mounted by UBI volume name, the mount sequence
 * that reads the superblock, the master node, the LEB properties, replays
 * the journal and recovers after an unclean unmount, read-only and
 * read-write switches, and the inodes read from their inode nodes.
 *
 * Locks: umount_mutex spans a mount, a remount and an unmount; an inode's
 * ui_mutex guards its dirty state.
 */
#include <qarno/backing-dev.h>
#include <qarno/ctype.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/parser.h>
#include <qarno/rcupdate.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

namespace {

// Cache of every ubifs_inode: ubifs_init creates it before the type is registered, since a mount
// allocates inodes at once. ubifs_i_callback returns objects to it.
constinit kmem_cache *ubifs_inode_slab;

constexpr int UBIFS_MIN_LEB_SZ = 15360, UBIFS_MIN_LEB_CNT = 17;
// BULK_READ_BYTES is the wanted bulk-read buffer, which init_constants_early caps at one LEB.
// BULK_READ_MIN is the smaller size bu_init falls back to when the first allocation fails.
constexpr int BULK_READ_BYTES = UBIFS_MAX_BULK_READ * UBIFS_MAX_DATA_NODE_SZ, BULK_READ_MIN = 128 * 1024;
/* The smallest node worth writing, the largest node, and a data node of a block compressed at worst. */
constexpr int MIN_WRITE_SZ = UBIFS_DATA_NODE_SZ + 8, UBIFS_MAX_NODE_SZ = UBIFS_MAX_INO_NODE_SZ;
constexpr int WRITE_RESERVE_BUF_SZ = UBIFS_DATA_NODE_SZ + 2 * UBIFS_BLOCK_SIZE;

ubifs_fs_info *sb_info(const super_block *sb) { return static_cast<ubifs_fs_info *>(sb->s_fs_info); }

// Slab constructor: it runs when the cache sets up an object, not at each allocation.
// ubifs_alloc_inode therefore must not wipe the embedded VFS inode.
void ubifs_i_init_once(void *obj)
{
	auto *ui = static_cast<ubifs_inode *>(obj);
	inode_init_once(&ui->vfs_inode);
}

/* ---------------------------------------------------------------- inodes */

/*
 * 0, or the number of the first check the node fails; compr_type is the
 * node's own, as the inode keeps only two bits of it.
 */
int validate_inode(ubifs_fs_info *c, const ::inode *inode, int compr_type)
{
	const ubifs_inode *ui = ubifs_inode_of(inode);
	if (inode->i_size > c->max_inode_sz) {
		ubifs_err("inode is too large (%lld)", (long long)inode->i_size);
		return 1;
	}
	// The raw type is tested because the inode's copy is masked: a stored 5 would be kept as 5 & 3
	// = 1 and look like a known type.
	if (compr_type >= UBIFS_COMPR_TYPES_CNT) {
		ubifs_err("unknown compression type %d", compr_type);
		return 2;
	}
	/* In 64 bits: two counts from the medium must not wrap to a small sum. */
	if (u64(ui->xattr_names) + ui->xattr_cnt > 65536)
		return 3;
	if (ui->data_len < 0 || ui->data_len > UBIFS_MAX_INO_DATA)
		return 4;
	// Extended attribute values live in inodes of their own, and those must be regular files.
	if (ui->xattr && !S_ISREG(inode->i_mode))
		return 5;
	// Only a warning: the inode's attributes can still be read, and its data may hold nodes that
	// need no decompressor.
	if (!ubifs_compr_present(ui->compr_type))
		ubifs_warn("inode %lu uses '%s' compression, but it was not compiled in", inode->i_ino,
			   ubifs_compr_name(ui->compr_type));
	return 0;
}

/* A copy of the node's inline data with a terminating zero. */
int copy_data(ubifs_inode *ui, const ubifs_ino_node *ino)
{
	// The extra byte lets a symlink target be used as a C string and makes an empty value a valid
	// one-byte allocation. The inode owns the buffer until ubifs_destroy_inode frees it.
	ui->data = kmalloc(size_t(ui->data_len) + 1, GFP_KERNEL);
	if (!ui->data)
		return -ENOMEM;
	memcpy(ui->data, ino->data, size_t(ui->data_len));
	static_cast<u8 *>(ui->data)[ui->data_len] = 0;
	return 0;
}

/* 0, -ENOMEM, or the number of the type check that failed. */
int set_inode_type(ubifs_fs_info *c, ::inode *inode, const ubifs_ino_node *ino)
{
	// Fills in the operations for the file type and takes over the inline data. It relies on
	// ubifs_iget having checked data_len against the node length, because the copies trust it. The
	// codes start at 10 so that they don't collide with those of validate_inode in the error
	// message.
	ubifs_inode *ui = ubifs_inode_of(inode);
	inode->i_mapping->backing_dev_info = &c->bdi;
	switch (inode->i_mode & S_IFMT) {
	case S_IFREG:
		inode->i_mapping->a_ops = &ubifs_file_address_operations;
		inode->i_op = &ubifs_file_inode_operations;
		inode->i_fop = &ubifs_file_operations;
		// A regular file keeps its contents in data nodes, so inline data is accepted only for an
		// attribute value.
		if (ui->xattr)
			return copy_data(ui, ino);
		return ui->data_len ? 10 : 0;
	case S_IFDIR:
		inode->i_op = &ubifs_dir_inode_operations;
		inode->i_fop = &ubifs_dir_operations;
		return ui->data_len ? 11 : 0;
	case S_IFLNK:
		inode->i_op = &ubifs_symlink_inode_operations;
		if (ui->data_len <= 0 || ui->data_len > UBIFS_MAX_INO_DATA)
			return 12;
		return copy_data(ui, ino);
	case S_IFBLK:
	case S_IFCHR: {
		// A device number is stored in 4 or 8 bytes. The whole field is kept in ui->data, but only
		// its first four bytes are decoded.
		if (ui->data_len != 4 && ui->data_len != 8)
			return 13;
		ui->data = kmalloc(size_t(ui->data_len), GFP_KERNEL);
		if (!ui->data)
			return -ENOMEM;
		memcpy(ui->data, ino->data, size_t(ui->data_len));
		// Assembled byte by byte, so the result doesn't depend on the processor's byte order.
		// Bytes 03 08 10 00 give 0x00100803: major 8, and minor 0x03 | 0x100 = 0x103.
		u32 dev = u32(ino->data[0]) | u32(ino->data[1]) << 8 | u32(ino->data[2]) << 16 | u32(ino->data[3]) << 24;
		/* Minor bits 0-7, major 8-19, the rest of the minor 20-31. */
		dev_t rdev = MKDEV((dev >> 8) & 0xfff, (dev & 0xff) | ((dev >> 12) & 0xfff00));
		inode->i_op = &ubifs_file_inode_operations;
		init_special_inode(inode, inode->i_mode, rdev);
		return 0;
	}
	case S_IFSOCK:
	case S_IFIFO:
		inode->i_op = &ubifs_file_inode_operations;
		init_special_inode(inode, inode->i_mode, 0);
		return ui->data_len ? 14 : 0;
	}
	return 15;
}

// Runs after the RCU grace period started by ubifs_destroy_inode, when no lockless lookup can
// still hold the inode.
void ubifs_i_callback(rcu_callback *head)
{
	::inode *inode = container_of(head, ::inode, i_rcu);
	kmem_cache_free(ubifs_inode_slab, ubifs_inode_of(inode));
}

/* ---------------------------------------------------------------- options */

enum {
	// The six switch options come first because their values index switch_opts; a new switch needs
	// an entry there and a case in ubifs_parse_options.
	Opt_fast_unmount, Opt_norm_unmount, Opt_bulk_read, Opt_no_bulk_read, Opt_chk_data_crc, Opt_no_chk_data_crc,
	Opt_override_compr, Opt_err,
};

// match_token takes the first pattern that fits, and the null pattern matches anything, so Opt_err
// must stay last.
constexpr match_pattern tokens[] = {
	{Opt_fast_unmount, "fast_unmount"},
	{Opt_norm_unmount, "norm_unmount"},
	{Opt_bulk_read, "bulk_read"},
	{Opt_no_bulk_read, "no_bulk_read"},
	{Opt_chk_data_crc, "chk_data_crc"},
	{Opt_no_chk_data_crc, "no_chk_data_crc"},
	{Opt_override_compr, "compr=%s"},
	{Opt_err, nullptr},
};

/* The two-bit field and the value each switch option sets: 1 off, 2 on. */
constexpr struct {
	int shift, mode;
} switch_opts[] = {
	[Opt_fast_unmount] = {UBIFS_MOUNT_UNMOUNT_SHIFT, 2},
	[Opt_norm_unmount] = {UBIFS_MOUNT_UNMOUNT_SHIFT, 1},
	[Opt_bulk_read] = {UBIFS_MOUNT_BULK_READ_SHIFT, 2},
	[Opt_no_bulk_read] = {UBIFS_MOUNT_BULK_READ_SHIFT, 1},
	[Opt_chk_data_crc] = {UBIFS_MOUNT_CHK_DATA_CRC_SHIFT, 2},
	[Opt_no_chk_data_crc] = {UBIFS_MOUNT_CHK_DATA_CRC_SHIFT, 1},
};

// Clears both bits before setting the new mode, so the last of two contradicting options wins.
// With mount_opts 0101 in binary, shift 2 and mode 2 give 0001 | 1000 = 1001.
void set_opt(ubifs_fs_info *c, int shift, int mode)
{
	c->mount_opts = u16((c->mount_opts & ~(3u << shift)) | unsigned(mode) << shift);
}

// 0 means that the option was never given; ubifs_show_options then prints nothing for it.
int opt_mode(const ubifs_fs_info *c, int shift) { return (c->mount_opts >> shift) & 3; }

/* ---------------------------------------------------------------- the mount sequence */

int init_constants_early(ubifs_fs_info *c)
{
	// Each of these conditions rules out writing. ro_media is kept apart from ro_mount:
	// mount_ubifs refuses a read-write mount on such media, and ubifs_remount_fs refuses a later
	// switch.
	if (c->vi.corrupted) {
		ubifs_warn("UBI volume is corrupted - read-only mode");
		c->ro_media = 1;
	}
	if (c->di.ro_mode) {
		ubifs_msg("read-only UBI device");
		c->ro_media = 1;
	}
	if (c->vi.vol_type == UBI_VTYPE_STATIC) {
		ubifs_msg("static UBI volume - read-only mode");
		c->ro_media = 1;
	}
	c->leb_cnt = c->vi.size;
	c->leb_size = c->vi.usable_leb_size;
	c->leb_start = c->di.leb_start;
	c->half_leb_size = c->leb_size / 2;
	c->min_io_size = c->di.min_io_size;
	// An exact logarithm only for powers of two, which is checked further down: fls(2048) is 12,
	// so the shift is 11.
	c->min_io_shift = fls(c->min_io_size) - 1;
	c->max_write_size = c->di.max_write_size;
	c->max_write_shift = fls(c->max_write_size) - 1;

	if (c->leb_size < UBIFS_MIN_LEB_SZ) {
		ubifs_err("too small LEBs (%d bytes), min. is %d bytes", c->leb_size, UBIFS_MIN_LEB_SZ);
		return -EINVAL;
	}
	if (c->leb_cnt < UBIFS_MIN_LEB_CNT) {
		ubifs_err("too few LEBs (%d), min. is %d", c->leb_cnt, UBIFS_MIN_LEB_CNT);
		return -EINVAL;
	}
	if (c->min_io_size <= 0 || (c->min_io_size & (c->min_io_size - 1))) {
		ubifs_err("bad min. I/O size %d", c->min_io_size);
		return -EINVAL;
	}
	// A write unit must be a power of two and a multiple of the minimum I/O unit: 512 with a
	// minimum of 2048 is refused, 4096 is accepted.
	if (c->max_write_size < c->min_io_size || c->max_write_size % c->min_io_size ||
	    (c->max_write_size & (c->max_write_size - 1))) {
		ubifs_err("bad write buffer size %d for %d min. I/O unit", c->max_write_size, c->min_io_size);
		return -EINVAL;
	}
	// Nodes are aligned to 8 bytes, so a smaller unit is raised to 8, after the device's own
	// values were checked. Units 1 and 1 become 8 and 8, while a write size of 64 stays 64.
	if (c->min_io_size < 8) {
		c->min_io_size = 8;
		c->min_io_shift = 3;
		if (c->max_write_size < c->min_io_size) {
			c->max_write_size = c->min_io_size;
			c->max_write_shift = c->min_io_shift;
		}
	}
	c->ref_node_alsz = ubifs_align(UBIFS_REF_NODE_SZ, c->min_io_size);
	c->mst_node_alsz = ubifs_align(UBIFS_MST_NODE_SZ, c->min_io_size);
	// Fanout and key length are unknown until the superblock is read, yet reading it already needs
	// the node length limits. init_constants_sb repeats the call with the real values.
	ubifs_init_node_ranges(c, 0, 0);
	// The watermarks are the smallest and the largest node rounded up to the I/O unit.
	// check_free_space uses dark_wm as the least space a read-write mount needs.
	c->dead_wm = ubifs_align(MIN_WRITE_SZ, c->min_io_size);
	c->dark_wm = ubifs_align(UBIFS_MAX_NODE_SZ, c->min_io_size);
	// The tail of a LEB that is left over when it is filled with data nodes of the largest size.
	c->leb_overhead = c->leb_size % UBIFS_MAX_DATA_NODE_SZ;
	c->max_bu_buf_len = min(BULK_READ_BYTES, c->leb_size);
	return 0;
}

// Second stage of the constants, for values that depend on the superblock: main area size, fanout,
// key length, journal heads and journal size. It must run before alloc_wbufs and the commit buffer
// allocation, which use the results.
int init_constants_sb(ubifs_fs_info *c)
{
	c->main_bytes = (long long)c->main_lebs * c->leb_size;
	c->max_znode_sz = ubifs_znode_size(c);
	ubifs_init_node_ranges(c, c->fanout, c->key_len);
	c->min_idx_node_sz = ubifs_align(ubifs_idx_node_sz(c, 1), 8);
	c->max_idx_node_sz = ubifs_align(ubifs_idx_node_sz(c, c->fanout), 8);

	// One commit start node and a reference node per journal head are to fit into a single LEB.
	int tmp = ubifs_align(UBIFS_CS_NODE_SZ + UBIFS_REF_NODE_SZ * c->jhead_cnt, c->min_io_size);
	if (tmp > c->leb_size) {
		ubifs_err("too small LEB size %d, at least %d needed", c->leb_size, tmp);
		return -EINVAL;
	}
	// Both divisions round up. With 8 MiB of buds and LEBs of 126976 bytes this gives 67 buds; at
	// 2048 bytes per aligned reference node these need 137216 bytes, so 2 LEBs, plus one makes a
	// minimum log of 3.
	c->max_bud_cnt = int(((long long)c->max_bud_bytes + c->leb_size - 1) / c->leb_size);
	tmp = int(((long long)c->max_bud_cnt * c->ref_node_alsz + c->leb_size - 1) / c->leb_size) + 1;
	if (c->log_lebs < tmp) {
		ubifs_err("too small log %d LEBs, required min. %d LEBs", c->log_lebs, tmp);
		return -EINVAL;
	}
	c->page_budget = UBIFS_MAX_DATA_NODE_SZ;
	c->inode_budget = UBIFS_INO_NODE_SZ;
	c->dent_budget = UBIFS_MAX_DENT_NODE_SZ;

	// The background commit starts at 13/16 of the journal limit: 8 MiB gives 6.5 MiB. Shifting
	// before multiplying keeps the product small.
	c->bg_commit_bytes = ((long long)c->max_bud_bytes >> 4) * 13;
	// Lower bounds for tiny journals. With 3 heads and LEBs of 126976 bytes, m is 4 * 126976 + 1 =
	// 507905: the background threshold is raised to at least that, and the limit to at least one
	// LEB more, so the threshold has room below the limit.
	long long m = (long long)(c->jhead_cnt + 1) * c->leb_size + 1;
	if (c->bg_commit_bytes < m)
		c->bg_commit_bytes = m;
	if ((long long)c->max_bud_bytes < m + c->leb_size)
		c->max_bud_bytes = (unsigned long long)(m + c->leb_size);

	int err = ubifs_calc_lpt_geom(c);
	if (err)
		return err;
	// Keeps the space of one largest index node out of the index bytes counted per LEB, as such a
	// node may not fit into the tail.
	c->idx_leb_size = c->leb_size - c->max_idx_node_sz;
	return 0;
}

// Third stage, run once the master node is read, because the index size and the space estimates
// come from it.
void init_constants_master(ubifs_fs_info *c)
{
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);
	c->report_rp_size = (unsigned long long)ubifs_reported_space(c, (long long)c->rp_size);
	// Capacity as shown by statfs leaves out three LEBs and one per journal head, and the overhead
	// of each LEB: with 100 main LEBs and 3 heads, 94 are counted.
	long long tmp = (long long)(c->main_lebs - 1 - 1 - 1 - c->jhead_cnt) * (c->leb_size - c->leb_overhead);
	c->block_cnt = int(ubifs_reported_space(c, tmp) >> UBIFS_BLOCK_SHIFT);
}

int take_gc_lnum(ubifs_fs_info *c)
{
	// -1 means that no LEB is reserved for garbage collection. Otherwise the LEB is recorded as
	// entirely free but taken, so that the space allocator doesn't hand it out.
	if (c->gc_lnum == -1) {
		ubifs_err("no LEB for GC");
		return -EINVAL;
	}
	return ubifs_change_one_lp(c, c->gc_lnum, c->leb_size, 0, LPROPS_TAKEN, 0, 0);
}

int alloc_wbufs(ubifs_fs_info *c)
{
	// Zeroed, so that buffers not yet set up are null. On failure the caller goes through
	// free_wbufs, so nothing is released here.
	c->jheads = static_cast<ubifs_jhead *>(kmalloc(sizeof(ubifs_jhead) * size_t(c->jhead_cnt), GFP_KERNEL | __GFP_ZERO));
	if (!c->jheads)
		return -ENOMEM;
	for (int i = 0; i < c->jhead_cnt; i++) {
		INIT_LIST_HEAD(&c->jheads[i].buds_list);
		int err = ubifs_wbuf_init(c, &c->jheads[i].wbuf);
		if (err)
			return err;
		// After a buffer is written, the callback brings the LEB's free and dirty counts up to
		// date.
		c->jheads[i].wbuf.sync_callback = bud_wbuf_callback;
		c->jheads[i].wbuf.jhead = i;
		c->jheads[i].grouped = 1;
	}
	/* Garbage collection flushes its head itself and writes no groups. */
	c->jheads[GCHD].wbuf.no_timer = 1;
	c->jheads[GCHD].grouped = 0;
	return 0;
}

// Releases the heads without writing anything, so what must reach the flash has to be synchronised
// before. Clearing jheads makes a second call harmless.
void free_wbufs(ubifs_fs_info *c)
{
	if (!c->jheads)
		return;
	for (int i = 0; i < c->jhead_cnt; i++) {
		// The timer goes first: firing later, it would use a buffer that is already freed.
		hrtimer_cancel(&c->jheads[i].wbuf.timer);
		kfree(c->jheads[i].wbuf.buf);
		kfree(c->jheads[i].wbuf.inodes);
	}
	kfree(c->jheads);
	c->jheads = nullptr;
}

void free_buds(ubifs_fs_info *c)
{
	rb_node *n;
	// The first node is fetched anew each time, as erasing may rebalance the tree. A bud must be
	// in the tree or on the old list, not in both, or it would be freed twice.
	while ((n = rb_first(&c->bud_tree))) {
		rb_erase(n, &c->bud_tree);
		kfree(rb_entry(n, ubifs_bud, rb));
	}
	while (!list_empty(&c->old_bud_list)) {
		ubifs_bud *bud = list_first_entry(&c->old_bud_list, ubifs_bud, list);
		list_del(&bud->list);
		kfree(bud);
	}
}

// Drops the in-memory state that replay, recovery and the TNC built up, without touching the
// flash. mount_ubifs also calls it when replay itself failed, so it has to cope with a journal
// that was read only in part.
void destroy_journal(ubifs_fs_info *c)
{
	ubifs_destroy_unclean_lebs(c);
	ubifs_destroy_idx_gc(c);
	ubifs_destroy_size_tree(c);
	ubifs_tnc_close(c);
	free_buds(c);
	c->bud_bytes = 0;
}

// Allocates the bulk-read buffer unless there is one. A failed first try is repeated once with
// BULK_READ_MIN; if that fails too, the feature is switched off and the mount goes on, since
// bulk-read only saves time.
void bu_init(ubifs_fs_info *c)
{
	ubifs_assert(c->bulk_read == 1);
	if (c->bu->buf)
		return;
	for (;;) {
		c->bu->buf = kmalloc(size_t(c->max_bu_buf_len), GFP_KERNEL | __GFP_NOWARN);
		if (c->bu->buf)
			return;
		// Ends the loop: after the fallback the length equals BULK_READ_MIN. A LEB smaller than
		// that gets a single try.
		if (c->max_bu_buf_len <= BULK_READ_MIN)
			break;
		c->max_bu_buf_len = BULK_READ_MIN;
	}
	ubifs_warn("cannot allocate %d bytes of memory for bulk-read, disabling it", c->max_bu_buf_len);
	set_opt(c, UBIFS_MOUNT_BULK_READ_SHIFT, 1);
	c->bulk_read = 0;
}

// Creates the background commit thread and wakes it, as a new kthread starts asleep. An error
// pointer is replaced by null, which stop_bgt takes as no thread.
int start_bgt(ubifs_fs_info *c)
{
	c->bgt = kthread_create(ubifs_bg_thread, c, "%s", c->bgt_name);
	if (IS_ERR(c->bgt)) {
		int err = int(PTR_ERR(c->bgt));
		c->bgt = nullptr;
		ubifs_err("cannot spawn \"%s\", error %d", c->bgt_name, err);
		return err;
	}
	wake_up_process(c->bgt);
	return 0;
}

// kthread_stop waits until the thread has returned, so the caller may free what it used. Clearing
// bgt allows repeated calls, as when ubifs_put_super stops it and ubifs_umount follows.
void stop_bgt(ubifs_fs_info *c)
{
	if (c->bgt) {
		kthread_stop(c->bgt);
		c->bgt = nullptr;
	}
}

/* Free plus dirty space must hold at least one node of every kind. */
int check_free_space(ubifs_fs_info *c)
{
	// Dirty space counts as well, because garbage collection can turn it into free space.
	if (c->lp_stats.total_free + c->lp_stats.total_dirty < c->dark_wm) {
		ubifs_err("insufficient free space to mount in R/W mode");
		ubifs_dump_budg(c, nullptr);
		ubifs_dump_lprops(c);
		return -ENOSPC;
	}
	return 0;
}

/* The LEB after the log head is the tail: the log has no room for the next commit's start. */
bool log_is_full(const ubifs_fs_info *c)
{
	return ubifs_next_log_lnum(c, c->log_head_lnum) == c->log_tail_lnum;
}

// Every pointer is cleared, and both kfree and vfree accept null, so this serves a mount that
// failed between two allocations as well as a read-only one that lacks some of the buffers.
void free_bufs(ubifs_fs_info *c)
{
	kfree(c->write_reserve_buf);
	c->write_reserve_buf = nullptr;
	kfree(c->bu->buf);
	c->bu->buf = nullptr;
	vfree(c->index_leb_buf);
	c->index_leb_buf = nullptr;
	vfree(c->leb_scan_buf);
	c->leb_scan_buf = nullptr;
	kfree(c->cow_path_buf);
	c->cow_path_buf = nullptr;
}

// Undoes mount_ubifs in memory, with umount_mutex held by the caller. It writes nothing:
// ubifs_put_super does that before. The record itself stays until kill_ubifs_super.
void ubifs_umount(ubifs_fs_info *c)
{
	dbg_debugfs_exit_fs(c);
	// Taken off the list first, so that the shrinker and a commit request no longer find an
	// instance whose trees are being freed.
	list_del_init(&c->infos_list);
	stop_bgt(c);
	destroy_journal(c);
	free_wbufs(c);
	ubifs_free_orphans(c);
	ubifs_lpt_free(c, 0);
	kfree(c->commit_buf);
	c->commit_buf = nullptr;
	kfree(c->rcvrd_mst_copy);
	c->rcvrd_mst_copy = nullptr;
	kfree(c->mst_node);
	c->mst_node = nullptr;
	free_bufs(c);
	ubifs_debugging_exit(c);
}

// Runs with umount_mutex held. The steps build on each other: superblock, constants, buffers,
// master node, LEB properties, journal replay, orphans, then recovery. A failure jumps to the
// label that undoes what was set up so far, and those labels fall through in reverse order.
int mount_ubifs(ubifs_fs_info *c)
{
	c->ro_mount = !!(c->vfs_sb->s_flags & MS_RDONLY);
	int err = init_constants_early(c);
	if (err)
		return err;
	err = ubifs_debugging_init(c);
	if (err)
		return err;

	c->empty = 1;
	// A single mapped LEB proves that the volume isn't empty, so the scan stops at the first; only
	// an empty volume is walked to its end.
	for (int lnum = 0; lnum < c->leb_cnt; lnum++) {
		err = ubifs_is_mapped(c, lnum);
		if (err < 0)
			goto out_free;
		if (err) {
			c->empty = 0;
			break;
		}
		_cond_resched();
	}
	// An empty volume has to be formatted first, which needs writing.
	if (c->empty && (c->ro_mount || c->ro_media)) {
		ubifs_err("can't format empty UBI volume: read-only %s", c->ro_media ? "UBI volume" : "mount");
		err = -EROFS;
		goto out_free;
	}
	if (c->ro_media && !c->ro_mount) {
		ubifs_err("cannot mount read-write - read-only media");
		err = -EROFS;
		goto out_free;
	}

	// Preset for the allocations below, which jump out without setting err themselves.
	err = -ENOMEM;
	c->cow_path_buf = static_cast<int *>(kmalloc(sizeof(int) * 64, GFP_KERNEL));
	c->leb_scan_buf = vmalloc((unsigned long)c->leb_size);
	if (!c->cow_path_buf || !c->leb_scan_buf)
		goto out_free;
	c->cow_path_len = 64;
	if (!c->ro_mount) {
		c->index_leb_buf = vmalloc((unsigned long)c->leb_size);
		if (!c->index_leb_buf)
			goto out_free;
	}
	if (c->bulk_read)
		bu_init(c);
	if (!c->ro_mount) {
		c->write_reserve_buf = kmalloc(size_t(WRITE_RESERVE_BUF_SZ), GFP_KERNEL);
		if (!c->write_reserve_buf)
			goto out_free;
	}

	c->mounting = 1;
	err = ubifs_read_superblock(c);
	if (err)
		goto out_free;
	// Checked after the superblock is read: the compressor comes from there unless compr= has
	// overridden it.
	if (!ubifs_compr_present(c->default_compr)) {
		ubifs_err("'compressor \"%s\" is not compiled in", ubifs_compr_name(c->default_compr));
		err = -ENOTSUPP;
		goto out_free;
	}
	err = init_constants_sb(c);
	if (err)
		goto out_free;

	err = -ENOMEM;
	// Room for one largest index node padded to the I/O unit and a second one behind it, rounded
	// up again: 200 bytes and a unit of 2048 give 2048 + 200, so 4096.
	c->commit_buf = kmalloc(size_t(ubifs_align(ubifs_align(c->max_idx_node_sz, c->min_io_size) + c->max_idx_node_sz,
					     c->min_io_size)),
				GFP_KERNEL);
	if (!c->commit_buf)
		goto out_free;
	err = alloc_wbufs(c);
	if (err)
		goto out_wbufs;

	snprintf(c->bgt_name, sizeof(c->bgt_name), "ubifs_bgt%d_%d", c->vi.ubi_num, c->vi.vol_id);
	// A read-only mount never commits, so it gets no thread until ubifs_remount_rw starts one.
	if (!c->ro_mount) {
		err = start_bgt(c);
		if (err)
			goto out_wbufs;
	}

	err = ubifs_read_master(c);
	if (err)
		goto out_master;
	init_constants_master(c);

	// A clean unmount clears this flag, so finding it set means that the last read-write mount
	// didn't end properly.
	if (c->mst_node->flags.get() & UBIFS_MST_DIRTY) {
		ubifs_msg("recovery needed");
		c->need_recovery = 1;
	}
	// Repairing the heads writes to the flash, so a read-only mount leaves it to ubifs_remount_rw.
	if (c->need_recovery && !c->ro_mount) {
		err = ubifs_recover_inl_heads(c, c->leb_scan_buf);
		if (err)
			goto out_master;
	}
	// The two flags ask for the read part and the write part. A read-only mount takes the first
	// alone, and ubifs_remount_rw later adds the second.
	err = ubifs_lpt_init(c, 1, !c->ro_mount);
	if (err)
		goto out_master;

	if (!c->ro_mount) {
		if (c->space_fixup) {
			err = ubifs_fixup_free_space(c);
			if (err)
				goto out_lpt;
		}
		/* Dirty until a clean unmount: the next mount then knows to recover. */
		c->mst_node->flags.set(c->mst_node->flags.get() | UBIFS_MST_DIRTY);
		err = ubifs_write_master(c);
		if (err)
			goto out_lpt;
	}

	err = dbg_check_idx_size(c, (long long)c->old_idx_sz);
	if (err)
		goto out_lpt;
	err = ubifs_replay_journal(c);
	if (err)
		goto out_journal;
	// Computed again because replaying the journal may have changed the index size it is derived
	// from.
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);

	err = ubifs_mount_orphans(c, c->need_recovery, c->ro_mount);
	if (err)
		goto out_orphans;

	if (!c->ro_mount) {
		err = check_free_space(c);
		if (err)
			goto out_orphans;
		// Done before anything below can start a commit, which needs a free log LEB.
		if (log_is_full(c)) {
			err = ubifs_consolidate_log(c);
			if (err)
				goto out_orphans;
		}
		// After an unclean unmount file sizes are corrected first, then a garbage collection LEB
		// is found and a commit is run. Otherwise the LEB named by the master node is simply
		// reserved and unmapped.
		if (c->need_recovery) {
			err = ubifs_recover_size(c);
			if (!err)
				err = ubifs_rcvry_gc_commit(c);
		} else {
			/* An unclean shutdown may have left garbage in it. */
			err = take_gc_lnum(c);
			if (!err)
				err = ubifs_leb_unmap(c, c->gc_lnum);
		}
		if (!err)
			err = dbg_check_lprops(c);
		if (err)
			goto out_orphans;
	} else if (c->need_recovery) {
		// The sizes have to be right for readers even though the rest of the recovery waits.
		err = ubifs_recover_size(c);
		if (err)
			goto out_orphans;
	} else {
		/* Free space then reads the same read-only and read-write. */
		err = take_gc_lnum(c);
		if (err)
			goto out_orphans;
	}

	// From here the shrinker can find the instance, but its try-lock of umount_mutex fails until
	// the mount is over.
	list_add_tail(&c->infos_list, &ubifs_infos);

	// A read-only mount keeps need_recovery set; ubifs_remount_rw depends on it to finish the
	// work.
	if (c->need_recovery) {
		if (c->ro_mount)
			ubifs_msg("recovery deferred");
		else {
			c->need_recovery = 0;
			ubifs_msg("recovery completed");
			ubifs_assert(c->lp_stats.taken_empty_lebs > 0);
		}
	} else
		ubifs_assert(c->lp_stats.taken_empty_lebs > 0);

	err = dbg_check_filesystem(c);
	if (err)
		goto out_infos;
	err = dbg_debugfs_init_fs(c);
	if (err)
		goto out_infos;
	c->mounting = 0;

	ubifs_msg("mounted UBI device %d, volume %d, name \"%s\"%s", c->vi.ubi_num, c->vi.vol_id, c->vi.name,
		  c->ro_mount ? ", R/O mode" : "");
	ubifs_msg("LEB size: %d bytes (%d KiB), min./max. I/O unit sizes: %d bytes/%d bytes", c->leb_size,
		  c->leb_size >> 10, c->min_io_size, c->max_write_size);
	{
		long long fs = (long long)c->main_lebs * c->leb_size;
		long long jnl = (long long)c->log_lebs * c->leb_size + (long long)c->max_bud_bytes;
		ubifs_msg("FS size: %lld bytes (%lld MiB, %d LEBs), journal size %lld bytes (%lld MiB, %d LEBs)", fs,
			  fs >> 20, c->main_lebs, jnl, jnl >> 20, c->log_lebs + c->max_bud_cnt);
	}
	ubifs_msg("reserved for root: %llu bytes (%llu KiB)", c->report_rp_size, c->report_rp_size >> 10);
	ubifs_msg("media format: w%d/r%d (latest is w%d/r%d), UUID %pUB%s", c->fmt_version, c->ro_compat_version,
		  UBIFS_FORMAT_VERSION, UBIFS_RO_COMPAT_VERSION, c->uuid,
		  c->big_lpt ? ", big LPT model" : ", small LPT model");
	return 0;

out_infos:
	list_del_init(&c->infos_list);
out_orphans:
	ubifs_free_orphans(c);
out_journal:
	destroy_journal(c);
out_lpt:
	ubifs_lpt_free(c, 0);
out_master:
	kfree(c->mst_node);
	c->mst_node = nullptr;
	kfree(c->rcvrd_mst_copy);
	c->rcvrd_mst_copy = nullptr;
	stop_bgt(c);
out_wbufs:
	free_wbufs(c);
	kfree(c->commit_buf);
	c->commit_buf = nullptr;
out_free:
	free_bufs(c);
	ubifs_debugging_exit(c);
	return err;
}

/* ---------------------------------------------------------------- remount */

int ubifs_remount_rw(ubifs_fs_info *c)
{
	if (c->rw_incompat) {
		ubifs_err("the file-system is not R/W-compatible");
		ubifs_msg("on-flash format version is w%d/r%d, but software only supports up to version w%d/r%d",
			  c->fmt_version, c->ro_compat_version, UBIFS_FORMAT_VERSION, UBIFS_RO_COMPAT_VERSION);
		return -EROFS;
	}
	mutex_lock(&c->umount_mutex);
	dbg_save_space_info(c);
	c->remounting_rw = 1;
	// Cleared before the first write below; the error path sets it again.
	c->ro_mount = 0;

	int err = 0;
	if (c->space_fixup)
		err = ubifs_fixup_free_space(c);
	if (!err)
		err = check_free_space(c);
	if (err)
		goto out;

	// The volume's size differs from the one in the superblock. A read-only mount couldn't store
	// the new count, so it is written now.
	if (c->old_leb_cnt != c->leb_cnt) {
		ubifs_sb_node *sup = ubifs_read_sb_node(c);
		if (IS_ERR(sup)) {
			err = int(PTR_ERR(sup));
			goto out;
		}
		sup->leb_cnt.set(u32(c->leb_cnt));
		err = ubifs_write_sb_node(c, sup);
		kfree(sup);
		if (err)
			goto out;
	}

	// The master node comes first, as it describes the state that the other steps build on.
	// need_recovery stays set until all has succeeded, so a failed attempt can be repeated.
	if (c->need_recovery) {
		ubifs_msg("completing deferred recovery");
		err = ubifs_write_rcvrd_mst_node(c);
		if (!err)
			err = ubifs_recover_size(c);
		if (!err)
			err = ubifs_clean_lebs(c, c->leb_scan_buf);
		if (!err)
			err = ubifs_recover_inl_heads(c, c->leb_scan_buf);
	} else {
		ubifs_assert(c->orphan_cnt == 0);
		err = ubifs_clear_orphans(c);
	}
	if (err)
		goto out;

	// Marked dirty on the flash before normal writing begins, so that a power cut from now on
	// leads to recovery.
	if (!(c->mst_node->flags.get() & UBIFS_MST_DIRTY)) {
		c->mst_node->flags.set(c->mst_node->flags.get() | UBIFS_MST_DIRTY);
		err = ubifs_write_master(c);
		if (err)
			goto out;
	}

	err = -ENOMEM;
	c->index_leb_buf = vmalloc((unsigned long)c->leb_size);
	if (!c->index_leb_buf)
		goto out;
	c->write_reserve_buf = kmalloc(size_t(WRITE_RESERVE_BUF_SZ), GFP_KERNEL);
	if (!c->write_reserve_buf)
		goto out;
	err = ubifs_lpt_init(c, 0, 1);
	if (err)
		goto out;
	err = start_bgt(c);
	if (err)
		goto out;
	c->orph_buf = vmalloc((unsigned long)c->leb_size);
	if (!c->orph_buf) {
		err = -ENOMEM;
		goto out;
	}

	if (log_is_full(c)) {
		err = ubifs_consolidate_log(c);
		if (err)
			goto out;
	}
	// Recovery has no reserved LEB yet and must find one. A clean read-only mount has reserved
	// gc_lnum already, so only its old contents need unmapping.
	if (c->need_recovery)
		err = ubifs_rcvry_gc_commit(c);
	else
		err = ubifs_leb_unmap(c, c->gc_lnum);
	if (err)
		goto out;

	c->remounting_rw = 0;
	// By now the mount is read-write; an error from the debugging check is returned without going
	// back.
	if (c->need_recovery) {
		c->need_recovery = 0;
		ubifs_msg("deferred recovery completed");
	} else
		err = dbg_check_space_info(c);
	mutex_unlock(&c->umount_mutex);
	return err;

// Shared by all failures above: pointers not yet allocated are null, and stop_bgt skips a thread
// that never started. The last call frees only the write part of the LEB properties tree, since
// readers still need the rest.
out:
	c->ro_mount = 1;
	vfree(c->orph_buf);
	c->orph_buf = nullptr;
	stop_bgt(c);
	/* The journal heads stay: the read-only mount goes on with them, and a later remount needs them. */
	kfree(c->write_reserve_buf);
	c->write_reserve_buf = nullptr;
	vfree(c->index_leb_buf);
	c->index_leb_buf = nullptr;
	ubifs_lpt_free(c, 1);
	c->remounting_rw = 0;
	mutex_unlock(&c->umount_mutex);
	return err;
}

/* The master node says clean and without orphans; the GC LEB it names is the one taken. */
int write_clean_master(ubifs_fs_info *c)
{
	for (int i = 0; i < c->jhead_cnt; i++) {
		ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
		// io_mutex keeps the buffer's timer and other writers away while it is flushed. The
		// buffers must be out before the flag is cleared: a master node that says clean makes the
		// next mount skip recovery.
		mutex_lock(&wbuf->io_mutex);
		ubifs_wbuf_sync_nolock(wbuf);
		mutex_unlock(&wbuf->io_mutex);
	}
	c->mst_node->flags.set((c->mst_node->flags.get() & ~UBIFS_MST_DIRTY) | UBIFS_MST_NO_ORPHS);
	c->mst_node->gc_lnum.set(u32(c->gc_lnum));
	return ubifs_write_master(c);
}

void ubifs_remount_ro(ubifs_fs_info *c)
{
	ubifs_assert(!c->need_recovery && !c->ro_mount);
	mutex_lock(&c->umount_mutex);
	// Stopped first, so that no background commit writes while the master node is being marked
	// clean.
	stop_bgt(c);
	dbg_save_space_info(c);
	int err = write_clean_master(c);
	// The switch to read-only can't be undone here, so a failure puts the instance into its error
	// mode instead of being returned.
	if (err)
		ubifs_ro_mode(c, err);
	vfree(c->orph_buf);
	c->orph_buf = nullptr;
	kfree(c->write_reserve_buf);
	c->write_reserve_buf = nullptr;
	vfree(c->index_leb_buf);
	c->index_leb_buf = nullptr;
	ubifs_lpt_free(c, 1);
	c->ro_mount = 1;
	err = dbg_check_space_info(c);
	if (err)
		ubifs_ro_mode(c, err);
	mutex_unlock(&c->umount_mutex);
}

/* ---------------------------------------------------------------- the VFS side */

int sb_test(super_block *sb, void *data)
{
	const ubifs_fs_info *c1 = static_cast<const ubifs_fs_info *>(data), *c = sb_info(sb);
	// One device number per volume: a second mount of the same volume finds the existing super
	// block instead of building another.
	return c->vi.cdev == c1->vi.cdev;
}

int sb_set(super_block *sb, void *data)
{
	// sget calls this for a new super block only. The record then belongs to the super block and
	// is freed by kill_ubifs_super, even when filling it fails.
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

/* Freed as the record at its start. */
struct fs_info_and_bu {
	ubifs_fs_info c;
	bulk_read_info bu;
};

ubifs_fs_info *alloc_ubifs_fs_info(ubi_volume_desc *ubi)
{
	// Zeroed, so that pointers, counters and options start out unset; only what needs another
	// value is set below.
	auto *both = static_cast<fs_info_and_bu *>(kmalloc(sizeof(fs_info_and_bu), GFP_KERNEL | __GFP_ZERO));
	if (!both)
		return nullptr;
	ubifs_fs_info *c = &both->c;
	c->bu = &both->bu;
	mutex_init(&c->umount_mutex);
	mutex_init(&c->bu_mutex);
	mutex_init(&c->write_reserve_mutex);
	init_waitqueue_head(&c->cmt_wq);
	c->bud_tree = RB_ROOT;
	c->old_index_tree = RB_ROOT;
	c->size_tree = RB_ROOT;
	c->orphan_tree = RB_ROOT;
	INIT_LIST_HEAD(&c->infos_list);
	INIT_LIST_HEAD(&c->idx_gc);
	INIT_LIST_HEAD(&c->replay_list);
	INIT_LIST_HEAD(&c->replay_buds);
	INIT_LIST_HEAD(&c->uncat_list);
	INIT_LIST_HEAD(&c->empty_list);
	INIT_LIST_HEAD(&c->freeable_list);
	INIT_LIST_HEAD(&c->frdi_idx_list);
	INIT_LIST_HEAD(&c->unclean_leb_list);
	INIT_LIST_HEAD(&c->old_bud_list);
	INIT_LIST_HEAD(&c->orphan_list);
	INIT_LIST_HEAD(&c->new_orphan_list);
	mutex_init(&c->log_mutex);
	mutex_init(&c->mst_mutex);
	mutex_init(&c->lp_mutex);
	mutex_init(&c->tnc_mutex);
	init_rwsem(&c->commit_sem);
	c->cmt_state = COMMIT_RESTING;
	c->no_chk_data_crc = 1;
	c->highest_inum = UBIFS_FIRST_INO;
	// An empty log: head and tail are both at its first LEB until the master node or the replay
	// moves them.
	c->log_head_lnum = c->log_tail_lnum = UBIFS_LOG_LNUM;
	ubi_get_volume_info(ubi, &c->vi);
	ubi_get_device_info(c->vi.ubi_num, &c->di);
	return c;
}

// Fills a new super block. The volume is opened a second time, here for writing, and this handle
// stays until unmount; the caller's read-only one serves only to identify the volume.
int ubifs_fill_super(super_block *sb, void *data)
{
	ubifs_fs_info *c = sb_info(sb);
	c->vfs_sb = sb;
	c->ubi = ubi_open_volume(c->vi.ubi_num, c->vi.vol_id, UBI_READWRITE);
	if (IS_ERR(c->ubi)) {
		int err = int(PTR_ERR(c->ubi));
		c->ubi = nullptr;
		return err;
	}
	c->bdi.ra_pages = 0;
	int err = bdi_init(&c->bdi);
	if (err)
		goto out_close;
	c->bdi.name = "ubifs";
	c->bdi.capabilities = BDI_CAP_MAP_COPY;
	err = bdi_register(&c->bdi, nullptr, "ubifs_%d_%d", c->vi.ubi_num, c->vi.vol_id);
	if (err)
		goto out_bdi;
	// After vfs_sb is set, as the sync option changes flags in the super block, and before the
	// mount, which acts on the options.
	err = ubifs_parse_options(c, static_cast<char *>(data), 0);
	if (err)
		goto out_bdi;

	sb->s_bdi = &c->bdi;
	sb->s_magic = UBIFS_SUPER_MAGIC;
	sb->s_blocksize = UBIFS_BLOCK_SIZE;
	sb->s_blocksize_bits = UBIFS_BLOCK_SHIFT;
	sb->s_maxbytes = c->max_inode_sz = (long long)UBIFS_MAX_FILE_SIZE;
	sb->s_op = &ubifs_super_operations;

	// Held over the whole mount, which keeps the shrinker out of an instance that is only half
	// built.
	mutex_lock(&c->umount_mutex);
	err = mount_ubifs(c);
	if (err) {
		ubifs_assert(err < 0);
		goto out_unlock;
	}
	{
		::inode *root = ubifs_iget(sb, UBIFS_ROOT_INO);
		if (IS_ERR(root)) {
			err = int(PTR_ERR(root));
			goto out_umount;
		}
		sb->s_root = d_make_root(root);
		if (!sb->s_root) {
			err = -ENOMEM;
			goto out_umount;
		}
	}
	mutex_unlock(&c->umount_mutex);
	return 0;

// Only for failures after mount_ubifs succeeded; that function cleans up after itself, so its own
// errors enter at out_unlock.
out_umount:
	ubifs_umount(c);
out_unlock:
	mutex_unlock(&c->umount_mutex);
out_bdi:
	bdi_destroy(&c->bdi);
out_close:
	ubi_close_volume(c->ubi);
	c->ubi = nullptr;
	return err;
}

dentry *ubifs_mount(fs_type *type, int flags, const char *name, void *data)
{
	ubi_volume_desc *ubi;
	// Opened read-only because UBI allows one writer but further readers, so a volume that is
	// mounted already can still be identified.
	int err = ubifs_open_volume_name(name, UBI_READONLY, &ubi);
	if (err) {
		ubifs_err("cannot open \"%s\", error %d", name, err);
		return ERR_PTR<dentry>(err);
	}
	ubifs_fs_info *c = alloc_ubifs_fs_info(ubi);
	if (!c) {
		ubi_close_volume(ubi);
		return ERR_PTR<dentry>(-ENOMEM);
	}
	super_block *sb = sget(type, sb_test, sb_set, flags, c);
	if (IS_ERR(sb)) {
		kfree(c);
		ubi_close_volume(ubi);
		return ERR_PTR<dentry>(int(PTR_ERR(sb)));
	}
	// A root means that the volume is mounted already. The new record is surplus then, and the
	// existing mount is shared if it agrees on read-only or read-write; otherwise the answer is
	// -EBUSY.
	if (sb->s_root) {
		ubifs_fs_info *c1 = sb_info(sb);
		kfree(c);
		if (!!(flags & MS_RDONLY) != c1->ro_mount) {
			deactivate_locked_super(sb);
			ubi_close_volume(ubi);
			return ERR_PTR<dentry>(-EBUSY);
		}
	} else {
		err = ubifs_fill_super(sb, data);
		if (err) {
			// Also frees c through kill_ubifs_super, so there is no kfree here. It drops the lock
			// and the reference that sget returned.
			deactivate_locked_super(sb);
			ubi_close_volume(ubi);
			return ERR_PTR<dentry>(err);
		}
		sb->s_flags |= MS_ACTIVE | MS_NOATIME;
	}
	ubi_close_volume(ubi);
	return dget(sb->s_root);
}

void kill_ubifs_super(super_block *sb)
{
	ubifs_fs_info *c = sb_info(sb);
	// This runs ubifs_put_super for a mounted instance, which still uses the record, so c may be
	// freed only afterwards.
	kill_anon_super(sb);
	kfree(c);
}

constinit fs_type ubifs_fs_type = {
	.name = "ubifs",
	.mount = ubifs_mount,
	.kill_sb = kill_ubifs_super,
};

/* ---------------------------------------------------------------- super-block operations */

::inode *ubifs_alloc_inode(super_block *)
{
	auto *ui = static_cast<ubifs_inode *>(kmem_cache_alloc(ubifs_inode_slab, GFP_NOFS));
	if (!ui)
		return nullptr;
	// Clears just the part behind the VFS inode, which must keep its constructor state. This needs
	// vfs_inode to be the first member, and the mutex to be initialised after the clearing.
	memset(reinterpret_cast<u8 *>(ui) + sizeof(::inode), 0, sizeof(ubifs_inode) - sizeof(::inode));
	mutex_init(&ui->ui_mutex);
	return &ui->vfs_inode;
}

void ubifs_destroy_inode(::inode *inode)
{
	kfree(ubifs_inode_of(inode)->data);
	// Lookups under RCU may still be reading the inode, so its memory is freed only after a grace
	// period.
	call_rcu_sched(&inode->i_rcu, ubifs_i_callback);
}

void ubifs_dirty_inode(::inode *inode, int)
{
	ubifs_inode *ui = ubifs_inode_of(inode);
	// The flag goes with a budget, so both change under ui_mutex, as in ubifs_write_inode.
	ubifs_assert(mutex_is_locked(&ui->ui_mutex));
	ui->dirty = 1;
}

// Last use of an inode. One that still has links only drops its pages and any budget; one without
// links is also deleted from the flash. Attribute inodes skip both and just settle the budget.
void ubifs_evict_inode(::inode *inode)
{
	ubifs_fs_info *c = sb_info(inode->i_sb);
	ubifs_inode *ui = ubifs_inode_of(inode);
	if (!ui->xattr) {
		ubifs_assert(!inode->i_count);
		truncate_inode_pages(&inode->i_data, 0);
		if (inode->i_nlink) {
			/*
			 * Nothing leaves the flash, so a full volume stays full; a
			 * budget the inode still held is given back all the same.
			 */
			if (ui->dirty)
				ubifs_release_dirty_inode_budget(c, ui);
			clear_inode(inode);
			return;
		}
		// A bad inode was never read properly, so there is nothing that could be deleted in its
		// name.
		if (!is_bad_inode(inode)) {
			inode->i_size = 0;
			ui->ui_size = 0;
			int err = ubifs_jnl_delete_inode(c, inode);
			if (err)
				/* The orphan stays on the flash for a later mount to delete. */
				ubifs_err("can't delete inode %lu, error %d", inode->i_ino, err);
		}
	}
	if (ui->dirty)
		ubifs_release_dirty_inode_budget(c, ui);
	else {
		/* Something was freed: a full volume may have room again. */
		c->nospace = 0;
		c->nospace_rp = 0;
	}
	clear_inode(inode);
}

void ubifs_put_super(super_block *sb)
{
	ubifs_fs_info *c = sb_info(sb);
	ubifs_msg("un-mount UBI device %d, volume %d", c->vi.ubi_num, c->vi.vol_id);
	if (!c->ro_error) {
		ubifs_assert(c->budg_idx_growth == 0);
		ubifs_assert(c->budg_dd_growth == 0);
		ubifs_assert(c->budg_data_growth == 0);
	}
	// Waits for a shrinker run on this instance to end. Later runs fail their try-lock, and after
	// ubifs_umount they no longer find it on the list.
	mutex_lock(&c->umount_mutex);
	if (!c->ro_mount) {
		stop_bgt(c);
		// After a read-only error the master node is left alone: it keeps its dirty flag, and the
		// next mount recovers. The buffers aren't flushed either, so their timers are cancelled.
		if (!c->ro_error) {
			int err = write_clean_master(c);
			if (err)
				/* Recovery repairs the master area at the next mount. */
				ubifs_err("failed to write master node, error %d", err);
		} else
			for (int i = 0; i < c->jhead_cnt; i++)
				hrtimer_cancel(&c->jheads[i].wbuf.timer);
	}
	ubifs_umount(c);
	bdi_destroy(&c->bdi);
	ubi_close_volume(c->ubi);
	c->ubi = nullptr;
	mutex_unlock(&c->umount_mutex);
}

int ubifs_statfs(dentry *d, kstatfs *buf)
{
	ubifs_fs_info *c = sb_info(d->d_sb);
	long long free = ubifs_get_free_space(c);
	buf->f_type = long(UBIFS_SUPER_MAGIC);
	buf->f_bsize = UBIFS_BLOCK_SIZE;
	buf->f_blocks = u64(c->block_cnt);
	buf->f_bfree = u64(free >> UBIFS_BLOCK_SHIFT);
	// Compared first, since the subtraction could go below zero: 10 MiB free with 12 MiB reserved
	// gives 0, not a huge unsigned number.
	buf->f_bavail = free > (long long)c->report_rp_size ? u64((free - (long long)c->report_rp_size) >> UBIFS_BLOCK_SHIFT) : 0;
	// Zero here means no limit is reported, as inodes aren't allocated from a fixed table.
	buf->f_files = 0;
	buf->f_ffree = 0;
	buf->f_namelen = UBIFS_MAX_NLEN;
	// Reads 4 of the 16 UUID bytes as a little-endian word. Folding words 0 and 2, and 1 and 3,
	// gives the same filesystem id at each mount.
	auto word = [c](int i) {
		const u8 *p = c->uuid + 4 * i;
		return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
	};
	buf->f_fsid[0] = int(word(0) ^ word(2));
	buf->f_fsid[1] = int(word(1) ^ word(3));
	ubifs_assert(buf->f_bfree <= buf->f_blocks);
	return 0;
}

int ubifs_remount_fs(super_block *sb, int *flags, char *data)
{
	ubifs_fs_info *c = sb_info(sb);
	int err = ubifs_parse_options(c, data, 1);
	if (err) {
		ubifs_err("invalid or unknown remount parameter");
		return err;
	}
	// Only a change of mode does any work; a remount that keeps it just applies the options.
	if (c->ro_mount && !(*flags & MS_RDONLY)) {
		if (c->ro_error) {
			ubifs_msg("cannot re-mount R/W due to prior errors");
			return -EROFS;
		}
		if (c->ro_media) {
			ubifs_msg("cannot re-mount R/W - UBI volume is R/O");
			return -EROFS;
		}
		err = ubifs_remount_rw(c);
		if (err)
			return err;
	} else if (!c->ro_mount && (*flags & MS_RDONLY)) {
		if (c->ro_error) {
			ubifs_msg("cannot re-mount R/O due to prior errors");
			return -EROFS;
		}
		ubifs_remount_ro(c);
	}
	if (c->bulk_read == 1)
		bu_init(c);
	else {
		// bu_mutex waits for a reader that is using the buffer.
		mutex_lock(&c->bu_mutex);
		kfree(c->bu->buf);
		c->bu->buf = nullptr;
		mutex_unlock(&c->bu_mutex);
	}
	ubifs_assert(c->lp_stats.taken_empty_lebs > 0);
	return 0;
}

int ubifs_show_options(seq_file *s, dentry *root)
{
	ubifs_fs_info *c = sb_info(root->d_sb);
	static const char *const names[][2] = {
		{",norm_unmount", ",fast_unmount"},
		{",no_bulk_read", ",bulk_read"},
		{",no_chk_data_crc", ",chk_data_crc"},
	};
	const int shifts[] = {UBIFS_MOUNT_UNMOUNT_SHIFT, UBIFS_MOUNT_BULK_READ_SHIFT, UBIFS_MOUNT_CHK_DATA_CRC_SHIFT};
	for (int i = 0; i < 3; i++) {
		int mode = opt_mode(c, shifts[i]);
		// The mode selects the name: 1 the off form at index 0, 2 the on form at index 1. An
		// option that was never set is left out.
		if (mode == 1 || mode == 2)
			seq_puts(s, names[i][mode - 1]);
	}
	if (c->mount_opts & UBIFS_MOUNT_OVERRIDE_COMPR)
		seq_printf(s, ",compr=%s", ubifs_compr_name(c->compr_type));
	return 0;
}

} // namespace

const super_operations ubifs_super_operations = {
	.alloc_inode = ubifs_alloc_inode,
	.destroy_inode = ubifs_destroy_inode,
	.dirty_inode = ubifs_dirty_inode,
	.write_inode = ubifs_write_inode,
	.evict_inode = ubifs_evict_inode,
	.put_super = ubifs_put_super,
	.sync_fs = ubifs_sync_fs,
	.statfs = ubifs_statfs,
	.remount_fs = ubifs_remount_fs,
	.show_options = ubifs_show_options,
};

// Used for mount and remount. strsep cuts the string in place, so the caller's buffer is changed.
int ubifs_parse_options(ubifs_fs_info *c, char *options, int)
{
	if (!options)
		return 0;
	char *p;
	while ((p = strsep(&options, ","))) {
		// Skips the empty pieces that strsep yields for "a,,b" or a trailing comma.
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		int token = match_token(p, tokens, args);
		switch (token) {
		case Opt_fast_unmount:
		case Opt_norm_unmount:
		case Opt_bulk_read:
		case Opt_no_bulk_read:
		case Opt_chk_data_crc:
		case Opt_no_chk_data_crc: {
			const auto &o = switch_opts[token];
			set_opt(c, o.shift, o.mode);
			if (o.shift == UBIFS_MOUNT_BULK_READ_SHIFT)
				c->bulk_read = o.mode == 2;
			else if (o.shift == UBIFS_MOUNT_CHK_DATA_CRC_SHIFT)
				c->no_chk_data_crc = o.mode == 1;
			break;
		}
		case Opt_override_compr: {
			// match_strdup returns an allocated copy, which has to be freed on the unknown name
			// path as well as on success.
			char *name = match_strdup(&args[0]);
			if (!name)
				return -ENOMEM;
			int type;
			if (!strcmp(name, "none"))
				type = UBIFS_COMPR_NONE;
			else if (!strcmp(name, "lzo"))
				type = UBIFS_COMPR_LZO;
			else if (!strcmp(name, "zlib"))
				type = UBIFS_COMPR_ZLIB;
			else {
				ubifs_err("unknown compressor \"%s\"", name);
				kfree(name);
				return -EINVAL;
			}
			kfree(name);
			// Clears the old type before setting the new one, so a repeated compr= doesn't mix the
			// bits of two types.
			c->mount_opts = u16((c->mount_opts & ~(3u << UBIFS_MOUNT_COMPR_SHIFT)) |
					    UBIFS_MOUNT_OVERRIDE_COMPR | unsigned(type) << UBIFS_MOUNT_COMPR_SHIFT);
			c->override_compr = 1;
			c->compr_type = unsigned(type);
			c->default_compr = unsigned(type);
			break;
		}
		default:
			ubifs_msg("parse %s", p);
			// Handled here because it is a flag of the VFS super block and not in the token table.
			if (!strcmp(p, "sync")) {
				c->vfs_sb->s_flags |= MS_SYNCHRONOUS;
				break;
			}
			ubifs_err("unrecognized mount option \"%s\" or missing value", p);
			return -EINVAL;
		}
	}
	return 0;
}

// Tries the name as a device path first, then as ubiX_Y, ubiY, ubiX:NAME or ubi:NAME, where ! may
// replace the colon. Thus "ubi1_3" is volume 3 on device 1, and "ubi:root" is the volume called
// root on device 0.
int ubifs_open_volume_name(const char *name, int mode, ubi_volume_desc **ubi)
{
	ubi_volume_desc *desc = ubi_open_volume_path(name, mode);
	if (!IS_ERR(desc)) {
		*ubi = desc;
		return 0;
	}
	if (strncmp(name, "ubi", 3))
		return -EINVAL;
	int dev = 0;
	const char *p = name + 3;
	if (*p != ':' && *p != '!') {
		if (!isdigit(*p))
			return -EINVAL;
		char *end;
		// Base 0 accepts prefixes, so "ubi010" is read as octal and means 8.
		dev = int(simple_strtoul(p, &end, 0));
		p = end;
		// With nothing behind it, the number was the volume and not the device: "ubi3" opens
		// volume 3 on device 0.
		if (*p == 0) {
			desc = ubi_open_volume(0, dev, mode);
			goto out;
		}
		if (*p == '_' && isdigit(p[1])) {
			int vol = int(simple_strtoul(p + 1, &end, 0));
			if (*end)
				return -EINVAL;
			desc = ubi_open_volume(dev, vol, mode);
			goto out;
		}
		if (*p != ':' && *p != '!')
			return -EINVAL;
	}
	if (!p[1])
		return -EINVAL;
	desc = ubi_open_volume_nm(dev, p + 1, mode);
out:
	if (IS_ERR(desc))
		return int(PTR_ERR(desc));
	*ubi = desc;
	return 0;
}

int bud_wbuf_callback(ubifs_fs_info *c, int lnum, int free, int pad)
{
	return ubifs_update_one_lp(c, lnum, free, pad, 0, 0);
}

::inode *ubifs_iget(super_block *sb, unsigned long inum)
{
	::inode *inode = iget_locked(sb, inum);
	if (!inode)
		return ERR_PTR<::inode>(-ENOMEM);
	// An inode found in the cache is ready to use. A new one is returned locked, and others
	// looking it up wait until unlock_new_inode or iget_failed.
	if (!(inode->i_state & I_NEW))
		return inode;

	ubifs_fs_info *c = sb_info(sb);
	ubifs_inode *ui = ubifs_inode_of(inode);
	int err;
	// GFP_NOFS keeps memory reclaim from entering the filesystem again while it holds this locked
	// inode.
	auto *ino = static_cast<ubifs_ino_node *>(kmalloc(UBIFS_MAX_INO_NODE_SZ, GFP_NOFS));
	if (!ino) {
		err = -ENOMEM;
		goto out_fail;
	}
	{
		ubifs_key key = ino_key_init(u32(inum));
		err = ubifs_tnc_lookup(c, &key, ino);
		if (err)
			goto out_ino;
	}

	// The filesystem maintains the times itself, so the VFS must not update them on its own.
	inode->i_flags |= S_NOCMTIME | S_NOATIME;
	set_nlink(inode, ino->nlink.get());
	inode->i_uid = ino->uid.get();
	inode->i_gid = ino->gid.get();
	inode->i_atime = {long(ino->atime_sec.get()), long(ino->atime_nsec.get())};
	inode->i_mtime = {long(ino->mtime_sec.get()), long(ino->mtime_nsec.get())};
	inode->i_ctime = {long(ino->ctime_sec.get()), long(ino->ctime_nsec.get())};
	inode->i_mode = u16(ino->mode.get());
	inode->i_size = loff_t(ino->size.get());
	ui->data_len = int(ino->data_len.get());
	ui->flags = int(ino->flags.get());
	ui->compr_type = ino->compr_type.get() & 3;
	ui->creat_sqnum = ino->creat_sqnum.get();
	ui->xattr_cnt = ino->xattr_cnt.get();
	ui->xattr_size = ino->xattr_size.get();
	ui->xattr_names = ino->xattr_names.get();
	// On reading, the VFS size, the filesystem's own size and the size on the flash are equal;
	// they part only when data is written.
	ui->synced_i_size = ui->ui_size = inode->i_size;
	ui->xattr = (ui->flags & UBIFS_XATTR_FL) != 0;

	{
		int n = validate_inode(c, inode, ino->compr_type.get());
		/* The inline data must be what the node holds, or the copies below read past it. */
		if (!n && int(ino->ch.len.get()) != UBIFS_INO_NODE_SZ + ui->data_len)
			n = 4;
		if (!n)
			n = dbg_check_dir(c, inode);
		if (!n) {
			n = set_inode_type(c, inode, ino);
			// Negative is a real error such as -ENOMEM and is passed on; positive is a check
			// number, which is logged and becomes -EINVAL.
			if (n < 0) {
				err = n;
				goto out_ino;
			}
		}
		if (n) {
			ubifs_err("inode %lu validation failed, error %d", inode->i_ino, n);
			ubifs_dump_node(c, ino);
			ubifs_dump_inode(c, inode);
			err = -EINVAL;
			goto out_ino;
		}
	}
	kfree(ino);
	ubifs_set_inode_flags(inode);
	unlock_new_inode(inode);
	return inode;

out_ino:
	kfree(ino);
out_fail:
	// Logged before iget_failed, which marks the inode bad and drops the reference.
	ubifs_err("failed to read inode %lu, error %d", inode->i_ino, err);
	iget_failed(inode);
	return ERR_PTR<::inode>(err);
}

int ubifs_write_inode(::inode *inode, writeback_control *)
{
	ubifs_fs_info *c = sb_info(inode->i_sb);
	ubifs_inode *ui = ubifs_inode_of(inode);
	ubifs_assert(!ui->xattr);
	if (is_bad_inode(inode))
		return 0;
	mutex_lock(&ui->ui_mutex);
	// Tested under ui_mutex: a second writer finds the flag cleared, so the budget isn't given
	// back twice.
	if (!ui->dirty) {
		mutex_unlock(&ui->ui_mutex);
		return 0;
	}
	int err = 0;
	/* An orphan is not written: its deletion follows. */
	if (inode->i_nlink) {
		err = ubifs_jnl_write_inode(c, inode);
		if (err)
			ubifs_err("can't write inode %lu, error %d", inode->i_ino, err);
		else
			err = dbg_check_inode_size(c, inode, ui->ui_size);
	}
	// Cleared even after a failed write, as the budget that belongs to it is released below in
	// either case.
	ui->dirty = 0;
	mutex_unlock(&ui->ui_mutex);
	ubifs_release_dirty_inode_budget(c, ui);
	return err;
}

int ubifs_sync_fs(super_block *sb, int wait)
{
	ubifs_fs_info *c = sb_info(sb);
	/* The VFS calls again with wait set. */
	if (!wait)
		return 0;
	// Buffered nodes go out first, then the commit writes the index that refers to them, and
	// finally UBI flushes the device. The first error ends the sequence.
	for (int i = 0; i < c->jhead_cnt; i++) {
		ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
		mutex_lock(&wbuf->io_mutex);
		int err = ubifs_wbuf_sync_nolock(wbuf);
		mutex_unlock(&wbuf->io_mutex);
		if (err)
			return err;
	}
	int err = ubifs_run_commit(c);
	if (err)
		return err;
	return ubi_sync(c->vi.ubi_num);
}

namespace {

int __init ubifs_init()
{
	ubifs_inode_slab = kmem_cache_create("ubifs_inode_slab", sizeof(ubifs_inode), 0,
					     SLAB_MEM_SPREAD | SLAB_RECLAIM_ACCOUNT, ubifs_i_init_once);
	if (!ubifs_inode_slab)
		return -ENOMEM;
	int err = ubifs_shrinker_register();
	if (err)
		goto out_slab;
	err = ubifs_compressors_init();
	if (err)
		goto out_shrinker;
	err = dbg_debugfs_init();
	if (err)
		goto out_compr;
	// Registered last, because a mount may come in at once and needs the slab, the shrinker and
	// the compressors. The labels below undo the steps in reverse order.
	err = register_filesystem(&ubifs_fs_type);
	if (err) {
		ubifs_err("cannot register file system, error %d", err);
		goto out_dbg;
	}
	return 0;

out_dbg:
	dbg_debugfs_exit();
out_compr:
	ubifs_compressors_exit();
out_shrinker:
	ubifs_shrinker_unregister();
out_slab:
	kmem_cache_destroy(ubifs_inode_slab);
	ubifs_inode_slab = nullptr;
	return err;
}
/* Before UBI attaches its devices: a root on a UBI volume mounts right after. */
late_initcall(ubifs_init, 005);

} // namespace

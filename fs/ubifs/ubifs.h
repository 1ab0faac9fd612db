/*
 * UBIFS inside: its messages, the per-mount record as far as the LEB
 * access and the write-buffers use it, and the compressors of data blocks.
 *
 * Locks: a write-buffer's io_mutex serialises its journal head; its spin
 * lock and the sequence-number lock are empty on this one processor.
 */
#pragma once

#include <asm/traps.h>
#include <qarno/bitops.h>
#include <qarno/backing-dev.h>
#include <qarno/fs.h>
#include <qarno/hrtimer.h>
#include <qarno/list.h>
#include <qarno/mtd/ubi.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/wait.h>
#include "key.h"
#include "ubifs-media.h"

/* An error reported by a helper in its caller's name (func). */
#define ubifs_err_for(func, fmt, ...) \
	printk(KERN_ERR "UBIFS error (pid %d): %s: " fmt "\n", task_pid_nr(current), func, ##__VA_ARGS__)
#define ubifs_err(fmt, ...) ubifs_err_for(__func__, fmt, ##__VA_ARGS__)
#define ubifs_warn(fmt, ...) \
	printk(KERN_WARNING "UBIFS warning (pid %d): %s: " fmt "\n", task_pid_nr(current), __func__, ##__VA_ARGS__)
#define ubifs_msg(fmt, ...) printk(KERN_NOTICE "UBIFS: " fmt "\n", ##__VA_ARGS__)
/* A consistency check that reports and goes on. */
#define ubifs_assert(expr)                                                                          \
	do {                                                                                        \
		if (__builtin_expect(!(expr), 0)) {                                                 \
			printk(KERN_CRIT "UBIFS assert failed in %s at %u (pid %d)\n", __func__, __LINE__, \
			       task_pid_nr(current));                                               \
			dump_stack();                                                               \
		}                                                                                   \
	} while (0)

/* x rounded up to a multiple of a. */
constexpr int ubifs_align(int x, int a) { return (x + a - 1) / a * a; }
/* What an entry of an nlen-byte name adds to its directory's size: its node with the name's NUL, 8-aligned. */
constexpr int ubifs_dent_size(int nlen) { return (nlen + UBIFS_DENT_NODE_SZ + 8) & ~7; }
/* What an attribute value of len bytes adds to its host's attribute size: its inode node with a NUL, 8-aligned. */
constexpr int ubifs_xattr_value_size(int len) { return (len + UBIFS_INO_NODE_SZ + 8) & ~7; }

struct super_block;
struct ubi_volume_desc;
struct ubifs_fs_info;
struct ubifs_debug_info;

struct ubifs_znode;

/* A branch of the index: at level 0 the LNC copy of a hashed entry, above it the child znode. */
struct ubifs_zbranch {
	ubifs_key key;
	union {
		ubifs_znode *child;
		void *lnc; /* the same pointer at level 0 */
	};
	int lnum; /* 0: the child exists only in memory */
	int offs;
	int len;
};

/* Up to 32 consecutive data nodes of one file, gathered for one read. */
constexpr int UBIFS_MAX_BULK_READ = 32;
struct bulk_read_info {
	ubifs_key key;
	ubifs_zbranch zbranch[UBIFS_MAX_BULK_READ];
	void *buf;
	int buf_len;
	int gc_seq;
	int cnt;
	int blk_cnt;
	int eof;
};

/* A RAM buffer of one maximum write unit in front of a LEB, one per journal head. */
struct ubifs_wbuf {
	ubifs_fs_info *c;
	u8 *buf;
	int lnum; /* -1: not positioned */
	int offs; /* where buf[0] goes; a multiple of min_io_size */
	int avail;
	int used; /* a multiple of 8 */
	int size; /* the window: to a max_write_size boundary or the LEB end */
	int jhead;
	int (*sync_callback)(ubifs_fs_info *c, int lnum, int free, int pad);
	::mutex io_mutex;
	int lock;
	ktime_t softlimit;
	unsigned long long delta;
	hrtimer timer;
	unsigned no_timer : 1;
	unsigned need_sync : 1;
	int next_ino;
	u32 *inodes; /* inode numbers with nodes in buf */
};

struct ubifs_jhead {
	ubifs_wbuf wbuf;
	list_head buds_list; /* ubifs_bud, oldest first; the last is the head's LEB */
	unsigned grouped : 1; /* recovery keeps or drops a group of nodes whole */
};

/* A LEB a journal head writes since the last commit; its nodes from start on are not in the index yet. */
struct ubifs_bud {
	int lnum;
	int start;
	int jhead;
	list_head list; /* in its head's buds_list, or in old_bud_list while a commit retires it */
	rb_node rb;     /* in bud_tree */
};

/* Commit states. */
enum {
	COMMIT_RESTING,
	COMMIT_BACKGROUND,
	COMMIT_REQUIRED,
	COMMIT_RUNNING_BACKGROUND,
	COMMIT_RUNNING_REQUIRED,
	COMMIT_BROKEN,
};

/* The accepted lengths of a node type: exactly len, or min_len to max_len. */
struct ubifs_node_range {
	int len, min_len, max_len;
};

/* LEB properties: categories in the low flag bits, then the taken and index bits. */
enum {
	LPROPS_UNCAT = 0,
	LPROPS_DIRTY = 1,
	LPROPS_DIRTY_IDX = 2,
	LPROPS_FREE = 3,
	LPROPS_HEAP_CNT = 3,
	LPROPS_EMPTY = 4,
	LPROPS_FREEABLE = 5,
	LPROPS_FRDI_IDX = 6,
	LPROPS_CAT_MASK = 15,
	LPROPS_TAKEN = 16,
	LPROPS_INDEX = 32,
};
constexpr int LPT_HEAP_SZ = 256;
/* A property argument that leaves the property as it is. */
constexpr int LP_NO_CHANGE = int(0x80000001u);
/* What a scan callback returns besides a negative error. */
enum { LPT_SCAN_CONTINUE = 0, LPT_SCAN_ADD = 1, LPT_SCAN_STOP = 2 };
/* Bit numbers of ubifs_cnode::flags. */
enum { DIRTY_CNODE = 0, OBSOLETE_CNODE = 1, COW_CNODE = 2 };
/* Bits of ubifs_fs_info::lpt_dirty_flags. */
enum { LTAB_DIRTY = 1, LSAVE_DIRTY = 2 };

/* The space properties of one main-area LEB. */
struct ubifs_lprops {
	int free;
	int dirty;
	int flags;
	int lnum; /* 0: a slot of the last pnode past the end of the volume */
	union {
		list_head list; /* on a category list */
		int hpos;       /* in a category heap */
	};
};

/* One LPT LEB's entry of the LPT's own LEB table. */
struct ubifs_lpt_lprops {
	int free;
	int dirty;
	unsigned tgc : 1; /* unmap it once this commit is done */
	unsigned cmt : 1; /* taken by the running commit */
};

/* LEB space over the whole main area. */
struct ubifs_lp_stats {
	int empty_lebs;
	int taken_empty_lebs;
	int idx_lebs;
	long long total_free;
	long long total_dirty;
	long long total_used;
	long long total_dead;
	long long total_dark;
};

struct ubifs_nnode;

/* The head every LPT node in memory starts with. */
struct ubifs_cnode {
	ubifs_nnode *parent;
	ubifs_cnode *cnext; /* the commit ring */
	unsigned long flags;
	int iip;   /* index in the parent */
	int level; /* 0 for a pnode */
	int num;
};

/* The properties of four consecutive main-area LEBs. */
struct ubifs_pnode : ubifs_cnode {
	ubifs_lprops lprops[4];
};

struct ubifs_nbranch {
	int lnum; /* 0: the child was never written */
	int offs;
	union {
		ubifs_nnode *nnode;
		ubifs_pnode *pnode;
		ubifs_cnode *cnode;
	};
};

/* An inner node: where its four children are on flash and in memory. */
struct ubifs_nnode : ubifs_cnode {
	ubifs_nbranch nbranch[4];
};

/* A bounded max-heap of LEB properties. */
struct ubifs_lpt_heap {
	ubifs_lprops **arr;
	int cnt;
	int max_cnt;
};

/*
 * One budget request, zeroed by the caller and kept until the matching
 * release. The flags say what will be written; the growths are what was
 * granted.
 */
struct ubifs_budget_req {
	unsigned int fast : 1;        /* fail at once instead of making room */
	unsigned int recalculate : 1; /* release what the flags cost, not the growths */
	unsigned int new_page : 1;
	unsigned int dirtied_page : 1;
	unsigned int new_dent : 1;
	unsigned int mod_dent : 1;
	unsigned int new_ino : 1;
	unsigned int new_ino_d : 13;
	unsigned int dirtied_ino : 4;
	unsigned int dirtied_ino_d : 15;
	int idx_growth;
	int data_growth;
	int dd_growth;
};
static_assert(sizeof(ubifs_budget_req) == 20, "two words of flags and three growths");

/* A mounted UBIFS, as far as the LEB access and the write-buffers use it. */
struct ubifs_fs_info {
	super_block *vfs_sb;
	ubi_volume_desc *ubi;
	int leb_size, leb_start, leb_cnt;
	int min_io_size, min_io_shift;
	int max_write_size, max_write_shift;
	unsigned long long max_sqnum;
	int cnt_lock;
	ubifs_jhead *jheads;
	int jhead_cnt;
	ubifs_node_range ranges[UBIFS_NODE_TYPES_CNT];
	unsigned ro_media : 1;
	unsigned ro_mount : 1;
	unsigned ro_error : 1;
	unsigned no_chk_data_crc : 1;
	unsigned mounting : 1;
	unsigned remounting_rw : 1;
	unsigned space_fixup : 1;
	/* Set by the write-buffer timers in interrupt context: words of their own, so that no task's store of a
	 * neighbouring bit can undo them. */
	int need_wbuf_sync;
	int need_bgt;
	task_struct *bgt;

	/* LEB properties: sizes from the superblock, LPT geometry and positions, the tree in memory, categories, statistics. */
	int max_leb_cnt, lsave_cnt;
	int lpt_lebs, lpt_first, lpt_last;
	int main_lebs, main_first;
	unsigned big_lpt : 1;
	unsigned check_lpt_free : 1;
	int lpt_hght, pnode_cnt, nnode_cnt;
	int space_bits, lpt_lnum_bits, lpt_offs_bits, lpt_spc_bits, pcnt_bits, lnum_bits;
	int pnode_sz, nnode_sz, ltab_sz, lsave_sz;
	long long lpt_sz;
	int lpt_lnum, lpt_offs, nhead_lnum, nhead_offs;
	int ltab_lnum, ltab_offs, lsave_lnum, lsave_offs, lscan_lnum;
	ubifs_nnode *lpt_root;
	ubifs_lpt_lprops *ltab, *ltab_cmt;
	int *lsave;
	void *lpt_node_buf; /* one pnode or nnode */
	void *lpt_buf;      /* one LEB */
	int pnodes_loaded, dirty_nn_cnt, dirty_pn_cnt;
	int lpt_dirty_flags;
	ubifs_cnode *lpt_cnext;
	::mutex lp_mutex;
	ubifs_lpt_heap lpt_heap[LPROPS_HEAP_CNT]; /* by category - 1 */
	ubifs_lpt_heap dirty_idx;
	list_head uncat_list, empty_list, freeable_list, frdi_idx_list;
	int freeable_cnt, categorized_cnt;
	ubifs_lp_stats lp_stats;
	int idx_gc_cnt;
	int dead_wm, dark_wm, half_leb_size, min_idx_node_sz;
	int min_idx_lebs; /* the index reserve budgeting keeps */

	ubi_volume_info vi;
	ubi_device_info di;

	/* The mount: its device, options, buffers, limits, background thread and place among the mounts. */
	backing_dev_info bdi;
	unsigned short mount_opts; /* UBIFS_MOUNT_* fields */
	unsigned bulk_read : 1;
	char bgt_name[24];
	::mutex umount_mutex; /* spans mount, remount and unmount */
	::mutex mst_mutex;
	::mutex bu_mutex; /* holds bu */
	wait_queue_head cmt_wq;
	void *commit_buf, *index_leb_buf, *write_reserve_buf;
	::mutex write_reserve_mutex;
	int max_bu_buf_len;
	bulk_read_info *bu; /* allocated with this record, its buffer at mount: a bulk read finding it free needs no memory */
	int max_znode_sz;
	int block_cnt;
	unsigned long long report_rp_size;
	list_head infos_list; /* in ubifs_infos */
	list_head idx_gc;

	/* The superblock's format and the layout of the areas derived from it. */
	int fmt_version, ro_compat_version;
	u32 (*key_hash)(const char *str, int len);
	int key_hash_type, key_fmt, key_len, fanout;
	int old_leb_cnt;
	unsigned long long max_bud_bytes;
	int log_lebs, orph_lebs;
	long long log_bytes;
	int log_last, orph_first, orph_last;
	unsigned long long rp_size;
	u32 rp_uid, rp_gid;
	u8 uuid[16];
	unsigned default_compr : 2;
	unsigned rw_incompat : 1;
	unsigned empty : 1;          /* the volume had no mapped LEB at mount */
	unsigned override_compr : 1; /* a compressor was chosen at mount: compr_type */
	unsigned compr_type : 2;
	void *leb_scan_buf;          /* one LEB */

	/* The master node, and what it records. */
	ubifs_mst_node *mst_node;
	int mst_offs, mst_node_alsz;
	u32 highest_inum;
	unsigned long long cmt_no;
	int log_head_lnum, log_head_offs, log_tail_lnum; /* where the next reference goes; the oldest log LEB needed */
	int gc_lnum, ihead_lnum, ihead_offs;
	unsigned long long old_idx_sz, calc_idx_sz;
	unsigned no_orphs : 1;
	ubifs_mst_node *rcvrd_mst_copy; /* a read-only mount's recovered master node */

	/* Recovery: what an unclean mount repairs, and what a read-only one leaves for the remount. */
	unsigned need_recovery : 1;
	list_head unclean_leb_list;
	rb_root size_tree;

	/* Orphans: inodes with no link left, written to the orphan area at commit. Under orphan_lock. */
	rb_root orphan_tree;
	list_head orphan_list, new_orphan_list;
	struct ubifs_orphan *commit_orphan_chain, *deleted_orphan_chain;
	int orphan_cnt, new_orphan_cnt, commit_orphan_cnt, max_orphan_cnt;
	int orph_head_lnum, orph_head_offs;
	void *orph_buf; /* one LEB */
	int orphan_lock;

	/* Commit and journal state the power-cut emulation looks at. */
	int cmt_state;
	rb_root bud_tree;

	/* The log: the buds and the bytes they account for; bud lock empty on this one processor. */
	list_head old_bud_list;
	long long bud_bytes, commit_bud_bytes, bg_commit_bytes;
	int min_log_space; /* log bytes the next commit start needs */
	int ref_node_alsz, max_bud_cnt;
	::mutex log_mutex;
	int buds_lock;

	/* Replay: its records while it runs, and the sizes it checks. */
	list_head replay_list, replay_buds;
	unsigned long long commit_start_sqnum;
	long long max_inode_sz;
	/* Debugging: the switches of this mount and the power-cut emulation. */
	ubifs_debug_info *dbg;

	/* The tree node cache: the index in memory, its counts and the old index's positions. */
	ubifs_zbranch root_zbranch; /* the root znode and its index node on flash */
	::mutex tnc_mutex;
	int max_idx_node_sz;
	int clean_zn_cnt, dirty_zn_cnt; /* atomic */
	int gc_sequence, last_gced_lnum;
	ubifs_znode *cnext; /* the running commit's list */
	rb_root old_index_tree;
	int *cow_path_buf;
	int cow_path_len;
	unsigned replaying : 1;

	/* The index commit: where the laid-out znodes go, and the LEBs reserved or rewritten for them. */
	ubifs_znode *enext; /* the next znode of cnext to place or to write */
	int *ilebs, ileb_cnt, ileb_nxt; /* empty LEBs taken for the index */
	int *gap_lebs;                  /* index LEBs filled in the gaps, ended by -1 */
	int ileb_len;                   /* bytes of index_leb_buf written back */
	int leb_cnt_idx_max;            /* room of gap_lebs less its terminator */
	unsigned last_shrinker_run;

	/*
	 * Budgeting: what has been promised and not yet written, in bytes, and
	 * the sizes it weighs against. The sums and the no-space flags change
	 * only under space_lock (empty on this one processor: no stretch under
	 * it sleeps).
	 */
	long long budg_idx_growth;
	long long budg_data_growth;
	long long budg_dd_growth;
	long long uncommitted_idx; /* released but not committed */
	unsigned nospace : 1;
	unsigned nospace_rp : 1; /* even the reserved pool is full */
	int page_budget, inode_budget, dent_budget;
	long long main_bytes;
	int idx_leb_size; /* a LEB less the largest index node */
	int leb_overhead; /* what a LEB of data nodes cannot use */
	int space_lock;
	long dirty_pg_cnt; /* pages carrying a budget; atomic */
	rwsem commit_sem;
};

/* Budgeting: a worst-case estimate taken before dirtying anything, given back once written. */
int ubifs_budget_space(ubifs_fs_info *c, ubifs_budget_req *req);
void ubifs_release_budget(ubifs_fs_info *c, ubifs_budget_req *req);
void ubifs_convert_page_budget(ubifs_fs_info *c);
struct ubifs_inode;
void ubifs_release_dirty_inode_budget(ubifs_fs_info *c, ubifs_inode *ui);
int ubifs_calc_min_idx_lebs(ubifs_fs_info *c);
long long ubifs_calc_available(const ubifs_fs_info *c, int min_idx_lebs);
long long ubifs_reported_space(const ubifs_fs_info *c, long long free);
long long ubifs_get_free_space_nolock(ubifs_fs_info *c);
long long ubifs_get_free_space(ubifs_fs_info *c);
int can_use_rp(ubifs_fs_info *c);
/* Room-making: garbage collection of one LEB and a commit. */
int ubifs_garbage_collect(ubifs_fs_info *c, int anyway);
int ubifs_run_commit(ubifs_fs_info *c);

/* The journal: each change written as one group of nodes to a head, then indexed. */
struct hashed_name;
int ubifs_jnl_update(ubifs_fs_info *c, const ::inode *dir, const hashed_name *nm, const ::inode *inode, int deletion, int xent);
int ubifs_jnl_write_data(ubifs_fs_info *c, const ::inode *inode, const ubifs_key *key, const void *buf, int len);
int ubifs_jnl_write_inode(ubifs_fs_info *c, const ::inode *inode);
int ubifs_jnl_delete_inode(ubifs_fs_info *c, const ::inode *inode);
int ubifs_jnl_rename(ubifs_fs_info *c, const ::inode *old_dir, const dentry *old_dentry, const ::inode *new_dir,
		     const dentry *new_dentry, int sync);
int ubifs_jnl_truncate(ubifs_fs_info *c, const ::inode *inode, loff_t old_size, loff_t new_size);
int ubifs_jnl_delete_xattr(ubifs_fs_info *c, const ::inode *host, const ::inode *inode, const hashed_name *nm);
int ubifs_jnl_change_xattr(ubifs_fs_info *c, const ::inode *inode, const ::inode *host);

/* The commit's state machine and its background thread. */
int ubifs_gc_should_commit(ubifs_fs_info *c);
int dbg_check_old_index(ubifs_fs_info *c, const ubifs_zbranch *zroot);
/* The LEB properties recounted from flash, when that check is on. */
int dbg_check_lprops(ubifs_fs_info *c);

/* The index commit: laid out while the journal waits, written while it runs. */
int ubifs_tnc_start_commit(ubifs_fs_info *c, ubifs_zbranch *zroot);
int ubifs_tnc_end_commit(ubifs_fs_info *c);
/* The commit buffer: a write unit of index nodes and the node that runs over its end. */
inline int ubifs_commit_buf_sz(const ubifs_fs_info *c)
{
	return ubifs_align(ubifs_align(c->max_idx_node_sz, c->min_io_size) + c->max_idx_node_sz, c->min_io_size);
}
/* Positions the previous index still uses; the tree is emptied at each commit start. */
int insert_old_idx(ubifs_fs_info *c, int lnum, int offs);
void destroy_old_idx(ubifs_fs_info *c);

/* Garbage collection of one LEB, and the commit's release of freeable and collected index LEBs. */
struct idx_gc_entry {
	list_head list; /* in idx_gc, newest first */
	int lnum;
	int unmap; /* unmapped when the running commit ends */
};
int ubifs_garbage_collect_leb(ubifs_fs_info *c, ubifs_lprops *lp);
int ubifs_gc_start_commit(ubifs_fs_info *c);
int ubifs_gc_end_commit(ubifs_fs_info *c);
void ubifs_destroy_idx_gc(ubifs_fs_info *c);

/* The index shrinker: clean znodes of every mount given back to reclaim. */
struct shrinker;
struct shrink_control;
extern shrinker ubifs_shrinker_info;
/* The mounted filesystems, oldest first; the shrinker moves each it visits to the tail. */
extern list_head ubifs_infos;
int ubifs_shrinker(shrinker *s, shrink_control *sc);
int shrink_tnc_trees(int nr, int age, int *contention);

/* The length of an index node with child_cnt branches. */
inline int ubifs_idx_node_sz(const ubifs_fs_info *c, int child_cnt)
{
	return UBIFS_IDX_NODE_SZ + (UBIFS_BRANCH_SZ + c->key_len) * child_cnt;
}

/* The superblock: read and checked at mount, a default filesystem made on an empty volume. */
ubifs_sb_node *ubifs_read_sb_node(ubifs_fs_info *c);
int ubifs_write_sb_node(ubifs_fs_info *c, ubifs_sb_node *sup);
int ubifs_read_superblock(ubifs_fs_info *c);
/* Rewrites every LEB so that its free space is left erased, then clears the superblock's fixup flag. */
int ubifs_fixup_free_space(ubifs_fs_info *c);
/* The master node: the current copy found and checked, a new one appended to both LEBs. */
int ubifs_read_master(ubifs_fs_info *c);
int ubifs_write_master(ubifs_fs_info *c);
/* The master node rebuilt from its two LEBs when they disagree. */
int ubifs_recover_master_node(ubifs_fs_info *c);
int ubifs_write_rcvrd_mst_node(ubifs_fs_info *c);

/* The log: buds and their references, the commit's three steps, and its compaction at mount. */
/* The log is a ring: LEB 3 follows the last log LEB. */
inline int ubifs_next_log_lnum(const ubifs_fs_info *c, int lnum) { return lnum >= c->log_last ? UBIFS_LOG_LNUM : lnum + 1; }
int ubifs_add_bud_to_log(ubifs_fs_info *c, int jhead, int lnum, int offs);
void ubifs_add_bud(ubifs_fs_info *c, ubifs_bud *bud);
int ubifs_log_start_commit(ubifs_fs_info *c, int *ltail_lnum);
int ubifs_log_end_commit(ubifs_fs_info *c, int ltail_lnum);
int ubifs_log_post_commit(ubifs_fs_info *c, int old_ltail_lnum);
int ubifs_consolidate_log(ubifs_fs_info *c);
int dbg_check_bud_bytes(ubifs_fs_info *c);
/* The commit's state as the log and the index shrinker change it. */
void ubifs_commit_required(ubifs_fs_info *c);
void ubifs_request_bg_commit(ubifs_fs_info *c);
int ubifs_bg_thread(void *info);

/* Replay of the journal into the index at mount. */
int ubifs_replay_journal(ubifs_fs_info *c);

/* Recovery after an unclean unmount. */
struct ubifs_scan_leb;
ubifs_scan_leb *ubifs_recover_leb(ubifs_fs_info *c, int lnum, int offs, void *sbuf, int jhead);
ubifs_scan_leb *ubifs_recover_log_leb(ubifs_fs_info *c, int lnum, int offs, void *sbuf);
int ubifs_recover_inl_heads(ubifs_fs_info *c, void *sbuf);
int ubifs_clean_lebs(ubifs_fs_info *c, void *sbuf);
int ubifs_rcvry_gc_commit(ubifs_fs_info *c);
int ubifs_recover_size_accum(ubifs_fs_info *c, const ubifs_key *key, int deletion, loff_t new_size);
int ubifs_recover_size(ubifs_fs_info *c);
void ubifs_destroy_size_tree(ubifs_fs_info *c);
void ubifs_destroy_unclean_lebs(ubifs_fs_info *c);
/* Garbage collection of one LEB into the GC head: LEB_RETAINED when it stays the GC LEB. */
enum { LEB_FREED = 0, LEB_FREED_IDX = 1, LEB_RETAINED = 2 };
int ubifs_garbage_collect_leb(ubifs_fs_info *c, ubifs_lprops *lp);

/* Orphans: inodes whose last link went, deleted at the next mount if the deletion never reached the index. */
int ubifs_add_orphan(ubifs_fs_info *c, u32 inum);
void ubifs_delete_orphan(ubifs_fs_info *c, u32 inum);
int ubifs_orphan_start_commit(ubifs_fs_info *c);
int ubifs_orphan_end_commit(ubifs_fs_info *c);
int ubifs_mount_orphans(ubifs_fs_info *c, int unclean, int read_only);
int ubifs_clear_orphans(ubifs_fs_info *c);
void ubifs_free_orphans(ubifs_fs_info *c);

/* Mount options as mount_opts holds them: each two bits 1 off, 2 on. */
enum {
	UBIFS_MOUNT_UNMOUNT_SHIFT = 0, UBIFS_MOUNT_BULK_READ_SHIFT = 2, UBIFS_MOUNT_CHK_DATA_CRC_SHIFT = 4,
	UBIFS_MOUNT_OVERRIDE_COMPR = 1 << 6, UBIFS_MOUNT_COMPR_SHIFT = 7,
};
/* The mount, its options and unmount; the super-block operations. */
constexpr unsigned long UBIFS_SUPER_MAGIC = 0x24051905;
extern const super_operations ubifs_super_operations;
int ubifs_parse_options(ubifs_fs_info *c, char *options, int is_remount);
int ubifs_open_volume_name(const char *name, int mode, ubi_volume_desc **ubi);
inode *ubifs_iget(super_block *sb, unsigned long inum);
int ubifs_write_inode(::inode *inode, writeback_control *wbc);
int ubifs_sync_fs(super_block *sb, int wait);
/* The flush callback of every journal head: the LEB's free space and its padding as dirt. */
int bud_wbuf_callback(ubifs_fs_info *c, int lnum, int free, int pad);
/* What the mount and the inode operations take from the journal, the collector, the shrinker and the file operations. */
int ubifs_jnl_write_inode(ubifs_fs_info *c, const ::inode *inode);
int ubifs_jnl_delete_inode(ubifs_fs_info *c, const ::inode *inode);
void ubifs_destroy_idx_gc(ubifs_fs_info *c);
int ubifs_shrinker_register();
void ubifs_shrinker_unregister();
void ubifs_set_inode_flags(::inode *inode);
extern const inode_operations ubifs_file_inode_operations, ubifs_dir_inode_operations, ubifs_symlink_inode_operations;
extern const file_operations ubifs_file_operations, ubifs_dir_operations;
extern const address_space_operations ubifs_file_address_operations;
/* The commit's check of the old index starts from the root the master node names. */
int dbg_old_index_check_init(ubifs_fs_info *c);

/* LEB access: every write, change, map and unmap error makes the whole mount read-only. */
int ubifs_leb_read(const ubifs_fs_info *c, int lnum, void *buf, int offs, int len, int even_ebadmsg);
int ubifs_leb_write(ubifs_fs_info *c, int lnum, const void *buf, int offs, int len);
int ubifs_leb_change(ubifs_fs_info *c, int lnum, const void *buf, int len);
int ubifs_leb_unmap(ubifs_fs_info *c, int lnum);
int ubifs_leb_map(ubifs_fs_info *c, int lnum);
int ubifs_is_mapped(const ubifs_fs_info *c, int lnum);
void ubifs_ro_mode(ubifs_fs_info *c, int err);

/* Nodes: headers, padding, checks, direct input and output. */
void ubifs_prepare_node(ubifs_fs_info *c, void *node, int len, int pad);
void ubifs_prep_grp_node(ubifs_fs_info *c, void *node, int len, int last);
void ubifs_pad(const ubifs_fs_info *c, void *buf, int pad);
int ubifs_check_node(const ubifs_fs_info *c, const void *buf, int lnum, int offs, int quiet, int must_chk_crc);
int ubifs_write_node(ubifs_fs_info *c, void *buf, int len, int lnum, int offs);
int ubifs_read_node(const ubifs_fs_info *c, void *buf, int type, int len, int lnum, int offs);
int ubifs_read_node_wbuf(ubifs_wbuf *wbuf, void *buf, int type, int len, int lnum, int offs);
/* len bytes at lnum:offs, the part still in the write-buffer from memory; a span past its bytes is refused. */
int ubifs_wbuf_read(ubifs_wbuf *wbuf, void *buf, int len, int lnum, int offs);
/* The node length ranges of every type, as a mount sets them. */
void ubifs_init_node_ranges(ubifs_fs_info *c, int fanout, int key_len);

/* Write-buffers; the _nolock ones under the buffer's io_mutex. */
int ubifs_wbuf_init(ubifs_fs_info *c, ubifs_wbuf *wbuf);
int ubifs_wbuf_seek_nolock(ubifs_wbuf *wbuf, int lnum, int offs);
int ubifs_wbuf_write_nolock(ubifs_wbuf *wbuf, const void *buf, int len);
int ubifs_wbuf_sync_nolock(ubifs_wbuf *wbuf);
void ubifs_wbuf_add_ino_nolock(ubifs_wbuf *wbuf, u32 inum);
int ubifs_sync_wbufs_by_inode(ubifs_fs_info *c, u32 inum);
int ubifs_bg_wbufs_sync(ubifs_fs_info *c);

/* One valid node a scan found: its key (the marker key for nodes without one), and where it sits. */
struct ubifs_scan_node {
	list_head list;
	ubifs_key key;
	unsigned long long sqnum;
	int type;
	int offs;
	int len;
	void *node; /* in the scan's buffer */
};

/* What a scan of a LEB found: its nodes in offset order and where the empty space starts. */
struct ubifs_scan_leb {
	int lnum;
	int nodes_cnt;
	list_head nodes;
	int endpt; /* rounded up to min_io_size */
	int ecc;   /* the read reported an uncorrectable ECC error */
	void *buf;
};

/* Results of scanning one position: > 0 padding to skip, 0 garbage, else one of these. */
enum { SCANNED_EMPTY_SPACE = -1, SCANNED_A_NODE = -2, SCANNED_A_CORRUPT_NODE = -3, SCANNED_A_BAD_PAD_NODE = -4 };

/* The valid nodes of LEB lnum from offs on (read into sbuf + offs, sbuf LEB-sized), or an error pointer: -EUCLEAN for corruption. */
ubifs_scan_leb *ubifs_scan(const ubifs_fs_info *c, int lnum, int offs, void *sbuf, int quiet);
ubifs_scan_leb *ubifs_start_scan(const ubifs_fs_info *c, int lnum, int offs, void *sbuf);
int ubifs_scan_a_node(const ubifs_fs_info *c, void *buf, int len, int lnum, int offs, int quiet);
int ubifs_add_snod(const ubifs_fs_info *c, ubifs_scan_leb *sleb, void *buf, int offs);
void ubifs_end_scan(const ubifs_fs_info *c, ubifs_scan_leb *sleb, int lnum, int offs);
void ubifs_scan_destroy(ubifs_scan_leb *sleb);
void ubifs_scanned_corruption(const ubifs_fs_info *c, int lnum, int offs, const void *buf);

struct ubifs_bud;
/* The bud at lnum, or null. */
ubifs_bud *ubifs_search_bud(ubifs_fs_info *c, int lnum);

/* Node, key and LEB texts for the log. */
const char *dbg_ntype(int type);
const char *dbg_cstate(int cmt_state);
const char *dbg_jhead(int jhead);
const char *dbg_snprintf_key(const ubifs_fs_info *c, const ubifs_key *key, char *buffer, int len);
void ubifs_dump_node(const ubifs_fs_info *c, const void *node);
void ubifs_dump_leb(const ubifs_fs_info *c, int lnum);
void ubifs_dump_sleb(const ubifs_fs_info *c, const ubifs_scan_leb *sleb, int offs);
/* The in-memory inode: the VFS inode first, so that the two convert into each other. */
struct ubifs_inode {
	::inode vfs_inode;
	unsigned long long creat_sqnum; /* the creating node's; the inode's data nodes have larger ones */
	unsigned long long del_cmtno;   /* the commit in which the last link went */
	unsigned int xattr_size;
	unsigned int xattr_cnt;
	unsigned int xattr_names;
	unsigned int dirty : 1;
	unsigned int xattr : 1;
	unsigned int bulk_read : 1;
	unsigned int compr_type : 2;
	::mutex ui_mutex;
	loff_t synced_i_size; /* what the last written inode node holds */
	loff_t ui_size;       /* the size as UBIFS sees it: the VFS size but while truncating */
	int flags;
	unsigned long last_page_read;
	unsigned long read_in_a_row;
	int data_len;
	void *data; /* a link's target, a device number or an attribute's value */
};

inline ubifs_inode *ubifs_inode_of(const ::inode *inode)
{
	return container_of(const_cast<::inode *>(inode), ubifs_inode, vfs_inode);
}

/* Not with tnc_mutex held: a directory's entries are listed through the index. */
void ubifs_dump_inode(ubifs_fs_info *c, const ::inode *inode);

/* Files, directories, attributes and flags: the VFS's operations on UBIFS inodes. */
struct dentry;
struct kstat;
struct attr_change;
struct vfsmount;
extern const address_space_operations ubifs_file_address_operations;
extern const inode_operations ubifs_file_inode_operations, ubifs_symlink_inode_operations, ubifs_dir_inode_operations;
extern const file_operations ubifs_file_operations, ubifs_dir_operations;
/* Fills a locked page from the flash, leaving it locked; 0 or an error. */
int do_readpage(page *pg);
/* Writes the first len bytes of a locked dirty page as its data node and gives its budget back; unlocks it. */
int do_writepage(page *pg, int len);
int ubifs_setattr(dentry *d, attr_change *attr);
int ubifs_getattr(vfsmount *mnt, dentry *d, kstat *stat);
int ubifs_fsync(file *f, loff_t start, loff_t end, int datasync);
/* Now, in the filesystem's time granularity, or whole seconds when that is one second or more. */
timespec ubifs_current_time(::inode *inode);
bool ubifs_inode_is_sync(const ::inode *inode);
/* A budget for dirtying an inode's node with its inline data, kept in *req (zeroed by the caller). */
int ubifs_budget_inode(ubifs_fs_info *c, const ubifs_inode *ui, ubifs_budget_req *req);
/* With ui_mutex held: marks the inode dirty, unlocks, and gives req back if it already held a budget. */
void ubifs_dirty_and_unlock(ubifs_fs_info *c, ::inode *inode, int flags, ubifs_budget_req *req);
/* A new inode under dir (or under the host of an attribute), numbered and stamped; an error pointer on failure. */
::inode *ubifs_new_inode(ubifs_fs_info *c, const ::inode *dir, u16 mode);
int ubifs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
ssize_t ubifs_getxattr(dentry *d, const char *name, void *buf, size_t size);
ssize_t ubifs_listxattr(dentry *d, char *buf, size_t size);
int ubifs_removexattr(dentry *d, const char *name);
void ubifs_set_inode_flags(::inode *inode);
int ubifs2ioctl(int ubifs_flags);
long ubifs_ioctl(file *f, unsigned cmd, unsigned long arg);
/* The self-check that a clean inode's size is the one on the flash. */
int dbg_check_synced_i_size(const ubifs_fs_info *c, ::inode *inode);
/* Inode flags beside those of the media header. */
constexpr int UBIFS_SYNC_FL = 0x02, UBIFS_IMMUTABLE_FL = 0x04, UBIFS_APPEND_FL = 0x08, UBIFS_DIRSYNC_FL = 0x10;


/* Debug switches: a bit set globally (ubifs_dbg) or in a mount's record turns a check on. */
enum {
	UBIFS_DBG_CHK_GEN = 0x01,
	UBIFS_DBG_CHK_INDEX = 0x02,
	UBIFS_DBG_CHK_ORPH = 0x04,
	UBIFS_DBG_CHK_LPROPS = 0x08,
	UBIFS_DBG_CHK_FS = 0x10,
	UBIFS_DBG_TST_RCVRY = 0x20,
};
extern u8 ubifs_dbg;

/* The budgeting state as the dumps print it; a snapshot or, as a null pointer, the live one. */
struct ubifs_budg_info {
	long long idx_growth, data_growth, dd_growth, uncommitted_idx;
	unsigned long long old_idx_sz;
	int min_idx_lebs;
	unsigned nospace : 1;
	unsigned nospace_rp : 1;
	int page_budget, inode_budget, dent_budget;
};

/* A mount's debugging state; zeroed at mount. */
struct ubifs_debug_info {
	u8 bits;
	unsigned pc_happened : 1; /* a power cut was emulated: no more changes reach the volume */
	int pc_delay;             /* 0 undecided or none, 1 by time, 2 by count */
	unsigned long pc_timeout; /* jiffies */
	unsigned pc_cnt;
	unsigned pc_cnt_max;
	/* The space a remount must leave as it found it. */
	ubifs_lp_stats saved_lst;
	ubifs_budg_info saved_bi;
	int saved_idx_gc_cnt;
	long long saved_free;
	/* One LPT commit's bytes: laid out or written, waste, LEBs closed, the head it started at. */
	long long chk_lpt_sz, chk_lpt_sz2, chk_lpt_wastage;
	int chk_lpt_lebs, new_nhead_offs;
	/* The previous commit's index root, which the next commit must leave readable. */
	int old_zroot_lnum, old_zroot_offs, old_zroot_len;
	int old_zroot_level;
	unsigned long long old_zroot_sqnum;
	int new_ihead_lnum, new_ihead_offs; /* where the layout puts the index head */
};

inline bool dbg_switch(const ubifs_fs_info *c, u8 bit) { return (ubifs_dbg | (c->dbg ? c->dbg->bits : 0)) & bit; }
/* The emulation keeps its state in the mount's record: without one it stays off. */
inline bool dbg_is_power_cut(const ubifs_fs_info *c) { return c->dbg && dbg_switch(c, UBIFS_DBG_TST_RCVRY); }

int ubifs_debugging_init(ubifs_fs_info *c);
void ubifs_debugging_exit(ubifs_fs_info *c);
/* The volume operations with power cuts emulated: LEB access uses them while the switch is on. */
int dbg_leb_write(ubifs_fs_info *c, int lnum, const void *buf, int offs, int len);
int dbg_leb_change(ubifs_fs_info *c, int lnum, const void *buf, int len);
int dbg_leb_unmap(ubifs_fs_info *c, int lnum);
int dbg_leb_map(ubifs_fs_info *c, int lnum);
/* The debug files: none exist. */
inline int dbg_debugfs_init() { return 0; }
inline void dbg_debugfs_exit() {}
inline int dbg_debugfs_init_fs(ubifs_fs_info *) { return 0; }
inline void dbg_debugfs_exit_fs(ubifs_fs_info *) {}
/* The LEB properties tree's dumps. */
void ubifs_dump_pnode(const ubifs_fs_info *c, const ubifs_pnode *pnode, const ubifs_nnode *parent, int iip);
void ubifs_dump_lpt_info(const ubifs_fs_info *c);
void ubifs_dump_lpt_lebs(const ubifs_fs_info *c);
void ubifs_dump_lstats(const ubifs_lp_stats *lst);
void ubifs_dump_lprop(const ubifs_fs_info *c, const ubifs_lprops *lp);
void ubifs_dump_lprops(ubifs_fs_info *c);
void ubifs_dump_heap(const ubifs_fs_info *c, const ubifs_lpt_heap *heap, int cat);
/* The LEB properties' self-checks: 0 when switched off or passed, else -EINVAL or the error met. */
int dbg_check_cats(ubifs_fs_info *c);
int dbg_check_heap(ubifs_fs_info *c, ubifs_lpt_heap *heap, int cat, int add_pos);
int dbg_check_lpt_nodes(ubifs_fs_info *c, ubifs_cnode *cnode, int row, int col);
int dbg_check_lprops(ubifs_fs_info *c);
int dbg_check_ltab(ubifs_fs_info *c);
int dbg_chk_lpt_free_spc(ubifs_fs_info *c);
int dbg_chk_lpt_sz(ubifs_fs_info *c, int action, int len);

void ubifs_get_budg_info(const ubifs_fs_info *c, ubifs_budg_info *bi);
void ubifs_dump_budg(ubifs_fs_info *c, const ubifs_budg_info *bi);
void ubifs_dump_budget_req(const ubifs_budget_req *req);
/* The filesystem's self-checks: the synced size, a directory, the whole tree; the space across a remount. */
int dbg_check_synced_i_size(const ubifs_fs_info *c, ::inode *inode);
int dbg_check_dir(ubifs_fs_info *c, const ::inode *dir);
int dbg_check_filesystem(ubifs_fs_info *c);
/* Every inode the index holds with no link is an orphan, in memory or in the orphan area. */
int dbg_check_orphans(ubifs_fs_info *c);
void dbg_save_space_info(ubifs_fs_info *c);
int dbg_check_space_info(ubifs_fs_info *c);

struct crypto_tfm;
struct mutex;

/* One compression type bound to its crypto compressor. */
struct ubifs_compressor {
	int compr_type;
	crypto_tfm *cc;        /* null for "none" and until set up */
	::mutex *comp_mutex;   /* the transform holds state: one task at a time */
	::mutex *decomp_mutex;
	const char *name;
	const char *capi_name; /* null: not compiled in */
};

extern ubifs_compressor *ubifs_compressors[UBIFS_COMPR_TYPES_CNT];

int ubifs_compressors_init();
void ubifs_compressors_exit();
/* Compresses one block, or stores it as it is: *out_len and *compr_type say which. Never fails. */
void ubifs_compress(const void *in_buf, int in_len, void *out_buf, int *out_len, int *compr_type);
/* 0 or an error; *out_len is the room on entry, the bytes made on return. */
int ubifs_decompress(const void *in_buf, int in_len, void *out_buf, int *out_len, int compr_type);

inline bool ubifs_compr_present(int compr_type) { return ubifs_compressors[compr_type]->capi_name; }
inline const char *ubifs_compr_name(int compr_type) { return ubifs_compressors[compr_type]->name; }

/*
 * The LEB properties tree. Every call but the geometry, the creation, the
 * set-up and the tear-down expects lp_mutex held.
 */
constexpr int UBIFS_LPT_FANOUT = 4, UBIFS_LPT_FANOUT_SHIFT = 2;
constexpr int UBIFS_LPT_CRC_BITS = 16, UBIFS_LPT_CRC_BYTES = 2, UBIFS_LPT_TYPE_BITS = 4;
enum { UBIFS_LPT_PNODE = 0, UBIFS_LPT_NNODE = 1, UBIFS_LPT_LTAB = 2, UBIFS_LPT_LSAVE = 3, UBIFS_LPT_NOT_A_NODE = 15 };

int ubifs_calc_lpt_geom(ubifs_fs_info *c);
/* Sizes the LPT of a new filesystem and writes it: *main_lebs is the LEBs of LPT and main area in, the main area's out. */
int ubifs_create_dflt_lpt(ubifs_fs_info *c, int *main_lebs, int lpt_first, int *lpt_lebs, int *big_lpt);
int ubifs_lpt_init(ubifs_fs_info *c, int rd, int wr);
void ubifs_lpt_free(ubifs_fs_info *c, int wr_only);
ubifs_lprops *ubifs_lpt_lookup(ubifs_fs_info *c, int lnum);
ubifs_lprops *ubifs_lpt_lookup_dirty(ubifs_fs_info *c, int lnum);
ubifs_nnode *ubifs_get_nnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip);
ubifs_pnode *ubifs_get_pnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip);
int ubifs_read_nnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip);
int ubifs_unpack_nnode(const ubifs_fs_info *c, const void *buf, ubifs_nnode *nnode);
int ubifs_unpack_pnode(const ubifs_fs_info *c, const void *buf, ubifs_pnode *pnode);
void ubifs_pack_pnode(const ubifs_fs_info *c, void *buf, const ubifs_pnode *pnode);
void ubifs_pack_nnode(const ubifs_fs_info *c, void *buf, const ubifs_nnode *nnode);
void ubifs_pack_ltab(const ubifs_fs_info *c, void *buf, const ubifs_lpt_lprops *ltab);
void ubifs_pack_lsave(const ubifs_fs_info *c, void *buf, const int *lsave);
u32 ubifs_unpack_bits(const u8 **addr, int *pos, int nrbits);
void ubifs_pack_bits(u8 **addr, int *pos, u32 val, int nrbits);
void ubifs_add_lpt_dirt(ubifs_fs_info *c, int lnum, int dirty);
void ubifs_add_nnode_dirt(ubifs_fs_info *c, ubifs_nnode *nnode);
/* The node numbers of a child of parent at iip. */
int ubifs_calc_nnode_num_from_parent(const ubifs_fs_info *c, const ubifs_nnode *parent, int iip);
int ubifs_calc_pnode_num_from_parent(const ubifs_fs_info *c, const ubifs_nnode *parent, int iip);
/* The number of the nnode at row (the root is row 0) and column. */
int calc_nnode_num(int row, int col);
/* Visits the LEB properties from start_lnum (-1: after end_lnum) to end_lnum; the callback says what to keep and when to stop. */
using ubifs_lpt_scan_callback = int (*)(ubifs_fs_info *c, const ubifs_lprops *lprops, int in_tree, void *data);
int ubifs_lpt_scan_nolock(ubifs_fs_info *c, int start_lnum, int end_lnum, ubifs_lpt_scan_callback scan_cb, void *data);

/* LEB properties, their categories and statistics. get and release take and drop lp_mutex. */
void ubifs_get_lprops(ubifs_fs_info *c);
void ubifs_release_lprops(ubifs_fs_info *c);
int ubifs_categorize_lprops(const ubifs_fs_info *c, const ubifs_lprops *lprops);
void ubifs_add_to_cat(ubifs_fs_info *c, ubifs_lprops *lprops, int cat);
void ubifs_remove_from_cat(ubifs_fs_info *c, ubifs_lprops *lprops, int cat);
void ubifs_replace_cat(ubifs_fs_info *c, ubifs_lprops *old_lprops, ubifs_lprops *new_lprops);
void ubifs_ensure_cat(ubifs_fs_info *c, ubifs_lprops *lprops);
int ubifs_calc_dark(const ubifs_fs_info *c, int spc);
/* The only change of LEB properties; flags is the whole new word. Returns the record changed, maybe a copy of lprops. */
ubifs_lprops *ubifs_change_lp(ubifs_fs_info *c, ubifs_lprops *lprops, int free, int dirty, int flags, int idx_gc_cnt);
int ubifs_change_one_lp(ubifs_fs_info *c, int lnum, int free, int dirty, int flags_set, int flags_clean, int idx_gc_cnt);
int ubifs_update_one_lp(ubifs_fs_info *c, int lnum, int free, int dirty, int flags_set, int flags_clean);
int ubifs_read_one_lp(ubifs_fs_info *c, int lnum, ubifs_lprops *lp);
void ubifs_get_lp_stats(ubifs_fs_info *c, ubifs_lp_stats *lst);
const ubifs_lprops *ubifs_fast_find_free(ubifs_fs_info *c);
const ubifs_lprops *ubifs_fast_find_empty(ubifs_fs_info *c);
const ubifs_lprops *ubifs_fast_find_freeable(ubifs_fs_info *c);
const ubifs_lprops *ubifs_fast_find_frdi_idx(ubifs_fs_info *c);

/* Choosing LEBs; each takes lp_mutex itself and marks the LEB it returns taken. */
int ubifs_find_dirty_leb(ubifs_fs_info *c, ubifs_lprops *ret_lp, int min_space, int pick_free);
int ubifs_find_free_space(ubifs_fs_info *c, int min_space, int *offs, int squeeze);
int ubifs_find_free_leb_for_idx(ubifs_fs_info *c);
int ubifs_save_dirty_idx_lnums(ubifs_fs_info *c);
int ubifs_find_dirty_idx_leb(ubifs_fs_info *c);
/* An index LEB garbage collection freed, on idx_gc until the commit makes its old nodes unneeded. */
struct ubifs_gced_idx_leb {
	list_head list;
	int lnum;
	int unmap; /* unmap it at the end of the commit */
};
/* Garbage collection: an index LEB it freed that waits for the commit, or -ENOSPC. Caller holds lp_mutex. */
int ubifs_get_idx_gc_leb(ubifs_fs_info *c);

/* An LPT node in a LEB's bytes: its length by type, its type and number, and whether len bytes hold a whole valid one. */
int lpt_node_len(const ubifs_fs_info *c, int type);
int lpt_node_type(const u8 *buf);
int lpt_node_num(const ubifs_fs_info *c, const u8 *buf);
bool is_a_node(const ubifs_fs_info *c, const u8 *buf, int len);

/* Writing the LEB properties tree at a commit; each takes lp_mutex itself. */
int ubifs_lpt_start_commit(ubifs_fs_info *c);
int ubifs_lpt_end_commit(ubifs_fs_info *c);
int ubifs_lpt_post_commit(ubifs_fs_info *c);
/* The nodes a commit replaced are freed and the others leave the commit ring. Caller holds lp_mutex or owns c. */
void ubifs_free_obsolete_cnodes(ubifs_fs_info *c);

/* The znode flags, as bit numbers. */
enum { DIRTY_ZNODE, COW_ZNODE, OBSOLETE_ZNODE };

/* One index node in memory; the branch array has room for fanout branches. */
struct ubifs_znode {
	ubifs_znode *parent;
	ubifs_znode *commit_next; /* the running commit's list; null when not on it */
	unsigned long flags;
	unsigned long access_time; /* seconds of the last lookup through it */
	int level;          /* 0 for a bottom znode */
	int child_cnt;
	int iip; /* the slot of parent's branch to this znode */
	int key_bound_changed; /* a branch went in at slot 0: the lowest key may have changed */
	int lnum, offs, len;
	ubifs_zbranch zbranch[];
};

/* An on-flash index position the last committed index still uses. */
struct old_index_entry {
	rb_node rb;
	int lnum, offs;
};

/* Clean znodes of every mount, for the shrinker. */
extern int ubifs_clean_zn_cnt;

inline int ubifs_zn_dirty(const ubifs_znode *znode) { return test_bit(DIRTY_ZNODE, &znode->flags); }
inline int ubifs_zn_cow(const ubifs_znode *znode) { return test_bit(COW_ZNODE, &znode->flags); }
inline int ubifs_zn_obsolete(const ubifs_znode *znode) { return test_bit(OBSOLETE_ZNODE, &znode->flags); }
inline int ubifs_znode_size(const ubifs_fs_info *c)
{
	return int(sizeof(ubifs_znode)) + c->fanout * int(sizeof(ubifs_zbranch));
}
inline int ubifs_idx_branch_sz(const ubifs_fs_info *) { return UBIFS_BRANCH_SZ + UBIFS_SK_LEN; }
inline ubifs_branch *ubifs_idx_branch(const ubifs_fs_info *c, const ubifs_idx_node *idx, int bnum)
{
	return reinterpret_cast<ubifs_branch *>(const_cast<u8 *>(idx->branches) + bnum * ubifs_idx_branch_sz(c));
}
inline bool is_hash_key(const ubifs_key &key)
{
	return key_type(key) == UBIFS_DENT_KEY || key_type(key) == UBIFS_XENT_KEY;
}

/* Lookups in the index. */
int ubifs_search_zbranch(const ubifs_fs_info *c, const ubifs_znode *znode, const ubifs_key *key, int *n);
int ubifs_lookup_level0(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n);
int ubifs_tnc_locate(ubifs_fs_info *c, const ubifs_key *key, void *node, int *lnum, int *offs);
inline int ubifs_tnc_lookup(ubifs_fs_info *c, const ubifs_key *key, void *node)
{
	return ubifs_tnc_locate(c, key, node, nullptr, nullptr);
}
int ubifs_tnc_lookup_nm(ubifs_fs_info *c, const ubifs_key *key, void *node, const u8 *name, int nlen);
/* A copy of the next entry after (key, name), or an error pointer; the caller frees it. */
ubifs_dent_node *ubifs_tnc_next_ent(ubifs_fs_info *c, ubifs_key *key, const u8 *name, int nlen);
int ubifs_tnc_get_bu_keys(ubifs_fs_info *c, bulk_read_info *bu);
int ubifs_tnc_bulk_read(ubifs_fs_info *c, bulk_read_info *bu);
int ubifs_tnc_has_node(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs, int is_idx);
int is_idx_node_in_tnc(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs);
ubifs_znode *lookup_znode(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs);

/* Changes of the index. */
int ubifs_tnc_add(ubifs_fs_info *c, const ubifs_key *key, int lnum, int offs, int len);
int ubifs_tnc_add_nm(ubifs_fs_info *c, const ubifs_key *key, int lnum, int offs, int len, const u8 *name, int nlen);
int ubifs_tnc_replace(ubifs_fs_info *c, const ubifs_key *key, int old_lnum, int old_offs, int lnum, int offs, int len);
int ubifs_tnc_remove(ubifs_fs_info *c, const ubifs_key *key);
int ubifs_tnc_remove_nm(ubifs_fs_info *c, const ubifs_key *key, const u8 *name, int nlen);
int ubifs_tnc_remove_range(ubifs_fs_info *c, const ubifs_key *from_key, const ubifs_key *to_key);
int ubifs_tnc_remove_ino(ubifs_fs_info *c, u32 inum);
int ubifs_dirty_idx_node(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs);
void ubifs_tnc_close(ubifs_fs_info *c);

/* Loading index nodes, reading leaves, walking and freeing what is in memory. */
ubifs_znode *ubifs_load_znode(ubifs_fs_info *c, ubifs_zbranch *zbr, ubifs_znode *parent, int iip);
int ubifs_tnc_read_node(ubifs_fs_info *c, const ubifs_zbranch *zbr, void *node);
ubifs_znode *ubifs_tnc_postorder_first(ubifs_znode *znode);
ubifs_znode *ubifs_tnc_postorder_next(ubifs_znode *znode);
ubifs_znode *ubifs_tnc_levelorder_next(ubifs_znode *zr, ubifs_znode *znode);
long ubifs_destroy_tnc_subtree(ubifs_znode *znode);

/* From the journal, replay, LEB properties and the checks. */
ubifs_wbuf *ubifs_get_wbuf(ubifs_fs_info *c, int lnum);
int ubifs_validate_entry(ubifs_fs_info *c, const ubifs_dent_node *dent);
void ubifs_dump_znode(const ubifs_fs_info *c, const ubifs_znode *znode);
void ubifs_dump_tnc(ubifs_fs_info *c);
void ubifs_dump_index(ubifs_fs_info *c);
/* The next branch at level 0 after (*zn, *n), or -ENOENT. Caller holds tnc_mutex. */
int tnc_next(ubifs_fs_info *c, ubifs_znode **zn, int *n);

/* The index's self-checks: 0 when switched off or passed, else -EINVAL or the error met. */
int dbg_check_tnc(ubifs_fs_info *c, int extra);
int dbg_check_key_order(ubifs_fs_info *c, ubifs_zbranch *zbr1, ubifs_zbranch *zbr2);
using dbg_leaf_callback = int (*)(ubifs_fs_info *c, ubifs_zbranch *zbr, void *priv);
using dbg_znode_callback = int (*)(ubifs_fs_info *c, ubifs_znode *znode, void *priv);
/* Loads the whole index; not with tnc_mutex held. */
int dbg_walk_index(ubifs_fs_info *c, dbg_leaf_callback leaf_cb, dbg_znode_callback znode_cb, void *priv);
int dbg_check_idx_size(ubifs_fs_info *c, long long idx_size);
int dbg_check_inode_size(ubifs_fs_info *c, const ::inode *inode, loff_t size);
int dbg_check_data_nodes_order(ubifs_fs_info *c, list_head *head);
int dbg_check_nondata_nodes_order(ubifs_fs_info *c, list_head *head);
/* The index-size walk's step: adds one znode's index node length, aligned, to the long long at priv. */
int add_size(ubifs_fs_info *c, ubifs_znode *znode, void *priv);

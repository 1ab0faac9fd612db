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
#include <qarno/hrtimer.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/sched.h>
#include "key.h"
#include "ubifs-media.h"

#define ubifs_err(fmt, ...) \
	printk(KERN_ERR "UBIFS error (pid %d): %s: " fmt "\n", task_pid_nr(current), __func__, ##__VA_ARGS__)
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

struct super_block;
struct ubi_volume_desc;
struct ubifs_fs_info;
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
};

/* The accepted lengths of a node type: exactly len, or min_len to max_len. */
struct ubifs_node_range {
	int len, min_len, max_len;
};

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
	unsigned need_wbuf_sync : 1;
	unsigned need_bgt : 1;
	task_struct *bgt;

	/* The tree node cache: the index in memory, its counts and the old index's positions. */
	ubifs_zbranch root_zbranch; /* the root znode and its index node on flash */
	::mutex tnc_mutex;
	int fanout;
	int max_idx_node_sz;
	int main_first;
	int clean_zn_cnt, dirty_zn_cnt; /* atomic */
	int gc_sequence, last_gced_lnum;
	ubifs_znode *cnext; /* the running commit's list */
	int cmt_state;
	rb_root old_index_tree;
	int *cow_path_buf;
	int cow_path_len;
	long long calc_idx_sz;
	unsigned replaying : 1;
};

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

/* Node and LEB dumps for the log. */
void ubifs_dump_node(const ubifs_fs_info *c, const void *node);
void ubifs_dump_leb(const ubifs_fs_info *c, int lnum);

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

/* The znode flags, as bit numbers. */
enum { DIRTY_ZNODE, COW_ZNODE, OBSOLETE_ZNODE };
/* The commit state in which a failed commit leaves the mount. */
enum { COMMIT_BROKEN = 5 };
/* A LEB property argument that leaves the property as it is. */
constexpr int LP_NO_CHANGE = int(0x80000001);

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
int ubifs_update_one_lp(ubifs_fs_info *c, int lnum, int free, int dirty, int flags_set, int flags_clean);
int dbg_check_tnc(ubifs_fs_info *c, int extra);
void ubifs_dump_znode(const ubifs_fs_info *c, const ubifs_znode *znode);

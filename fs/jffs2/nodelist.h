/*
 * JFFS2 in memory: one reference per node on the flash, grouped by erase
 * block in physical order and chained per inode; one cache record per
 * inode number; for inodes in memory a fragment tree or an entry list.
 * Every record the JFFS2 files share, and every routine one of them calls
 * in another, is here; the comment before each group names its file.
 *
 * The block lists, the byte counters, nextblock, gc_block, the reference
 * chains and the inode caches change only in task context without
 * sleeping in between: on one processor without kernel preemption that is
 * their exclusion, so no lock guards them.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jffs2.h>
#include <qarno/list.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/types.h>
#include <qarno/uio.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct jffs2_inode_cache;
struct jffs2_summary_state;
struct seq_file;
struct kstatfs;

#define jffs2_err(fmt, ...) pr_err("jffs2: error: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)
#define jffs2_warn(fmt, ...) pr_warn("jffs2: warning: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)
#define jffs2_notice(fmt, ...) pr_notice("jffs2: notice: (%d) %s: " fmt, task_pid_nr(current), __func__, ##__VA_ARGS__)

/* ---- References ---- */

/* The low two bits of flash_offset. */
constexpr u32 JFFS2_REF_UNCHECKED = 0; /* CRCs not yet verified */
constexpr u32 JFFS2_REF_OBSOLETE = 1;  /* dirty space */
constexpr u32 JFFS2_REF_PRISTINE = 2;  /* valid; collection copies it unchanged */
constexpr u32 JFFS2_REF_NORMAL = 3;    /* valid; collection rewrites it */
/* Whole-word markers. */
constexpr u32 JFFS2_REF_EMPTY = 0xfffffffe; /* an unused slot */
constexpr u32 JFFS2_REF_LINK = 0xffffffff;  /* the last slot of a reference block: next_in_inode is the next block */

constexpr int JFFS2_REFS_PER_BLOCK = 31; /* slots of a reference block: 30 for nodes, then the link */

struct jffs2_raw_node_ref {
	/* Next node of the same inode; the last one points at the jffs2_inode_cache. Null: no inode. */
	jffs2_raw_node_ref *next_in_inode;
	u32 flash_offset; /* with the state in the low two bits */
};
static_assert(sizeof(jffs2_raw_node_ref) == 2 * sizeof(void *));

inline u32 jffs2_ref_state(const jffs2_raw_node_ref *ref) { return ref->flash_offset & 3; }
inline u32 jffs2_ref_offset(const jffs2_raw_node_ref *ref) { return ref->flash_offset & ~3u; }
inline bool jffs2_ref_obsolete(const jffs2_raw_node_ref *ref) { return jffs2_ref_state(ref) == JFFS2_REF_OBSOLETE; }
inline void jffs2_ref_mark_normal(jffs2_raw_node_ref *ref) { ref->flash_offset = jffs2_ref_offset(ref) | JFFS2_REF_NORMAL; }

/* The next reference of the block in physical order, or null. */
inline jffs2_raw_node_ref *jffs2_ref_next(jffs2_raw_node_ref *ref)
{
	ref++;
	if (ref->flash_offset == JFFS2_REF_LINK) {
		ref = ref->next_in_inode;
		if (!ref)
			return nullptr;
	}
	return ref->flash_offset == JFFS2_REF_EMPTY ? nullptr : ref;
}

/* ---- Erase blocks ---- */

struct jffs2_erase_block {
	list_head list; /* one block list, or none while nextblock or gc_block */
	int bad_count;  /* failed erases, erase checks and clean-marker writes */
	u32 offset;
	u32 unchecked_size;
	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size; /* erased bytes at the end: the first free byte is offset + sector_size - free_size */
	u32 reserved_refs; /* slots after last_node reserved and not yet used */
	jffs2_raw_node_ref *first_node;
	jffs2_raw_node_ref *last_node;
	jffs2_raw_node_ref *gc_node; /* where collection continues */
	/* Reserved slots of a block that holds no node yet: first_node takes the first of them. */
	jffs2_raw_node_ref *spare_refs;
};

/* Bytes that are neither used nor unchecked, and the bounds for filing a block. */
constexpr u32 JFFS2_DIRTY_BOUND = 196;
inline u32 jffs2_dirty_plus_wasted(const jffs2_erase_block *jeb) { return jeb->dirty_size + jeb->wasted_size; }
inline bool jffs2_is_dirty(u32 size) { return size > JFFS2_DIRTY_BOUND; }

/* ---- The write buffer's inode list ---- */

struct jffs2_wbuf_ino {
	u32 ino;
	jffs2_wbuf_ino *next;
};
/* Stands for every inode: the list could not be kept. */
extern jffs2_wbuf_ino inodirty_nomem;

/* ---- The mount ---- */

constexpr unsigned JFFS2_FLAG_RO = 1;
constexpr unsigned JFFS2_FLAG_SCANNING = 2;
constexpr unsigned JFFS2_FLAG_BUILDING = 4;

/* Compression modes (compr, and the system-wide mode). */
constexpr unsigned JFFS2_COMPR_MODE_NONE = 0;
constexpr unsigned JFFS2_COMPR_MODE_FAVOURLZO = 3;
constexpr unsigned JFFS2_COMPR_MODE_FORCELZO = 4;
constexpr unsigned JFFS2_COMPR_MODE_FORCEZLIB = 5;

struct jffs2_fs_info {
	mtd_info *mtd;
	u32 highest_ino;
	u32 checked_ino;
	unsigned flags; /* JFFS2_FLAG_* */

	task_struct *gc_task;
	completion gc_thread_start;
	completion gc_thread_exit;

	mutex alloc_sem; /* space reservation, node writing and collection */
	u32 cleanmarker_size;

	u32 flash_size;
	u32 used_size;
	u32 dirty_size;
	u32 wasted_size;
	u32 free_size;
	u32 erasing_size;
	u32 bad_size;
	u32 sector_size;
	u32 unchecked_size;

	u32 nr_free_blocks;
	u32 nr_erasing_blocks;

	u8 write_reserve_blocks;
	u8 delete_reserve_blocks;
	u8 gc_trigger_blocks;
	u8 gc_bad_blocks;
	u8 gc_merge_blocks;
	u8 very_dirty_trigger_blocks;
	u32 min_dirty_for_gc;

	u32 nr_blocks;
	jffs2_erase_block *blocks; /* index = flash offset / sector_size */
	jffs2_erase_block *nextblock;
	jffs2_erase_block *gc_block;

	list_head clean_list;
	list_head very_dirty_list;
	list_head dirty_list;
	list_head erasable_list;
	list_head erasable_after_flush_list;
	list_head erasing_list;
	list_head erase_checking_list;
	list_head erase_pending_list;
	list_head erase_complete_list;
	list_head free_list;
	list_head bad_list;
	list_head bad_used_list;

	wait_queue_head erase_wait;
	wait_queue_head inocache_wq;
	int inocache_hash_size;
	jffs2_inode_cache **inocache_hash;

	mutex erase_free_sem; /* held while an erased block's references are freed */

	/* The write buffer: meaningless while wbuf is null. */
	u32 wbuf_pagesize; /* 0: no write buffer */
	u8 *wbuf;          /* unwritten bytes hold 0xff */
	u32 wbuf_offset;   /* of the page in wbuf; 0xffffffff: not positioned */
	u32 wbuf_used;     /* bytes of the page filled */
	jffs2_wbuf_ino *wbuf_inodes;
	rw_semaphore wbuf_sem;
	delayed_work wbuf_flush_work;
	int wbuf_flush_queued;
	u8 *oob_buffer; /* NAND: 4 pages' worth of usable OOB bytes */
	int oob_usable;

	jffs2_summary_state *summary; /* collected for nextblock */

	bool compr_override; /* "compr=" given */
	unsigned compr;      /* JFFS2_COMPR_MODE_*, forced by "compr=" */
	u32 rp_size;         /* reserved pool, bytes */

	super_block *sb;

	/* Page writes of the write buffer that failed since mount: a flush that saw one fails. */
	u32 wbuf_write_failures;
};

inline jffs2_fs_info *jffs2_sb_info(super_block *sb) { return static_cast<jffs2_fs_info *>(sb->s_fs_info); }
inline bool jffs2_is_readonly(const jffs2_fs_info *c) { return c->flags & JFFS2_FLAG_RO; }
inline bool jffs2_is_writebuffered(const jffs2_fs_info *c) { return c->wbuf != nullptr; }
inline bool jffs2_is_nand(const jffs2_fs_info *c) { return c->mtd->type == MTD_TYPE_NAND; }
inline u32 jffs2_block_end(const jffs2_fs_info *c, const jffs2_erase_block *jeb) { return jeb->offset + c->sector_size; }
inline u32 jffs2_first_free(const jffs2_fs_info *c, const jffs2_erase_block *jeb)
{
	return jeb->offset + c->sector_size - jeb->free_size;
}
inline jffs2_erase_block *jffs2_block_of(jffs2_fs_info *c, u32 ofs) { return &c->blocks[ofs / c->sector_size]; }
inline bool jffs2_is_very_dirty(const jffs2_fs_info *c, u32 size) { return size >= c->sector_size / 2; }

/* ---- Inode caches ---- */

constexpr u16 JFFS2_INO_UNCHECKED = 0;
constexpr u16 JFFS2_INO_CHECKING = 1;
constexpr u16 JFFS2_INO_PRESENT = 2;
constexpr u16 JFFS2_INO_CHECKED_ABSENT = 3;
constexpr u16 JFFS2_INO_GC = 4;
constexpr u16 JFFS2_INO_READING = 5;
constexpr u16 JFFS2_INO_CLEARING = 6;

struct jffs2_full_dirent;

struct jffs2_inode_cache {
	/*
	 * Entries found at mount; null once the build is over. Being the first
	 * word it lets a walk along next_in_inode know the cache for the end.
	 */
	jffs2_full_dirent *scan_dirents;
	jffs2_raw_node_ref *nodes; /* the cache itself when there are none */
	u16 state;                 /* JFFS2_INO_* */
	u32 ino;
	jffs2_inode_cache *next;   /* in the hash bucket, ascending ino */
	u32 parent_or_nlink;       /* a directory's parent, else the link count; 0: unlinked */
};
static_assert(__builtin_offsetof(jffs2_inode_cache, scan_dirents) ==
	      __builtin_offsetof(jffs2_raw_node_ref, next_in_inode));

inline jffs2_raw_node_ref *jffs2_ic_as_ref(jffs2_inode_cache *ic) { return reinterpret_cast<jffs2_raw_node_ref *>(ic); }
inline bool jffs2_ref_is_ic_end(const jffs2_raw_node_ref *r) { return r->next_in_inode == nullptr; }

/* The inode cache at the end of a reference's chain, or null for a node of no inode. */
inline jffs2_inode_cache *jffs2_ref_inode_cache(jffs2_raw_node_ref *raw)
{
	if (!raw->next_in_inode)
		return nullptr;
	while (raw->next_in_inode)
		raw = raw->next_in_inode;
	return reinterpret_cast<jffs2_inode_cache *>(raw);
}

/* ---- Inodes in memory ---- */

struct jffs2_full_dnode {
	jffs2_raw_node_ref *ref;
	u32 offset;     /* file offset of the node's data */
	u32 size;       /* bytes it covers */
	u32 frag_count; /* fragments still pointing at it; at 0 the node is obsolete */
};

struct jffs2_node_frag {
	rb_node rb;
	jffs2_full_dnode *node; /* null: a hole */
	u32 size;
	u32 offset;
};

struct jffs2_full_dirent {
	jffs2_raw_node_ref *ref;
	jffs2_full_dirent *next;
	u32 version;
	u32 ino;  /* 0: a deletion entry */
	unsigned name_hash;
	u8 type;
	u8 name[]; /* terminated */
};

struct jffs2_tmp_dnode_info {
	rb_node rb;
	jffs2_full_dnode *dnode;
	u32 version;
	u32 data_crc;
	u32 partial_crc;
	u16 csize;
	u16 overlapped;
};

struct jffs2_i_info {
	mutex sem; /* guards the fields below and the inode's nodes */
	u32 highest_version;
	rb_root fragtree;
	jffs2_full_dnode *metadata; /* the latest zero-length node, or a symlink's or device's only node */
	jffs2_full_dirent *dirents; /* sorted by name_hash */
	u8 *target;                 /* a symlink's, terminated */
	jffs2_inode_cache *inocache;
	u16 flags;
	u8 user_compr;
	inode vfs_inode;
};

inline jffs2_i_info *jffs2_inode_info(inode *i) { return container_of(i, jffs2_i_info, vfs_inode); }
inline inode *jffs2_vfs_inode(jffs2_i_info *f) { return &f->vfs_inode; }

/* Fragment-tree walkers. */
inline jffs2_node_frag *jffs2_frag_of(rb_node *n) { return n ? rb_entry(n, jffs2_node_frag, rb) : nullptr; }
inline jffs2_node_frag *jffs2_frag_first(rb_root *root) { return jffs2_frag_of(rb_first(root)); }
inline jffs2_node_frag *jffs2_frag_last(rb_root *root) { return jffs2_frag_of(rb_last(root)); }
inline jffs2_node_frag *jffs2_frag_next(jffs2_node_frag *f) { return jffs2_frag_of(rb_next(&f->rb)); }
inline jffs2_node_frag *jffs2_frag_prev(jffs2_node_frag *f) { return jffs2_frag_of(rb_prev(&f->rb)); }
inline void jffs2_frag_erase(jffs2_node_frag *f, rb_root *root) { rb_erase(&f->rb, root); }
inline jffs2_tmp_dnode_info *jffs2_tn_of(rb_node *n) { return n ? rb_entry(n, jffs2_tmp_dnode_info, rb) : nullptr; }

/* Reservation priorities (and node-writing allocation modes). */
constexpr int JFFS2_ALLOC_NORMAL = 0;
constexpr int JFFS2_ALLOC_DELETION = 1;
constexpr int JFFS2_ALLOC_GC = 2;
constexpr int JFFS2_ALLOC_NORETRY = 3;

/* A summary-size argument for a node that gets no summary entry. */
constexpr u32 JFFS2_SUM_NONE = 0xffffffff;
constexpr u32 JFFS2_SUM_INODE_RESERVE = JFFS2_SUM_INODE_SIZE;
inline u32 jffs2_sum_dirent_reserve(u32 nsize) { return JFFS2_SUM_DIRENT_SIZE + nsize; }
constexpr u32 JFFS2_SUM_DISABLED = 0xffffffff; /* collected_size of a block without summary */

/* ---- Erase-block summary collection (summary.cpp) ---- */

struct jffs2_sum_entry_mem {
	jffs2_sum_entry_mem *next;
	u16 nodetype;
};
struct jffs2_sum_inode_mem : jffs2_sum_entry_mem {
	u32 ino;
	u32 version;
	u32 offset; /* within the block */
	u32 totlen;
};
struct jffs2_sum_dirent_mem : jffs2_sum_entry_mem {
	u32 totlen;
	u32 offset;
	u32 parent_ino;
	u32 version;
	u32 ino;
	u8 nsize;
	u8 type;
	u8 name[];
};

struct jffs2_summary_state {
	u32 collected_size; /* on-flash bytes of the entries; JFFS2_SUM_DISABLED: none for this block */
	u32 entry_count;
	u32 padded_size;
	jffs2_sum_entry_mem *list_head; /* write order */
	jffs2_sum_entry_mem *list_tail;
	u8 *write_buffer; /* min(sector_size, 65536) bytes; only in the mount's record */
};

/* ---- Compressors (compr.cpp and compr_*.cpp) ---- */

struct jffs2_compressor {
	list_head list;
	int priority;
	const char *name;
	s8 type; /* compr of the nodes it writes */
	/* 0 with both lengths set to what was consumed and produced; non-zero: cannot compress. Null: decode only. */
	int (*compress)(u8 *data_in, u8 *cpage_out, u32 *srclen, u32 *destlen);
	int (*decompress)(u8 *cdata_in, u8 *data_out, u32 cdatalen, u32 datalen);
	int use_count;
	int disabled;
	u8 *out_buf;
	u32 out_buf_size;
	u32 stat_in_bytes;
	u32 stat_out_bytes;
	u32 stat_compr_blocks;
	u32 stat_decompr_blocks;
};

/* ==== nodelist.cpp: references, accounting, inode caches, fragment trees, entry lists ==== */

int jffs2_prealloc_raw_node_refs(jffs2_fs_info *c, jffs2_erase_block *jeb, int nr);
jffs2_raw_node_ref *jffs2_link_node_ref(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 ofs, u32 len,
					jffs2_inode_cache *ic);
int jffs2_scan_dirty_space(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 size);
u32 __jffs2_ref_totlen(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *ref);
void jffs2_free_raw_node_refs(jffs2_fs_info *c);
/* Frees a chain of reference blocks from its first block. */
void jffs2_free_refblock_chain(jffs2_raw_node_ref *first);

/* The rule of the hash size: twice the flash size in MiB, a multiple of 64 in [128, 1024]. */
int jffs2_inocache_hash_size(u32 flash_size);
jffs2_inode_cache *jffs2_get_ino_cache(jffs2_fs_info *c, u32 ino);
void jffs2_add_ino_cache(jffs2_fs_info *c, jffs2_inode_cache *ic);
void jffs2_del_ino_cache(jffs2_fs_info *c, jffs2_inode_cache *ic);
void jffs2_free_ino_caches(jffs2_fs_info *c);
void jffs2_set_inocache_state(jffs2_fs_info *c, jffs2_inode_cache *ic, u16 state);

jffs2_node_frag *jffs2_lookup_node_frag(rb_root *fragtree, u32 offset);
int jffs2_add_full_dnode_to_inode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn);
u32 jffs2_truncate_fragtree(jffs2_fs_info *c, rb_root *list, u32 size);
void jffs2_kill_fragtree(rb_root *root, jffs2_fs_info *c);
void jffs2_add_fd_to_list(jffs2_fs_info *c, jffs2_full_dirent *new_fd, jffs2_full_dirent **list);

/*
 * The byte classes of every block sum to sector_size and the totals to
 * flash_size; a block given must also agree with itself. Stops the kernel
 * with a report otherwise.
 */
void __jffs2_dbg_acct_sanity_check_nolock(jffs2_fs_info *c, jffs2_erase_block *jeb);
void __jffs2_dbg_acct_sanity_check(jffs2_fs_info *c, jffs2_erase_block *jeb);
/* The same check as a result, for tests and callers that report: 0, or -EINVAL after the report. */
int jffs2_check_accounting(jffs2_fs_info *c, jffs2_erase_block *jeb);

/* ---- Object caches (malloc.cpp) ---- */

/* The seven caches; the inode objects' own cache belongs to super.cpp. */
int jffs2_create_slab_caches();
bool jffs2_slab_caches_created();
void jffs2_destroy_slab_caches();
jffs2_full_dirent *jffs2_alloc_full_dirent(int namesize);
void jffs2_free_full_dirent(jffs2_full_dirent *fd);
jffs2_full_dnode *jffs2_alloc_full_dnode();
void jffs2_free_full_dnode(jffs2_full_dnode *fd);
jffs2_raw_dirent *jffs2_alloc_raw_dirent();
void jffs2_free_raw_dirent(jffs2_raw_dirent *rd);
jffs2_raw_inode *jffs2_alloc_raw_inode();
void jffs2_free_raw_inode(jffs2_raw_inode *ri);
jffs2_tmp_dnode_info *jffs2_alloc_tmp_dnode_info();
void jffs2_free_tmp_dnode_info(jffs2_tmp_dnode_info *tn);
/* A reference block, every node slot empty. */
jffs2_raw_node_ref *jffs2_alloc_refblock();
void jffs2_free_refblock(jffs2_raw_node_ref *x);
jffs2_node_frag *jffs2_alloc_node_frag();
void jffs2_free_node_frag(jffs2_node_frag *x);
jffs2_inode_cache *jffs2_alloc_inode_cache();
void jffs2_free_inode_cache(jffs2_inode_cache *x);

/* ==== scan.cpp and build.cpp (mount-time scan and build) ==== */

/* Block states of the scan. */
constexpr int JFFS2_BLOCK_ALL_FF = 0;
constexpr int JFFS2_BLOCK_CLEAN = 1;
constexpr int JFFS2_BLOCK_PART_DIRTY = 2;
constexpr int JFFS2_BLOCK_CLEANMARKER = 3;
constexpr int JFFS2_BLOCK_ALL_DIRTY = 4;
constexpr int JFFS2_BLOCK_BAD = 5;

int jffs2_do_mount_fs(jffs2_fs_info *c);
int jffs2_scan_medium(jffs2_fs_info *c);
int jffs2_scan_classify_jeb(jffs2_fs_info *c, jffs2_erase_block *jeb);
jffs2_inode_cache *jffs2_scan_make_ino_cache(jffs2_fs_info *c, u32 ino);
void jffs2_rotate_lists(jffs2_fs_info *c);

/* ==== summary.cpp ==== */

int jffs2_sum_init(jffs2_fs_info *c);
void jffs2_sum_exit(jffs2_fs_info *c);
void jffs2_sum_reset_collected(jffs2_summary_state *s);
void jffs2_sum_disable_collecting(jffs2_summary_state *s);
int jffs2_sum_is_disabled(jffs2_summary_state *s);
void jffs2_sum_move_collected(jffs2_fs_info *c, jffs2_summary_state *s);
int jffs2_sum_add_padding_mem(jffs2_summary_state *s, u32 size);
int jffs2_sum_add_inode_mem(jffs2_summary_state *s, jffs2_raw_inode *ri, u32 ofs);
int jffs2_sum_add_dirent_mem(jffs2_summary_state *s, jffs2_raw_dirent *rd, u32 ofs);
int jffs2_sum_add_kvec(jffs2_fs_info *c, const kvec *invecs, unsigned long count, u32 to);
int jffs2_sum_write_sumnode(jffs2_fs_info *c);
int jffs2_sum_scan_sumnode(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_summary_node *summary,
			   u32 sumsize, u32 *pseudo_random);

/* ==== readinode.cpp and read.cpp ==== */

int jffs2_do_read_inode(jffs2_fs_info *c, jffs2_i_info *f, u32 ino, jffs2_raw_inode *latest_node);
int jffs2_do_read_inode_internal(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *latest_node);
int jffs2_do_crccheck_inode(jffs2_fs_info *c, jffs2_inode_cache *ic);
void jffs2_do_clear_inode(jffs2_fs_info *c, jffs2_i_info *f);
void jffs2_free_tmp_dnode_info_list(rb_root *list);
int jffs2_read_dnode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fd, u8 *buf, int ofs, int len);
int jffs2_read_inode_range(jffs2_fs_info *c, jffs2_i_info *f, u8 *buf, u32 offset, u32 len);

/* ==== super.cpp and fs.cpp (mount, super and inode operations) ==== */

int init_jffs2_fs();
void exit_jffs2_fs();
int jffs2_fill_super(super_block *sb, void *data, int silent);
int jffs2_do_fill_super(super_block *sb, void *data, int silent);
int jffs2_parse_options(jffs2_fs_info *c, char *data);
int jffs2_show_options(seq_file *s, dentry *root);
int jffs2_remount_fs(super_block *sb, int *flags, char *data);
int jffs2_sync_fs(super_block *sb, int wait);
void jffs2_put_super(super_block *sb);
void jffs2_kill_sb(super_block *sb);
int jffs2_statfs(dentry *d, kstatfs *buf);
inode *jffs2_alloc_inode(super_block *sb);
void jffs2_destroy_inode(inode *i);
void jffs2_evict_inode(inode *i);
void jffs2_dirty_inode(inode *i, int flags);
inode *jffs2_iget(super_block *sb, unsigned long ino);
int jffs2_setattr(dentry *d, attr_change *attr);
int jffs2_do_setattr(inode *i, attr_change *attr);
inode *jffs2_new_inode(inode *dir_i, u16 mode, jffs2_raw_inode *ri);
/* 2 or 4 bytes of a device number into buf; returns the length. */
int jffs2_encode_dev(u8 *buf, dev_t rdev);
jffs2_i_info *jffs2_gc_fetch_inode(jffs2_fs_info *c, int inum, int unlinked);
void jffs2_gc_release_inode(jffs2_fs_info *c, jffs2_i_info *f);
u8 *jffs2_gc_fetch_page(jffs2_fs_info *c, jffs2_i_info *f, unsigned long offset, unsigned long *priv);
void jffs2_gc_release_page(jffs2_fs_info *c, u8 *pg_ptr, unsigned long *priv);
/* The flash-specific set-up and clean-up by device type, over wbuf.cpp's set-ups. */
int jffs2_flash_setup(jffs2_fs_info *c);
void jffs2_flash_cleanup(jffs2_fs_info *c);

/* ==== dir.cpp, file.cpp, symlink.cpp ==== */

extern const file_operations jffs2_file_operations;
extern const inode_operations jffs2_file_inode_operations;
extern const address_space_operations jffs2_file_address_operations;
extern const file_operations jffs2_dir_operations;
extern const inode_operations jffs2_dir_inode_operations;
extern const inode_operations jffs2_symlink_inode_operations;
int jffs2_fsync(file *f, loff_t start, loff_t end, int datasync);
long jffs2_ioctl(file *f, unsigned cmd, unsigned long arg);
int jffs2_do_readpage_nolock(inode *i, page *pg);
/* A filler_t: data is the inode. */
int jffs2_do_readpage_unlock(void *data, page *pg);
int jffs2_readpage(file *filp, page *pg);

/* ==== nodemgmt.cpp (space reservation and node accounting) ==== */

int jffs2_reserve_space(jffs2_fs_info *c, u32 minsize, u32 *len, int prio, u32 sumsize);
int jffs2_reserve_space_gc(jffs2_fs_info *c, u32 minsize, u32 *len, u32 sumsize);
void jffs2_complete_reservation(jffs2_fs_info *c);
jffs2_raw_node_ref *jffs2_add_physical_node_ref(jffs2_fs_info *c, u32 ofs, u32 len, jffs2_inode_cache *ic);
void jffs2_mark_node_obsolete(jffs2_fs_info *c, jffs2_raw_node_ref *raw);
int jffs2_thread_should_wake(jffs2_fs_info *c);

/* ==== write.cpp (node writing) ==== */

int jffs2_do_new_inode(jffs2_fs_info *c, jffs2_i_info *f, u32 mode, jffs2_raw_inode *ri);
jffs2_full_dnode *jffs2_write_dnode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *ri, const u8 *data,
				    u32 datalen, int alloc_mode);
jffs2_full_dirent *jffs2_write_dirent(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_dirent *rd, const u8 *name,
				      u32 namelen, int alloc_mode);
int jffs2_write_inode_range(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *ri, unsigned char *buf,
			    u32 offset, u32 writelen, u32 *retlen);
int jffs2_do_create(jffs2_fs_info *c, jffs2_i_info *dir_f, jffs2_i_info *f, jffs2_raw_inode *ri,
		    const hashed_name *name);
int jffs2_do_unlink(jffs2_fs_info *c, jffs2_i_info *dir_f, const char *name, int namelen, jffs2_i_info *dead_f,
		    u32 time);
int jffs2_do_link(jffs2_fs_info *c, jffs2_i_info *dir_f, u32 ino, u8 type, const char *name, int namelen,
		  u32 time);

/* ==== wbuf.cpp and flash_access.cpp (write buffer and flash access) ==== */

int jffs2_flash_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen, u32 ino);
int jffs2_flash_write(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, const u8 *buf);
int jffs2_flash_read(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, u8 *buf);
int jffs2_flash_direct_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen);
int jffs2_flash_direct_write(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, const u8 *buf);
int __jffs2_flush_wbuf(jffs2_fs_info *c, int pad);
int jffs2_flush_wbuf_pad(jffs2_fs_info *c);
int jffs2_flush_wbuf_gc(jffs2_fs_info *c, u32 ino);
void jffs2_dirty_trigger(jffs2_fs_info *c);
void delayed_wbuf_sync(work_item *work);
int jffs2_check_oob_empty(jffs2_fs_info *c, jffs2_erase_block *jeb, int mode);
int jffs2_check_nand_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb);
int jffs2_write_nand_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb);
int jffs2_write_nand_badblock(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 bad_offset);
int jffs2_nand_flash_setup(jffs2_fs_info *c);
void jffs2_nand_flash_cleanup(jffs2_fs_info *c);
int jffs2_dataflash_setup(jffs2_fs_info *c);
void jffs2_dataflash_cleanup(jffs2_fs_info *c);
int jffs2_nor_wbuf_flash_setup(jffs2_fs_info *c);
void jffs2_nor_wbuf_flash_cleanup(jffs2_fs_info *c);
int jffs2_ubivol_setup(jffs2_fs_info *c);
void jffs2_ubivol_cleanup(jffs2_fs_info *c);

/* ==== erase.cpp ==== */

int jffs2_erase_pending_blocks(jffs2_fs_info *c, int count);
void jffs2_erase_callback(erase_info *instr);
void jffs2_erase_failed(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 bad_offset);
void jffs2_free_jeb_node_refs(jffs2_fs_info *c, jffs2_erase_block *jeb);

/* ==== background.cpp and gc.cpp (collection, its thread, single nodes) ==== */

int jffs2_garbage_collect_pass(jffs2_fs_info *c);
void jffs2_garbage_collect_trigger(jffs2_fs_info *c);
int jffs2_start_garbage_collect_thread(jffs2_fs_info *c);
void jffs2_stop_garbage_collect_thread(jffs2_fs_info *c);
int jffs2_garbage_collect_pristine(jffs2_fs_info *c, jffs2_inode_cache *ic, jffs2_raw_node_ref *raw);
int jffs2_garbage_collect_live(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *raw,
			       jffs2_i_info *f);
int jffs2_garbage_collect_dirent(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_i_info *f,
				 jffs2_full_dirent *fd);

/* ==== compr.cpp and compr_*.cpp ==== */

extern unsigned jffs2_compression_mode;
int jffs2_register_compressor(jffs2_compressor *comp);
int jffs2_unregister_compressor(jffs2_compressor *comp);
/* The result: the type in the low byte, the requested type (always 0 here) in the high byte. */
u16 jffs2_compress(jffs2_fs_info *c, jffs2_i_info *f, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen);
int jffs2_decompress(jffs2_fs_info *c, jffs2_i_info *f, u16 comprtype, u8 *cdata_in, u8 *data_out, u32 cdatalen,
		     u32 datalen);
void jffs2_free_comprbuf(u8 *comprbuf, u8 *orig);
int jffs2_compressors_init();
int jffs2_compressors_exit();
int jffs2_zlib_init();
void jffs2_zlib_exit();
int jffs2_lzo_init();
void jffs2_lzo_exit();
int jffs2_rtime_init();
void jffs2_rtime_exit();
int jffs2_dynrubin_init();
void jffs2_dynrubin_exit();
int jffs2_rubinmips_init();
void jffs2_rubinmips_exit();

/* ==== wbuf_recover.cpp (write-buffer recovery) ==== */

void jffs2_wbuf_recover(jffs2_fs_info *c);
void jffs2_block_refile(jffs2_fs_info *c, jffs2_erase_block *jeb, int allow_empty);

/* ==== scan.cpp, build.cpp, summary.cpp, super.cpp, fs.cpp ==== */

constexpr u32 JFFS2_SUPER_MAGIC = 0x72b6;
constexpr u32 JFFS2_MAX_SUMMARY_SIZE = 65536; /* of a summary node's body */
/* The block array comes from vmalloc above this size. */
constexpr size_t JFFS2_BLOCKS_KMALLOC_MAX = 128 * 1024;

/* The rotation seed of the block lists, fed by every mount's scan. */
extern u32 jffs2_pseudo_random;
void jffs2_calc_trigger_levels(jffs2_fs_info *c);
/* Frees the block array with the allocator it came from. */
void jffs2_free_blocks(jffs2_fs_info *c);
/* A fresh inode's JFFS2 part: no version, fragments, metadata, entries or cache. */
void jffs2_init_inode_info(jffs2_i_info *f);
/* A device number from its 2- or 4-byte stored form. */
dev_t jffs2_decode_dev(const u8 *buf, u32 len);

/* ---- nodemgmt.cpp, gc.cpp, gc_node.cpp, background.cpp, wbuf_recover.cpp ---- */

/* Links a block's free end as one obsolete node counted as wasted: 0, or -ENOMEM for want of a slot. */
int jffs2_waste_rest_of_block(jffs2_fs_info *c, jffs2_erase_block *jeb);

/* ==== write.cpp: a writer's result after its retry could not reserve ==== */

#include <qarno/errno.h>

/*
 * jffs2_write_dnode and jffs2_write_dirent, when the reservation for their
 * one retry fails outside collection, return the reservation's error
 * biased by this: they then hold the inode's sem but no reservation, so
 * the caller must not complete one. jffs2_write_error gives the plain error.
 */
constexpr int JFFS2_RESERVATION_LOST = 2048;
inline bool jffs2_reservation_lost(const void *result)
{
	return IS_ERR(result) && -PTR_ERR(result) > JFFS2_RESERVATION_LOST;
}
inline int jffs2_write_error(const void *result)
{
	int err = int(PTR_ERR(result));
	return err < -JFFS2_RESERVATION_LOST ? err + JFFS2_RESERVATION_LOST : err;
}

/*
 * Dirty and writeback page state and the walk that writes a mapping's
 * dirty pages (mm/page-writeback.cpp); the dirty-page limits and the
 * writer throttle (mm/dirty_limits.cpp); the flusher's side
 * (fs/fs-writeback.cpp).
 *
 * A page moves clean -> dirty (PG_dirty, tag DIRTY, counted where the
 * device accounts dirty pages) -> clean for I/O under the page lock ->
 * under writeback (PG_writeback, tag WRITEBACK) -> clean. Tag and counter
 * changes of a mapping happen with interrupts masked: I/O completion runs
 * in interrupt context.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/types.h>

struct backing_dev_info;
struct bdi_writeback;
struct completion;
struct page;

enum writeback_sync_modes {
	WB_SYNC_NONE = 0, /* do not wait on anything */
	WB_SYNC_ALL = 1,  /* wait on every page: an integrity pass */
};

struct writeback_control {
	long pages_to_write;  /* the page budget, decremented per page written */
	long pages_skipped;   /* pages not written */
	loff_t range_start;   /* bytes, inclusive */
	loff_t range_end;
	writeback_sync_modes sync_mode;
	unsigned periodic : 1;        /* write-out of expired data */
	unsigned background : 1;
	unsigned tag_then_write : 1;  /* walk the to-write tag, as an integrity pass does */
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;    /* from the writeback index, wrapping once */
};

constexpr loff_t LLONG_MAX_RANGE = 0x7fffffffffffffffll;

/* Dirtying. */
int set_page_dirty(page *pg);
int set_page_dirty_lock(page *pg);
void set_page_dirty_balance(page *pg, int page_mkwrite);
int __set_page_dirty_nobuffers(page *pg);
int __set_page_dirty_no_writeback(page *pg);
int redirty_page_for_writepage(writeback_control *wbc, page *pg);
void account_page_dirtied(page *pg, address_space *mapping);
void account_page_redirty(page *pg);
void account_page_writeback(page *pg);
int clear_page_dirty_for_io(page *pg);
int test_set_page_writeback(page *pg);
int test_clear_page_writeback(page *pg);
inline int set_page_writeback(page *pg) { return test_set_page_writeback(pg); }
void wait_for_stable_page(page *pg);

/* Writing a mapping's dirty pages. */
int mapping_tagged(address_space *mapping, int tag);
void tag_pages_for_writeback(address_space *mapping, pgoff_t start, pgoff_t end);
using writepage_t = int(page *pg, writeback_control *wbc, void *data);
int write_cache_pages(address_space *mapping, writeback_control *wbc, writepage_t *writepage, void *data);
int generic_writepages(address_space *mapping, writeback_control *wbc);
int do_writepages(address_space *mapping, writeback_control *wbc);
int write_one_page(page *pg, int wait);

/* Pages dirtied by all tasks since their last throttle check. */
extern int bdp_ratelimits;

/*
 * The dirty limits and the writer throttle (mm/dirty_limits.cpp). The
 * vm settings: a ratio (percent of dirtyable memory) or its bytes form,
 * whichever was written last; the flusher's intervals in centiseconds;
 * laptop mode in jiffies (written in seconds).
 */
extern int dirty_background_ratio, vm_dirty_ratio;
extern unsigned long dirty_background_bytes, vm_dirty_bytes;
extern unsigned dirty_expire_interval;
extern int laptop_mode, block_dump;
/* Pages dirtied by tasks that exited before a check: the next dirtier takes them over. */
extern int dirty_throttle_leaks;
/* The hard limit: follows the dirty threshold up at once and down slowly. */
extern unsigned long global_dirty_limit;
/* Pages a task may dirty between checks while its device is within its limit. */
extern unsigned long ratelimit_pages;

/* Throttles the caller while it dirties faster than the mapping's device writes. */
void balance_dirty_pages_ratelimited(address_space *mapping);
void bdi_writeout_inc(backing_dev_info *bdi);
int bdi_set_min_ratio(backing_dev_info *bdi, unsigned min_ratio);
int bdi_set_max_ratio(backing_dev_info *bdi, unsigned max_ratio);
/* The system's background and dirty thresholds in pages, for the current task. */
void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty);
/* The device's part of the dirty threshold, from its share of recent completions. */
unsigned long bdi_dirty_limit(backing_dev_info *bdi, unsigned long dirty);
/* The factor (1024 = 1.0) on the device's base rate at these dirty counts. */
unsigned long bdi_position_ratio(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh,
				 unsigned long dirty, unsigned long bdi_thresh, unsigned long bdi_dirty);
/* Updates the device's bandwidth and rate estimates, at most every 200 jiffies (thresh 0: the bandwidth only). */
void __bdi_update_bandwidth(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh,
			    unsigned long dirty, unsigned long bdi_thresh, unsigned long bdi_dirty,
			    unsigned long start_time);
/* Recomputes ratelimit_pages and the hard limit from the thresholds. */
void writeback_set_ratelimit();
/* Waits while too many pages are under writeback for reclaim to go on. */
void throttle_vm_writeout(gfp_t gfp);
void laptop_io_completion(backing_dev_info *info);
void laptop_mode_timer_fn(unsigned long data);
void laptop_sync_completion();
/* Start-up, after the filesystem caches: the first rate limit and the completion counter. */
void page_writeback_init();
/* All devices' completed writebacks: each device's completions are its share of these. */
struct fprop_global;
extern fprop_global writeout_completions;

struct ctl_table;
int dirty_background_ratio_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_background_bytes_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_ratio_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_bytes_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int dirty_writeback_centisecs_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Why writeback was started: kept in the work item, for diagnostics. */
enum wb_reason {
	WB_REASON_BACKGROUND = 0,
	WB_REASON_TRY_TO_FREE_PAGES = 1,
	WB_REASON_SYNC = 2,
	WB_REASON_PERIODIC = 3,
	WB_REASON_LAPTOP_TIMER = 4,
	WB_REASON_FREE_MORE_MEM = 5,
	WB_REASON_FS_FREE_SPACE = 6,
	WB_REASON_FORKER_THREAD = 7,
};

/* One writeback request queued on a device's work list (fs/fs-writeback.cpp). */
struct writeback_work {
	long pages_left;                /* still to write; 0x7fffffff: no limit */
	super_block *only_sb;           /* only this super block's inodes, or all */
	unsigned long *expire_before;   /* inodes dirtied after it wait; null: no age limit */
	writeback_sync_modes sync_mode;
	unsigned tag_then_write : 1;
	unsigned periodic : 1;
	unsigned range_cyclic : 1;
	unsigned background : 1;
	wb_reason reason;
	list_head work_link;            /* in the device's work_list */
	completion *done;               /* signalled when run; null: freed after it ran */
};

/* Asks the flusher threads to write nr_pages dirty pages (0: all). */
void wakeup_flusher_threads(long nr_pages, wb_reason reason);
/* Asks the device's flusher to write: everything dirty past the background threshold, or nr_pages. */
void bdi_start_background_writeback(backing_dev_info *bdi);
void bdi_start_writeback(backing_dev_info *bdi, long nr_pages, wb_reason reason);
long wb_do_writeback(bdi_writeback *wb, int force_wait);
int bdi_writeback_thread(void *data);
long writeback_inodes_wb(bdi_writeback *wb, long nr_pages, wb_reason reason);
/* Writes the super block's inodes through its device's flusher and waits for the pass (s_umount held). */
void writeback_inodes_sb(super_block *sb, wb_reason reason);
void writeback_inodes_sb_nr(super_block *sb, unsigned long nr, wb_reason reason);
/* 1 when writeback ran or was running already, 0 when s_umount was busy. */
int try_to_writeback_inodes_sb(super_block *sb, wb_reason reason);
int try_to_writeback_inodes_sb_nr(super_block *sb, unsigned long nr, wb_reason reason);
/* Writes every dirty inode and page of the super block and waits for them (s_umount held). */
void sync_inodes_sb(super_block *sb);
/* Writes the inode and its pages now; with sync, waits for them: 0 or an error. */
int write_inode_now(inode *i, int sync);
/* Writes the inode as the control asks: 0 or the first error. */
int sync_inode(inode *i, writeback_control *wbc);
/* Writes the inode's own record (not its pages), with wait waiting for it: 0 or an error. */
int sync_inode_metadata(inode *i, int wait);
/* Sleeps while the inode is under writeback (I_SYNC). */
void inode_wait_for_writeback(inode *i);
/* Takes the inode off its device's writeback lists. */
void inode_wb_list_del(inode *i);

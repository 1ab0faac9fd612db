/*
 * Backing devices: the writeback and readahead parameters of a source of
 * page-cache pages, their congestion state, their sysfs devices of class
 * "bdi" and the forker thread that starts and stops the flusher threads
 * (mm/backing-dev.cpp).
 *
 * Locks: [B] bdi_lock (bdi_list; taken with software interrupts
 * disabled); [W] the device's own lock, empty on this processor but taken
 * with software interrupts disabled: it orders wb.task and work_list
 * against the wakeup timer; [a] atomic bit operations; [I] set before
 * bdi_init and not changed after.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/proportions.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct backing_dev_info;
struct device;
struct device_class;
struct task_struct;
struct zone;

/* state bits */
enum bdi_state {
	BDI_pending = 0,         /* the forker is starting or stopping the flusher */
	BDI_async_congested = 2, /* the write queue is congested */
	BDI_sync_congested = 3,  /* the read (synchronous) queue is congested */
	BDI_registered = 4,
	BDI_writeback_running = 5,
};

/* capabilities */
constexpr unsigned BDI_CAP_NO_ACCT_DIRTY = 0x1;  /* dirty pages are not counted */
constexpr unsigned BDI_CAP_NO_WRITEBACK = 0x2;   /* pages are never written back */
constexpr unsigned BDI_CAP_MAP_COPY = 0x4;       /* set on the default device */
constexpr unsigned BDI_CAP_MAP_DIRECT = 0x8;     /* mappings may use the pages in place */
constexpr unsigned BDI_CAP_READ_MAP = 0x10, BDI_CAP_WRITE_MAP = 0x20, BDI_CAP_EXEC_MAP = 0x40;
constexpr unsigned BDI_CAP_NO_ACCT_WB = 0x80;    /* pages under writeback are not counted */
constexpr unsigned BDI_CAP_SWAP_BACKED = 0x100;
constexpr unsigned BDI_CAP_STABLE_WRITES = 0x200; /* pages stay unchanged while under writeback */
constexpr unsigned BDI_CAP_NO_ACCT_AND_WRITEBACK = BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB;

/* Directions of congestion. */
enum { BLK_RW_ASYNC = 0, BLK_RW_SYNC = 1 };

enum bdi_stat_item { BDI_RECLAIMABLE, BDI_WRITEBACK, BDI_DIRTIED, BDI_WRITTEN, NR_BDI_STAT_ITEMS };

/* Initial bandwidth estimate: 100 MB/s in pages. */
constexpr unsigned long INIT_BW = 100u << (20 - 12);

/* The writeback record of a device: its flusher and its dirty inodes. */
struct bdi_writeback {
	backing_dev_info *bdi;
	unsigned nr;                  /* reserved, 0 */
	unsigned long last_old_flush; /* jiffies of the last periodic flush */
	unsigned long last_active;    /* jiffies the flusher last did work */
	task_struct *task;            /* [W] the flusher thread, or NULL */
	timer_list wakeup_timer;
	list_head b_dirty;            /* dirty inodes */
	list_head b_io;               /* inodes to write */
	list_head b_more_io;          /* inodes to write again */
};

/* Which directions (bits of BDI_async_congested, BDI_sync_congested) are congested. */
using congested_fn = int(void *data, int bdi_bits);

struct backing_dev_info {
	list_head bdi_list;     /* [B] registered devices, newest last */
	unsigned long ra_pages; /* largest readahead window */
	unsigned long state;    /* [a] bdi_state bits */
	unsigned capabilities;  /* [I] BDI_CAP_* */
	::congested_fn *congested_fn; /* [I] asked instead of the state bits; may be NULL */
	void *congested_data;
	const char *name;       /* [I] */
	s64 bdi_stat[NR_BDI_STAT_ITEMS]; /* pages; changed with interrupts masked */
	unsigned long bw_time_stamp; /* jiffies */
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	unsigned long write_bandwidth; /* pages per second */
	unsigned long avg_write_bandwidth;
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;
	fprop_local_percpu completions; /* this device's share of writeout_completions */
	int dirty_exceeded;
	unsigned min_ratio;     /* percent */
	unsigned max_ratio, max_prop_frac; /* percent; max_ratio * 1024 / 100 */
	bdi_writeback wb;
	list_head work_list;    /* [W] writeback work for the flusher */
	::device *dev;          /* [W] the device of class "bdi"; NULL while unregistered */
	timer_list laptop_mode_wb_timer; /* the block layer's */
};

extern backing_dev_info default_backing_dev_info, noop_backing_dev_info;
extern list_head bdi_list;
extern ::device_class *bdi_class;
/* Centiseconds between periodic writebacks (vm.dirty_writeback_centisecs). */
extern unsigned dirty_writeback_interval;
/* The longest a flusher may stay idle before the forker stops it: jiffies. */
unsigned long bdi_longest_inactive();

int bdi_init(backing_dev_info *bdi);
void bdi_destroy(backing_dev_info *bdi);
int bdi_register(backing_dev_info *bdi, ::device *parent, const char *fmt, ...) __printf(3, 4);
int bdi_register_dev(backing_dev_info *bdi, u32 dev);
int bdi_setup_and_register(backing_dev_info *bdi, const char *name, unsigned capabilities);
void bdi_unregister(backing_dev_info *bdi);
int bdi_has_dirty_io(backing_dev_info *bdi);
void bdi_wakeup_thread_delayed(backing_dev_info *bdi);
void wakeup_timer_fn(unsigned long data);
void bdi_lock_two(bdi_writeback *wb1, bdi_writeback *wb2);
void bdi_clear_pending(backing_dev_info *bdi);
int bdi_sched_wait(void *word);
int bdi_forker_thread(void *ptr);

void set_bdi_congested(backing_dev_info *bdi, int sync);
void clear_bdi_congested(backing_dev_info *bdi, int sync);
long congestion_wait(int sync, long timeout);
long wait_iff_congested(zone *z, int sync, long timeout);

int bdi_class_init();
int default_bdi_init();

struct ctl_table;
int pdflush_proc_obsolete(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Whether the device is congested in the directions of bdi_bits. */
inline int bdi_congested(backing_dev_info *bdi, int bdi_bits)
{
	if (bdi->congested_fn)
		return bdi->congested_fn(bdi->congested_data, bdi_bits);
	return bdi->state & bdi_bits;
}
/* Whether the device's flusher is running its work now. */
inline bool writeback_in_progress(const backing_dev_info *bdi) { return bdi->state & (1ul << BDI_writeback_running); }

inline int bdi_read_congested(backing_dev_info *bdi) { return bdi_congested(bdi, 1 << BDI_sync_congested); }
inline int bdi_write_congested(backing_dev_info *bdi) { return bdi_congested(bdi, 1 << BDI_async_congested); }

inline bool bdi_cap_writeback_dirty(const backing_dev_info *bdi) { return !(bdi->capabilities & BDI_CAP_NO_WRITEBACK); }
inline bool bdi_cap_account_dirty(const backing_dev_info *bdi) { return !(bdi->capabilities & BDI_CAP_NO_ACCT_DIRTY); }
inline bool bdi_cap_account_writeback(const backing_dev_info *bdi)
{
	return !(bdi->capabilities & (BDI_CAP_NO_ACCT_WB | BDI_CAP_NO_WRITEBACK));
}
inline bool bdi_cap_stable_pages_required(const backing_dev_info *bdi)
{
	return bdi->capabilities & BDI_CAP_STABLE_WRITES;
}

/* Statistics; callers from interrupt context included. */
void __add_bdi_stat(backing_dev_info *bdi, bdi_stat_item item, s64 amount);
inline void inc_bdi_stat(backing_dev_info *bdi, bdi_stat_item item) { __add_bdi_stat(bdi, item, 1); }
inline void dec_bdi_stat(backing_dev_info *bdi, bdi_stat_item item) { __add_bdi_stat(bdi, item, -1); }
inline s64 bdi_stat(const backing_dev_info *bdi, bdi_stat_item item) { return bdi->bdi_stat[item]; }

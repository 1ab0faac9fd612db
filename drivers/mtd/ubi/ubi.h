/*
 * UBI's own records and the calls one UBI file makes into another: an
 * attached device (ubi_device), its volumes (ubi_volume), what the attach
 * scan found (ubi_attach_info with ubi_av and ubi_aeb), wear-levelling
 * entries and works, the per-LEB locks and the rename list.
 *
 * Locks, outermost first: ubi_devices_mutex; a device's device_mutex;
 * alc_mutex, move_mutex; a LEB's lock (ubi_ltree_entry.mutex); work_sem;
 * buf_mutex, ckvol_mutex. The short-held locks over volumes and the open
 * counts, over ltree and global_sqnum, and over the wear-levelling trees
 * are the one processor itself: kernel code is not preempted and these
 * are touched in process context only, so such a section must not sleep.
 */
#pragma once

#include <qarno/cdev.h>
#include <qarno/crc32.h>
#include <qarno/device.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-media.h>
#include <qarno/mtd/ubi.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <asm/traps.h>

struct file_operations;
struct kmem_cache;
struct miscdevice;
struct ubi_mkvol_req;
struct ubi_change_req;

constexpr int UBI_MAX_DEVICES = 32;
#define UBI_NAME_STR "ubi"

/* Results of the header reads; negative results are errors. */
enum {
	UBI_IO_EMPTY = 1,          /* the header bytes are all 0xFF */
	UBI_IO_EMPTY_BITFLIPS = 2, /* all 0xFF, with corrected bit-flips */
	UBI_IO_BAD_HDR = 3,        /* bad magic (not all 0xFF) or bad CRC */
	UBI_IO_BAD_HDR_ECC = 4,    /* bad, and the read had an uncorrectable ECC error */
	UBI_IO_BITFLIPS = 5,       /* good, but the PEB should be scrubbed */
};

/* Outcomes of ubi_eba_copy_leb besides 0 and errors. */
enum {
	COPY_CANCELLED = 1,
	COPY_SOURCE_READ_ERROR = 2,
	COPY_TARGET_READ_ERROR = 3,
	COPY_TARGET_WRITE_ERROR = 4,
	COPY_TARGET_BITFLIPS = 5,
	COPY_RETRY = 6,
};

constexpr int UBI_IO_RETRIES = 3;        /* after the first attempt of a read or an erasure */
constexpr int UBI_WL_THRESHOLD = 4096;   /* used versus free erase counters before a move */
constexpr int WL_FREE_MAX_DIFF = 2 * UBI_WL_THRESHOLD;
constexpr int UBI_PROT_QUEUE_LEN = 10;
constexpr int WL_RESERVED_PEBS = 1;
constexpr int EBA_RESERVED_PEBS = 1;
constexpr int WL_MAX_FAILURES = 32;
constexpr int UBI_TORTURE_ERASURES = 3;
constexpr int UBI_MAX_BEB_PER1024 = 768;
constexpr int UBI_MTD_PARAM_LEN_MAX = 64;
constexpr int UBI_CORRUPTED_LIMIT_SMALL = 8; /* corrupted PEBs refused when usable / 20 is 0 */

#define ubi_msg(fmt, ...) printk(KERN_NOTICE "UBI: " fmt "\n", ##__VA_ARGS__)
#define ubi_warn(fmt, ...) printk(KERN_WARNING "UBI warning: %s: " fmt "\n", __func__, ##__VA_ARGS__)
#define ubi_err(fmt, ...) printk(KERN_ERR "UBI error: %s: " fmt "\n", __func__, ##__VA_ARGS__)

/* A failed check is reported and the operation goes on. */
#define ubi_assert(expr)                                                                                \
	do {                                                                                            \
		if (unlikely(!(expr)))                                                                  \
			ubi_assert_failed(__func__, __LINE__);                                          \
	} while (0)
void ubi_assert_failed(const char *func, unsigned line);

/* One PEB known to wear levelling: in one of the four trees or in the protection queue. */
struct ubi_wl_entry {
	union {
		rb_node rb;
		list_head list;
	} u;
	int ec;
	int pnum;
};

struct ubi_device;

/* A unit of background work; the worker owns it from the call on. */
struct ubi_work {
	list_head list;
	int (*func)(ubi_device *ubi, ubi_work *wrk, int cancel);
	ubi_wl_entry *entry; /* erasure works: the PEB */
	int vol_id;          /* the LEB it last held, or -1 */
	int lnum;
	int torture;
};

/* The lock of one LEB; exists while users is above 0. */
struct ubi_ltree_entry {
	rb_node rb;
	int vol_id;
	int lnum;
	int users;
	::rwsem mutex; /* shared to read the LEB, exclusive to change it */
};

/* One entry of a rename: the new name, or the removal of the volume. */
struct ubi_rename_item {
	int name_len;
	char name[UBI_VOL_NAME_MAX + 1];
	int remove;
	ubi_volume_desc *desc; /* exclusive */
	list_head list;
};

struct ubi_volume {
	::device dev;
	::cdev cdev;
	ubi_device *ubi;

	int vol_id;
	int ref_count; /* open descriptors */
	int readers;
	int writers;
	int exclusive;

	int reserved_pebs;
	int vol_type; /* UBI_VTYPE_DYNAMIC or UBI_VTYPE_STATIC */
	int usable_leb_size;
	int used_ebs;
	int last_eb_bytes;
	long long used_bytes;
	int alignment;
	int data_pad;
	int name_len;
	char name[UBI_VOL_NAME_MAX + 1];

	int upd_leb_count;
	int change_lnum;
	long long upd_bytes;
	long long upd_received;
	void *upd_buf; /* vmalloc'd */

	int *eba_table; /* kmalloc'd, reserved_pebs entries: the PEB of each LEB, or -1 */

	unsigned checked : 1;
	unsigned corrupted : 1;
	unsigned upd_marker : 1;
	unsigned updating : 1;
	unsigned changing_leb : 1;
	unsigned direct_writes : 1;
};

struct ubi_device {
	::cdev cdev;
	::device dev; /* class "ubi", "ubiN"; its release frees the record */
	int ubi_num;
	char ubi_name[sizeof(UBI_NAME_STR) + 5];
	int vol_count; /* the layout volume included */
	/* user volume n at n, the layout volume at vtbl_slots */
	ubi_volume *volumes[UBI_MAX_VOLUMES + UBI_INT_VOL_COUNT];
	int ref_count;
	int image_seq;

	int total_reserved_pebs;
	int avail_pebs; /* may go negative at attach */
	int reserved_for_bad;
	int reserved_for_bad_level;
	int bad_peb_limit;

	int autoresize_vol_id; /* or -1 */
	int vtbl_slots;
	int vtbl_size;
	ubi_vtbl_record *vtbl;
	::mutex device_mutex;

	int max_ec;
	int mean_ec;

	u64 global_sqnum;
	rb_root ltree;
	::mutex alc_mutex;

	rb_root used;
	rb_root erroneous;
	rb_root free;
	rb_root scrub;
	int free_count;
	list_head prot_queue[UBI_PROT_QUEUE_LEN];
	int prot_queue_head;
	::mutex move_mutex;
	::rwsem work_sem;
	int wl_scheduled;
	ubi_wl_entry **lookup_table; /* peb_count entries */
	ubi_wl_entry *move_source;
	ubi_wl_entry *move_target;
	int move_target_put;
	list_head work_list;
	int work_count;
	task_struct *bgt_thread;
	int thread_enabled;
	char bgt_name[sizeof(UBI_NAME_STR) + 9];

	u64 flash_size;
	int peb_count;
	int peb_size;
	int bad_peb_count;
	int good_peb_count;
	int corr_peb_count;
	int erroneous_peb_count;
	int max_erroneous;
	int min_io_size;
	int subpage_size;
	int ro_mode;
	int leb_size;
	int leb_start;
	int ec_hdr_aligned_size;
	int vid_hdr_aligned_size;
	int vid_hdr_offset;
	int vid_hdr_aligned_offset;
	int vid_hdr_shift;
	unsigned bad_allowed : 1;
	unsigned nor_flash : 1;
	int max_write_size;
	mtd_info *mtd;

	void *peb_buf; /* peb_size bytes, under buf_mutex */
	::mutex buf_mutex;
	::mutex ckvol_mutex;

	/* Self-checks and error emulation; nothing sets them. */
	unsigned check_general : 1;
	unsigned check_io : 1;
	unsigned disable_bgt : 1;
	unsigned emulate_bitflips : 1;
	unsigned emulate_io_failures : 1;
};

/* What the attach scan knows of one PEB: in its volume's LEB tree, or in one list. */
struct ubi_aeb {
	int ec; /* -1: unknown until the mean is */
	int pnum;
	int vol_id; /* -1 in the lists unless known */
	int lnum;
	unsigned scrub : 1;
	unsigned copy_flag : 1;
	u64 sqnum;
	union {
		rb_node rb;
		list_head list;
	} u;
};

/* A volume seen on the flash. */
struct ubi_av {
	int vol_id;
	int highest_lnum;
	int leb_count;
	int vol_type; /* UBI_VTYPE_* */
	int used_ebs;
	int last_data_size;
	int data_pad;
	int compat;
	rb_node rb;   /* in ubi_attach_info.volumes, by vol_id */
	rb_root root; /* of ubi_aeb, by lnum */
};

struct ubi_attach_info {
	rb_root volumes;
	list_head corr;  /* corrupted, kept out of use */
	list_head free;  /* valid EC header, no VID header */
	list_head erase; /* to be erased, the head first */
	list_head alien; /* of "preserve" internal volumes, left alone */
	int corr_peb_count;
	int empty_peb_count;
	int alien_peb_count;
	int bad_peb_count;
	int maybe_bad_peb_count;
	int vols_found;
	int highest_vol_id;
	int is_empty;
	int max_ec;
	u64 max_sqnum;
	int mean_ec;
	u64 ec_sum;
	int ec_count;
	kmem_cache *aeb_slab_cache;
};

#define ubi_rb_for_each_entry(rb, pos, root, member)                                                  \
	for (rb = rb_first(root), pos = (rb ? container_of(rb, __typeof__(*pos), member) : nullptr); rb; \
	     rb = rb_next(rb), pos = (rb ? container_of(rb, __typeof__(*pos), member) : nullptr))

/* The UBI CRC: CRC-32 seeded with all ones and not inverted at the end. */
inline u32 ubi_crc32(const void *buf, size_t len) { return crc32_le(UBI_CRC32_INIT, buf, len); }

/* Index in volumes of a volume ID, and back: internal volumes follow the user slots. */
inline int vol_id2idx(const ubi_device *ubi, int vol_id)
{
	return vol_id >= UBI_INTERNAL_VOL_START ? vol_id - UBI_INTERNAL_VOL_START + ubi->vtbl_slots : vol_id;
}
inline int idx2vol_id(const ubi_device *ubi, int idx)
{
	return idx >= ubi->vtbl_slots ? idx - ubi->vtbl_slots + UBI_INTERNAL_VOL_START : idx;
}

inline bool ubi_dbg_chk_io(const ubi_device *ubi) { return ubi->check_io; }
inline bool ubi_dbg_chk_gen(const ubi_device *ubi) { return ubi->check_general; }
inline bool ubi_dbg_is_bgt_disabled(const ubi_device *ubi) { return ubi->disable_bgt; }
bool ubi_dbg_is_bitflip(const ubi_device *ubi);
bool ubi_dbg_is_write_failure(const ubi_device *ubi);
bool ubi_dbg_is_erase_failure(const ubi_device *ubi);

/* A zero-filled VID-header buffer of vid_hdr_aligned_size bytes; the header sits vid_hdr_shift into it. */
ubi_vid_hdr *ubi_zalloc_vid_hdr(const ubi_device *ubi, gfp_t gfp_flags);
void ubi_free_vid_hdr(const ubi_device *ubi, ubi_vid_hdr *vid_hdr);

/* io.cpp */
int ubi_io_read(ubi_device *ubi, void *buf, int pnum, int offset, int len);
int ubi_io_write(ubi_device *ubi, const void *buf, int pnum, int offset, int len);
int ubi_io_sync_erase(ubi_device *ubi, int pnum, int torture);
int ubi_io_is_bad(const ubi_device *ubi, int pnum);
int ubi_io_mark_bad(const ubi_device *ubi, int pnum);
int ubi_io_read_ec_hdr(ubi_device *ubi, int pnum, ubi_ec_hdr *ec_hdr, int verbose);
/* ec_hdr: a zero-filled buffer of ec_hdr_aligned_size bytes with ec set. */
int ubi_io_write_ec_hdr(ubi_device *ubi, int pnum, ubi_ec_hdr *ec_hdr);
int ubi_io_read_vid_hdr(ubi_device *ubi, int pnum, ubi_vid_hdr *vid_hdr, int verbose);
/* vid_hdr: from ubi_zalloc_vid_hdr, vol_type to sqnum set. */
int ubi_io_write_vid_hdr(ubi_device *ubi, int pnum, ubi_vid_hdr *vid_hdr);
int ubi_check_pattern(const void *buf, u8 patt, int size);
int ubi_self_check_all_ff(ubi_device *ubi, int pnum, int offset, int len);

/* attach.cpp */
int ubi_attach(ubi_device *ubi, int force_scan);
/* The scan alone, the device's PEB counts and erase counters set: the attach information, or an error pointer. */
ubi_attach_info *ubi_scan(ubi_device *ubi);
void ubi_destroy_ai(ubi_attach_info *ai);
int ubi_add_to_av(ubi_device *ubi, ubi_attach_info *ai, int pnum, int ec, const ubi_vid_hdr *vid_hdr, int bitflips);
int ubi_compare_lebs(ubi_device *ubi, const ubi_aeb *aeb, int pnum, const ubi_vid_hdr *vid_hdr);
ubi_av *ubi_find_av(const ubi_attach_info *ai, int vol_id);
void ubi_remove_av(ubi_attach_info *ai, ubi_av *av);
ubi_aeb *ubi_early_get_peb(ubi_device *ubi, ubi_attach_info *ai);

/* misc.cpp */
int ubi_calc_data_len(const ubi_device *ubi, const void *buf, int length);
int ubi_check_volume(ubi_device *ubi, int vol_id);
void ubi_calculate_reserved(ubi_device *ubi);
void ubi_update_reserved(ubi_device *ubi);

/* vtbl.cpp */
int ubi_read_volume_table(ubi_device *ubi, ubi_attach_info *ai);
int ubi_change_vtbl_record(ubi_device *ubi, int idx, ubi_vtbl_record *vtbl_rec);
int ubi_vtbl_rename_volumes(ubi_device *ubi, list_head *rename_list);
/* Every volume record (no devices made yet) and the table: what reading the table built. */
void ubi_free_volume_records(ubi_device *ubi);
extern const ubi_vtbl_record ubi_empty_vtbl_record;

/* debug.cpp */
void ubi_dump_flash(ubi_device *ubi, int pnum, int offset, int len);
void ubi_dump_ec_hdr(const ubi_ec_hdr *ec_hdr);
void ubi_dump_vid_hdr(const ubi_vid_hdr *vid_hdr);
void ubi_dump_vol_info(const ubi_volume *vol);
void ubi_dump_vtbl_record(const ubi_vtbl_record *r, int idx);
void ubi_dump_av(const ubi_av *av);
void ubi_dump_aeb(const ubi_aeb *aeb, int type);
void ubi_dump_mkvol_req(const ubi_mkvol_req *req);
int ubi_debugfs_init();
void ubi_debugfs_exit();
int ubi_debugfs_init_dev(ubi_device *ubi);
void ubi_debugfs_exit_dev(ubi_device *ubi);

/* build.cpp */
extern ::mutex ubi_devices_mutex;
extern blocking_notifier_head ubi_notifiers;
extern kmem_cache *ubi_wl_entry_slab;
extern device_class ubi_class;
extern miscdevice ubi_ctrl_cdev;
int ubi_attach_mtd_dev(mtd_info *mtd, int ubi_num, int vid_hdr_offset, int max_beb_per1024);
int ubi_detach_mtd_dev(int ubi_num, int anyway);
ubi_device *ubi_get_device(int ubi_num);
void ubi_put_device(ubi_device *ubi);
ubi_device *ubi_get_by_major(int major);
int ubi_major2num(int major);
int ubi_volume_notify(ubi_device *ubi, ubi_volume *vol, int ntype);
int ubi_notify_all(ubi_device *ubi, int ntype, notifier_block *nb);
int ubi_enumerate_volumes(notifier_block *nb);
void ubi_free_internal_volumes(ubi_device *ubi);

/* kapi.cpp */
void ubi_do_get_device_info(const ubi_device *ubi, ubi_device_info *di);
void ubi_do_get_volume_info(const ubi_device *ubi, const ubi_volume *vol, ubi_volume_info *vi);

/* eba.cpp */
void ubi_ro_mode(ubi_device *ubi);
u64 ubi_next_sqnum(ubi_device *ubi);
int ubi_eba_unmap_leb(ubi_device *ubi, ubi_volume *vol, int lnum);
int ubi_eba_read_leb(ubi_device *ubi, ubi_volume *vol, int lnum, void *buf, int offset, int len, int check);
int ubi_eba_write_leb(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int offset, int len);
int ubi_eba_write_leb_st(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int len, int used_ebs);
int ubi_eba_atomic_leb_change(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int len);
int ubi_eba_copy_leb(ubi_device *ubi, int from, int to, ubi_vid_hdr *vid_hdr);
int ubi_eba_init(ubi_device *ubi, ubi_attach_info *ai);
/* A LEB-to-PEB map of n entries, all unmapped; null when it cannot be had (n from a request or the medium). */
int *ubi_new_eba_table(int n);

/* wl.cpp */
int ubi_wl_get_peb(ubi_device *ubi);
int ubi_wl_put_peb(ubi_device *ubi, int vol_id, int lnum, int pnum, int torture);
int ubi_wl_scrub_peb(ubi_device *ubi, int pnum);
int ubi_wl_flush(ubi_device *ubi, int vol_id, int lnum);
int ubi_wl_init(ubi_device *ubi, ubi_attach_info *ai);
void ubi_wl_close(ubi_device *ubi);
int ubi_thread(void *u);

/* vmt.cpp */
int ubi_create_volume(ubi_device *ubi, ubi_mkvol_req *req);
int ubi_remove_volume(ubi_volume_desc *desc, int no_vtbl);
int ubi_resize_volume(ubi_volume_desc *desc, int reserved_pebs);
int ubi_rename_volumes(ubi_device *ubi, list_head *rename_list);
int ubi_add_volume(ubi_device *ubi, ubi_volume *vol);
void ubi_free_volume(ubi_device *ubi, ubi_volume *vol);

/* upd.cpp */
int ubi_start_update(ubi_device *ubi, ubi_volume *vol, long long bytes);
int ubi_more_update_data(ubi_device *ubi, ubi_volume *vol, const void *buf, int count);
int ubi_start_leb_change(ubi_device *ubi, ubi_volume *vol, const ubi_change_req *req);
int ubi_more_leb_change_data(ubi_device *ubi, ubi_volume *vol, const void *buf, int count);

/* cdev.cpp */
extern const file_operations ubi_ctrl_cdev_operations;
extern const file_operations ubi_cdev_operations;
extern const file_operations ubi_vol_cdev_operations;

inline int ubi_io_read_data(ubi_device *ubi, void *buf, int pnum, int offset, int len)
{
	ubi_assert(offset >= 0);
	return ubi_io_read(ubi, buf, pnum, offset + ubi->leb_start, len);
}

inline int ubi_io_write_data(ubi_device *ubi, const void *buf, int pnum, int offset, int len)
{
	ubi_assert(offset >= 0);
	return ubi_io_write(ubi, buf, pnum, offset + ubi->leb_start, len);
}

/* build.cpp, kapi.cpp */
struct kernel_param;
struct mtd_dev_param {
	char name[UBI_MTD_PARAM_LEN_MAX];
	int vid_hdr_offs;
	int max_beb_per1024;
};
extern mtd_dev_param mtd_dev_param_tbl[UBI_MAX_DEVICES];
extern int mtd_devs;
extern ubi_device *ubi_devices[UBI_MAX_DEVICES];
int ubi_mtd_param_parse(const char *val, const kernel_param *kp);
int ubi_init();
void ubi_exit();

/* vmt.cpp, upd.cpp, cdev.cpp */
inline int ubi_align_io(const ubi_device *ubi, int len)
{
	return (len + ubi->min_io_size - 1) / ubi->min_io_size * ubi->min_io_size;
}

/* eba.cpp, wl.cpp */
ubi_ltree_entry *ltree_add_entry(ubi_device *ubi, int vol_id, int lnum);
int leb_read_lock(ubi_device *ubi, int vol_id, int lnum);
void leb_read_unlock(ubi_device *ubi, int vol_id, int lnum);
int leb_write_lock(ubi_device *ubi, int vol_id, int lnum);
int leb_write_trylock(ubi_device *ubi, int vol_id, int lnum);
void leb_write_unlock(ubi_device *ubi, int vol_id, int lnum);
/* want PEBs, or what is left, from avail_pebs into total_reserved_pebs */
void ubi_take_reserve(ubi_device *ubi, int want, const char *caller);

/*
 * Swap on the test disk of gendisk_fixture.h: a device node turned on
 * as an area (held exclusively, in page-sized blocks while on), and a
 * file of a filesystem on the disk (bdev_fs_fixture.h) whose block map
 * places the slots; pages go out to and come back from the sectors
 * their slots map to.
 */
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/kthread.h>
#include <qarno/mm.h>
#include <qarno/oom.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/bdev_fs_fixture.h"
#include "tests/ktest/log_text.h"
#include "address_space_fixture.h"
#include "swap_fixture.h"

namespace {

constexpr unsigned long ANON = 0x00400000;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

/* The swap header of an area of pages pages at byte at of the disk. */
void put_header(gdt::disk &d, size_t at, unsigned pages)
{
	swapt::header h;
	h.last_page = pages - 1;
	swapt::fill_header(reinterpret_cast<u8 *>(d.at(at)), h);
}

bool filled(const char *p, int byte)
{
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		if (p[i] != char(byte))
			return false;
	return true;
}

/* One anonymous page at ANON holding byte, sent to swap: the page-sized disk block it went to, or -1. */
struct swapped_page {
	mm_struct *mm = mm_alloc();
	vm_area_struct *v = nullptr;
	unsigned long entry = 0;
	swapped_page(int byte)
	{
		if (!mm || !(v = ast::add_vma(mm, ANON, ANON + PAGE_SIZE, RW)))
			return;
		if (handle_mm_fault(mm, v, ANON, FAULT_FLAG_WRITE) & VM_FAULT_ERROR)
			return;
		memset(page_address(pfn_to_page(pte_pfn(ast::pte_at(mm, ANON)))), byte, PAGE_SIZE);
		lru_add_drain();
		entry = swapt::swap_out(mm, ANON);
	}
	~swapped_page()
	{
		if (mm)
			mmput(mm);
		lru_add_drain();
	}
	/* The byte the page holds after faulting it back in. */
	int fault_back()
	{
		if (handle_mm_fault(mm, v, ANON, 0) & VM_FAULT_ERROR)
			return -1;
		const u8 *p = static_cast<const u8 *>(page_address(pfn_to_page(pte_pfn(ast::pte_at(mm, ANON)))));
		return p[0] == p[PAGE_SIZE - 1] ? p[0] : -1;
	}
};

} // namespace

KTEST(swap_bdev, a_block_device_swaps_at_its_slots_sectors)
{
	/* 16 pages and a sector: 512-byte blocks until swap takes it. */
	gdt::disk d(16 * 8 + 1);
	put_header(d, 0, 16);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	/* Held exclusively by another: refused, as no swap device. */
	int other;
	block_device *held = blkdev_get_by_dev(gdt::devt(0), FMODE_READ | FMODE_EXCL, &other);
	KT_ASSERT_FALSE(IS_ERR(held));
	KT_EXPECT_EQ(swapt::swapon("/bdswap"), long(-EINVAL));
	blkdev_put(held, FMODE_READ | FMODE_EXCL);
	task_work_run();
	flush_delayed_fput();
	u64 mark = ring_mark();
	KT_ASSERT_EQ(swapt::swapon("/bdswap"), 0l);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "Adding 60k swap on /bdswap.  Priority:-1 extents:1 across:60k \n");
	block_device *bdev = bdget(gdt::devt(0));
	KT_EXPECT_EQ(bdev->bd_block_size, 4096u);
	KT_EXPECT_EQ(bdev->bd_open_count, 2);
	KT_EXPECT_EQ(bdev->bd_holder_count, 2);
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(gdt::devt(0), FMODE_READ | FMODE_EXCL, &other)), long(-EBUSY));

	{
		swapped_page s(0x5a);
		KT_ASSERT_NE(s.entry, 0ul);
		size_t at = swp_offset(s.entry) * PAGE_SIZE;
		KT_EXPECT_TRUE(filled(d.at(at), 0x5a));
		/* Read back from the disk, not from memory. */
		memset(d.at(at), 0x77, PAGE_SIZE);
		KT_EXPECT_EQ(s.fault_back(), 0x77);
	}
	KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
	KT_EXPECT_EQ(bdev->bd_block_size, 512u);
	KT_EXPECT_EQ(bdev->bd_open_count, 0);
	KT_EXPECT_NULL(bdev->bd_holder);
	bdput(bdev);
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
	sys_unlink("/bdswap");
}

KTEST(swap_bdev, a_device_without_a_header_is_let_go_again)
{
	gdt::disk d(16 * 8 + 1);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	KT_EXPECT_EQ(swapt::swapon("/bdswap"), long(-EINVAL));
	/* The area's file, closed as a return to user mode closes it. */
	task_work_run();
	flush_delayed_fput();
	block_device *bdev = bdget(gdt::devt(0));
	KT_EXPECT_EQ(bdev->bd_open_count, 0);
	KT_EXPECT_NULL(bdev->bd_holder);
	KT_EXPECT_EQ(bdev->bd_block_size, 512u);
	bdput(bdev);
	sys_unlink("/bdswap");
}

namespace {

/* A filesystem on the test disk mounted at /on_disk, its file "data" (8 pages from disk block 4 on) a swap header. */
struct disk_with_swap_file {
	gdt::disk d{16 * 8};
	bool mounted = false;
	disk_with_swap_file()
	{
		put_header(d, bdfs::DATA_START * PAGE_SIZE, 8);
		if (gdt::mknod("/bd0", 0) || register_filesystem(&bdfs::type) || sys_mkdir("/on_disk", 0755))
			return;
		mounted = !sys_mount("/bd0", "/on_disk", "bdtestfs", 0, nullptr);
	}
	~disk_with_swap_file()
	{
		if (mounted)
			sys_umount("/on_disk", 0);
		sys_rmdir("/on_disk");
		unregister_filesystem(&bdfs::type);
		sys_unlink("/bd0");
	}
};

} // namespace

KTEST(swap_bdev, a_file_on_a_disk_swaps_where_its_block_map_points)
{
	disk_with_swap_file f;
	KT_ASSERT_TRUE(f.mounted);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(swapt::swapon("/on_disk/data"), 0l);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "Adding 28k swap on /on_disk/data.  Priority:-1 extents:1 across:28k \n");
	{
		swapped_page s(0x3c);
		KT_ASSERT_NE(s.entry, 0ul);
		size_t at = (bdfs::DATA_START + swp_offset(s.entry)) * PAGE_SIZE;
		KT_EXPECT_TRUE(filled(f.d.at(at), 0x3c));
		memset(f.d.at(at), 0x44, PAGE_SIZE);
		KT_EXPECT_EQ(s.fault_back(), 0x44);
	}
	KT_EXPECT_EQ(swapt::swapoff("/on_disk/data"), 0l);
	KT_EXPECT_EQ(sys_umount("/on_disk", 0), 0l);
	f.mounted = false;
}

/* A swap file's slot lies on the filesystem's disk: a failed read names that disk, not the file. */
KTEST(swap_bdev, a_failed_read_of_a_swap_file_names_its_disk)
{
	disk_with_swap_file f;
	KT_ASSERT_TRUE(f.mounted);
	ramq::disk *rd = f.d.rd;
	KT_ASSERT_EQ(swapt::swapon("/on_disk/data"), 0l);
	{
		swapped_page s(0x3c);
		KT_ASSERT_NE(s.entry, 0ul);
		rd->how = ramq::HOLD;
		page *pg = read_swap_cache_async(s.entry, GFP_KERNEL, nullptr, 0);
		KT_ASSERT_NOT_NULL(pg);
		KT_ASSERT_EQ(rd->nr_held, 1);
		u64 mark = ring_mark();
		blk_end_request_all(rd->held[0], -EIO);
		rd->nr_held = 0;
		rd->how = ramq::END_AT_ONCE;
		unsigned long sector = (bdfs::DATA_START + swp_offset(s.entry)) * 8;
		char want[128];
		snprintf(want, sizeof(want),
			 "end_request: I/O error, dev tdisk, sector %lu\nRead-error on swap-device (240:0:%lu)\n", sector,
			 sector);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
		KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
		KT_EXPECT_FALSE(PageUptodate(pg));
		KT_EXPECT_FALSE(PageLocked(pg));
		page_cache_release(pg);
	}
	KT_EXPECT_EQ(swapt::swapoff("/on_disk/data"), 0l);
}

KTEST(swap_bdev, a_device_without_rotation_is_solid_state)
{
	gdt::disk d(16 * 8);
	put_header(d, 0, 16);
	queue_flag_set(QUEUE_NONROT, d.rd->q);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(swapt::swapon("/bdswap"), 0l);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "Adding 60k swap on /bdswap.  Priority:-1 extents:1 across:60k SS\n");
	KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
	sys_unlink("/bdswap");
}

namespace {

/* The discards the disk saw from request seen on, as "sector+sectors" words. */
void discards_since(const gdt::disk &d, int seen, char *out, size_t size)
{
	size_t n = 0;
	out[0] = 0;
	for (int i = seen; i < d.rd->seen && i < 32; i++)
		if (d.rd->seen_flags[i] & RQ_DISCARD)
			n += snprintf(out + n, size - n, "%s%llu+%u", n ? " " : "",
				      (unsigned long long)d.rd->seen_sector[i], d.rd->seen_sectors[i]);
}

int area_type_of(const gdt::disk &d)
{
	for (int type = 0; type < nr_swapfiles; type++)
		if (swap_info[type]->bdev && swap_info[type]->bdev->bd_disk == d.gd)
			return type;
	return -1;
}

/* A 300-page area on a disk that takes discards, with its node at /bdswap. */
struct discarding_disk : gdt::disk {
	discarding_disk() : gdt::disk(300 * 8)
	{
		put_header(*this, 0, 300);
		queue_flag_set(QUEUE_DISCARD, rd->q);
		blk_queue_max_discard_sectors(rd->q, 1u << 20);
		KT_EXPECT_EQ(gdt::mknod("/bdswap", 0), 0l);
	}
	~discarding_disk() { sys_unlink("/bdswap"); }
};

} // namespace

/*
 * Where a scan that needs a new cluster finds one, from the position the
 * area's next allocation would take: a rotating disk looks from its lowest
 * free slot up, so its swap stays together; a solid-state one from that
 * position on, round to the lowest free slot, so its writes spread.
 */
KTEST(swap_bdev, a_solid_state_area_seeks_its_next_cluster_from_the_current_position)
{
	static const struct {
		bool nonrot;
		unsigned next;       /* the position the scan starts from */
		unsigned used_from;  /* slots [used_from, used_to) taken first */
		unsigned used_to;
		unsigned want;
	} cases[] = {
		{ false, 600, 0, 0, 1 },
		{ true, 600, 0, 0, 600 },
		{ true, 600, 600, 700, 700 },  /* the first run of 256 free slots above */
		{ true, 1000, 0, 0, 1 },       /* no cluster fits above: round to the lowest free slot */
		{ true, 1000, 1, 10, 10 },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s from %u\n", c.nonrot ? "solid state" : "rotating", c.next);
		gdt::disk d(1200 * 8);
		put_header(d, 0, 1200);
		if (c.nonrot)
			queue_flag_set(QUEUE_NONROT, d.rd->q);
		KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
		KT_ASSERT_EQ(swapt::swapon("/bdswap"), 0l);
		int type = area_type_of(d);
		KT_ASSERT_GE(type, 0);
		swap_area *si = swap_info[type];
		KT_EXPECT_EQ(bool(si->flags & SWAP_AREA_SOLIDSTATE), c.nonrot);
		static unsigned long taken[1200];
		unsigned n = 0;
		for (unsigned o = c.used_from; o < c.used_to; o++) {
			si->cluster_next = o;
			si->cluster_nr = 1;
			taken[n] = get_swap_page_of_type(type);
			KT_EXPECT_EQ(swp_offset(taken[n]), (unsigned long)o);
			n++;
		}
		si->cluster_next = c.next;
		si->cluster_nr = 0;
		unsigned long first = get_swap_page_of_type(type), second = get_swap_page_of_type(type);
		KT_EXPECT_EQ(swp_offset(first), (unsigned long)c.want);
		KT_EXPECT_EQ(swp_offset(second), (unsigned long)c.want + 1);
		swap_free(first);
		swap_free(second);
		for (unsigned k = 0; k < n; k++)
			swap_free(taken[k]);
		KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
		sys_unlink("/bdswap");
	}
}

/*
 * Asked to, swapon discards the whole area but its header and marks it
 * discardable; each free cluster allocation then starts on is discarded
 * from the slot taken to the cluster's end. Not asked, nothing is.
 */
KTEST(swap_bdev, a_discarding_device_is_discarded_at_swapon_and_per_cluster)
{
	discarding_disk d;
	char got[96];
	static const int asked[] = { 0, SWAP_FLAG_DISCARD };
	for (int flags : asked) {
		int seen = d.rd->seen;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(swapt::swapon("/bdswap", flags), 0l);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len), flags ? "Adding 1196k swap on /bdswap.  Priority:-1 extents:1 across:1196k D\n"
								   : "Adding 1196k swap on /bdswap.  Priority:-1 extents:1 across:1196k \n");
		int type = area_type_of(d);
		KT_ASSERT_GE(type, 0);
		unsigned long first = get_swap_page_of_type(type), second = get_swap_page_of_type(type);
		KT_EXPECT_EQ(swp_offset(first), 1ul);
		KT_EXPECT_EQ(swp_offset(second), 2ul);
		discards_since(d, seen, got, sizeof(got));
		KT_EXPECT_STREQ(got, flags ? "8+2392 8+2048" : "");
		swap_free(first);
		swap_free(second);
		KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
	}
}

namespace {

struct alloc_job {
	int type;
	unsigned long entry;
	bool done;
};

int allocate(void *data)
{
	alloc_job *j = static_cast<alloc_job *>(data);
	j->entry = get_swap_page_of_type(j->type);
	j->done = true;
	return 0;
}

/* Lets other tasks run for up to ticks ticks, until cond holds. */
template <typename F> void run_others_until(F cond, int ticks = 100)
{
	for (int k = 0; k < ticks && !cond(); k++)
		schedule_timeout_uninterruptible(1);
}

} // namespace

/* A slot taken while its cluster's discard is at the device is handed out only once the discard is done. */
KTEST(swap_bdev, an_allocation_during_a_cluster_discard_waits_for_it)
{
	discarding_disk d;
	KT_ASSERT_EQ(swapt::swapon("/bdswap", SWAP_FLAG_DISCARD), 0l);
	int type = area_type_of(d);
	KT_ASSERT_GE(type, 0);
	d.rd->how = ramq::HOLD;
	alloc_job a = { type, 0, false }, b = { type, 0, false };
	wake_up_process(kthread_create(allocate, &a, "swap-alloc-a"));
	run_others_until([&] { return d.rd->nr_held == 1; });
	KT_ASSERT_EQ(d.rd->nr_held, 1);
	KT_EXPECT_EQ(d.rd->held[0]->cmd_flags & RQ_DISCARD, RQ_DISCARD);
	wake_up_process(kthread_create(allocate, &b, "swap-alloc-b"));
	run_others_until([&] { return b.done; }, 5);
	KT_EXPECT_FALSE(a.done);
	KT_EXPECT_FALSE(b.done);
	KT_EXPECT_TRUE(swap_info[type]->flags & SWAP_AREA_DISCARDING);
	d.rd->how = ramq::END_AT_ONCE;
	__blk_end_request_all(d.rd->held[0], 0);
	run_others_until([&] { return a.done && b.done; });
	KT_EXPECT_EQ(swp_offset(a.entry), 1ul);
	KT_EXPECT_EQ(swp_offset(b.entry), 2ul);
	KT_EXPECT_FALSE(swap_info[type]->flags & SWAP_AREA_DISCARDING);
	swap_free(a.entry);
	swap_free(b.entry);
	KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
}

namespace {

/* The slots the driver heard were freed, in order. */
unsigned long freed_slots[8];
int nr_freed_slots;

void slot_freed(block_device *, unsigned long offset)
{
	if (nr_freed_slots < 8)
		freed_slots[nr_freed_slots] = offset;
	nr_freed_slots++;
}

} // namespace

/* A driver that asks to hear of freed slots hears of each once, when its last reference goes. */
KTEST(swap_bdev, the_driver_hears_of_each_slot_freed)
{
	gdt::disk d(16 * 8);
	static block_device_operations ops;
	ops = gdt::drv_fops;
	ops.swap_slot_free_notify = slot_freed;
	d.gd->fops = &ops;
	put_header(d, 0, 16);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	KT_ASSERT_EQ(swapt::swapon("/bdswap"), 0l);
	int type = area_type_of(d);
	KT_ASSERT_GE(type, 0);
	nr_freed_slots = 0;
	unsigned long first = get_swap_page_of_type(type), second = get_swap_page_of_type(type);
	KT_ASSERT_EQ(swap_duplicate(first), 0);
	swap_free(first);
	KT_EXPECT_EQ(nr_freed_slots, 0);
	swap_free(second);
	swap_free(first);
	KT_ASSERT_EQ(nr_freed_slots, 2);
	KT_EXPECT_EQ(freed_slots[0], swp_offset(second));
	KT_EXPECT_EQ(freed_slots[1], swp_offset(first));
	/* A page's slot, read back into memory: heard of once the process and the cached copy are gone. */
	unsigned long entry;
	{
		swapped_page s(0x21);
		entry = s.entry;
		KT_ASSERT_NE(entry, 0ul);
		KT_EXPECT_EQ(s.fault_back(), 0x21);
	}
	KT_ASSERT_EQ(nr_freed_slots, 3);
	KT_EXPECT_EQ(freed_slots[2], swp_offset(entry));
	KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
	sys_unlink("/bdswap");
}

namespace {

struct swapoff_job {
	task_struct *task;
	long result;
	bool marked_after; /* read by the task itself: it is gone once done */
	bool done;
};

int run_swapoff(void *data)
{
	swapoff_job *j = static_cast<swapoff_job *>(data);
	j->task = get_current();
	j->result = swapt::swapoff("/bdswap");
	j->marked_after = get_current()->signal->oom_flags & OOM_FLAG_ORIGIN;
	j->done = true;
	return 0;
}

} // namespace

/* While swapoff brings pages back, its caller is the one the out-of-memory killer takes; afterwards no more. */
KTEST(swap_bdev, swapoff_bringing_pages_back_marks_its_caller_for_the_killer)
{
	gdt::disk d(16 * 8);
	put_header(d, 0, 16);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	KT_ASSERT_EQ(swapt::swapon("/bdswap"), 0l);
	{
		swapped_page s(0x6b);
		KT_ASSERT_NE(s.entry, 0ul);
		d.rd->how = ramq::HOLD;
		swapoff_job j = {};
		wake_up_process(kthread_create(run_swapoff, &j, "swapoff"));
		run_others_until([&] { return d.rd->nr_held == 1; });
		KT_ASSERT_EQ(d.rd->nr_held, 1);
		KT_EXPECT_TRUE(j.task->signal->oom_flags & OOM_FLAG_ORIGIN);
		d.rd->how = ramq::END_AT_ONCE;
		__blk_end_request_all(d.rd->held[0], ramq::transfer(d.rd, d.rd->held[0]));
		run_others_until([&] { return j.done; });
		KT_ASSERT_TRUE(j.done);
		KT_EXPECT_EQ(j.result, 0l);
		KT_EXPECT_FALSE(j.marked_after);
		KT_EXPECT_EQ(s.fault_back(), 0x6b);
	}
	sys_unlink("/bdswap");
}

namespace {

struct bad_pages_case {
	const char *what;
	swapt::header h;
	long result;
	const char *message; /* logged by the call, or null */
};

u32 bad_3_7[] = { 3, 7 }, bad_0[] = { 0 }, bad_16[] = { 16 }, bad_3_3[] = { 3, 3 }, bad_past_limit[] = { 0x80005, 5 };
u32 bad_1_to_15[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
u32 bad_638_nines[638];

} // namespace

/*
 * Bad pages count only on a device (a file may have none): each in the
 * table is marked and not counted as usable, once however often it is
 * listed; one at slot 0 or past the last page refuses the header, one
 * past the slot limit (0x80000 slots, whatever the last page) is left
 * out. The disk claims more than 2 GB, to take a header at that limit;
 * only its first pages are stored.
 */
KTEST(swap_bdev, bad_pages_of_a_device_header)
{
	for (u32 &n : bad_638_nines)
		n = 9;
	const bad_pages_case cases[] = {
		{ "two", { .last_page = 15, .nr_bad = 2, .bad = bad_3_7, .bad_len = 2 }, 0,
		  "Adding 52k swap on /bdswap.  Priority:" },
		{ "two, byte-swapped", { .last_page = 15, .nr_bad = 2, .bad = bad_3_7, .bad_len = 2, .swapped = true }, 0,
		  "Adding 52k swap" },
		{ "one listed twice", { .last_page = 15, .nr_bad = 2, .bad = bad_3_3, .bad_len = 2 }, 0, "Adding 56k swap" },
		{ "one listed 637 times", { .last_page = 15, .nr_bad = 637, .bad = bad_638_nines, .bad_len = 637 }, 0,
		  "Adding 56k swap" },
		{ "638", { .last_page = 15, .nr_bad = 638, .bad = bad_638_nines, .bad_len = 638 }, -EINVAL, nullptr },
		{ "slot 0", { .last_page = 15, .nr_bad = 1, .bad = bad_0, .bad_len = 1 }, -EINVAL, nullptr },
		{ "past the last page", { .last_page = 15, .nr_bad = 1, .bad = bad_16, .bad_len = 1 }, -EINVAL, nullptr },
		{ "every slot", { .last_page = 15, .nr_bad = 15, .bad = bad_1_to_15, .bad_len = 15 }, -EINVAL,
		  "Empty swap-file\n" },
		/* 0x80000 slots, one of them bad: 0x7fffe usable. */
		{ "past the slot limit", { .last_page = 0x80010, .nr_bad = 2, .bad = bad_past_limit, .bad_len = 2 }, 0,
		  "Adding 2097144k swap on /bdswap.  Priority:" },
		{ "the largest last page", { .last_page = 0xffffffff }, 0, "Adding 2097148k swap" },
	};
	gdt::disk d(16 * 8, "tdisk", 0x80011ull * 8);
	KT_ASSERT_EQ(gdt::mknod("/bdswap", 0), 0l);
	for (const bad_pages_case &c : cases) {
		memset(d.at(0), 0, PAGE_SIZE);
		swapt::fill_header(reinterpret_cast<u8 *>(d.at(0)), c.h);
		u64 mark = ring_mark();
		long r = swapt::swapon("/bdswap");
		bool logged = !c.message || ring_logged_since(mark, c.message);
		bool marked = true;
		if (r == 0) {
			int type = area_type_of(d);
			const swap_area *si = type < 0 ? nullptr : swap_info[type];
			marked = si && si->swap_map[0] == SWAP_MAP_BAD_SLOT && si->swap_map[1] == 0;
			for (u32 n = 0; si && n < c.h.bad_len; n++)
				if (c.h.bad[n] < si->max && si->swap_map[c.h.bad[n]] != SWAP_MAP_BAD_SLOT)
					marked = false;
		}
		if (r != c.result || !logged || !marked)
			printk(KERN_ERR "bad pages case \"%s\": %ld\n", c.what, r);
		KT_EXPECT_EQ(r, c.result);
		KT_EXPECT_TRUE(logged);
		KT_EXPECT_TRUE(marked);
		if (r == 0)
			KT_EXPECT_EQ(swapt::swapoff("/bdswap"), 0l);
		/* The device closed, as a return to user mode closes it: the next header is read afresh. */
		task_work_run();
		flush_delayed_fput();
	}
	KT_EXPECT_EQ(total_swap_pages, 0l);
	sys_unlink("/bdswap");
}

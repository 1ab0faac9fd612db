/*
 * Backing devices: their sysfs attributes, registration and its names,
 * congestion, the obsolete nr_pdflush_threads file, and (in a suite of
 * their own, since the default device stays registered) the forker thread
 * that starts and stops the flusher threads.
 */
#include <qarno/backing-dev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mmzone.h>
#include <qarno/pid.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "sim/usermem.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

device_attribute *attr(const char *name)
{
	if (!bdi_class && bdi_class_init())
		return nullptr;
	for (device_attribute *a = bdi_class->dev_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			return a;
	return nullptr;
}

/* The attribute's text for the device. */
const char *show(backing_dev_info *bdi, const char *name)
{
	static char page[4096];
	device_attribute *a = attr(name);
	ssize_t n = a->show(bdi->dev, a, page);
	page[n < 0 ? 0 : n] = '\0';
	return page;
}

ssize_t store(backing_dev_info *bdi, const char *name, const char *text)
{
	device_attribute *a = attr(name);
	return a->store(bdi->dev, a, text, strlen(text));
}

/* A device set up and registered under a name of its own. */
struct test_bdi {
	backing_dev_info bdi = {};
	explicit test_bdi(const char *name = "tb", unsigned caps = 0)
	{
		bdi_setup_and_register(&bdi, name, caps);
	}
	~test_bdi() { bdi_destroy(&bdi); }
};

} // namespace

/* The registered name is the caller's, cut to 28 characters, and the sequence number; a '%' is no directive. */
KTEST(mm_backing_dev_names, set_up_names_are_text_with_a_sequence_number)
{
	static const struct {
		const char *name, *want_prefix;
	} cases[] = {
		{ "disk", "disk-" },
		{ "100%sure%n", "100%sure%n-" },
		{ "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01-" },
	};
	for (const auto &c : cases) {
		test_bdi t(c.name);
		KT_ASSERT_TRUE(t.bdi.dev != nullptr);
		const char *got = dev_name(t.bdi.dev);
		size_t n = strlen(c.want_prefix);
		KT_EXPECT_EQ(strncmp(got, c.want_prefix, n), 0);
		char *end;
		KT_EXPECT_GT(simple_strtoul(got + n, &end, 10), 0ul);
		KT_EXPECT_TRUE(end > got + n && !*end);
	}
	/* Once the sequence has three digits a cut name still carries all of them. */
	unsigned long seq;
	do {
		test_bdi t("count");
		KT_ASSERT_TRUE(t.bdi.dev != nullptr);
		seq = simple_strtoul(dev_name(t.bdi.dev) + strlen("count-"), nullptr, 10);
	} while (seq < 99);
	char want[48];
	snprintf(want, sizeof(want), "abcdefghijklmnopqrstuvwxyz01-%lu", seq + 1);
	test_bdi t("abcdefghijklmnopqrstuvwxyz0123456789");
	KT_ASSERT_TRUE(t.bdi.dev != nullptr);
	KT_EXPECT_STREQ(dev_name(t.bdi.dev), want);
}

KTEST(mm_backing_dev, sysfs_attributes_read_and_write_in_their_units)
{
	struct registered {
		backing_dev_info bdi = {};
		registered()
		{
			bdi_init(&bdi);
			bdi_register(&bdi, nullptr, "attrs");
		}
		~registered() { bdi_destroy(&bdi); }
	} t;
	KT_ASSERT_TRUE(t.bdi.dev != nullptr);
	static const struct {
		const char *name, *write;
		ssize_t result;
		const char *read;
	} cases[] = {
		{ "read_ahead_kb", "256", 3, "256\n" },
		{ "read_ahead_kb", "130", 3, "128\n" }, /* 32 pages */
		{ "read_ahead_kb", "12x", -EINVAL, "128\n" },
		{ "max_ratio", "101", -EINVAL, "100\n" },
		{ "max_ratio", "5", 1, "5\n" },
		{ "min_ratio", "10", -EINVAL, "0\n" }, /* above the max ratio */
		{ "min_ratio", "4", 1, "4\n" },
		{ "max_ratio", "3", -EINVAL, "5\n" }, /* below the min ratio */
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(store(&t.bdi, c.name, c.write), c.result);
		KT_EXPECT_STREQ(show(&t.bdi, c.name), c.read);
	}
	KT_EXPECT_EQ(t.bdi.ra_pages, 32ul);
	KT_EXPECT_EQ(t.bdi.max_prop_frac, 1024u * 5 / 100);
	KT_EXPECT_STREQ(show(&t.bdi, "stable_pages_required"), "0\n");
	t.bdi.capabilities |= BDI_CAP_STABLE_WRITES;
	KT_EXPECT_STREQ(show(&t.bdi, "stable_pages_required"), "1\n");
	KT_EXPECT_NULL(attr("stable_pages_required")->store);
	/* Unregistering gives back the min ratio, so another device may have it. */
	bdi_unregister(&t.bdi);
	KT_EXPECT_EQ(t.bdi.min_ratio, 0u);
}

KTEST(mm_backing_dev, registration_names_and_lists_the_device)
{
	test_bdi a("a-filesystem-with-a-name-of-forty-chars!"), b("ubifs");
	KT_ASSERT_TRUE(a.bdi.dev && b.bdi.dev);
	KT_EXPECT_STREQ(dev_name(a.bdi.dev), "a-filesystem-with-a-name-of--1");
	KT_EXPECT_STREQ(dev_name(b.bdi.dev), "ubifs-2");
	KT_EXPECT_EQ(dev_get_drvdata(b.bdi.dev), (void *)&b.bdi);
	KT_EXPECT_TRUE(test_bit(BDI_registered, &b.bdi.state));
	KT_EXPECT_EQ(bdi_list.prev, &b.bdi.bdi_list); /* newest last */
	KT_EXPECT_EQ(b.bdi.write_bandwidth, 25600ul);
	KT_EXPECT_EQ(b.bdi.max_ratio, 100u);
	/* Registering again changes nothing. */
	device *dev = b.bdi.dev;
	KT_EXPECT_EQ(bdi_register(&b.bdi, nullptr, "other"), 0);
	KT_EXPECT_EQ(b.bdi.dev, dev);

	backing_dev_info disk = {};
	KT_ASSERT_EQ(bdi_init(&disk), 0);
	KT_ASSERT_EQ(bdi_register_dev(&disk, (8u << 20) | 17), 0);
	KT_EXPECT_STREQ(dev_name(disk.dev), "8:17");

	/* Super blocks written through a device that goes fall back to the default one. */
	super_block sb = {};
	sb.s_bdi = &b.bdi;
	list_add(&sb.s_list, &super_blocks);
	bdi_unregister(&b.bdi);
	list_del(&sb.s_list);
	KT_EXPECT_EQ(sb.s_bdi, &default_backing_dev_info);
	KT_EXPECT_NULL(b.bdi.dev);
	KT_EXPECT_EQ(bdi_list.prev, &disk.bdi_list);
	bdi_destroy(&disk);
}

KTEST(mm_backing_dev, a_destroyed_device_hands_its_dirty_inodes_to_the_default_device)
{
	bdi_init(&default_backing_dev_info);
	test_bdi t;
	/* Links standing for the inodes' writeback links. */
	static list_head first, second;
	list_add_tail(&first, &t.bdi.wb.b_dirty);
	list_add_tail(&second, &t.bdi.wb.b_more_io);
	KT_EXPECT_EQ(bdi_has_dirty_io(&t.bdi), 1);
	static list_head old;
	list_add(&old, &default_backing_dev_info.wb.b_dirty);
	bdi_destroy(&t.bdi);
	/* At the front of the default device's lists. */
	KT_EXPECT_EQ(default_backing_dev_info.wb.b_dirty.next, &first);
	KT_EXPECT_EQ(first.next, &old);
	KT_EXPECT_EQ(default_backing_dev_info.wb.b_more_io.next, &second);
	bdi_init(&default_backing_dev_info);
	bdi_init(&t.bdi); /* the destructor destroys it again */
}

KTEST(mm_backing_dev, congestion_is_counted_once_per_device_and_direction)
{
	backing_dev_info x = {}, y = {};
	zone z = {};
	set_bit(ZONE_CONGESTED, &z.flags);
	/* Nothing congested: no wait, the whole timeout left. */
	KT_EXPECT_EQ(wait_iff_congested(&z, BLK_RW_ASYNC, 40), 40l);
	set_bdi_congested(&x, BLK_RW_ASYNC);
	set_bdi_congested(&x, BLK_RW_ASYNC);
	KT_EXPECT_EQ(bdi_write_congested(&x), 1 << BDI_async_congested);
	KT_EXPECT_EQ(bdi_read_congested(&x), 0);
	set_bdi_congested(&y, BLK_RW_SYNC);
	/* Congested the other way, or a zone that met no congestion: still no wait. */
	clear_bit(ZONE_CONGESTED, &z.flags);
	KT_EXPECT_EQ(wait_iff_congested(&z, BLK_RW_ASYNC, 40), 40l);
	clear_bdi_congested(&x, BLK_RW_ASYNC);
	set_bit(ZONE_CONGESTED, &z.flags);
	KT_EXPECT_EQ(wait_iff_congested(&z, BLK_RW_ASYNC, 40), 40l);
	KT_EXPECT_EQ(bdi_write_congested(&x), 0);
	clear_bdi_congested(&y, BLK_RW_SYNC);
	/* The callback answers instead of the bits. */
	y.congested_fn = [](void *, int bits) { return bits; };
	KT_EXPECT_EQ(bdi_read_congested(&y), 1 << BDI_sync_congested);
}

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
alignas(8) char user_mem[16];

ctl_table *pdflush_entry()
{
	for (ctl_table *t = vm_table; t->procname; t++)
		if (!strcmp(t->procname, "nr_pdflush_threads"))
			return t;
	return nullptr;
}

} // namespace

KTEST(mm_backing_dev, nr_pdflush_threads_reads_zero_within_the_length_asked)
{
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	usermem_reset();
	usermem_map(USER_BASE, user_mem, sizeof(user_mem), ~0ul);
	ctl_table *t = pdflush_entry();
	KT_ASSERT_TRUE(t != nullptr);
	KT_EXPECT_EQ(t->mode, 0444);
	void *ubuf = reinterpret_cast<void *>(USER_BASE);

	static const struct {
		size_t len;
		loff_t pos;
		const char *text; /* the buffer after the read, from "xxxx" */
		int result;
		loff_t new_pos;
	} cases[] = {
		{ 16, 0, "0\n", 2, 2 },  /* the terminator follows the text */
		{ 2, 0, "0\nxx", 2, 2 }, /* a short buffer gets only what it asked for */
		{ 1, 0, "0xxx", 1, 1 },
		{ 16, 2, "xxxx", 0, 2 },
	};
	size_t mark = log_mark();
	for (const auto &c : cases) {
		memcpy(user_mem, "xxxx", 5);
		size_t len = c.len;
		loff_t pos = c.pos;
		KT_EXPECT_EQ(t->proc_handler(t, 0, ubuf, &len, &pos), c.result);
		KT_EXPECT_EQ(len, size_t(c.result));
		KT_EXPECT_EQ(pos, c.new_pos);
		KT_EXPECT_STREQ(user_mem, c.text);
	}
	KT_EXPECT_STREQ(console_since(mark), "nr_pdflush_threads exported in /proc is scheduled for removal\n");
	usermem_set_fault(USER_BASE, USER_BASE);
	size_t len = 16;
	loff_t pos = 0;
	KT_EXPECT_EQ(t->proc_handler(t, 0, ubuf, &len, &pos), -EFAULT);
	usermem_reset();
	set_addr_limit(old_limit);
}

/* The forker and the flushers it starts, as threads of the real scheduler. */

KTEST(mm_bdi_threads, the_forker_starts_a_flusher_for_dirty_data_and_stops_it_when_idle)
{
	/* Start-up's subsys-level call started the forker. */
	task_struct *forker = default_backing_dev_info.wb.task;
	KT_ASSERT_TRUE(forker != nullptr);
	KT_EXPECT_STREQ(forker->comm, "bdi-default");
	KT_EXPECT_TRUE(test_bit(BDI_registered, &default_backing_dev_info.state));
	/* The no-op device is set up but not registered. */
	KT_EXPECT_NULL(noop_backing_dev_info.dev);
	sleept::settle();

	backing_dev_info bdi = {};
	KT_ASSERT_EQ(bdi_setup_and_register(&bdi, "disk", 0), 0);
	sleept::settle();
	KT_EXPECT_NULL(bdi.wb.task); /* nothing to write */

	/* Dirty data; the wakeup timer (or any wake-up) sends the forker round. */
	static list_head dirty_inode;
	list_add(&dirty_inode, &bdi.wb.b_dirty);
	wakeup_timer_fn(reinterpret_cast<unsigned long>(&bdi));
	sleept::settle();
	task_struct *flusher = bdi.wb.task;
	KT_ASSERT_TRUE(flusher != nullptr);
	KT_EXPECT_STREQ(flusher->comm, "flush-disk-1");
	KT_EXPECT_FALSE(test_bit(BDI_pending, &bdi.state));

	/* Written, and idle from now on: stopped after five minutes. */
	list_del(&dirty_inode);
	bdi.wb.last_active = jiffies;
	unsigned long idle_from = jiffies;
	/* Minutes with nothing woken: busy-waited, which the deadlock report allows. */
	while (bdi.wb.task && jiffies - idle_from < 20 * 60 * HZ) {
		tickt::spin_until(get_jiffies_64() + HZ);
		sleept::settle();
	}
	KT_EXPECT_NULL(bdi.wb.task);
	KT_EXPECT_GT(jiffies - idle_from, 5 * 60 * HZ);
	KT_EXPECT_LE(jiffies - idle_from, 10 * 60 * HZ);
	bdi_destroy(&bdi);
}

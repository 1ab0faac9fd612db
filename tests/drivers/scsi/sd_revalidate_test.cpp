/*
 * What revalidation makes of a unit's answers: capacities through READ
 * CAPACITY(10) and (16) with their fall-backs and odd block sizes,
 * provisioning, the caching page, and the control page of a protected
 * disk; mode pages placed beyond the answer by a hostile block
 * descriptor length are not read or written.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/sd.h>
#include "tests/drivers/scsi/sd_fixture.h"

namespace {

/* How the unit answers READ CAPACITY: 0 the model's own answer. */
enum rc_way { RC_MODEL, RC_ANSWER, RC_REFUSE, RC_FAIL };

struct cap_answer {
	rc_way rc10, rc16;
	u32 lba10, bs;
	u64 lba16;
	u8 b12, b13, b14;
};

int answer_capacity(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *a = static_cast<cap_answer *>(u->answer_data);
	bool rc16 = c->cmnd[0] == SERVICE_ACTION_IN_16 && (c->cmnd[1] & 0x1f) == SAI_READ_CAPACITY_16;
	if (c->cmnd[0] != READ_CAPACITY && !rc16)
		return -1;
	rc_way way = rc16 ? a->rc16 : a->rc10;
	if (way == RC_MODEL)
		return -1;
	if (way == RC_REFUSE)
		return sim::scsi_unit_check(u, c, ILLEGAL_REQUEST, 0x24, 0);
	if (way == RC_FAIL)
		return sim::scsi_unit_check(u, c, HARDWARE_ERROR, 0x44, 0);
	u8 b[32] = {};
	if (!rc16) {
		scsi_put_be32(b, a->lba10);
		scsi_put_be32(b + 4, a->bs);
		return sim::scsi_unit_reply(c, b, 8, 8);
	}
	scsi_put_be32(b, u32(a->lba16 >> 32));
	scsi_put_be32(b + 4, u32(a->lba16));
	scsi_put_be32(b + 8, a->bs);
	b[12] = a->b12;
	b[13] = a->b13;
	b[14] = a->b14;
	return sim::scsi_unit_reply(c, b, 32, scsi_get_be32(c->cmnd + 10));
}

void no_rc16(scsi_device *sdev) { sdev->no_read_capacity_16 = 1; }

/* Protected, and asked READ CAPACITY(10) first. */
void protected_rc10_first(scsi_device *sdev)
{
	sdev->inquiry[5] |= 1;
	sdev->try_read_capacity_10_first = 1;
}

} // namespace

KTEST(scsi_sd_revalidate, capacities_from_read_capacity_10_and_16)
{
	static const struct row {
		const char *what;
		u64 bytes;
		unsigned bs;
		u8 ansi;
		void (*prepare)(scsi_device *);
		cap_answer a;
		u64 sectors;       /* the disk's capacity in 512-byte sectors */
		unsigned lbs;      /* the queue's logical block size */
		const char *said;  /* a line that must be logged, or null */
		const char *never; /* a text that must not be logged, or null */
	} rows[] = {
		{"card reader answering an empty slot", 1 << 20, 512, 5, no_rc16, {RC_ANSWER, RC_MODEL, 0xffffffff, 512, 0, 0, 0, 0}, 0, 512,
		 nullptr, "Very big device"},
		{"SPC-2 disk past 2 TiB whose (16) fails", 1 << 20, 512, 4, nullptr, {RC_ANSWER, RC_FAIL, 0xffffffff, 512, 0, 0, 0, 0},
		 0x100000000ull, 512, "[sda] Using 0xffffffff as device size\n", nullptr},
		{"(16) refused falls back to (10) silently", 1 << 20, 512, 5, nullptr, {RC_MODEL, RC_REFUSE, 0, 0, 0, 0, 0, 0}, 2048, 512,
		 "[sda] 2048 512-byte logical blocks: (1.04 MB/1.00 MiB)\n", "READ CAPACITY(16) failed"},
		{"4096-byte blocks", 4096000, 4096, 5, nullptr, {}, 8000, 4096,
		 "[sda] 1000 4096-byte logical blocks: (4.09 MB/3.90 MiB)\n", nullptr},
		{"256-byte blocks", 262144, 256, 5, nullptr, {}, 512, 256, "[sda] 1024 256-byte logical blocks: (262 kB/256 KiB)\n", nullptr},
		{"520-byte blocks are refused", 1 << 20, 512, 5, nullptr, {RC_MODEL, RC_ANSWER, 0, 520, 999, 0, 0, 0}, 0, 512,
		 "[sda] Unsupported sector size 520.\n", nullptr},
		{"past 2 TiB, (16) names an unusable protection type", 1 << 20, 512, 5, protected_rc10_first,
		 {RC_ANSWER, RC_ANSWER, 0xffffffff, 512, 0x1ffffffffull, 0x07, 0, 0}, 0, 512,
		 "[sda] formatted with unsupported protection type 4. Disabling disk!\n", "Using 0xffffffff"},
		/* Block sizes with bit 31 set, one of them -ENODEV as an int: unsupported, not a failed read. */
		{"(16) with block size 0xffffffed", 1 << 20, 512, 5, nullptr, {RC_MODEL, RC_ANSWER, 0, 0xffffffed, 999, 0, 0, 0}, 0, 512,
		 "[sda] Unsupported sector size -19.\n", nullptr},
		{"(10) with block size 0x80000200", 1 << 20, 512, 4, nullptr, {RC_ANSWER, RC_MODEL, 999, 0x80000200, 0, 0, 0, 0}, 0, 512,
		 "[sda] Unsupported sector size -2147483136.\n", nullptr},
		{"physical exponent and thin provisioning", 1 << 20, 512, 5, nullptr, {RC_MODEL, RC_ANSWER, 0, 512, 2047, 0, 3, 0x80},
		 2048, 512, "[sda] 4096-byte physical blocks\n", nullptr},
	};
	for (const row &w : rows) {
		cap_answer a = w.a;
		sdt::opts o;
		o.bytes = w.bytes;
		o.block_size = w.bs;
		o.ansi = w.ansi;
		o.prepare = w.prepare;
		o.answer = answer_capacity;
		o.answer_data = &a;
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		printk(KERN_INFO "row: %s\n", w.what);
		KT_EXPECT_EQ(get_capacity(r.disk()), w.sectors);
		KT_EXPECT_EQ(r.sdev->request_queue->limits.logical_block_size, w.lbs);
		if (w.said)
			KT_EXPECT_TRUE(r.logged(w.said));
		if (w.never)
			KT_EXPECT_FALSE(r.logged(w.never));
	}
}

KTEST(scsi_sd_revalidate, a_big_spc2_disk_uses_16_byte_commands_and_a_thin_one_discards_by_write_same_16)
{
	cap_answer big = {RC_ANSWER, RC_ANSWER, 0xffffffff, 512, 0x1ffffffffull, 0, 0, 0};
	sdt::opts o;
	o.ansi = 4;
	o.answer = answer_capacity;
	o.answer_data = &big;
	{
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_EXPECT_TRUE(r.logged("[sda] Very big device. Trying to use READ CAPACITY(16).\n"));
		KT_EXPECT_EQ(get_capacity(r.disk()), 0x200000000ull);
		KT_EXPECT_TRUE(r.sdev->use_16_for_rw);
		/* The partition scan read sector 0 with READ(16). */
		KT_EXPECT_NOT_NULL(r.find(0, READ_16));
		KT_EXPECT_NULL(r.find(0, READ_10));
	}
	cap_answer thin = {RC_MODEL, RC_ANSWER, 0, 512, 2047, 0, 0, 0xc0};
	o.ansi = 5;
	o.answer_data = &thin;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_EQ(r.sdkp->thin_provisioning, 1u);
	KT_EXPECT_EQ(r.sdkp->discard_zeroes, 1u);
	KT_EXPECT_EQ(r.sdkp->provisioning_mode, SD_LBP_WS16);
	/* The first pass left the WRITE SAME limit at 0xffff blocks, and the second discards by it. */
	KT_EXPECT_EQ(r.sdev->request_queue->limits.max_discard_sectors, 0xffffu);
	KT_EXPECT_FALSE(r.sdev->use_16_for_rw);
}

namespace {

/* MODE SENSE answers: a caching page with these byte-2 bits, after a block descriptor length of bd. */
struct mode_answer {
	u8 cache_bits;
	u16 bd;
	bool control;  /* answer page 0x0a too, with ATO set */
	bool stale;    /* a control page with ATO after the caching page, at byte 40 */
	bool wp;       /* the header says write-protected */
	int selects;   /* MODE SELECTs seen */
	u8 selected[32];
};

int answer_mode(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *a = static_cast<mode_answer *>(u->answer_data);
	u8 op = c->cmnd[0];
	if (op == MODE_SELECT || op == MODE_SELECT_10) {
		a->selects++;
		sim::scsi_unit_data_out(c, a->selected, sizeof(a->selected));
		return SAM_STAT_GOOD;
	}
	if (op != MODE_SENSE && op != MODE_SENSE_10)
		return -1;
	bool ten = op == MODE_SENSE_10;
	unsigned page = c->cmnd[2] & 0x3f, alloc = ten ? scsi_get_be16(c->cmnd + 7) : c->cmnd[4];
	static u8 b[512];
	memset(b, 0, sizeof(b));
	unsigned hdr = ten ? 8 : 4, n = hdr;
	u8 *p = b + hdr;
	if (page == 0x0a && a->control) {
		p[0] = 0x0a, p[1] = 0x0a, p[5] = 0x80;
		n += 12;
	} else if (page == 0x08 || page == 0x3f) {
		p[0] = 0x08, p[1] = 0x12, p[2] = a->cache_bits;
		n += 20;
		if (a->stale) {
			b[40] = 0x0a, b[41] = 0x0a, b[45] = 0x80;
			n = 52;
		}
	} else {
		return sim::scsi_unit_check(u, c, ILLEGAL_REQUEST, 0x24, 0);
	}
	if (ten) {
		scsi_put_be16(b, u16(n - 2));
		scsi_put_be16(b + 6, a->bd);
	} else {
		b[0] = u8(n - 1);
		b[2] = a->wp ? 0x80 : 0;
		b[3] = u8(a->bd);
	}
	return sim::scsi_unit_reply(c, b, n, alloc);
}

void ten_byte_mode_sense(scsi_device *sdev) { sdev->use_10_for_ms = 1; }

/* A disk that says it is protected, formatted with type 1, on a host without DIF. */
void protected_disk(scsi_device *sdev)
{
	sdev->use_10_for_ms = 1;
	sdev->inquiry[5] |= 1;
}

int answer_protected(sim::scsi_unit *u, scsi_cmnd *c)
{
	if (c->cmnd[0] == SERVICE_ACTION_IN_16) {
		u8 b[32] = {};
		scsi_put_be32(b + 4, 2047);
		scsi_put_be32(b + 8, 512);
		b[12] = 0x01;
		return sim::scsi_unit_reply(c, b, 32, 32);
	}
	return answer_mode(u, c);
}

ssize_t show(sdt::rig &r, const char *attr, char *buf)
{
	for (device_attribute *a = sd_disk_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, attr))
			return a->show(&r.sdkp->dev, a, buf);
	return -1;
}

ssize_t store(sdt::rig &r, const char *attr, const char *text)
{
	for (device_attribute *a = sd_disk_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, attr))
			return a->store(&r.sdkp->dev, a, text, strlen(text));
	return -1;
}

} // namespace

KTEST(scsi_sd_revalidate, the_caching_page_sets_the_cache_flags_and_type)
{
	mode_answer a = {0x05, 0, false, false, false, 0, {}};
	sdt::opts o;
	o.answer = answer_mode;
	o.answer_data = &a;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_TRUE(r.logged("[sda] Write cache: enabled, read cache: disabled, doesn't support DPO or FUA\n"));
	char buf[64];
	KT_EXPECT_EQ(show(r, "cache_type", buf), 27);
	KT_EXPECT_STREQ(buf, "write back, no read (daft)\n");
	/* A write cache means the queue flushes. */
	KT_EXPECT_EQ(r.sdev->request_queue->flush_flags & RQ_FLUSH, RQ_FLUSH);
}

KTEST(scsi_sd_revalidate, a_page_past_the_answer_is_absent_and_never_touched)
{
	/* MODE SENSE(10) lets a device claim 0xfff0 bytes of block descriptors: far past any buffer. */
	mode_answer a = {0x04, 0xfff0, false, false, false, 0, {}};
	sdt::opts o;
	o.answer = answer_mode;
	o.answer_data = &a;
	o.prepare = ten_byte_mode_sense;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_TRUE(r.logged("[sda] Got wrong page\n"));
	KT_EXPECT_TRUE(r.logged("[sda] Assuming drive cache: write through\n"));
	KT_EXPECT_EQ(r.sdkp->write_cache, 0u);
	/* The store would patch byte 2 of a page 64 KB past its 64-byte buffer. */
	KT_EXPECT_EQ(store(r, "cache_type", "write back\n"), -EINVAL);
	/* Inside the buffer but past the 28 bytes answered: no page either, so nothing is selected. */
	a.bd = 40;
	KT_EXPECT_EQ(store(r, "cache_type", "write back\n"), -EINVAL);
	KT_EXPECT_EQ(a.selects, 0);
}

KTEST(scsi_sd_revalidate, a_protected_disk_reads_application_tag_ownership_from_the_control_page)
{
	mode_answer a = {0x04, 0, true, false, false, 0, {}};
	sdt::opts o;
	o.answer = answer_protected;
	o.answer_data = &a;
	o.prepare = protected_disk;
	{
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_EXPECT_TRUE(r.logged("[sda] Disabling DIF Type 1 protection\n"));
		KT_EXPECT_EQ(r.sdkp->protection_type, 1u);
		KT_EXPECT_EQ(r.sdkp->app_tag_own, 1u);
		char buf[32];
		show(r, "protection_mode", buf);
		KT_EXPECT_STREQ(buf, "none\n");
		/* Protected units take 10-byte commands even where 6 would do. */
		KT_EXPECT_NOT_NULL(r.find(0, READ_10));
	}
	/* The control answer places its page at byte 40, past its 20 bytes, where the caching answer left an ATO page. */
	a.bd = 32;
	a.stale = true;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_TRUE(r.logged("[sda] ATO Got wrong page\n"));
	KT_EXPECT_EQ(r.sdkp->app_tag_own, 0u);
}

namespace {

/* NOT READY 04/02 (initialising command required) for the first TEST UNIT READYs, until the unit is started. */
struct spin_answer {
	int not_ready;     /* TEST UNIT READYs still refused */
	int starts;
	u8 start_byte1, start_byte4;
	u8 key, asc;       /* the refusal's sense */
};

int answer_spin(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *a = static_cast<spin_answer *>(u->answer_data);
	if (c->cmnd[0] == START_STOP) {
		a->starts++;
		a->start_byte1 = c->cmnd[1];
		a->start_byte4 = c->cmnd[4];
		return SAM_STAT_GOOD;
	}
	if (c->cmnd[0] == TEST_UNIT_READY && a->not_ready > 0) {
		a->not_ready--;
		return sim::scsi_unit_check(u, c, a->key, a->asc, 2);
	}
	return -1;
}

} // namespace

KTEST(scsi_sd_revalidate, a_unit_not_ready_is_spun_up_and_a_changing_one_waited_for)
{
	/* Each pass sends up to three TEST UNIT READYs; the eighth is answered. */
	spin_answer a = {7, 0, 0, 0, NOT_READY, 0x04};
	sdt::opts o;
	o.answer = answer_spin;
	o.answer_data = &a;
	{
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_EXPECT_EQ(a.starts, 1);
		KT_EXPECT_EQ(a.start_byte1, 1);
		KT_EXPECT_EQ(a.start_byte4, 1);
		/* A dot for each of the two seconds waited, then the end of the line. */
		KT_EXPECT_TRUE(r.logged("[sda] Spinning up disk..."));
		KT_EXPECT_TRUE(r.logged("..ready\n"));
		KT_EXPECT_FALSE(r.logged("...ready\n"));
		KT_EXPECT_EQ(get_capacity(r.disk()), 2048u);
	}
	/* A medium becoming ready (28/00) is waited for each second, never started. */
	a = {4, 0, 0, 0, UNIT_ATTENTION, 0x28};
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_EQ(a.starts, 0);
	KT_EXPECT_FALSE(r.logged("Spinning up"));
	KT_EXPECT_EQ(get_capacity(r.disk()), 2048u);
}

KTEST(scsi_sd_revalidate, a_changed_medium_is_reported_once_and_read_again)
{
	simscsi::medium second(2 << 20, 9);
	sdt::opts o;
	o.removable = true;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_EQ(sd_fops.check_events(r.disk(), 0), 0u);
	KT_ASSERT_EQ(sim::scsi_unit_change_medium(r.unit(), second.path), 0);
	KT_EXPECT_EQ(sd_fops.check_events(r.disk(), 0), unsigned(DISK_EVENT_MEDIA_CHANGE));
	KT_EXPECT_EQ(sd_fops.check_events(r.disk(), 0), 0u);
	sd_revalidate_disk(r.disk());
	KT_EXPECT_EQ(get_capacity(r.disk()), 4096u);
	KT_EXPECT_TRUE(r.logged("[sda] 4096 512-byte logical blocks: (2.09 MB/2.00 MiB)\n"));
	/* The medium taken out: absent, capacity 0. */
	KT_ASSERT_EQ(sim::scsi_unit_change_medium(r.unit(), nullptr), 0);
	r.unit()->fd = -1;
	KT_EXPECT_EQ(sd_fops.check_events(r.disk(), 0), unsigned(DISK_EVENT_MEDIA_CHANGE));
	KT_EXPECT_EQ(r.sdkp->media_present, 0u);
	KT_EXPECT_EQ(r.sdkp->capacity, 0u);
}

KTEST(scsi_sd_revalidate, a_write_protected_medium_opens_only_for_reading)
{
	mode_answer a = {0x04, 0, false, false, true, 0, {}};
	sdt::opts o;
	o.answer = answer_mode;
	o.answer_data = &a;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_TRUE(r.logged("[sda] Write Protect is on\n"));
	KT_EXPECT_TRUE(r.logged("[sda] Mode Sense: 17 00 80 00\n"));
	KT_EXPECT_EQ(get_disk_ro(r.disk()), 1);
	int err = 0;
	KT_EXPECT_NULL(sdt::open(r.disk(), 0, FMODE_READ | FMODE_WRITE, &err));
	KT_EXPECT_EQ(err, -EROFS);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ, &err);
	KT_EXPECT_EQ(err, 0);
	if (bdev)
		blkdev_put(bdev, FMODE_READ);
	/* The protection lifted: the next revalidation says so once. */
	a.wp = false;
	revalidate_disk(r.disk());
	KT_EXPECT_TRUE(r.logged("[sda] Write Protect is off\n"));
	KT_EXPECT_EQ(get_disk_ro(r.disk()), 0);
}

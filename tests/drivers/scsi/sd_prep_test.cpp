/*
 * The commands the disk driver builds for block requests, as the unit
 * receives them: READ and WRITE in their 6-, 10- and 16-byte forms,
 * 4096-byte blocks, the last-sector quirk, discards by UNMAP and WRITE
 * SAME, WRITE SAME and flushes; and what a completion makes of sense
 * data, and of medium accesses that keep timing out.
 */
#include <qarno/blkdev.h>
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

void six_byte_rw(scsi_device *sdev) { sdev->use_10_for_rw = 0; }
void buggy_last_sectors(scsi_device *sdev) { sdev->last_sector_bug = 1; }

/* READ CAPACITY(16) answered with the last block in answer_data, whatever the file holds. */
int answer_last_block(sim::scsi_unit *u, scsi_cmnd *c)
{
	if (c->cmnd[0] != SERVICE_ACTION_IN_16)
		return -1;
	u8 b[32] = {};
	scsi_put_be32(b + 4, *static_cast<u32 *>(u->answer_data));
	scsi_put_be32(b + 8, 512);
	return sim::scsi_unit_reply(c, b, 32, 32);
}

/* Data-out payloads of UNMAP and WRITE SAME, kept; both succeed. */
struct payload {
	int n;
	u8 data[64];
	unsigned len;
};

int answer_payload(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *p = static_cast<payload *>(u->answer_data);
	u8 op = c->cmnd[0];
	if (op != UNMAP && op != WRITE_SAME && op != WRITE_SAME_16)
		return -1;
	p->n++;
	p->len = scsi_bufflen(c);
	sim::scsi_unit_data_out(c, p->data, sizeof(p->data));
	scsi_set_resid(c, 0);
	return SAM_STAT_GOOD;
}

u8 sector_buf[128 * 1024] __attribute__((aligned(4096)));

} // namespace

KTEST(scsi_sd_prep, reads_and_writes_take_the_shortest_cdb_that_carries_them)
{
	sdt::opts o;
	o.bytes = 1 << 20;
	/* 8 M sectors, so that high addresses pass the driver (the unit then refuses them). */
	static u32 last = 0x7fffff;
	o.prepare = six_byte_rw;
	o.answer = answer_last_block;
	o.answer_data = &last;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ | FMODE_WRITE);
	KT_ASSERT_NOT_NULL(bdev);
	static const struct {
		u64 sector;
		unsigned nr;
		u32 rw;
		u8 cdb[10];
	} rows[] = {
		{100, 8, 0, {0x08, 0x00, 0x00, 0x64, 0x08, 0x00}},
		{100, 8, RQ_WRITE, {0x0a, 0x00, 0x00, 0x64, 0x08, 0x00}},
		{0x1fffff, 1, 0, {0x08, 0x1f, 0xff, 0xff, 0x01, 0x00}},
		{0x200000, 8, 0, {0x28, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
		{200, 256, 0, {0x28, 0x00, 0x00, 0x00, 0x00, 0xc8, 0x00, 0x01, 0x00, 0x00}},
	};
	for (const auto &w : rows) {
		int from = r.seen();
		sdt::io(bdev, w.sector, w.nr, w.rw, sector_buf);
		const sim::scsi_seen *c = r.find(from, w.cdb[0]);
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_MEMEQ(c->cdb, w.cdb, w.cdb[0] < 0x20 ? 6 : 10);
		KT_EXPECT_EQ(c->len, w.nr * 512);
	}
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

KTEST(scsi_sd_prep, four_kilobyte_blocks_take_aligned_requests_only)
{
	sdt::opts o;
	o.bytes = 1 << 20;
	o.block_size = 4096;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ);
	KT_ASSERT_NOT_NULL(bdev);
	int from = r.seen();
	KT_EXPECT_EQ(sdt::io(bdev, 8, 16, 0, sector_buf), 0);
	const sim::scsi_seen *c = r.find(from, READ_10);
	KT_ASSERT_NOT_NULL(c);
	static const u8 want[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0};
	KT_EXPECT_MEMEQ(c->cdb, want, 10);
	KT_EXPECT_EQ(c->len, 8192u);
	/* The host file holds what the two blocks read. */
	static u8 host[8192];
	KT_ASSERT_EQ(r.med.read(host, sizeof(host), 4096), 8192);
	KT_EXPECT_MEMEQ(sector_buf, host, 8192);
	from = r.seen();
	KT_EXPECT_EQ(sdt::io(bdev, 4, 8, 0, sector_buf), -EIO);
	KT_EXPECT_TRUE(r.logged("[sda] Bad block number requested\n"));
	KT_EXPECT_EQ(r.count(from, READ_10), 0);
	blkdev_put(bdev, FMODE_READ);
}

KTEST(scsi_sd_prep, the_last_sector_quirk_cuts_requests_short_of_the_last_eight_blocks)
{
	sdt::opts o;
	o.bytes = 1000 * 512 + 3072; /* the model's file is whole 4 KB chunks: its capacity is answered below */
	o.prepare = buggy_last_sectors;
	static u32 last = 999;
	o.answer = answer_last_block;
	o.answer_data = &last;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_ASSERT_EQ(get_capacity(r.disk()), 1000u);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ);
	KT_ASSERT_NOT_NULL(bdev);
	static const struct {
		u64 sector;
		unsigned nr;
		unsigned first; /* sectors of the first READ sent */
	} rows[] = {{980, 16, 12}, {994, 4, 1}, {500, 16, 16}};
	for (const auto &w : rows) {
		int from = r.seen();
		KT_EXPECT_EQ(sdt::io(bdev, w.sector, w.nr, 0, sector_buf), 0);
		const sim::scsi_seen *c = r.find(from, READ_10);
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_EQ(scsi_get_be32(c->cdb + 2), u32(w.sector));
		KT_EXPECT_EQ(scsi_get_be16(c->cdb + 7), w.first);
	}
	/* Past the capacity nothing is sent. */
	int from = r.seen();
	KT_EXPECT_NE(sdt::io(bdev, 990, 16, 0, sector_buf), 0);
	KT_EXPECT_EQ(r.count(from, READ_10), 0);
	blkdev_put(bdev, FMODE_READ);
}

KTEST(scsi_sd_prep, discards_and_write_same_carry_their_range_and_payload)
{
	payload p = {};
	sdt::opts o;
	o.bytes = 4 << 20;
	o.answer = answer_payload;
	o.answer_data = &p;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ | FMODE_WRITE);
	KT_ASSERT_NOT_NULL(bdev);

	/* No discard method yet: the queue refuses. */
	KT_EXPECT_EQ(blkdev_issue_discard(bdev, 2048, 2048, GFP_KERNEL, 0), -EOPNOTSUPP);

	static const struct {
		u8 mode;
		u8 cdb[16];
		unsigned cdb_len;
		unsigned len;   /* payload bytes */
		u8 data[24];    /* its first bytes */
	} rows[] = {
		{SD_LBP_UNMAP, {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 10, 24,
		 {0x00, 0x16, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0, 0, 0x08, 0x00, 0, 0, 0, 0}},
		{SD_LBP_WS16, {0x93, 0x08, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0, 0, 0x08, 0x00, 0, 0}, 16, 512, {}},
		{SD_LBP_WS10, {0x41, 0x08, 0, 0, 0x08, 0x00, 0, 0x08, 0x00, 0}, 10, 512, {}},
		{SD_LBP_ZERO, {0x41, 0x00, 0, 0, 0x08, 0x00, 0, 0x08, 0x00, 0}, 10, 512, {}},
	};
	for (const auto &w : rows) {
		sd_config_discard(r.sdkp, w.mode);
		int from = r.seen();
		p.n = 0;
		memset(p.data, 0xee, sizeof(p.data));
		KT_EXPECT_EQ(blkdev_issue_discard(bdev, 2048, 2048, GFP_KERNEL, 0), 0);
		KT_EXPECT_EQ(p.n, 1);
		KT_ASSERT_LT(from, r.seen());
		KT_EXPECT_MEMEQ(r.cmd(from).cdb, w.cdb, w.cdb_len);
		KT_EXPECT_EQ(p.len, w.len);
		KT_EXPECT_MEMEQ(p.data, w.data, 24);
	}
	sd_config_discard(r.sdkp, SD_LBP_DISABLE);
	KT_EXPECT_EQ(blkdev_issue_discard(bdev, 2048, 2048, GFP_KERNEL, 0), -EOPNOTSUPP);

	/* WRITE SAME of a block of 0x5a over 16 sectors, then a flush. */
	page *pg = alloc_page(GFP_KERNEL);
	memset(page_address(pg), 0x5a, PAGE_SIZE);
	int from = r.seen();
	KT_EXPECT_EQ(blkdev_issue_write_same(bdev, 100, 16, GFP_KERNEL, pg), 0);
	static const u8 ws10[10] = {0x41, 0, 0, 0, 0, 100, 0, 0, 16, 0};
	KT_EXPECT_MEMEQ(r.cmd(from).cdb, ws10, 10);
	KT_EXPECT_EQ(p.len, 512u);
	KT_EXPECT_EQ(p.data[0], 0x5a);
	__free_page(pg);
	from = r.seen();
	KT_EXPECT_EQ(blkdev_issue_flush(bdev, GFP_KERNEL, nullptr), 0);
	static const u8 sync[10] = {0x35};
	KT_ASSERT_LT(from, r.seen());
	KT_EXPECT_MEMEQ(r.cmd(from).cdb, sync, 10);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

namespace {

/* A finished command of the disk as sd_done sees it. */
struct done_case {
	scsi_cmnd cmd;
	request rq;
	u8 cdb[16];
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	done_case(sdt::rig &r, u64 sector, unsigned bytes, u8 op, u8 byte1)
	{
		memset(&cmd, 0, sizeof(cmd));
		memset(&rq, 0, sizeof(rq));
		memset(cdb, 0, sizeof(cdb));
		memset(sense, 0, sizeof(sense));
		rq.rq_disk = r.disk();
		rq.cmd_type = RQ_TYPE_FS;
		rq.sector = sector;
		rq.data_len = bytes;
		rq.cmd = rq.cmd_buf;
		cdb[0] = op;
		cdb[1] = byte1;
		cmd.device = r.sdev;
		cmd.request = &rq;
		cmd.cmnd = cdb;
		cmd.sense_buffer = sense;
		cmd.sdb.length = bytes;
	}
	/* CHECK CONDITION with fixed sense; info: the failing block (valid bit set) or none. */
	void check(u8 key, u8 asc, u8 ascq, long long info = -1)
	{
		cmd.result = SAM_STAT_CHECK_CONDITION | DRIVER_SENSE << 24;
		sense[0] = info >= 0 ? 0xf0 : 0x70;
		sense[2] = key;
		sense[7] = 10;
		if (info >= 0)
			scsi_put_be32(sense + 3, u32(info));
		sense[12] = asc;
		sense[13] = ascq;
	}
};

} // namespace

KTEST(scsi_sd_prep, completions_count_the_good_bytes_before_a_failing_block)
{
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	static const struct {
		u8 key, asc;
		long long info;
		int good;
	} rows[] = {
		{MEDIUM_ERROR, 0x11, 105, 2560},
		{HARDWARE_ERROR, 0x44, 105, 2560},
		{MEDIUM_ERROR, 0x11, 99, 0},   /* before the request */
		{MEDIUM_ERROR, 0x11, 116, 0},  /* after it */
		{MEDIUM_ERROR, 0x11, -1, 0},   /* no failing block named */
		{RECOVERED_ERROR, 0x17, -1, 8192},
		{ABORTED_COMMAND, 0x10, 103, 1536},
		{ILLEGAL_REQUEST, 0x10, 101, 512},
		{UNIT_ATTENTION, 0x29, 105, 0},
	};
	for (const auto &w : rows) {
		done_case d(r, 100, 8192, READ_10, 0);
		d.check(w.key, w.asc, 0, w.info);
		KT_EXPECT_EQ(sd_done(&d.cmd), w.good);
	}
	/* Sense that says nothing went wrong turns the command into a success. */
	done_case d(r, 100, 8192, READ_10, 0);
	d.check(NO_SENSE, 0, 0);
	KT_EXPECT_EQ(sd_done(&d.cmd), 0);
	KT_EXPECT_EQ(d.cmd.result, 0);
	KT_EXPECT_EQ(d.sense[2], 0);
}

KTEST(scsi_sd_prep, refused_write_same_and_unmap_are_switched_off)
{
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_ASSERT_NE(r.sdev->request_queue->limits.max_write_same_sectors, 0u);
	{
		done_case d(r, 100, 8192, WRITE_SAME, 0);
		d.rq.cmd_flags = RQ_WRITE | RQ_WRITE_SAME;
		d.check(ILLEGAL_REQUEST, 0x20, 0);
		int from = int(ring_mark());
		KT_EXPECT_EQ(sd_done(&d.cmd), 0);
		KT_EXPECT_FALSE(ring_logged_since(u64(from), "sd"));
		KT_EXPECT_TRUE(r.sdev->no_write_same);
		KT_EXPECT_EQ(d.rq.cmd_flags & RQ_QUIET, RQ_QUIET);
		KT_EXPECT_EQ(d.cmd.sdb.resid, 8192);
		KT_EXPECT_EQ(r.sdev->request_queue->limits.max_write_same_sectors, 0u);
		KT_EXPECT_EQ(r.sdkp->max_write_same_blocks, 0u);
	}
	static const struct {
		u8 op, byte1, asc;
	} refusals[] = {{UNMAP, 0, 0x20}, {WRITE_SAME_16, 0x08, 0x24}, {WRITE_SAME, 0x08, 0x20}};
	for (const auto &w : refusals) {
		sd_config_discard(r.sdkp, SD_LBP_UNMAP);
		done_case d(r, 100, 8192, w.op, w.byte1);
		d.rq.cmd_flags = RQ_WRITE | RQ_DISCARD;
		d.check(ILLEGAL_REQUEST, w.asc, 0);
		KT_EXPECT_EQ(sd_done(&d.cmd), 0);
		KT_EXPECT_EQ(r.sdkp->provisioning_mode, SD_LBP_DISABLE);
		KT_EXPECT_EQ(r.sdev->request_queue->limits.max_discard_sectors, 0u);
	}
}

KTEST(scsi_sd_prep, medium_access_timeouts_take_the_disk_offline)
{
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	unsigned char tur[6] = {TEST_UNIT_READY};
	done_case d(r, 0, 4096, READ_10, 0);
	d.cmd.result = DID_TIME_OUT << 16;
	/* Not a medium access: left alone. */
	done_case inq(r, 0, 36, INQUIRY, 0);
	inq.cmd.result = DID_TIME_OUT << 16;
	KT_EXPECT_EQ(sd_eh_action(&inq.cmd, tur, 6, SUCCESS), SUCCESS);
	KT_EXPECT_EQ(sd_eh_action(&d.cmd, tur, 6, SUCCESS), SUCCESS);
	KT_EXPECT_EQ(r.sdkp->medium_access_timeouts, 1u);
	KT_EXPECT_EQ(sd_eh_action(&d.cmd, tur, 6, SUCCESS), FAILED);
	KT_EXPECT_TRUE(r.logged("[sda] Medium access timeout failure. Offlining disk!\n"));
	KT_EXPECT_EQ(r.sdev->sdev_state, SDEV_OFFLINE);
	/* Sense from a later command starts the count again. */
	scsi_device_set_state(r.sdev, SDEV_RUNNING);
	done_case s(r, 0, 4096, READ_10, 0);
	s.check(MEDIUM_ERROR, 0x11, 0);
	sd_done(&s.cmd);
	KT_EXPECT_EQ(r.sdkp->medium_access_timeouts, 0u);
}

namespace {

void protected_type2(scsi_device *sdev)
{
	sdev->inquiry[5] |= 1;
	sdev->host->prot_capabilities = 2; /* DIF type 2 */
	sdev->host->max_cmd_len = 32;
}

/* Formatted with protection type 2; the 32-byte commands are refused as the model does not know them. */
int answer_type2(sim::scsi_unit *u, scsi_cmnd *c)
{
	if (c->cmnd[0] != SERVICE_ACTION_IN_16)
		return -1;
	u8 b[32] = {};
	scsi_put_be32(b + 4, 2047);
	scsi_put_be32(b + 8, 512);
	b[12] = 0x03; /* PROT_EN, type 2 */
	(void)u;
	return sim::scsi_unit_reply(c, b, 32, 32);
}

} // namespace

KTEST(scsi_sd_prep, dif_type_2_takes_32_byte_commands_from_the_pool_and_gives_them_back)
{
	sdt::opts o;
	o.prepare = protected_type2;
	o.answer = answer_type2;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_TRUE(r.logged("[sda] Enabling DIF Type 2 protection\n"));
	KT_EXPECT_EQ(r.sdkp->protection_type, 2u);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ);
	KT_ASSERT_NOT_NULL(bdev);
	/* Refused reads: the mid layer judges each by its opcode after the completion, so the CDB must outlive it. */
	for (int i = 0; i < 8; i++) {
		int from = r.seen();
		KT_EXPECT_NE(sdt::io(bdev, 64 + 8 * i, 8, 0, sector_buf), 0);
		const sim::scsi_seen *c = r.find(from, VARIABLE_LENGTH_CMD);
		KT_ASSERT_NOT_NULL(c);
		static const u8 head[12] = {0x7f, 0, 0, 0, 0, 0, 0, 0x18, 0, 0x09, 0x20, 0};
		KT_EXPECT_MEMEQ(c->cdb, head, 12);
		KT_EXPECT_EQ(scsi_get_be32(c->cdb + 12), 0u);
	}
	KT_EXPECT_EQ(r.count(0, READ_10), 0);
	blkdev_put(bdev, FMODE_READ);
	/* The completion shows a failed command's 32-byte CDB; not a good one's, nor a CDB of the request's own. */
	u8 ext[32] = {0x7f, 0, 0, 0, 0, 0, 0, 0x18, 0, 0x09, 0x20};
	done_case d(r, 64, 4096, 0, 0);
	d.cmd.cmnd = ext;
	d.cmd.cmd_len = 32;
	d.check(ILLEGAL_REQUEST, 0x24, 0);
	u64 from = ring_mark();
	sd_done(&d.cmd);
	KT_EXPECT_TRUE(ring_logged_since(from, "[sda] CDB: cdb[0]=0x7f, sa=0x9: 7f 00 00 00 00 00 00 18 00 09 20 00"));
	d.cmd.result = 0;
	from = ring_mark();
	sd_done(&d.cmd);
	d.check(ILLEGAL_REQUEST, 0x24, 0);
	d.cmd.cmnd = d.rq.cmd;
	d.cmd.cmd_len = 16;
	sd_done(&d.cmd);
	KT_EXPECT_FALSE(ring_logged_since(from, "CDB:"));
	r.sdev->host->prot_capabilities = 0;
	r.sdev->host->max_cmd_len = 16;
}

/*
 * Commands of the mid layer's own through the request queue to the host
 * model: the bytes of the host files read and written exactly, the
 * capacity replies, residual zeroing, sense bounded by the buffer, MODE
 * SENSE falling back to its 6-byte form, TEST UNIT READY's retries, no
 * memory for the sense buffer.
 */
#include <qarno/ktest.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_eh.h>
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/kernel/alloc_fault.h"

using namespace simscsi;

namespace {

u8 *buf(size_t n)
{
	auto *p = static_cast<u8 *>(kmalloc(n, GFP_KERNEL));
	memset(p, 0xee, n);
	return p;
}

int rw10(scsi_device *sdev, bool write, u32 lba, u16 blocks, void *data, unsigned len, scsi_sense_hdr *sshdr = nullptr,
	 int *resid = nullptr)
{
	u8 cdb[10] = {write ? WRITE_10 : READ_10};
	scsi_put_be32(cdb + 2, lba);
	scsi_put_be16(cdb + 7, blocks);
	return scsi_execute_req(sdev, cdb, write ? DMA_TO_DEVICE : DMA_FROM_DEVICE, data, len, sshdr, 30 * HZ, 3, resid);
}

} // namespace

KTEST(scsi_execute, disk_and_cd_bytes_are_the_host_files)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	KT_ASSERT_NOT_NULL(r.sdev(0));
	KT_EXPECT_EQ(int(r.sdev(0)->scsi_level), int(SCSI_SPC_3));
	KT_EXPECT_EQ(int(r.sdev(1)->type), int(TYPE_ROM));
	KT_EXPECT_EQ(r.sdev(1)->removable, 1u);

	/* 24 sectors at 100 span several pages of the table. */
	u8 *got = buf(24 * 512), *want = buf(24 * 512);
	KT_EXPECT_EQ(rw10(r.sdev(0), false, 100, 24, got, 24 * 512), 0);
	KT_EXPECT_EQ(r.disk.read(want, 24 * 512, 100 * 512), long(24 * 512));
	KT_EXPECT_MEMEQ(got, want, 24 * 512);

	for (unsigned i = 0; i < 4096; i++)
		got[i] = u8(i ^ 0x5a);
	KT_EXPECT_EQ(rw10(r.sdev(0), true, 7, 8, got, 4096), 0);
	KT_EXPECT_EQ(r.disk.read(want, 4096, 7 * 512), 4096L);
	KT_EXPECT_MEMEQ(want, got, 4096);

	KT_EXPECT_EQ(rw10(r.sdev(1), false, 3, 2, got, 4096), 0);
	KT_EXPECT_EQ(r.cd.read(want, 4096, 3 * 2048), 4096L);
	KT_EXPECT_MEMEQ(got, want, 4096);

	u8 cap[32];
	u8 rc10[10] = {READ_CAPACITY};
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(0), rc10, DMA_FROM_DEVICE, cap, 8, nullptr, 30 * HZ, 3, nullptr), 0);
	KT_EXPECT_EQ(scsi_get_be32(cap), u32(DISK_BYTES / 512 - 1));
	KT_EXPECT_EQ(scsi_get_be32(cap + 4), 512u);
	u8 rc16[16] = {SERVICE_ACTION_IN_16, SAI_READ_CAPACITY_16};
	scsi_put_be32(rc16 + 10, 32);
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(1), rc16, DMA_FROM_DEVICE, cap, 32, nullptr, 30 * HZ, 3, nullptr), 0);
	KT_EXPECT_EQ(scsi_get_be32(cap + 4), u32(CD_BYTES / 2048 - 1));
	KT_EXPECT_EQ(scsi_get_be32(cap + 8), 2048u);
	kfree(got);
	kfree(want);
}

KTEST(scsi_execute, residual_bytes_are_zeroed_and_reported)
{
	rig r;
	u8 *got = buf(512), *want = buf(512);
	r.m->resid_next = 12;
	int resid = -1;
	KT_EXPECT_EQ(rw10(r.sdev(0), false, 5, 1, got, 512, nullptr, &resid), 0);
	KT_EXPECT_EQ(resid, 12);
	r.disk.read(want, 500, 5 * 512);
	memset(want + 500, 0, 12);
	KT_EXPECT_MEMEQ(got, want, 512);
	kfree(got);
	kfree(want);
}

/* The request holds a CDB of the length its opcode group gives, whatever a variable-length CDB claims. */
KTEST(scsi_execute, cdb_length_is_the_opcode_group_length)
{
	rig r;
	struct {
		u8 op, byte7;
		unsigned len;
	} cases[] = {{TEST_UNIT_READY, 0, 6}, {READ_10, 0, 10}, {0x7f, 0x18, 12}, {0x7f, 0, 12}};
	for (auto &c : cases) {
		u8 cdb[32] = {c.op};
		cdb[7] = c.byte7;
		memset(cdb + 12, 0x5a, sizeof(cdb) - 12);
		int seen = r.m->seen;
		scsi_execute_req(r.sdev(0), cdb, DMA_NONE, nullptr, 0, nullptr, 30 * HZ, 1, nullptr);
		KT_ASSERT_EQ(r.m->seen, seen + 1);
		KT_EXPECT_EQ(r.m->log[seen].cmd_len, c.len);
		KT_EXPECT_EQ(r.m->log[seen].cdb[7], c.byte7);
	}
}

/* A device may declare 8 + 255 sense bytes; the request's buffer takes 96 and nothing past it is touched. */
KTEST(scsi_execute, sense_copy_stops_at_96_bytes)
{
	rig r;
	u8 sense[96];
	memset(sense, 0x11, sizeof(sense));
	sense[0] = 0x70;
	sense[2] = MEDIUM_ERROR;
	sense[7] = 0xff;
	sense[12] = 0x11;
	sim::scsi_unit_fail_raw(r.unit(0), 8, 0, sense, sizeof(sense));
	u8 *space = buf(96 + 32);
	u8 data[512];
	int result = scsi_execute(r.sdev(0), (const u8[10]){READ_10, 0, 0, 0, 0, 1, 0, 0, 1}, DMA_FROM_DEVICE, data,
				  512, space, 30 * HZ, 0, 0, nullptr);
	KT_EXPECT_EQ(status_byte_of(result), SAM_STAT_CHECK_CONDITION);
	KT_EXPECT_EQ(driver_byte(result), DRIVER_SENSE);
	KT_EXPECT_MEMEQ(space, sense, 96);
	for (int i = 96; i < 96 + 32; i++)
		KT_EXPECT_EQ(space[i], 0xee);
	kfree(space);
}

KTEST(scsi_execute, host_byte_target_failure_reads_back_as_ok)
{
	rig r;
	sim::scsi_unit_fail_host(r.unit(0), 1, 0, DID_TARGET_FAILURE);
	u8 data[512];
	int seen0 = r.m->seen;
	int result = rw10(r.sdev(0), false, 0, 1, data, 512);
	KT_EXPECT_EQ(host_byte(result), DID_OK);
	/* The unknown host byte goes to recovery: sense fetched, the device reset and probed, the read retried. */
	const u8 ops[] = {READ_10, REQUEST_SENSE, TEST_UNIT_READY, READ_10};
	KT_ASSERT_EQ(r.m->seen - seen0, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(r.m->log[seen0 + i].cdb[0], ops[i]);
	KT_EXPECT_EQ(r.m->device_resets, 1);
}

KTEST(scsi_execute, mode_sense_falls_back_to_six_bytes_once)
{
	rig r;
	r.sdev(0)->use_10_for_ms = 1;
	sim::scsi_unit_fail(r.unit(0), 1, MODE_SENSE_10, ILLEGAL_REQUEST, 0x20, 0x00);
	u8 b[64];
	scsi_mode_data data;
	scsi_sense_hdr sshdr;
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_mode_sense(r.sdev(0), 0, 8, b, 2, 30 * HZ, 3, &data, &sshdr), 0);
	KT_EXPECT_EQ(r.m->seen - seen0, 2);
	KT_EXPECT_EQ(r.m->log[seen0].cdb[0], MODE_SENSE_10);
	KT_EXPECT_EQ(r.m->log[seen0 + 1].cdb[0], MODE_SENSE);
	KT_EXPECT_EQ(r.m->log[seen0 + 1].cdb[4], 8); /* the 10-byte form's minimum stays */
	KT_EXPECT_EQ(r.sdev(0)->use_10_for_ms, 0u);
	KT_EXPECT_EQ(data.header_length, 4);
	KT_EXPECT_EQ(data.length, 24u); /* what the device has, not what fitted */
	KT_EXPECT_EQ(scsi_mode_sense(r.sdev(0), 0, 8, b, 2, 30 * HZ, 3, &data, &sshdr), 0);
	KT_EXPECT_EQ(r.m->log[seen0 + 2].cdb[0], MODE_SENSE);
	KT_EXPECT_EQ(r.m->log[seen0 + 2].cdb[4], 4); /* length 2 asked: 4 sent */
	KT_EXPECT_EQ(scsi_mode_sense(r.sdev(0), 0, 8, b, 64, 30 * HZ, 3, &data, &sshdr), 0);
	KT_EXPECT_EQ(b[4], 0x08);
	KT_EXPECT_EQ(b[6] & 0x04, 0x04);

	/* 10-byte form of a device that has it: an 8-byte header. */
	r.sdev(1)->use_10_for_ms = 1;
	KT_EXPECT_EQ(scsi_mode_sense(r.sdev(1), 0, 0x2a, b, 2, 30 * HZ, 3, &data, nullptr), 0);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[0], MODE_SENSE_10);
	KT_EXPECT_EQ(scsi_get_be16(r.m->log[r.m->seen - 1].cdb + 7), 8);
	KT_EXPECT_EQ(data.header_length, 8);
}

KTEST(scsi_execute, mode_select_forms_and_refusals)
{
	rig r;
	u8 page[20] = {0x08, 0x12, 0x04};
	scsi_mode_data data = {};
	data.longlba = 1;
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_mode_select(r.sdev(0), 1, 0, 8, page, 20, 30 * HZ, 3, &data, nullptr), -EINVAL);
	KT_EXPECT_EQ(r.m->seen, seen0);
	data.longlba = 0;
	data.block_descriptor_length = 256;
	KT_EXPECT_EQ(scsi_mode_select(r.sdev(0), 1, 0, 8, page, 20, 30 * HZ, 3, &data, nullptr), -EINVAL);
	data.block_descriptor_length = 0;
	/* The model refuses MODE SELECT: only the CDB is looked at. */
	scsi_mode_select(r.sdev(0), 1, 1, 8, page, 20, 30 * HZ, 0, &data, nullptr);
	const u8 *cdb = r.m->log[seen0].cdb;
	KT_EXPECT_EQ(cdb[0], MODE_SELECT);
	KT_EXPECT_EQ(cdb[1], 0x11);
	KT_EXPECT_EQ(cdb[4], 24);
	KT_EXPECT_EQ(r.m->log[seen0].len, 24u);
	r.sdev(0)->use_10_for_ms = 1;
	scsi_mode_select(r.sdev(0), 1, 0, 8, page, 20, 30 * HZ, 0, &data, nullptr);
	cdb = r.m->log[seen0 + 1].cdb;
	KT_EXPECT_EQ(cdb[0], MODE_SELECT_10);
	KT_EXPECT_EQ(cdb[1], 0x10);
	KT_EXPECT_EQ(scsi_get_be16(cdb + 7), 28);
}

KTEST(scsi_execute, test_unit_ready_retries_unit_attention)
{
	rig r;
	sim::scsi_unit_fail(r.unit(1), 10, TEST_UNIT_READY, UNIT_ATTENTION, 0x28, 0x00);
	int seen0 = r.m->seen;
	scsi_sense_hdr sshdr;
	int result = scsi_test_unit_ready(r.sdev(1), 30 * HZ, 3, &sshdr);
	KT_EXPECT_EQ(r.m->seen - seen0, 3);
	KT_EXPECT_EQ(status_byte_of(result), SAM_STAT_CHECK_CONDITION);
	KT_EXPECT_EQ(sshdr.sense_key, UNIT_ATTENTION);
	KT_EXPECT_EQ(r.sdev(1)->changed, 1u);
	sim::scsi_unit_fail(r.unit(1), 0, 0, 0, 0, 0);
	KT_EXPECT_EQ(scsi_test_unit_ready(r.sdev(1), 30 * HZ, 3, nullptr), 0);
}

/* Without memory for the sense buffer nothing is sent, and the caller's header reads as no sense, not what it held. */
KTEST(scsi_execute, no_memory_for_sense_clears_the_header)
{
	rig r;
	scsi_sense_hdr sshdr;
	memset(&sshdr, 0, sizeof(sshdr));
	sshdr.response_code = 0x70;
	sshdr.sense_key = UNIT_ATTENTION;
	sshdr.asc = 0x28;
	const u8 cdb[6] = {TEST_UNIT_READY};
	int seen0 = r.m->seen;
	/* The sense buffer is the call's first allocation; nothing else may take the failure meanwhile. */
	unsigned long flags = local_irq_save();
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int result = scsi_execute_req(r.sdev(1), cdb, DMA_NONE, nullptr, 0, &sshdr, 30 * HZ, 3, nullptr);
	allocfault::fail_at = 0;
	local_irq_restore(flags);
	KT_EXPECT_EQ(result, DRIVER_ERROR << 24);
	KT_EXPECT_EQ(r.m->seen, seen0);
	KT_EXPECT_FALSE(scsi_sense_valid(&sshdr));
	KT_EXPECT_EQ(sshdr.sense_key, 0);
	KT_EXPECT_EQ(sshdr.asc, 0);
}

KTEST(scsi_execute, vpd_page_absent_from_list_sends_one_inquiry)
{
	rig r;
	u8 b[64];
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_get_vpd_page(r.sdev(0), 0x83, b, sizeof(b)), -EINVAL);
	KT_EXPECT_EQ(r.m->seen - seen0, 1);
	KT_EXPECT_EQ(scsi_get_vpd_page(r.sdev(0), 0x80, b, sizeof(b)), 0);
	KT_EXPECT_EQ(r.m->seen - seen0, 3);
	KT_EXPECT_EQ(b[1], 0x80);
	KT_EXPECT_MEMEQ(b + 4, "QHD00001", 8);
	/* The list of two pages fills a 6-byte buffer exactly: all of it was seen, so an absent page is not asked for. */
	seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_get_vpd_page(r.sdev(0), 0x83, b, 6), -EINVAL);
	KT_EXPECT_EQ(r.m->seen - seen0, 1);
	/* With 5 bytes the list runs past the buffer: a page not seen is asked for all the same. */
	KT_EXPECT_EQ(scsi_get_vpd_page(r.sdev(0), 0x80, b, 5), 0);
	KT_EXPECT_EQ(r.m->seen - seen0, 3);
	KT_EXPECT_EQ(b[1], 0x80);
}

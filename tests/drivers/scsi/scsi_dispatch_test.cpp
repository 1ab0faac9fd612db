/*
 * Dispatch to the driver: the LUN of SCSI-2 targets in CDB byte 1, CDBs
 * longer than the host takes, commands to a deleted host, the wait after
 * a host reset; queue depth by tag type and after repeated QUEUE FULL;
 * asking a device whether it supports an opcode; the host's reserve
 * command and the command caches; the disk-events count; what of
 * commands and devices modules can link against.
 */
#include <qarno/ktest.h>
#include <qarno/jiffies.h>
#include <qarno/device.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/uevent_listener.h"
#include "tests/drivers/scsi/sim_scsi.h"

using namespace simscsi;

namespace {

int read10(scsi_device *sdev, void *buf)
{
	const u8 cdb[10] = {READ_10, 0, 0, 0, 0, 4, 0, 0, 1, 0};
	return scsi_execute_req(sdev, cdb, DMA_FROM_DEVICE, buf, 512, nullptr, 30 * HZ, 0, nullptr);
}

/* Reply byte 1 of REPORT SUPPORTED OPERATION CODES: its support bits; or a failure that moves no data. */
u8 opcode_support;
bool opcodes_fail;

int answer_opcodes(sim::scsi_unit *, scsi_cmnd *cmd)
{
	if (cmd->cmnd[0] != MAINTENANCE_IN)
		return -1;
	if (opcodes_fail) {
		const u8 sense[18] = {0x70, 0, MEDIUM_ERROR, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0};
		memcpy(cmd->sense_buffer, sense, sizeof(sense));
		return SAM_STAT_CHECK_CONDITION;
	}
	const u8 reply[12] = {0, opcode_support, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	size_t n = min(sizeof(reply), size_t(scsi_bufflen(cmd)));
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), reply, n)));
	return SAM_STAT_GOOD;
}

} // namespace

KTEST(scsi_dispatch, scsi2_lun_goes_into_cdb_byte_1)
{
	rig r([](sim::scsi_host_config &cfg) {
		cfg.units[2] = {sim::SCSI_UNIT_DISK, 2, 3, cfg.units[0].path, 512, 2, false, false};
		cfg.units[3] = {sim::SCSI_UNIT_DISK, 3, 3, cfg.units[0].path, 512, 5, false, false};
		cfg.nr_units = 4;
	});
	scsi_device *old = sim::scsi_host_unit(r.m, 2, 3)->sdev, *spc = sim::scsi_host_unit(r.m, 3, 3)->sdev;
	KT_ASSERT_NOT_NULL(old);
	KT_ASSERT_NOT_NULL(spc);
	KT_EXPECT_EQ(int(old->scsi_level), int(SCSI_2));
	u8 buf[512];
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(read10(old, buf), 0);
		KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[1], 3 << 5);
		KT_EXPECT_EQ(read10(spc, buf), 0);
		KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[1], 0);
	}
}

KTEST(scsi_dispatch, long_cdb_is_aborted_before_the_driver)
{
	rig r([](sim::scsi_host_config &cfg) { cfg.max_cmd_len = 6; });
	u8 buf[512];
	int seen0 = r.m->seen;
	unsigned requests0 = r.sdev(0)->iorequest_cnt;
	int result = read10(r.sdev(0), buf);
	KT_EXPECT_EQ(host_byte(result), DID_ABORT);
	KT_EXPECT_EQ(r.m->seen, seen0);
	const u8 tur[6] = {TEST_UNIT_READY};
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(0), tur, DMA_NONE, nullptr, 0, nullptr, 30 * HZ, 0, nullptr), 0);
	KT_EXPECT_EQ(r.m->seen, seen0 + 1);
	/* Counted as dispatched: the aborted read and the TEST UNIT READY. */
	KT_EXPECT_EQ(r.sdev(0)->iorequest_cnt, requests0 + 2);
}

/* A driver that reset its bus gets no command for 2000 jiffies after; the flag goes once looked at. */
KTEST(scsi_dispatch, commands_wait_out_a_fresh_host_reset)
{
	rig r;
	Scsi_Host *shost = r.m->shost;
	const u8 tur[6] = {TEST_UNIT_READY};
	shost->resetting = 1;
	shost->last_reset = jiffies - 1990;
	unsigned long until = shost->last_reset + 2000;
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(0), tur, DMA_NONE, nullptr, 0, nullptr, 30 * HZ, 0, nullptr), 0);
	KT_EXPECT_FALSE(time_before(jiffies, until));
	KT_EXPECT_EQ(shost->resetting, 0);
	/* Long past: nothing to wait for, and a flag left set would wait again once jiffies came round. */
	shost->resetting = 1;
	shost->last_reset = jiffies - 5000;
	KT_EXPECT_EQ(scsi_execute_req(r.sdev(0), tur, DMA_NONE, nullptr, 0, nullptr, 30 * HZ, 0, nullptr), 0);
	KT_EXPECT_EQ(shost->resetting, 0);
}

KTEST(scsi_dispatch, queue_depth_and_tag_types)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	static const struct {
		int tagged, depth;
		unsigned ordered, simple;
		bool warned;
	} rows[] = {
		{MSG_ORDERED_TAG, 16, 1, 1, false}, {MSG_SIMPLE_TAG, 8, 0, 1, false}, {0, 3, 0, 0, false},
		{MSG_HEAD_TAG, 5, 0, 0, true},
	};
	char warning[96];
	snprintf(warning, sizeof(warning), "scsi %u:0:0:0: scsi_adjust_queue_depth, bad queue type, disabled\n",
		 sdev->host->host_no);
	for (auto &row : rows) {
		sdev->ordered_tags = sdev->simple_tags = 1;
		u64 mark = ring_mark();
		scsi_adjust_queue_depth(sdev, row.tagged, row.depth);
		KT_EXPECT_EQ(int(sdev->queue_depth), row.depth);
		KT_EXPECT_EQ(sdev->ordered_tags, row.ordered);
		KT_EXPECT_EQ(sdev->simple_tags, row.simple);
		KT_EXPECT_EQ(ring_logged_since(mark, warning), row.warned);
	}
	/* No depth at all is no change. */
	scsi_adjust_queue_depth(sdev, MSG_SIMPLE_TAG, 0);
	scsi_adjust_queue_depth(sdev, MSG_SIMPLE_TAG, -2);
	KT_EXPECT_EQ(int(sdev->queue_depth), 5);
	KT_EXPECT_EQ(sdev->simple_tags, 0u);
}

KTEST(scsi_dispatch, report_opcode_asks_spc3_devices_only)
{
	rig r([](sim::scsi_host_config &cfg) {
		cfg.units[2] = {sim::SCSI_UNIT_DISK, 2, 0, cfg.units[0].path, 512, 2, false, false};
		cfg.nr_units = 3;
	});
	scsi_device *sdev = r.sdev(0);
	/* Mapped as it is, not copied: what the device leaves unwritten stays. */
	u8 *buf = static_cast<u8 *>(kmalloc(64, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(buf);
	int seen0 = r.m->seen;
	/* The model refuses the command: an invalid operation code (20/00). */
	KT_EXPECT_EQ(scsi_report_opcode(sdev, buf, 64, WRITE_SAME_16), 0);
	KT_ASSERT_EQ(r.m->seen, seen0 + 1);
	const u8 cdb[12] = {MAINTENANCE_IN, 0x0c, 1, WRITE_SAME_16, 0, 0, 0, 0, 0, 64, 0, 0};
	KT_EXPECT_MEMEQ(r.m->log[seen0].cdb, cdb, sizeof(cdb));
	r.unit(0)->answer = answer_opcodes;
	/* Another failure, with nothing written: the answer is read from the buffer, zeroed first. */
	memset(buf, 0xff, 64);
	opcodes_fail = true;
	KT_EXPECT_EQ(scsi_report_opcode(sdev, buf, 64, UNMAP), 0);
	opcodes_fail = false;
	static const struct {
		u8 support;
		int want;
	} rows[] = {{3, 1}, {0x87, 1}, {5, 0}, {2, 0}, {0, 0}};
	for (auto &row : rows) {
		opcode_support = row.support;
		KT_EXPECT_EQ(scsi_report_opcode(sdev, buf, 64, UNMAP), row.want);
	}
	/* Devices that may not be asked: nothing is sent. */
	opcode_support = 3;
	seen0 = r.m->seen;
	sdev->no_report_opcodes = 1;
	KT_EXPECT_EQ(scsi_report_opcode(sdev, buf, 64, UNMAP), 0);
	sdev->no_report_opcodes = 0;
	scsi_device *old = sim::scsi_host_unit(r.m, 2, 0)->sdev;
	KT_ASSERT_NOT_NULL(old);
	KT_EXPECT_LT(int(old->scsi_level), int(SCSI_SPC_3));
	KT_EXPECT_EQ(scsi_report_opcode(old, buf, 64, UNMAP), 0);
	KT_EXPECT_EQ(r.m->seen, seen0);
	r.unit(0)->answer = nullptr;
	kfree(buf);
}

KTEST(scsi_dispatch, queue_full_eleven_times_drops_to_untagged)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	sdev->queue_depth = 4;
	sdev->simple_tags = 1;
	for (int i = 0; i < 10; i++) {
		sdev->last_queue_full_time = jiffies - 16;
		KT_EXPECT_EQ(scsi_track_queue_full(sdev, 4), 0);
	}
	/* A report in the same 16-jiffy window is not counted. */
	KT_EXPECT_EQ(scsi_track_queue_full(sdev, 4), 0);
	KT_EXPECT_EQ(sdev->last_queue_full_count, 10);
	sdev->last_queue_full_time = jiffies - 16;
	KT_EXPECT_EQ(scsi_track_queue_full(sdev, 4), -1);
	KT_EXPECT_EQ(sdev->queue_depth, u16(sdev->host->cmd_per_lun));
	KT_EXPECT_EQ(sdev->simple_tags, 0u);

	/* At a depth of 8 or more the depth is taken, with simple tags. */
	for (int i = 0; i < 11; i++) {
		sdev->last_queue_full_time = jiffies - 16;
		int r8 = scsi_track_queue_full(sdev, 12);
		KT_EXPECT_EQ(r8, i < 10 ? 0 : 12);
	}
	KT_EXPECT_EQ(sdev->queue_depth, 12);
	KT_EXPECT_EQ(sdev->simple_tags, 1u);
	KT_EXPECT_EQ(sdev->ordered_tags, 0u);
}

KTEST(scsi_dispatch, disk_events_enabled_too_often_stay_at_zero)
{
	kt_expect_warning("sdev_enable_disk_events");
	rig r;
	scsi_device *sdev = r.sdev(1);
	sdev_disable_disk_events(sdev);
	sdev_enable_disk_events(sdev);
	KT_EXPECT_EQ(sdev->disk_events_disable_depth, 0);
	u64 mark = ring_mark();
	sdev_enable_disk_events(sdev);
	sdev_enable_disk_events(sdev);
	KT_EXPECT_EQ(sdev->disk_events_disable_depth, 0);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), 1);
}

/* The host's one reserve command: a command put back while it is out takes its place. */
KTEST(scsi_dispatch, put_command_refills_the_reserve)
{
	rig r;
	Scsi_Host *shost = r.m->shost;
	KT_ASSERT_FALSE(list_empty(&shost->free_list));
	scsi_cmnd *reserve = list_first_entry(&shost->free_list, scsi_cmnd, list);
	KT_EXPECT_TRUE(reserve->list.next == &shost->free_list); /* exactly one */
	list_del_init(&reserve->list);

	scsi_cmnd *cmd = scsi_get_command(r.sdev(0), GFP_KERNEL);
	KT_ASSERT_NOT_NULL(cmd);
	KT_EXPECT_NOT_NULL(cmd->sense_buffer);
	KT_EXPECT_EQ(cmd->device, r.sdev(0));
	scsi_put_command(cmd);
	KT_ASSERT_FALSE(list_empty(&shost->free_list));
	KT_EXPECT_EQ(list_first_entry(&shost->free_list, scsi_cmnd, list), cmd);

	/* With the reserve full again, the old one goes back to the pool. */
	get_device(&r.sdev(0)->sdev_gendev);
	__scsi_put_command(shost, reserve, &r.sdev(0)->sdev_gendev);
	KT_EXPECT_EQ(list_first_entry(&shost->free_list, scsi_cmnd, list), cmd);
	KT_EXPECT_TRUE(cmd->list.next == &shost->free_list);
}

/* The pool failing, for the command or for its sense buffer: the reserve serves, cleared but for its buffers. */
KTEST(scsi_dispatch, a_failed_allocation_takes_the_reserve)
{
	rig r;
	Scsi_Host *shost = r.m->shost;
	scsi_device *sdev = r.sdev(0);
	KT_ASSERT_FALSE(list_empty(&shost->free_list));
	scsi_cmnd *reserve = list_first_entry(&shost->free_list, scsi_cmnd, list);
	unsigned char *sense = reserve->sense_buffer;
	int refs = sdev->sdev_gendev.kobj.kref;
	for (int failing = 1; failing <= 2; failing++) {
		reserve->result = 0x1234;
		reserve->serial_number = 7;
		int objects = allocfault::settled_objects();
		allocfault::fail_at = failing;
		allocfault::allocations = 0;
		scsi_cmnd *cmd = scsi_get_command(sdev, GFP_ATOMIC);
		allocfault::fail_at = 0;
		KT_ASSERT_TRUE(cmd == reserve);
		KT_EXPECT_EQ(allocfault::live_objects, objects);
		KT_EXPECT_TRUE(list_empty(&shost->free_list));
		KT_EXPECT_TRUE(cmd->sense_buffer == sense);
		KT_EXPECT_EQ(cmd->result, 0);
		KT_EXPECT_EQ(cmd->serial_number, 0ul);
		KT_EXPECT_TRUE(cmd->device == sdev);
		KT_EXPECT_EQ(int(sdev->sdev_gendev.kobj.kref), refs + 1);
		/* Neither pool nor reserve: nothing, and the device's reference goes back. */
		allocfault::fail_at = 1;
		allocfault::allocations = 0;
		KT_EXPECT_NULL(scsi_get_command(sdev, GFP_ATOMIC));
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(int(sdev->sdev_gendev.kobj.kref), refs + 1);
		scsi_put_command(cmd);
		KT_EXPECT_TRUE(list_first_entry(&shost->free_list, scsi_cmnd, list) == reserve);
		KT_EXPECT_EQ(int(sdev->sdev_gendev.kobj.kref), refs);
	}
}

/* The normal pair of caches held by the hosts; the DMA pair lives exactly as long as commands of its pool. */
KTEST(scsi_dispatch, command_caches_come_and_go_with_their_users)
{
	rig r;
	static const struct {
		const char *name;
		int size;
	} held[] = {{"scsi_cmd_cache", int(sizeof(scsi_cmnd))}, {"scsi_sense_cache", 96}};
	for (auto &c : held) {
		kmem_cache *k = allocfault::cache_named(c.name);
		KT_ASSERT_NOT_NULL(k);
		KT_EXPECT_EQ(k->object_size, c.size);
		KT_EXPECT_TRUE(k->flags & SLAB_HWCACHE_ALIGN);
	}
	const gfp_t dma = 0x1; /* the DMA-zone bit */
	KT_EXPECT_NULL(allocfault::cache_named("scsi_cmd_cache(DMA)"));
	scsi_cmnd *a = scsi_allocate_command(GFP_KERNEL | dma);
	scsi_cmnd *b = scsi_allocate_command(GFP_KERNEL | dma);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NOT_NULL(a->sense_buffer);
	KT_EXPECT_NOT_NULL(allocfault::cache_named("scsi_cmd_cache(DMA)"));
	kmem_cache *sense = allocfault::cache_named("scsi_sense_cache(DMA)");
	KT_ASSERT_NOT_NULL(sense);
	KT_EXPECT_EQ(sense->object_size, 96);
	scsi_free_command(GFP_KERNEL | dma, a);
	KT_EXPECT_NOT_NULL(allocfault::cache_named("scsi_cmd_cache(DMA)"));
	scsi_free_command(GFP_KERNEL | dma, b);
	KT_EXPECT_NULL(allocfault::cache_named("scsi_cmd_cache(DMA)"));
	KT_EXPECT_NULL(allocfault::cache_named("scsi_sense_cache(DMA)"));
}

KTEST(scsi_dispatch, command_and_device_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_get_command), OFFERED(__scsi_get_command), OFFERED(scsi_put_command),
		OFFERED(__scsi_put_command), OFFERED(scsi_allocate_command), OFFERED(scsi_free_command),
		OFFERED(scsi_cmd_get_serial), OFFERED(scsi_done), OFFERED(scsi_finish_command),
		OFFERED(scsi_adjust_queue_depth), OFFERED(scsi_track_queue_full), OFFERED(scsi_get_vpd_page),
		OFFERED(scsi_report_opcode), OFFERED(scsi_device_get), OFFERED(scsi_device_put),
		OFFERED(__scsi_iterate_devices), OFFERED(starget_for_each_device), OFFERED(__starget_for_each_device),
		OFFERED(scsi_device_lookup), OFFERED(__scsi_device_lookup), OFFERED(scsi_device_lookup_by_target),
		OFFERED(__scsi_device_lookup_by_target), OFFERED(scsi_device_type),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

bool last_uevent_carries(const char *var)
{
	const uevents::message &m = uevents::last();
	size_t n = strlen(var);
	for (unsigned i = 0; i + n <= m.len; i++)
		if (memcmp(m.data + i, var, n) == 0)
			return true;
	return false;
}

} // namespace

/* A media change reaches user space as a change uevent of the device; an event with no memory is named and dropped. */
KTEST(scsi_dispatch, media_change_event_becomes_a_change_uevent)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	uevents::listen(true);
	int before = uevents::received();
	sdev_evt_send_simple(sdev, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	flush_scheduled_work();
	KT_EXPECT_EQ(uevents::received(), before + 1);
	KT_EXPECT_TRUE(last_uevent_carries("ACTION=change"));
	KT_EXPECT_TRUE(last_uevent_carries("SDEV_MEDIA_CHANGE=1"));
	KT_EXPECT_TRUE(list_empty(&sdev->event_list));

	u64 mark = ring_mark();
	allocfault::fail_at = 1;
	allocfault::allocations = 0;
	sdev_evt_send_simple(sdev, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	allocfault::fail_at = 0;
	flush_scheduled_work();
	uevents::listen(false);
	KT_EXPECT_EQ(uevents::received(), before + 1);
	char want[64];
	snprintf(want, sizeof(want), "scsi %u:0:0:0: event 1 eaten due to OOM\n", sdev->host->host_no);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

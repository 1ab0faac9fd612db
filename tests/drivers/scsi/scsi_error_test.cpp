/*
 * Recovery on the host model: a timed-out read goes up the ladder (abort,
 * device, target, bus and host reset) until the model lets a step
 * succeed, the device is probed and the read retried byte-exact; with
 * every step refused the device is taken offline. Recovery waits for
 * the host's other commands; a unit that needs starting gets START UNIT
 * and a locked door is locked again; the sense decisions that depend on
 * a reset; resets asked for by an ioctl.
 */
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include <qarno/genhd.h>
#include "drivers/scsi/scsi_priv.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/drivers/scsi/sim_scsi.h"

using namespace simscsi;

namespace {

/* A READ(10) of count blocks at lba into bytes of buf, sent without waiting. */
struct read_io {
	completion done;
	int errors = -1;
	int error = 1; /* what the request ended with */
	u8 buf[4096];
	read_io(scsi_device *sdev, u32 lba, u16 count, unsigned bytes, unsigned timeout)
	{
		init_completion(&done);
		request *rq = blk_get_request(sdev->request_queue, READ, GFP_KERNEL);
		blk_rq_map_kern(sdev->request_queue, rq, buf, bytes, GFP_KERNEL);
		const u8 cdb[10] = {READ_10, 0, u8(lba >> 24), u8(lba >> 16), u8(lba >> 8), u8(lba), 0, u8(count >> 8), u8(count), 0};
		memcpy(rq->cmd, cdb, 10);
		rq->cmd_len = 10;
		rq->cmd_type = RQ_TYPE_PACKET;
		rq->timeout = timeout;
		rq->retries = 3;
		rq->end_io_data = this;
		blk_execute_rq_nowait(rq->q, nullptr, rq, 0, [](request *r, int error) {
			auto *io = static_cast<read_io *>(r->end_io_data);
			io->errors = r->errors;
			io->error = error;
			__blk_put_request(r->q, r);
			complete(&io->done);
		});
	}
	void wait() { wait_for_completion(&done); }
};

/* Waits (virtual time) until the host has count failed commands. */
bool wait_failed(Scsi_Host *shost, unsigned count)
{
	for (int i = 0; i < 600 && shost->host_failed != count; i++)
		msleep(100);
	return shost->host_failed == count;
}

int logged(sim::scsi_host_model *m, int from, u8 op)
{
	int n = 0;
	for (int i = from; i < m->seen && i < sim::SCSI_LOG; i++)
		n += m->log[i].cdb[0] == op;
	return n;
}

struct ladder_case {
	const char *what;
	int refused;             /* steps the model refuses */
	bool settle;             /* the template waits after a bus or host reset */
	int resets[5];           /* abort, device, target, bus, host handlers called */
	bool offline;
};

const ladder_case ladder_cases[] = {
	{"abort", 0, false, {1, 0, 0, 0, 0}, false},
	{"device reset", 1, false, {1, 1, 0, 0, 0}, false},
	{"target reset", 2, false, {1, 1, 1, 0, 0}, false},
	{"bus reset", 3, false, {1, 1, 1, 1, 0}, false},
	{"bus reset, settling", 3, true, {1, 1, 1, 1, 0}, false},
	{"host reset", 4, false, {1, 1, 1, 1, 1}, false},
	{"nothing helps", 5, false, {1, 1, 1, 1, 1}, true},
};

} // namespace

KTEST(scsi_error, timed_out_read_climbs_the_ladder)
{
	for (const ladder_case &c : ladder_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		rig r;
		scsi_device *sdev = r.sdev(0);
		Scsi_Host *shost = sdev->host;
		shost->hostt->skip_settle_delay = !c.settle;
		r.m->hold = true;
		r.m->refuse_resets = c.refused;
		int seen0 = r.m->seen;
		u64 mark = ring_mark();
		unsigned long start = jiffies;
		read_io io(sdev, 40, 8, 4096, HZ);
		io.wait();
		shost->hostt->skip_settle_delay = 1;
		const int got[5] = {r.m->aborts, r.m->device_resets, r.m->target_resets, r.m->bus_resets, r.m->host_resets};
		KT_EXPECT_MEMEQ(got, c.resets, sizeof(got));
		KT_EXPECT_EQ(int(shost->shost_state), int(SHOST_RUNNING));
		KT_EXPECT_EQ(shost->host_failed, 0u);
		KT_EXPECT_EQ(shost->host_busy, 0u);
		char line[96];
		snprintf(line, sizeof(line), "scsi %u:0:0:0: Device offlined - not ready after error recovery\n",
			 shost->host_no);
		KT_EXPECT_EQ(ring_logged_since(mark, line), c.offline);
		if (c.offline) {
			KT_EXPECT_EQ(int(sdev->sdev_state), int(SDEV_OFFLINE));
			KT_EXPECT_EQ(host_byte(io.errors), DID_TIME_OUT);
			KT_EXPECT_EQ(logged(r.m, seen0, READ_10), 1);
			/* The model forgets the command the host gave up. */
			r.m->nr_held = 0;
			r.m->hold = false;
			continue;
		}
		KT_EXPECT_EQ(io.errors, 0);
		u8 want[4096];
		r.disk.read(want, 4096, 40 * 512);
		KT_EXPECT_MEMEQ(io.buf, want, 4096);
		KT_EXPECT_EQ(int(sdev->sdev_state), int(SDEV_RUNNING));
		/* The read, the probe (twice after a reset's UNIT ATTENTION), the retried read. */
		KT_EXPECT_EQ(logged(r.m, seen0, READ_10), 2);
		KT_EXPECT_EQ(logged(r.m, seen0, TEST_UNIT_READY), c.refused >= 3 ? 2 : 1);
		if (c.settle)
			KT_EXPECT_GE(long(jiffies - start), long(11 * HZ));
		else
			KT_EXPECT_LT(long(jiffies - start), long(5 * HZ));
	}
}

KTEST(scsi_error, recovery_waits_for_the_other_commands)
{
	rig r;
	Scsi_Host *shost = r.sdev(0)->host;
	r.m->hold = true;
	read_io quick(r.sdev(0), 0, 2, 1024, HZ);
	read_io slow(r.sdev(1), 2, 1, 2048, 60 * HZ);
	KT_ASSERT_TRUE(wait_failed(shost, 1));
	msleep(5000);
	/* One of two outstanding commands failed: the host is in recovery, nothing is tried yet. */
	KT_EXPECT_EQ(int(shost->shost_state), int(SHOST_RECOVERY));
	KT_EXPECT_EQ(r.m->aborts, 0);
	KT_EXPECT_EQ(shost->host_busy, 2u);
	sim::scsi_host_release(r.m);
	slow.wait();
	quick.wait();
	KT_EXPECT_EQ(slow.errors, 0);
	KT_EXPECT_EQ(quick.errors, 0);
	KT_EXPECT_EQ(r.m->aborts, 1);
	u8 want[2048];
	r.disk.read(want, 1024, 0);
	KT_EXPECT_MEMEQ(quick.buf, want, 1024);
	r.cd.read(want, 2048, 2 * 2048);
	KT_EXPECT_MEMEQ(slow.buf, want, 2048);
}

/* NOT READY 04/02 on a unit that may be restarted: START UNIT, the probe, the door locked again. */
KTEST(scsi_error, unit_needing_start_is_started_and_relocked)
{
	rig r;
	scsi_device *sdev = r.sdev(1);
	sdev->allow_restart = 1;
	sdev->locked = 1;
	sim::scsi_unit_fail(r.unit(1), 1, READ_10, NOT_READY, 0x04, 0x02);
	int seen0 = r.m->seen;
	read_io io(sdev, 0, 1, 2048, 30 * HZ);
	io.wait();
	msleep(100);
	const u8 want_ops[][6] = {
		{READ_10},
		{START_STOP, 0, 0, 0, 1, 0},
		{TEST_UNIT_READY, 0, 0, 0, 0, 0},
		{ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 1, 0},
	};
	KT_ASSERT_EQ(r.m->seen - seen0, 4);
	KT_EXPECT_EQ(r.m->log[seen0].cdb[0], READ_10);
	for (int i = 1; i < 4; i++)
		KT_EXPECT_MEMEQ(r.m->log[seen0 + i].cdb, want_ops[i], 6);
	/* A packet request's check condition is passed up, not retried. */
	KT_EXPECT_EQ(status_byte_of(io.errors), SAM_STAT_CHECK_CONDITION);
	KT_EXPECT_EQ(r.m->aborts + r.m->device_resets, 0);

	/* Without allow_restart the same sense is passed up at once. */
	sdev->allow_restart = 0;
	sim::scsi_unit_fail(r.unit(1), 1, READ_10, NOT_READY, 0x04, 0x02);
	seen0 = r.m->seen;
	read_io again(sdev, 0, 1, 2048, 30 * HZ);
	again.wait();
	KT_EXPECT_EQ(r.m->seen - seen0, 1);
	KT_EXPECT_EQ(status_byte_of(again.errors), SAM_STAT_CHECK_CONDITION);
}

namespace {

struct sense_case {
	const char *what;
	u8 key, asc, ascq;
	bool expecting_cc_ua;
	u8 opcode;
	int host_byte;
	int disposition;
	bool still_expecting;
};

const sense_case sense_cases[] = {
	{"power on after a reset", UNIT_ATTENTION, 0x29, 0x00, true, READ_10, 0, NEEDS_RETRY, false},
	{"power on, not expected", UNIT_ATTENTION, 0x29, 0x00, false, READ_10, 0, SUCCESS, false},
	{"medium changed after a reset", UNIT_ATTENTION, 0x28, 0x00, true, READ_10, 0, SUCCESS, true},
	{"becoming ready", NOT_READY, 0x04, 0x01, false, READ_10, 0, NEEDS_RETRY, false},
	{"start needed, no restart", NOT_READY, 0x04, 0x02, false, READ_10, 0, SUCCESS, false},
	{"deferred", 0, 0, 0, false, READ_10, 0, NEEDS_RETRY, false},
	{"inquiry timed out", 0xff, 0, 0, false, INQUIRY, DID_TIME_OUT, SUCCESS, false},
	{"read timed out", 0xff, 0, 0, false, READ_10, DID_TIME_OUT, FAILED, false},
	{"unknown host byte", 0xff, 0, 0, false, READ_10, 0x13, FAILED, false},
};

} // namespace

KTEST(scsi_error, decisions_that_depend_on_a_reset)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	for (const sense_case &c : sense_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		request rq;
		memset(&rq, 0, sizeof(rq));
		blk_rq_init(sdev->request_queue, &rq);
		rq.cmd_type = RQ_TYPE_FS;
		u8 cdb[16] = {c.opcode};
		u8 sense[SCSI_SENSE_BUFFERSIZE] = {};
		scsi_cmnd cmd = {};
		cmd.device = sdev;
		cmd.request = &rq;
		cmd.cmnd = cdb;
		cmd.sense_buffer = sense;
		cmd.allowed = 3;
		cmd.scsi_done = scsi_done;
		if (c.host_byte) {
			cmd.result = c.host_byte << 16;
		} else {
			cmd.result = SAM_STAT_CHECK_CONDITION;
			scsi_build_sense_buffer(0, sense, c.key, c.asc, c.ascq);
			if (!c.key && !c.asc)
				sense[0] = 0x71;
		}
		sdev->expecting_cc_ua = c.expecting_cc_ua;
		KT_EXPECT_EQ(scsi_decide_disposition(&cmd), c.disposition);
		KT_EXPECT_EQ(bool(sdev->expecting_cc_ua), c.still_expecting);
	}
	sdev->expecting_cc_ua = 0;
}

KTEST(scsi_error, resets_asked_for_by_ioctl)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	scsi_host_template *t = sdev->host->hostt;
	r.m->refuse_resets = 3;
	KT_EXPECT_EQ(scsi_reset_provider(sdev, SCSI_TRY_RESET_DEVICE), SUCCESS);
	const int device_kind[4] = {r.m->device_resets, r.m->target_resets, r.m->bus_resets, r.m->host_resets};
	const int want_device_kind[4] = {1, 1, 1, 0};
	KT_EXPECT_MEMEQ(device_kind, want_device_kind, sizeof(device_kind));
	KT_EXPECT_TRUE(sdev->expecting_cc_ua);
	KT_EXPECT_EQ(scsi_reset_provider(sdev, 5), FAILED);
	KT_EXPECT_EQ(r.m->bus_resets + r.m->host_resets, 1);

	/* A host reset on a template without one fails, and the queues run again. */
	auto *saved = t->eh_host_reset_handler;
	t->eh_host_reset_handler = nullptr;
	KT_EXPECT_EQ(scsi_reset_provider(sdev, SCSI_TRY_RESET_HOST), FAILED);
	t->eh_host_reset_handler = saved;
	KT_EXPECT_FALSE(sdev->host->tmf_in_progress);
	u8 buf[512];
	const u8 tur[6] = {TEST_UNIT_READY};
	scsi_execute_req(sdev, tur, DMA_NONE, nullptr, 0, nullptr, 30 * HZ, 3, nullptr);
	const u8 rd[10] = {READ_10, 0, 0, 0, 0, 0, 0, 0, 1, 0};
	KT_EXPECT_EQ(scsi_execute_req(sdev, rd, DMA_FROM_DEVICE, buf, 512, nullptr, 30 * HZ, 3, nullptr), 0);
	r.m->refuse_resets = 0;
}

namespace {

/* A finished command of sdev as a host would hand it back, for judging outside a queue. */
struct judged {
	request rq;
	gendisk disk;
	u8 cdb[16] = {};
	u8 sense[SCSI_SENSE_BUFFERSIZE] = {};
	scsi_cmnd cmd = {};
	judged(scsi_device *sdev, u8 opcode, int result, const u8 *sense_in, u32 rq_flags, int retries)
	{
		memset(&rq, 0, sizeof(rq));
		blk_rq_init(sdev->request_queue, &rq);
		rq.cmd_type = RQ_TYPE_FS;
		rq.cmd_flags |= rq_flags;
		memset(&disk, 0, sizeof(disk));
		strlcpy(disk.disk_name, "sdq", sizeof(disk.disk_name));
		rq.rq_disk = &disk;
		cdb[0] = opcode;
		if (sense_in)
			memcpy(sense, sense_in, 24);
		cmd.device = sdev;
		cmd.request = &rq;
		cmd.cmnd = cdb;
		cmd.sense_buffer = sense;
		cmd.result = result;
		cmd.allowed = 3;
		cmd.retries = retries;
		cmd.scsi_done = scsi_done;
	}
};

#define FIXED(key, asc, ascq) {0x70, 0, key, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, asc, ascq}
constexpr int CC = SAM_STAT_CHECK_CONDITION;
constexpr int HWERR_RETRY = 1, RESTART = 2;

struct disposition_case {
	const char *what;
	int result;
	u8 sense[24];
	u8 opcode;
	u32 rq_flags;
	int retries;
	int sdev_flags;
	int disposition;
	u8 host_after;
	const char *logged; /* after the device's prefix */
};

const disposition_case disposition_cases[] = {
	{"recovered error", CC, FIXED(RECOVERED_ERROR, 0x17, 0), READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"aborted command 10/01", CC, FIXED(ABORTED_COMMAND, 0x10, 0x01), READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"aborted command", CC, FIXED(ABORTED_COMMAND, 0x47, 0), READ_10, 0, 0, 0, NEEDS_RETRY, 0, nullptr},
	{"aborted command, retries used", CC, FIXED(ABORTED_COMMAND, 0x47, 0), READ_10, 0, 3, 0, SUCCESS, 0, nullptr},
	{"aborted command, fail fast", CC, FIXED(ABORTED_COMMAND, 0x47, 0), READ_10, RQ_FAILFAST_DEV, 0, 0, SUCCESS, 0, nullptr},
	{"medium error 11", CC, FIXED(MEDIUM_ERROR, 0x11, 0), READ_10, 0, 0, 0, SUCCESS, DID_TARGET_FAILURE, nullptr},
	{"medium error 14", CC, FIXED(MEDIUM_ERROR, 0x14, 1), READ_10, 0, 0, 0, SUCCESS, DID_TARGET_FAILURE, nullptr},
	{"medium error 0c", CC, FIXED(MEDIUM_ERROR, 0x0c, 0), READ_10, 0, 0, 0, NEEDS_RETRY, 0, nullptr},
	{"medium error, ILI", CC, {0x70, 0, 0x23, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x0c}, READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"stream descriptor, EOM", CC, {0x72, MEDIUM_ERROR, 0x0c, 0, 0, 0, 0, 4, 0x04, 0x02, 0, 0x40}, READ_10, 0, 0, 0,
	 SUCCESS, 0, nullptr},
	{"hardware error", CC, FIXED(HARDWARE_ERROR, 0x44, 0), READ_10, 0, 0, 0, SUCCESS, DID_TARGET_FAILURE, nullptr},
	{"hardware error, retried", CC, FIXED(HARDWARE_ERROR, 0x44, 0), READ_10, 0, 0, HWERR_RETRY, ADD_TO_MLQUEUE, 0, nullptr},
	{"illegal request 24", CC, FIXED(ILLEGAL_REQUEST, 0x24, 0), READ_10, 0, 0, 0, SUCCESS, DID_TARGET_FAILURE, nullptr},
	{"illegal request 25", CC, FIXED(ILLEGAL_REQUEST, 0x25, 0), READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"data protect", CC, FIXED(DATA_PROTECT, 0x27, 0), READ_10, 0, 0, 0, SUCCESS, DID_TARGET_FAILURE, nullptr},
	{"not ready 04/02, restart allowed", CC, FIXED(NOT_READY, 0x04, 0x02), READ_10, 0, 0, RESTART, FAILED, 0, nullptr},
	{"LUNs changed", CC, FIXED(UNIT_ATTENTION, 0x3f, 0x0e), READ_10, 0, 0, 0, SUCCESS, 0,
	 "[sdq] Warning! Received an indication that the LUN assignments on this target have changed. The Qarno SCSI "
	 "layer does not automatically remap LUN assignments.\n"},
	{"parameters changed", CC, FIXED(UNIT_ATTENTION, 0x3f, 0x03), READ_10, 0, 0, 0, SUCCESS, 0,
	 "[sdq] Warning! Received an indication that the operating parameters on this target have changed. The Qarno "
	 "SCSI layer does not automatically adjust these parameters.\n"},
	{"soft threshold", CC, FIXED(UNIT_ATTENTION, 0x38, 0x07), READ_10, 0, 0, 0, SUCCESS, 0,
	 "[sdq] Warning! Received an indication that the LUN reached a thin provisioning soft threshold.\n"},
	{"test unit ready from outside", CC, FIXED(MEDIUM_ERROR, 0x0c, 0), TEST_UNIT_READY, 0, 0, 0, SUCCESS, 0, nullptr},
	{"no sense data", CC, {}, READ_10, 0, 0, 0, FAILED, 0, nullptr},
	{"deferred descriptor", CC, {0x73, UNIT_ATTENTION, 0x29, 0}, READ_10, 0, 0, 0, NEEDS_RETRY, 0, nullptr},
	{"reservation conflict", SAM_STAT_RESERVATION_CONFLICT, {}, READ_10, 0, 0, 0, SUCCESS, DID_NEXUS_FAILURE,
	 "reservation conflict\n"},
	{"host error, reservation conflict", DID_ERROR << 16 | SAM_STAT_RESERVATION_CONFLICT, {}, READ_10, 0, 0, 0, SUCCESS,
	 DID_NEXUS_FAILURE, "reservation conflict\n"},
	{"host error", DID_ERROR << 16, {}, READ_10, 0, 0, 0, NEEDS_RETRY, DID_ERROR, nullptr},
	{"host error, fail fast driver", DID_ERROR << 16, {}, READ_10, RQ_FAILFAST_DRIVER, 0, 0, SUCCESS, DID_ERROR, nullptr},
	{"bus busy, fail fast transport", DID_BUS_BUSY << 16, {}, READ_10, RQ_FAILFAST_TRANSPORT, 0, 0, SUCCESS, DID_BUS_BUSY,
	 nullptr},
	{"parity, fail fast device", DID_PARITY << 16, {}, READ_10, RQ_FAILFAST_DEV, 0, 0, SUCCESS, DID_PARITY, nullptr},
	{"soft error", DID_SOFT_ERROR << 16, {}, READ_10, RQ_FAILFAST_DEV, 0, 0, NEEDS_RETRY, DID_SOFT_ERROR, nullptr},
	{"passthrough", DID_PASSTHROUGH << 16 | CC, {}, READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"requeue", DID_REQUEUE << 16, {}, READ_10, 0, 0, 0, ADD_TO_MLQUEUE, DID_REQUEUE, nullptr},
	{"immediate retry", DID_IMM_RETRY << 16, {}, READ_10, 0, 3, 0, NEEDS_RETRY, DID_IMM_RETRY, nullptr},
	{"bad interrupt", DID_BAD_INTR << 16, {}, READ_10, 0, 0, 0, FAILED, DID_BAD_INTR, nullptr},
	{"busy", SAM_STAT_BUSY, {}, READ_10, 0, 0, 0, ADD_TO_MLQUEUE, 0, nullptr},
	{"task aborted", SAM_STAT_TASK_ABORTED, {}, READ_10, 0, 0, 0, NEEDS_RETRY, 0, nullptr},
	{"condition met, bit 0 set", SAM_STAT_CONDITION_MET | 1, {}, READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"ACA active", SAM_STAT_ACA_ACTIVE, {}, READ_10, 0, 0, 0, SUCCESS, 0, nullptr},
	{"unknown status", 0x50, {}, READ_10, 0, 0, 0, FAILED, 0, nullptr},
	{"message not complete", 0x04 << 8, {}, READ_10, 0, 0, 0, FAILED, 0, nullptr},
};

} // namespace

KTEST(scsi_error, sense_and_status_decide)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	for (const disposition_case &c : disposition_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		sdev->retry_hwerror = bool(c.sdev_flags & HWERR_RETRY);
		sdev->allow_restart = bool(c.sdev_flags & RESTART);
		judged j(sdev, c.opcode, c.result, c.sense, c.rq_flags, c.retries);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(scsi_decide_disposition(&j.cmd), c.disposition);
		KT_EXPECT_EQ(host_byte(j.cmd.result), c.host_after);
		KT_EXPECT_EQ(status_byte_of(j.cmd.result), u8(c.result));
		if (c.logged) {
			char line[256];
			snprintf(line, sizeof(line), "scsi %u:0:0:0: %s", sdev->host->host_no, c.logged);
			KT_EXPECT_TRUE(ring_logged_since(mark, line));
		} else {
			KT_EXPECT_FALSE(ring_logged_since(mark, "scsi "));
		}
	}
	sdev->retry_hwerror = sdev->allow_restart = 0;
}

namespace {

struct depth_call {
	scsi_device *sdev;
	int depth, reason;
};
depth_call depth_calls[4];
int nr_depth_calls;

int record_depth(scsi_device *sdev, int depth, int reason)
{
	if (nr_depth_calls < 4)
		depth_calls[nr_depth_calls] = {sdev, depth, reason};
	nr_depth_calls++;
	return depth;
}

} // namespace

/* QUEUE FULL lowers the depth of every LUN of the target; GOOD raises it again once the period has passed. */
KTEST(scsi_error, queue_depth_follows_queue_full_and_good)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	scsi_host_template *t = sdev->host->hostt;
	t->change_queue_depth = record_depth;
	nr_depth_calls = 0;
	const unsigned saved_depth = sdev->queue_depth, saved_max = sdev->max_queue_depth;
	const unsigned long saved_period = sdev->queue_ramp_up_period;
	sdev->queue_depth = 4;
	sdev->max_queue_depth = 6;

	judged full(sdev, READ_10, SAM_STAT_TASK_SET_FULL, nullptr, 0, 0);
	KT_EXPECT_EQ(scsi_decide_disposition(&full.cmd), ADD_TO_MLQUEUE);
	KT_ASSERT_EQ(nr_depth_calls, 1);
	KT_EXPECT_TRUE(depth_calls[0].sdev == sdev);
	KT_EXPECT_EQ(depth_calls[0].depth, 3);
	KT_EXPECT_EQ(depth_calls[0].reason, SCSI_QDEPTH_QFULL);

	sdev->queue_ramp_up_period = 50;
	sdev->last_queue_full_time = jiffies - 60;
	sdev->last_queue_ramp_up = jiffies - 40; /* not yet */
	judged good(sdev, READ_10, 0, nullptr, 0, 0);
	KT_EXPECT_EQ(scsi_decide_disposition(&good.cmd), SUCCESS);
	KT_EXPECT_EQ(nr_depth_calls, 1);
	sdev->last_queue_ramp_up = jiffies - 60;
	sdev->last_queue_full_time = jiffies - 40; /* not yet either */
	KT_EXPECT_EQ(scsi_decide_disposition(&good.cmd), SUCCESS);
	KT_EXPECT_EQ(nr_depth_calls, 1);
	sdev->last_queue_full_time = jiffies - 60;
	KT_EXPECT_EQ(scsi_decide_disposition(&good.cmd), SUCCESS);
	KT_ASSERT_EQ(nr_depth_calls, 2);
	KT_EXPECT_TRUE(depth_calls[1].sdev == sdev);
	KT_EXPECT_EQ(depth_calls[1].depth, 5);
	KT_EXPECT_EQ(depth_calls[1].reason, SCSI_QDEPTH_RAMP_UP);
	KT_EXPECT_EQ(sdev->last_queue_ramp_up, jiffies);
	/* At the maximum nothing is raised. */
	sdev->queue_depth = 6;
	sdev->last_queue_ramp_up = jiffies - 60;
	KT_EXPECT_EQ(scsi_decide_disposition(&good.cmd), SUCCESS);
	KT_EXPECT_EQ(nr_depth_calls, 2);

	t->change_queue_depth = nullptr;
	sdev->queue_depth = saved_depth;
	sdev->max_queue_depth = saved_max;
	sdev->queue_ramp_up_period = saved_period;
}

/* A borrowed command: REQUEST SENSE into its own sense buffer, or a CDB of the caller's; all put back after. */
KTEST(scsi_error, borrowed_command_and_its_return)
{
	scsi_device dev;
	memset(&dev, 0, sizeof(dev));
	dev.lun = 5;
	request rq;
	memset(&rq, 0, sizeof(rq));
	request partner;
	rq.next_rq = &partner;
	u8 cdb[16] = {READ_10, 0x02, 0, 0, 0, 9};
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	memset(sense, 0xee, sizeof(sense));
	scsi_cmnd cmd = {};
	cmd.device = &dev;
	cmd.request = &rq;
	cmd.cmnd = cdb;
	cmd.cmd_len = 10;
	cmd.sense_buffer = sense;
	cmd.sc_data_direction = DMA_TO_DEVICE;
	cmd.sdb.length = 4096;
	cmd.result = CC;
	cmd.underflow = 512;
	cmd.prot_op = 3;

	struct level_case {
		u8 level;
		unsigned sense_bytes;
		u8 want_cdb[6];
		unsigned want_len;
	};
	const level_case cases[] = {
		{SCSI_2, 200, {REQUEST_SENSE, 0xa0, 0, 0, 96, 0}, 96},
		{SCSI_3, 18, {REQUEST_SENSE, 0, 0, 0, 18, 0}, 18},
		{SCSI_UNKNOWN, 18, {REQUEST_SENSE, 0, 0, 0, 18, 0}, 18},
	};
	for (const level_case &c : cases) {
		dev.scsi_level = c.level;
		scsi_eh_save ses;
		scsi_eh_prep_cmnd(&cmd, &ses, nullptr, 0, c.sense_bytes);
		KT_EXPECT_TRUE(cmd.cmnd == ses.eh_cmnd);
		KT_EXPECT_MEMEQ(cmd.cmnd, c.want_cdb, 6);
		KT_EXPECT_EQ(cmd.cmd_len, 6);
		KT_EXPECT_EQ(int(cmd.sc_data_direction), int(DMA_FROM_DEVICE));
		KT_EXPECT_EQ(cmd.sdb.length, c.want_len);
		KT_EXPECT_EQ(cmd.sdb.table.nents, 1u);
		scatterlist want_sg;
		sg_init_one(&want_sg, sense, c.want_len);
		KT_EXPECT_TRUE(cmd.sdb.table.sgl == &ses.sense_sgl);
		KT_EXPECT_MEMEQ(cmd.sdb.table.sgl, &want_sg, sizeof(want_sg));
		KT_EXPECT_EQ(sense[0] | sense[95], 0);
		KT_EXPECT_EQ(cmd.underflow, 0u);
		KT_EXPECT_EQ(cmd.prot_op, SCSI_PROT_NORMAL);
		KT_EXPECT_NULL(rq.next_rq);
		scsi_eh_restore_cmnd(&cmd, &ses);
		KT_EXPECT_TRUE(cmd.cmnd == cdb);
		KT_EXPECT_EQ(cmd.cmd_len, 10);
		KT_EXPECT_EQ(int(cmd.sc_data_direction), int(DMA_TO_DEVICE));
		KT_EXPECT_EQ(cmd.sdb.length, 4096u);
		KT_EXPECT_EQ(cmd.result, CC);
		KT_EXPECT_EQ(cmd.underflow, 512u);
		KT_EXPECT_EQ(cmd.prot_op, 3);
		KT_EXPECT_TRUE(rq.next_rq == &partner);
	}

	/* A CDB of the caller's, no data: its length from its group; the LUN goes into byte 1. */
	dev.scsi_level = SCSI_1;
	u8 stu[6] = {START_STOP, 0x01, 0, 0, 1, 0};
	scsi_eh_save ses;
	scsi_eh_prep_cmnd(&cmd, &ses, stu, 6, 0);
	const u8 want[16] = {START_STOP, 0xa1, 0, 0, 1, 0};
	KT_EXPECT_MEMEQ(cmd.cmnd, want, 16);
	KT_EXPECT_EQ(cmd.cmd_len, 6);
	KT_EXPECT_EQ(int(cmd.sc_data_direction), int(DMA_NONE));
	KT_EXPECT_EQ(cmd.sdb.length, 0u);
	KT_EXPECT_NULL(cmd.sdb.table.sgl);
	scsi_eh_restore_cmnd(&cmd, &ses);
}

namespace {

/* A host without automatic sense: READ(10) ends in CHECK CONDITION alone, REQUEST SENSE tells why. */
struct late_sense {
	bool failed;
	u8 sense[18];
};

int answer_late_sense(sim::scsi_unit *u, scsi_cmnd *cmd)
{
	auto *s = static_cast<late_sense *>(u->answer_data);
	if (cmd->cmnd[0] == READ_10 && !s->failed) {
		s->failed = true;
		scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
		return SAM_STAT_CHECK_CONDITION;
	}
	if (cmd->cmnd[0] == REQUEST_SENSE)
		return sim::scsi_unit_reply(cmd, s->sense, sizeof(s->sense), cmd->cmnd[4]);
	return -1;
}

struct late_sense_case {
	const char *what;
	u8 sense[18];
	u8 ops[4];
	int nr_ops;
	int device_resets;
	int error;
};

const late_sense_case late_sense_cases[] = {
	/* The sense decides at once: no reset, the error goes up as the target's. */
	{"medium error", FIXED(MEDIUM_ERROR, 0x11, 0), {READ_10, REQUEST_SENSE}, 2, 0, -EREMOTEIO},
	/* Still no sense: the command stays for the ladder; it was not timed out, so nothing is aborted. */
	{"no sense either", {}, {READ_10, REQUEST_SENSE, TEST_UNIT_READY}, 3, 1, -EIO},
};

} // namespace

KTEST(scsi_error, missing_sense_is_fetched)
{
	for (const late_sense_case &c : late_sense_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		rig r;
		scsi_device *sdev = r.sdev(0);
		late_sense s = {};
		memcpy(s.sense, c.sense, sizeof(s.sense));
		r.unit(0)->answer = answer_late_sense;
		r.unit(0)->answer_data = &s;
		int seen0 = r.m->seen;
		read_io io(sdev, 8, 1, 512, 30 * HZ);
		io.wait();
		r.unit(0)->answer = nullptr;
		KT_ASSERT_EQ(r.m->seen - seen0, c.nr_ops);
		for (int i = 0; i < c.nr_ops; i++)
			KT_EXPECT_EQ(r.m->log[seen0 + i].cdb[0], c.ops[i]);
		const u8 request_sense[6] = {REQUEST_SENSE, 0, 0, 0, SCSI_SENSE_BUFFERSIZE, 0};
		KT_EXPECT_MEMEQ(r.m->log[seen0 + 1].cdb, request_sense, 6);
		KT_EXPECT_EQ(r.m->aborts, 0);
		KT_EXPECT_EQ(r.m->device_resets, c.device_resets);
		KT_EXPECT_EQ(io.error, c.error);
		KT_EXPECT_EQ(status_byte_of(io.errors), SAM_STAT_CHECK_CONDITION);
		KT_EXPECT_EQ(int(sdev->host->shost_state), int(SHOST_RUNNING));
		KT_EXPECT_EQ(sdev->host->host_failed, 0u);
	}
}

namespace {

int strategy_runs;
scsi_host_state run_states[2];
blk_eh_timer_return transport_answer, template_answer;

void count_strategy(Scsi_Host *shost)
{
	/* The transport lowers its own request, and only on its second run. */
	if (strategy_runs < 2)
		run_states[strategy_runs] = shost->shost_state;
	if (++strategy_runs == 2)
		shost->host_eh_scheduled = 0;
}

blk_eh_timer_return transport_timed_out(scsi_cmnd *) { return transport_answer; }
blk_eh_timer_return template_timed_out(scsi_cmnd *) { return template_answer; }

} // namespace

/* Recovery asked for without a failed command runs again until the transport takes its request back. */
KTEST(scsi_error, scheduled_recovery_runs_until_the_transport_clears_it)
{
	rig r;
	Scsi_Host *shost = r.sdev(0)->host;
	scsi_transport_template *saved = shost->transportt;
	scsi_transport_template own = {};
	own.eh_strategy_handler = count_strategy;
	shost->transportt = &own;
	strategy_runs = 0;
	scsi_schedule_eh(shost);
	for (int i = 0; i < 100 && (strategy_runs < 2 || shost->shost_state != SHOST_RUNNING); i++)
		msleep(100);
	msleep(1000);
	KT_EXPECT_EQ(strategy_runs, 2);
	/* Dispatch stays stopped for the second run too. */
	KT_EXPECT_EQ(int(run_states[0]), int(SHOST_RECOVERY));
	KT_EXPECT_EQ(int(run_states[1]), int(SHOST_RECOVERY));
	KT_EXPECT_EQ(shost->host_eh_scheduled, 0u);
	KT_EXPECT_EQ(int(shost->shost_state), int(SHOST_RUNNING));
	shost->transportt = saved;
}

/* A timed-out command: the transport's answer before the template's; DID_TIME_OUT whatever the answer. */
KTEST(scsi_error, time_out_asks_transport_then_template)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	Scsi_Host *shost = sdev->host;
	scsi_host_template *t = shost->hostt;
	scsi_transport_template *saved = shost->transportt;
	scsi_transport_template own = {};
	shost->transportt = &own;
	t->eh_timed_out = template_timed_out;
	template_answer = BLK_EH_RESET_TIMER;
	transport_answer = BLK_EH_HANDLED;

	judged j(sdev, READ_10, 0, nullptr, 0, 0);
	j.rq.special = &j.cmd;
	KT_EXPECT_EQ(int(scsi_times_out(&j.rq)), int(BLK_EH_RESET_TIMER));
	KT_EXPECT_EQ(host_byte(j.cmd.result), DID_TIME_OUT);
	own.eh_timed_out = transport_timed_out;
	j.cmd.result = 0;
	KT_EXPECT_EQ(int(scsi_times_out(&j.rq)), int(BLK_EH_HANDLED));
	KT_EXPECT_EQ(host_byte(j.cmd.result), DID_TIME_OUT);

	/* Not handled, and no thread to take it: the block layer completes it. */
	transport_answer = BLK_EH_NOT_HANDLED;
	task_struct *eh = shost->ehandler;
	shost->ehandler = nullptr;
	KT_EXPECT_EQ(int(scsi_times_out(&j.rq)), int(BLK_EH_HANDLED));
	shost->ehandler = eh;
	KT_EXPECT_EQ(shost->host_failed, 0u);
	KT_EXPECT_EQ(j.cmd.eh_eflags, 0ul);
	KT_EXPECT_EQ(int(shost->shost_state), int(SHOST_RUNNING));

	t->eh_timed_out = nullptr;
	shost->transportt = saved;
}

/* What a low-level driver or transport links against: resets it noticed itself, sense, a borrowed command. */
KTEST(scsi_error, driver_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_report_bus_reset), OFFERED(scsi_report_device_reset), OFFERED(scsi_eh_prep_cmnd),
		OFFERED(scsi_eh_restore_cmnd), OFFERED(scsi_normalize_sense), OFFERED(scsi_command_normalize_sense),
		OFFERED(scsi_sense_desc_find), OFFERED(scsi_get_sense_info_fld), OFFERED(scsi_build_sense_buffer),
		OFFERED(scsi_block_when_processing_errors), OFFERED(scsi_reset_provider),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* Two targets timed out together: each gets its own target reset, and each is probed before its read is retried. */
KTEST(scsi_error, target_reset_for_each_target)
{
	rig r;
	Scsi_Host *shost = r.sdev(0)->host;
	r.m->hold = true;
	r.m->refuse_resets = 2;
	int seen0 = r.m->seen;
	read_io disk(r.sdev(0), 4, 2, 1024, HZ);
	read_io cd(r.sdev(1), 3, 1, 2048, HZ);
	disk.wait();
	cd.wait();
	r.m->refuse_resets = 0;
	const int got[5] = {r.m->aborts, r.m->device_resets, r.m->target_resets, r.m->bus_resets, r.m->host_resets};
	const int want[5] = {2, 2, 2, 0, 0};
	KT_EXPECT_MEMEQ(got, want, sizeof(got));
	KT_EXPECT_EQ(disk.errors, 0);
	KT_EXPECT_EQ(cd.errors, 0);
	KT_EXPECT_EQ(logged(r.m, seen0, TEST_UNIT_READY), 2);
	KT_EXPECT_EQ(logged(r.m, seen0, READ_10), 4);
	u8 data[2048];
	r.disk.read(data, 1024, 4 * 512);
	KT_EXPECT_MEMEQ(disk.buf, data, 1024);
	r.cd.read(data, 2048, 3 * 2048);
	KT_EXPECT_MEMEQ(cd.buf, data, 2048);
	KT_EXPECT_EQ(int(shost->shost_state), int(SHOST_RUNNING));
}

namespace {

sim::scsi_host_model *holding_model;
int (*model_device_reset)(scsi_cmnd *);
int device_reset_then_hold(scsi_cmnd *cmd)
{
	int rtn = model_device_reset(cmd);
	holding_model->hold = true;
	return rtn;
}

} // namespace

/* A probe that never answers is given up after its 10 s and aborted with escalation; the ladder then goes on. */
KTEST(scsi_error, unanswered_probe_is_escalated)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	scsi_host_template *t = sdev->host->hostt;
	holding_model = r.m;
	model_device_reset = t->eh_device_reset_handler;
	t->eh_device_reset_handler = device_reset_then_hold;
	r.m->hold = true;
	r.m->refuse_resets = 1;
	int seen0 = r.m->seen;
	unsigned long start = jiffies;
	read_io io(sdev, 12, 1, 512, HZ);
	io.wait();
	t->eh_device_reset_handler = model_device_reset;
	r.m->refuse_resets = 0;
	/* The read's abort and the probe's; a device reset in the ladder and one ending the probe; then the target. */
	const int got[5] = {r.m->aborts, r.m->device_resets, r.m->target_resets, r.m->bus_resets, r.m->host_resets};
	const int want[5] = {2, 2, 1, 0, 0};
	KT_EXPECT_MEMEQ(got, want, sizeof(got));
	KT_EXPECT_EQ(logged(r.m, seen0, TEST_UNIT_READY), 2);
	KT_EXPECT_GE(long(jiffies - start), long(11 * HZ));
	KT_EXPECT_EQ(io.errors, 0);
	u8 want_data[512];
	r.disk.read(want_data, 512, 12 * 512);
	KT_EXPECT_MEMEQ(io.buf, want_data, 512);
}

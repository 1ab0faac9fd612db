/*
 * The request queue of a SCSI device on the host model: file-system
 * requests prepared by a minimal upper driver (READ/WRITE(10), or (6)
 * once a device refuses the 10-byte form), the completion decisions by
 * status, host byte and sense as one table, the rest of a short
 * transfer requeued, busy answers of the driver requeued, and a host
 * shared by two devices.
 */
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/drivers/scsi/sim_scsi.h"

using namespace simscsi;

namespace {

/* When set, the operation code (and CDB byte 1) file-system requests are sent with instead. */
u8 fs_opcode, fs_byte1;

/* An upper driver's preparation of file-system requests: 512-byte blocks. */
int fs_prep(blk_queue *q, request *rq)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	// fs_prep replaces the queue's preparation for whatever arrives there, so packet requests,
	// such as the TEST UNIT READY sent while a device is quiesced, are handed on to the mid
	// layer's own function.
	if (rq->cmd_type != RQ_TYPE_FS)
		return scsi_prep_fn(q, rq);
	int ret = scsi_setup_fs_cmnd(sdev, rq);
	if (ret == BLKPREP_OK) {
		auto *cmd = static_cast<scsi_cmnd *>(rq->special);
		bool write = rq_data_dir(rq);
		u32 block = u32(blk_rq_pos(rq));
		unsigned count = blk_rq_sectors(rq);
		// The flag is read at each preparation. A request prepared again after the device refused
		// READ(10) therefore comes out in the 6-byte form without the submitter doing anything.
		if (sdev->use_10_for_rw) {
			cmd->cmnd[0] = write ? WRITE_10 : READ_10;
			scsi_put_be32(cmd->cmnd + 2, block);
			scsi_put_be16(cmd->cmnd + 7, u16(count));
			cmd->cmd_len = 10;
		} else {
			cmd->cmnd[0] = write ? WRITE_6 : READ_6;
			// The 6-byte form has 21 bits of address, the top five in byte 1, and 8 bits of count.
			// Sector 100 with 1024 bytes gives 0, 0, 100 and a count of 2.
			cmd->cmnd[1] = u8(block >> 16 & 0x1f);
			cmd->cmnd[2] = u8(block >> 8);
			cmd->cmnd[3] = u8(block);
			cmd->cmnd[4] = u8(count);
			cmd->cmd_len = 6;
		}
		// The override comes after the normal CDB is built, so only the opcode, byte 1 and the
		// length change; the address and count bytes stay as written above. Zero means no
		// override.
		if (fs_opcode) {
			cmd->cmnd[0] = fs_opcode;
			cmd->cmnd[1] = fs_byte1;
			cmd->cmd_len = fs_opcode == WRITE_SAME_16 ? 16 : 10;
		}
		cmd->sc_data_direction = write ? DMA_TO_DEVICE : DMA_FROM_DEVICE;
		// The busy timeout test depends on this allowance: with 3 retries allowed the limit is (3
		// + 1) request timeouts.
		cmd->transfersize = 512;
		cmd->allowed = 3;
	}
	return scsi_prep_return(q, rq, ret);
}

// Lives on the submitter's stack, so the submitter must wait for done before it returns. The two
// result fields may be read only after that wait.
struct fs_io {
	completion done;
	int error;
	int errors; /* the request's result word */
};

// The order matters: the result word is copied while the request is still held, then the request
// is put, and complete() comes last because the waiter may then return and take io's stack frame
// with it.
void fs_done(request *rq, int error)
{
	auto *io = static_cast<fs_io *>(rq->end_io_data);
	io->error = error;
	io->errors = rq->errors;
	__blk_put_request(rq->q, rq);
	complete(&io->done);
}

// Builds a request the way an upper driver's queue would see it, without submitting it, so a test
// can still change its type or timeout. The data length alone sets the block count: 8192 bytes are
// 16 sectors. Returns null when no request can be had or the buffer cannot be mapped.
request *fs_request(scsi_device *sdev, bool write, u64 sector, void *buf, unsigned len)
{
	blk_queue *q = sdev->request_queue;
	// The function stays installed on the queue after this request, so later commands to the same
	// device pass through fs_prep as well.
	blk_queue_prep_rq(q, fs_prep);
	request *rq = blk_get_request(q, write, GFP_KERNEL);
	if (!rq || blk_rq_map_kern(q, rq, buf, len, GFP_KERNEL))
		return nullptr;
	// The type is what makes fs_prep build the CDB from sector and length instead of taking one
	// from the request.
	rq->cmd_type = RQ_TYPE_FS;
	rq->sector = sector;
	rq->timeout = 30 * HZ;
	return rq;
}

void submit(scsi_device *sdev, request *rq, fs_io *io)
{
	init_completion(&io->done);
	// Neither success nor a negative errno, so a result that fs_done never stored cannot pass for
	// a real one.
	io->error = 1;
	rq->end_io_data = io;
	// Returns without waiting for the end of the request, which lets tests look at held, starved
	// or blocked state before they wait on done.
	blk_execute_rq_nowait(sdev->request_queue, nullptr, rq, 0, fs_done);
}

/* A file-system read; its error. */
int fs_read(scsi_device *sdev, u64 sector, void *buf, unsigned len)
{
	fs_io io;
	request *rq = fs_request(sdev, false, sector, buf, len);
	if (!rq)
		return -ENOMEM;
	submit(sdev, rq, &io);
	wait_for_completion(&io.done);
	return io.error;
}

enum fault_kind { SENSE, HOST, STATUS };

// One row is one fault, the state of the device beforehand and the expected outcome. The kind
// selects the injection call and how a, b and c are read; host byte and status rows use a alone.
struct completion_case {
	const char *what;
	fault_kind kind;
	u8 a, b, c;          /* key/asc/ascq, host byte, or status */
	bool removable;
	int error;
	// 1 means the first answer decided the request; 2 means it was sent again, and the second
	// command met no fault.
	int sent;            /* commands the request took */
	const char *line;    /* printed after the device prefix; null: nothing printed */
};

// The same sense key can lead to different ends. UNIT ATTENTION fails a removable device but is
// retried on a fixed disk; NOT READY is retried while the device is becoming ready but fails
// without a medium; a recovered error counts as success with its data kept.
const completion_case completion_cases[] = {
	{"UA on a removable device", SENSE, UNIT_ATTENTION, 0x28, 0x00, true, -EIO, 1, "Media Changed"},
	{"UA on a fixed disk", SENSE, UNIT_ATTENTION, 0x29, 0x00, false, 0, 2, nullptr},
	{"READ(10) refused", SENSE, ILLEGAL_REQUEST, 0x20, 0x00, false, 0, 2, nullptr},
	{"becoming ready: format", SENSE, NOT_READY, 0x04, 0x04, false, 0, 2, nullptr},
	{"becoming ready", SENSE, NOT_READY, 0x04, 0x01, false, 0, 2, nullptr},
	{"no medium", SENSE, NOT_READY, 0x3a, 0x00, false, -EIO, 1, "Device not ready"},
	{"recovered", SENSE, RECOVERED_ERROR, 0x17, 0x01, false, 0, 1, " Sense Key : 0x1 [current] "},
	{"recovered, quiet code", SENSE, RECOVERED_ERROR, 0x00, 0x1d, false, 0, 1, nullptr},
	{"unrecovered read", SENSE, MEDIUM_ERROR, 0x11, 0x00, false, -EREMOTEIO, 1, "Unhandled sense code"},
	{"target integrity", SENSE, ABORTED_COMMAND, 0x10, 0x00, false, -EILSEQ, 1, "Target Data Integrity Failure"},
	{"host integrity", SENSE, ILLEGAL_REQUEST, 0x10, 0x00, false, -EILSEQ, 1, "Host Data Integrity Failure"},
	{"invalid field", SENSE, ILLEGAL_REQUEST, 0x24, 0x00, false, -EREMOTEIO, 1, "Invalid command failure"},
	{"aborted, retried", SENSE, ABORTED_COMMAND, 0x47, 0x00, false, 0, 2, nullptr},
	{"no connection", HOST, DID_NO_CONNECT, 0, 0, false, -EIO, 1, "Unhandled error code"},
	{"bus reset", HOST, DID_RESET, 0, 0, false, 0, 2, nullptr},
	{"requeue", HOST, DID_REQUEUE, 0, 0, false, 0, 2, nullptr},
	{"busy", STATUS, SAM_STAT_BUSY, 0, 0, false, 0, 2, nullptr},
	{"task set full", STATUS, SAM_STAT_TASK_SET_FULL, 0, 0, false, 0, 2, nullptr},
};

} // namespace

KTEST(scsi_lib, completion_decisions_table)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	char prefix[32];
	// Host numbers are not fixed, so the prefix is taken from the host of this rig.
	snprintf(prefix, sizeof(prefix), "scsi %u:0:0:0: ", sdev->host->host_no);
	u8 *got = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	u8 *want = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	r.disk.read(want, 4096, 16 * 512);
	for (const completion_case &c : completion_cases) {
		// Rows leave marks on the device: the refused READ(10) clears use_10_for_rw, and a unit
		// attention can set changed. Without this reset a row would depend on those before it.
		sdev->removable = c.removable;
		sdev->changed = 0;
		sdev->use_10_for_rw = 1;
		sim::scsi_unit *u = r.unit(0);
		if (c.kind == SENSE)
			sim::scsi_unit_fail(u, 1, 0, c.a, c.b, c.c);
		else if (c.kind == HOST)
			sim::scsi_unit_fail_host(u, 1, 0, c.a);
		else
			sim::scsi_unit_fail_status(u, 1, 0, c.b ? c.b : c.a);
		// Clears the data of the previous row, since every row reads the same sectors and old
		// bytes would otherwise compare equal.
		memset(got, 0, 4096);
		int seen0 = r.m->seen;
		u64 mark = ring_mark();
		int error = fs_read(sdev, 16, got, 4096);
		size_t n;
		const char *log = ring_text_since(mark, &n);
		// Printed only after the log text was taken, so the name of the case does not count
		// towards n and a silent row can still require zero bytes.
		printk(KERN_DEBUG "case %s\n", c.what);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(r.m->seen - seen0, c.sent);
		if (c.line) {
			// The line is looked for with its prefix and newline but may stand among others,
			// because a failure prints more than its first line.
			char want_line[96];
			snprintf(want_line, sizeof(want_line), "%s%s\n", prefix, c.line);
			KT_EXPECT_NOT_NULL(strstr(log, want_line));
		} else {
			KT_EXPECT_EQ(n, size_t(0));
		}
		// Failed rows promise nothing about the buffer. For the rows that succeed, the retried
		// ones included, the whole transfer must have arrived.
		if (!c.error)
			KT_EXPECT_MEMEQ(got, want, 4096);
	}
	/* The failed read printed its result, sense and CDB too, before the block layer's own line. */
	sim::scsi_unit_fail(r.unit(0), 1, 0, MEDIUM_ERROR, 0x11, 0x00);
	u64 mark = ring_mark();
	fs_read(sdev, 16, got, 4096);
	char text[512];
	// Here the whole log is compared, not just one line. Sector 16 is 0x10 and 4096 bytes are 8
	// blocks, hence the address and count in the CDB; driver byte 0x08 says that sense is present.
	snprintf(text, sizeof(text),
		 "%sUnhandled sense code\n%s Result: hostbyte=0x00 driverbyte=0x08\n%s Sense Key : 0x3 [current] \n"
		 "%s ASC=0x11 ASCQ=0x0\n%sCDB: cdb[0]=0x28: 28 00 00 00 00 10 00 00 08 00\n"
		 "end_request: critical target error, dev ?, sector 16\n",
		 prefix, prefix, prefix, prefix, prefix);
	size_t n;
	KT_EXPECT_STREQ(ring_text_since(mark, &n), text);
	kfree(got);
	kfree(want);
}

/* A write the device refuses as an invalid command or field: the line names what failed. */
KTEST(scsi_lib, refused_discard_and_write_same_name_themselves)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	// Bit 3 of byte 1 (value 8) turns a WRITE SAME into a discard, so the same opcode must give
	// two different lines. The last row is an ordinary write, which gets the general one.
	static const struct {
		u8 opcode, byte1, asc;
		const char *line;
	} rows[] = {
		{UNMAP, 0, 0x24, "Discard failure"},		{UNMAP, 0, 0x20, "Discard failure"},
		{WRITE_SAME, 8, 0x24, "Discard failure"},	{WRITE_SAME, 0, 0x24, "Write same failure"},
		{WRITE_SAME_16, 8, 0x20, "Discard failure"},	{WRITE_SAME_16, 0, 0x24, "Write same failure"},
		{WRITE_10, 0, 0x24, "Invalid command failure"},
	};
	u8 *buf = static_cast<u8 *>(kmalloc(512, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(buf);
	memset(buf, 0x5a, 512);
	for (auto &row : rows) {
		// The override is read when the queue prepares the request, not in fs_request(), so it
		// must be set before submit() and stay until the request has been prepared.
		fs_opcode = row.opcode;
		fs_byte1 = row.byte1;
		// One command per row is expected even for sense code 0x20: the change to a 6-byte form
		// that saves a refused READ(10) does not apply to these opcodes.
		sim::scsi_unit_fail(r.unit(0), 1, row.opcode, ILLEGAL_REQUEST, row.asc, 0x00);
		int seen0 = r.m->seen;
		u64 mark = ring_mark();
		fs_io io;
		request *rq = fs_request(sdev, true, 8, buf, 512);
		KT_ASSERT_NOT_NULL(rq);
		submit(sdev, rq, &io);
		wait_for_completion(&io.done);
		KT_EXPECT_EQ(io.error, -EREMOTEIO);
		KT_EXPECT_EQ(r.m->seen - seen0, 1);
		char want[96];
		snprintf(want, sizeof(want), "scsi %u:0:0:0: %s\n", sdev->host->host_no, row.line);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
	}
	// These are globals of the whole file; left set, they would change the opcode of file-system
	// requests in later tests.
	fs_opcode = fs_byte1 = 0;
	kfree(buf);
}

KTEST(scsi_lib, refused_ten_byte_read_switches_to_six)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	sim::scsi_unit_fail(r.unit(0), 1, READ_10, ILLEGAL_REQUEST, 0x20, 0x00);
	u8 got[1024], want[1024];
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(fs_read(sdev, 100, got, 1024), 0);
	KT_EXPECT_EQ(sdev->use_10_for_rw, 0u);
	// Sector 100 and 1024 bytes in the 6-byte form: the address ends in byte 3 and the count of 2
	// is in byte 4.
	const u8 read6[6] = {READ_6, 0, 0, 100, 2, 0};
	KT_EXPECT_MEMEQ(r.m->log[seen0 + 1].cdb, read6, 6);
	r.disk.read(want, 1024, 100 * 512);
	KT_EXPECT_MEMEQ(got, want, 1024);
	KT_EXPECT_EQ(sdev->removable, 0u);
}

KTEST(scsi_lib, short_transfer_requeues_the_rest)
{
	rig r;
	u8 *got = static_cast<u8 *>(kmalloc(8192, GFP_KERNEL)), *want = static_cast<u8 *>(kmalloc(8192, GFP_KERNEL));
	// The model leaves 3072 of the 8192 bytes untransferred, so 5120 bytes, 10 sectors, are done
	// and the next command starts at 40 + 10.
	r.m->resid_next = 3072;
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(fs_read(r.sdev(0), 40, got, 8192), 0);
	KT_ASSERT_EQ(r.m->seen - seen0, 2);
	/* 5120 bytes came: the rest is a new command of 6 blocks at 50. */
	KT_EXPECT_EQ(scsi_get_be32(r.m->log[seen0 + 1].cdb + 2), 50u);
	KT_EXPECT_EQ(scsi_get_be16(r.m->log[seen0 + 1].cdb + 7), 6);
	r.disk.read(want, 8192, 40 * 512);
	// Comparing all 8192 bytes also shows that the second command's data landed behind the first
	// 5120 bytes and not at the start of the buffer.
	KT_EXPECT_MEMEQ(got, want, 8192);
	kfree(got);
	kfree(want);
}

KTEST(scsi_lib, busy_answers_requeue_with_blocked_counts)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	u8 got[512], want[512];
	r.disk.read(want, 512, 9 * 512);
	// Pairs each answer of the driver with the counter it must load. The plain 1 is none of the
	// named codes used here and is expected to count as a busy host.
	struct {
		int code;
		unsigned *blocked;
	} cases[] = {{1, &sdev->host->host_blocked},
		     {SCSI_MLQUEUE_HOST_BUSY, &sdev->host->host_blocked},
		     {SCSI_MLQUEUE_DEVICE_BUSY, &sdev->device_blocked},
		     {SCSI_MLQUEUE_TARGET_BUSY, &sdev->sdev_target->target_blocked}};
	for (auto &c : cases) {
		r.m->busy_code = c.code;
		// Two refusals, then the command is accepted. Refusals are not entered in seen, which is
		// why a single command is expected below.
		r.m->busy_count = 2;
		fs_io io;
		request *rq = fs_request(sdev, false, 9, got, 512);
		KT_ASSERT_NOT_NULL(rq);
		memset(got, 0, sizeof(got));
		int seen0 = r.m->seen;
		submit(sdev, rq, &io);
		/* The first refusal loaded the counter the answer names. */
		KT_EXPECT_NE(*c.blocked, 0u);
		wait_for_completion(&io.done);
		KT_EXPECT_EQ(io.error, 0);
		KT_EXPECT_EQ(r.m->busy_count, 0);
		KT_EXPECT_EQ(r.m->seen - seen0, 1);
		KT_EXPECT_MEMEQ(got, want, 512);
		KT_EXPECT_EQ(*c.blocked, 0u);
		// Each refused attempt must give back the places it took on the device and the host; a
		// leaked count would remain here after the request has ended.
		KT_EXPECT_EQ(sdev->device_busy, 0u);
		KT_EXPECT_EQ(sdev->host->host_busy, 0u);
	}
}

KTEST(scsi_lib, devices_sharing_a_one_command_host_both_progress)
{
	rig r([](sim::scsi_host_config &cfg) { cfg.can_queue = 1; });
	u8 a[2048], b[2048], want[2048];
	fs_io ia, ib;
	request *ra = fs_request(r.sdev(0), false, 0, a, 2048);
	request *rb = fs_request(r.sdev(1), false, 0, b, 2048);
	KT_ASSERT_NOT_NULL(ra);
	KT_ASSERT_NOT_NULL(rb);
	// Must be set before the first submit: the held command keeps the host's only slot, so the
	// second device has to find it full.
	r.m->hold = true;
	submit(r.sdev(0), ra, &ia);
	submit(r.sdev(1), rb, &ib);
	/* The host is full: the CD waits on its starved list. */
	KT_EXPECT_EQ(r.m->nr_held, 1);
	KT_EXPECT_FALSE(list_empty(&r.sdev(1)->starved_entry));
	// Nothing is submitted after this, so the CD moves on only if the end of the disk's command
	// also runs the queue of the starved device.
	sim::scsi_host_release(r.m);
	wait_for_completion(&ia.done);
	wait_for_completion(&ib.done);
	KT_EXPECT_EQ(ia.error, 0);
	KT_EXPECT_EQ(ib.error, 0);
	KT_EXPECT_TRUE(list_empty(&r.sdev(1)->starved_entry));
	r.disk.read(want, 2048, 0);
	KT_EXPECT_MEMEQ(a, want, 2048);
	r.cd.read(want, 2048, 0);
	KT_EXPECT_MEMEQ(b, want, 2048);
}

KTEST(scsi_lib, offline_device_kills_and_quiesce_defers)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	u8 buf[512];
	KT_EXPECT_EQ(scsi_device_set_state(sdev, SDEV_OFFLINE), 0);
	u64 mark = ring_mark();
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(fs_read(sdev, 0, buf, 512), -EIO);
	KT_EXPECT_EQ(r.m->seen, seen0);
	char want[64];
	snprintf(want, sizeof(want), "scsi %u:0:0:0: rejecting I/O to offline device\n", sdev->host->host_no);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_EQ(scsi_device_set_state(sdev, SDEV_RUNNING), 0);

	/* Quiesced: a file-system request waits, the mid layer's own commands pass. */
	KT_EXPECT_EQ(scsi_device_quiesce(sdev), 0);
	fs_io io;
	request *rq = fs_request(sdev, false, 0, buf, 512);
	submit(sdev, rq, &io);
	KT_EXPECT_FALSE(try_wait_for_completion(&io.done));
	// Run while the file-system request is still waiting: the command must get past it without
	// letting it through, which the second try_wait checks.
	KT_EXPECT_EQ(scsi_test_unit_ready(sdev, 30 * HZ, 1, nullptr), 0);
	KT_EXPECT_FALSE(try_wait_for_completion(&io.done));
	scsi_device_resume(sdev);
	wait_for_completion(&io.done);
	KT_EXPECT_EQ(io.error, 0);

	/* Unblocking a running device is refused. */
	KT_EXPECT_EQ(scsi_internal_device_unblock(sdev, SDEV_RUNNING), -EINVAL);
	// Blocking has two effects, the state and the stopped queue, and unblocking must undo both;
	// they are checked separately.
	KT_EXPECT_EQ(scsi_internal_device_block(sdev), 0);
	KT_EXPECT_EQ(int(sdev->sdev_state), int(SDEV_BLOCK));
	KT_EXPECT_TRUE(blk_queue_stopped(sdev->request_queue));
	KT_EXPECT_EQ(scsi_internal_device_unblock(sdev, SDEV_RUNNING), 0);
	KT_EXPECT_FALSE(blk_queue_stopped(sdev->request_queue));
}

/* Where an unblock leads depends on where the device was; the queue starts again whenever it is allowed. */
KTEST(scsi_lib, unblock_state_by_the_state_it_leaves)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	struct {
		scsi_device_state from, to;
		int ret;
		scsi_device_state after;
	} cases[] = {
		{SDEV_BLOCK, SDEV_RUNNING, 0, SDEV_RUNNING},
		{SDEV_TRANSPORT_OFFLINE, SDEV_RUNNING, 0, SDEV_RUNNING},
		{SDEV_CREATED_BLOCK, SDEV_RUNNING, 0, SDEV_CREATED},
		{SDEV_CREATED_BLOCK, SDEV_OFFLINE, 0, SDEV_OFFLINE},
		{SDEV_CREATED_BLOCK, SDEV_TRANSPORT_OFFLINE, 0, SDEV_TRANSPORT_OFFLINE},
		{SDEV_OFFLINE, SDEV_RUNNING, 0, SDEV_OFFLINE},
		{SDEV_CANCEL, SDEV_RUNNING, 0, SDEV_CANCEL},
		{SDEV_QUIESCE, SDEV_RUNNING, -EINVAL, SDEV_QUIESCE},
	};
	for (auto &c : cases) {
		// Written directly rather than through scsi_device_set_state(), so that a row can start
		// from a state whatever transitions that function permits.
		sdev->sdev_state = c.from;
		{
			// The queue is stopped with interrupts off, and the inner braces end the guard before
			// the unblock call.
			guard<irqsave> g;
			blk_stop_queue(sdev->request_queue);
		}
		KT_EXPECT_EQ(scsi_internal_device_unblock(sdev, c.to), c.ret);
		KT_EXPECT_EQ(int(sdev->sdev_state), int(c.after));
		// An offline or cancelled device keeps its state, yet its queue starts again; only the
		// refused row, SDEV_QUIESCE, leaves it stopped.
		KT_EXPECT_EQ(blk_queue_stopped(sdev->request_queue), c.ret != 0);
	}
	// The last row leaves the device quiesced and its queue stopped, so both are put right before
	// the rig goes away. The guard is destroyed before the rig, being declared after it.
	sdev->sdev_state = SDEV_RUNNING;
	guard<irqsave> g;
	blk_start_queue(sdev->request_queue);
}

/*
 * A request prepared before its device went offline is killed by the
 * request function, counted as sent (a packet request: its result word
 * shows how it ended).
 */
KTEST(scsi_lib, offline_device_kills_prepared_requests)
{
	// With a single slot the second request is prepared but cannot be sent, which is the state
	// this test needs.
	rig r([](sim::scsi_host_config &cfg) { cfg.can_queue = 1; });
	scsi_device *sdev = r.sdev(0);
	u8 a[512], b[512];
	fs_io ia, ib;
	request *ra = fs_request(sdev, false, 0, a, 512);
	request *rb = fs_request(sdev, false, 1, b, 512);
	KT_ASSERT_NOT_NULL(ra);
	KT_ASSERT_NOT_NULL(rb);
	// As a packet request it brings its own CDB: one block at address 1.
	rb->cmd_type = RQ_TYPE_PACKET;
	const u8 read10[10] = {READ_10, 0, 0, 0, 0, 1, 0, 0, 1, 0};
	memcpy(rb->cmd, read10, sizeof(read10));
	rb->cmd_len = sizeof(read10);
	r.m->hold = true;
	submit(sdev, ra, &ia);
	submit(sdev, rb, &ib);
	KT_ASSERT_EQ(r.m->nr_held, 1);
	// Preparation is done and will not be repeated, so the offline check made there cannot stop
	// this request any more.
	KT_EXPECT_TRUE(rb->cmd_flags & RQ_DONTPREP);
	// Taken after both submits, so the command being held is already counted and the one expected
	// below is the killed request.
	unsigned requests0 = sdev->iorequest_cnt;
	int seen0 = r.m->seen;
	KT_EXPECT_EQ(scsi_device_set_state(sdev, SDEV_OFFLINE), 0);
	u64 mark = ring_mark();
	// The held command still ends well on the offline device; its completion runs the queue, which
	// then finds the prepared request.
	sim::scsi_host_release(r.m);
	wait_for_completion(&ia.done);
	wait_for_completion(&ib.done);
	KT_EXPECT_EQ(ia.error, 0);
	KT_EXPECT_EQ(ib.error, -EIO);
	KT_EXPECT_EQ(ib.errors, DID_NO_CONNECT << 16);
	KT_EXPECT_EQ(r.m->seen, seen0);
	KT_EXPECT_EQ(sdev->iorequest_cnt, requests0 + 1);
	char want[128];
	snprintf(want, sizeof(want), "scsi %u:0:0:0: rejecting I/O to offline device\nscsi %u:0:0:0: killing request\n",
		 sdev->host->host_no, sdev->host->host_no);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// A killed request never reaches the driver, but the places taken for it on device, host and
	// target must be given back all the same.
	KT_EXPECT_EQ(sdev->device_busy, 0u);
	KT_EXPECT_EQ(sdev->host->host_busy, 0u);
	KT_EXPECT_EQ(sdev->sdev_target->target_busy, 0u);
	KT_EXPECT_EQ(scsi_device_set_state(sdev, SDEV_RUNNING), 0);
}

/* A device that stays busy: past (allowed + 1) request timeouts the command is given up. */
KTEST(scsi_lib, busy_past_its_time_is_timed_out)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	sim::scsi_unit_fail_status(r.unit(0), 1000, 0, SAM_STAT_BUSY);
	u8 buf[512];
	fs_io io;
	request *rq = fs_request(sdev, false, 0, buf, 512);
	KT_ASSERT_NOT_NULL(rq);
	// In jiffies, replacing the 30 seconds of fs_request(). With 3 retries allowed the limit is (3
	// + 1) * 5 = 20 jiffies, under a second, so the message says 0s.
	rq->timeout = 5;
	u64 mark = ring_mark();
	unsigned long start = jiffies;
	submit(sdev, rq, &io);
	wait_for_completion(&io.done);
	KT_EXPECT_EQ(io.error, -EIO);
	KT_EXPECT_GT(long(jiffies - start), 20L);
	char want[64];
	snprintf(want, sizeof(want), "scsi %u:0:0:0: timing out command, waited 0s\n", sdev->host->host_no);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// Fewer than 100 of the 1000 armed faults may be used up, so the retries must be spaced out
	// and not sent in a tight loop.
	KT_EXPECT_GT(r.unit(0)->fault.count, 900);
	// Disarms the faults that remain, or further commands to the unit would still be answered with
	// BUSY.
	sim::scsi_unit_fail_status(r.unit(0), 0, 0, 0);
}

/* Commands that only a bus reset ends: the model refuses abort and device reset, the reset's DID_RESET is retried, then its UNIT ATTENTION. */
KTEST(scsi_lib, model_bus_reset_ends_held_commands)
{
	rig r;
	scsi_device *sdev = r.sdev(0);
	u8 got[1024], want[1024];
	fs_io io;
	request *rq = fs_request(sdev, false, 30, got, 1024);
	KT_ASSERT_NOT_NULL(rq);
	r.m->hold = r.m->reset_needed = true;
	int seen0 = r.m->seen;
	submit(sdev, rq, &io);
	KT_ASSERT_EQ(r.m->nr_held, 1);
	scsi_cmnd *cmd = r.m->held[0];
	// The handlers are called directly through the template, in rising order of severity, so no
	// command has to time out first.
	scsi_host_template *t = sdev->host->hostt;
	KT_EXPECT_EQ(t->eh_abort_handler(cmd), FAILED);
	KT_EXPECT_EQ(t->eh_device_reset_handler(cmd), FAILED);
	KT_EXPECT_EQ(t->eh_bus_reset_handler(cmd), SUCCESS);
	wait_for_completion(&io.done);
	KT_EXPECT_EQ(io.error, 0);
	// The held command, its retry that meets the UNIT ATTENTION, and the one that finally reads
	// the data.
	KT_EXPECT_EQ(r.m->seen - seen0, 3);
	KT_EXPECT_EQ(r.m->bus_resets, 1);
	KT_EXPECT_TRUE(r.unit(1)->ua_pending); /* the CD has not been asked yet */
	r.disk.read(want, 1024, 30 * 512);
	KT_EXPECT_MEMEQ(got, want, 1024);
}

/* scsi_command_size() is inline: a driver built on it links against the table. */
KTEST(scsi_lib, the_command_size_table_is_exported)
{
	static const offered_symbol calls[] = { OFFERED(scsi_command_size_tbl) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* What an upper driver, an adapter driver or a transport calls of the request queue. */
KTEST(scsi_lib, queue_calls_of_drivers_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_prep_fn), OFFERED(scsi_prep_return), OFFERED(scsi_prep_state_check),
		OFFERED(scsi_setup_blk_pc_cmnd), OFFERED(scsi_setup_fs_cmnd), OFFERED(scsi_init_io),
		OFFERED(scsi_release_buffers), OFFERED(scsi_lld_busy), OFFERED(scsi_block_requests),
		OFFERED(scsi_unblock_requests), OFFERED(scsi_io_completion), OFFERED(scsi_queue_insert),
		OFFERED(__scsi_queue_insert), OFFERED(scsi_device_unbusy), OFFERED(scsi_next_command),
		OFFERED(scsi_run_host_queues), OFFERED(scsi_dma_map), OFFERED(scsi_dma_unmap),
		OFFERED(scsi_kmap_atomic_sg), OFFERED(scsi_kunmap_atomic_sg), OFFERED(__scsi_alloc_queue),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* The caches of scatter-gather tables and data-buffer records, by the names the slab statistics show. */
KTEST(scsi_lib, table_caches_by_name)
{
	// The sizes are written out, 16 bytes per table entry (8 * 16 = 128, 128 * 16 = 2048), so a
	// scatterlist that grows shows up here.
	static const struct {
		const char *name;
		int size;
	} caches[] = {{"sgpool-8", 128},	{"sgpool-16", 256},	{"sgpool-32", 512},
		      {"sgpool-64", 1024},	{"sgpool-128", 2048},
		      {"scsi_data_buffer", int(sizeof(scsi_data_buffer))}};
	for (auto &c : caches) {
		kmem_cache *k = allocfault::cache_named(c.name);
		KT_ASSERT_NOT_NULL(k);
		KT_EXPECT_EQ(k->object_size, c.size);
	}
}

/*
 * The generic device as user programs drive it: SG_IO and the request
 * records of both formats against the host model's disk, sense returned
 * byte for byte, the command slots, poll, the reserved buffer and its
 * mapping, and the ioctls' answers.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/ktest.h>
#include <qarno/irqflags.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/wait.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/sg.h>
#include "tests/drivers/scsi/sg_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/user_window.h"

using namespace sgt;

namespace {

const u8 inquiry[6] = {INQUIRY, 0, 0, 0, 96, 0};
const u8 read_capacity[10] = {READ_CAPACITY};
/* READ(10) of 8 blocks at block 3. */
const u8 read10[10] = {READ_10, 0, 0, 0, 0, 3, 0, 0, 8, 0};

u8 *buf(size_t n)
{
	auto *p = static_cast<u8 *>(kmalloc(n, GFP_KERNEL));
	memset(p, 0xee, n);
	return p;
}

/* An old-format write: header, CDB, data. */
long old_write(file *f, int reply_len, int pack_id, const u8 *cdb, unsigned cdb_len, const u8 *data = nullptr,
	       unsigned data_len = 0)
{
	static u8 b[36 + 16 + 4096];
	sg_header h = {};
	h.reply_len = reply_len;
	h.pack_id = pack_id;
	memcpy(b, &h, 36);
	memcpy(b + 36, cdb, cdb_len);
	if (data_len)
		memcpy(b + 36 + cdb_len, data, data_len);
	return write(f, b, 36 + cdb_len + data_len);
}

unsigned poll_mask(file *f) { return f->f_op->poll(f, nullptr); }

/* The held commands go to the device, and 20 ticks pass for them to end. */
void release_held(simscsi::rig &r)
{
	r.m->hold = false;
	sim::scsi_host_release(r.m);
	unsigned long fl = local_irq_save();
	local_irq_enable();
	for (int i = 0; i < 20; i++)
		schedule_timeout_interruptible(1);
	local_irq_restore(fl);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, sg_io_returns_the_disks_bytes)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;

	u8 *data = buf(4096);
	sg_io_hdr h = hdr(inquiry, 6, SG_DXFER_FROM_DEV, data, 96);
	h.pack_id = 77;
	h.usr_ptr = data;
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	KT_EXPECT_EQ(data[0], 0); /* a disk */
	KT_EXPECT_MEMEQ(data + 8, "QARNO   SIM DISK        0001", 28);
	KT_EXPECT_EQ(h.status, 0);
	KT_EXPECT_EQ(h.info, 0u);
	KT_EXPECT_EQ(h.resid, 0);
	KT_EXPECT_EQ(h.pack_id, 77);
	KT_EXPECT_EQ(h.usr_ptr, (void *)data);

	h = hdr(read_capacity, 10, SG_DXFER_FROM_DEV, data, 8);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	const u8 cap[8] = {0, 0, 0x07, 0xff, 0, 0, 0x02, 0}; /* last block 2047 of 512 bytes */
	KT_EXPECT_MEMEQ(data, cap, 8);

	static u8 want[4096];
	KT_ASSERT_EQ(r.disk.read(want, 4096, 3 * 512), 4096l);
	memset(data, 0xee, 4096);
	h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	KT_EXPECT_MEMEQ(data, want, 4096);
	KT_EXPECT_EQ(r.m->log[r.m->seen - 1].len, 4096u);

	/* Record checks before anything is queued. */
	h.interface_id = 'Q';
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -ENOSYS);
	h = hdr(read10, 5, SG_DXFER_FROM_DEV, data, 4096);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -EMSGSIZE);
	h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096);
	KT_EXPECT_EQ(write(f, &h, 63), -EINVAL);
	kfree(data);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, check_conditions_return_their_sense_exactly)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	u8 *data = buf(4096);
	static u8 sense[128];

	/* Fixed format: MEDIUM ERROR 11/00, 18 bytes (8 + additional length 10). */
	sim::scsi_unit_fail(r.unit(0), 1, READ_10, MEDIUM_ERROR, 0x11, 0x00);
	memset(sense, 0xcc, sizeof(sense));
	sg_io_hdr h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096, sense, 64);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	KT_EXPECT_EQ(h.status, 0x02);
	KT_EXPECT_EQ(h.masked_status, 0x01);
	KT_EXPECT_EQ(h.host_status, 0);
	KT_EXPECT_EQ(h.sb_len_wr, 18);
	KT_EXPECT_EQ(h.info & SG_INFO_CHECK, SG_INFO_CHECK);
	const u8 fixed[18] = {0x70, 0, MEDIUM_ERROR, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0};
	KT_EXPECT_MEMEQ(sense, fixed, 18);
	KT_EXPECT_EQ(sense[18], 0xcc);

	/* Descriptor format with an information descriptor: 8 + 12 bytes, cut to the caller's 16. */
	const u8 desc[20] = {0x72, MEDIUM_ERROR, 0x11, 0x04, 0, 0, 0, 12, 0x00, 0x0a, 0x80, 0,
			     0, 0, 0, 0, 0, 0, 0x12, 0x34};
	static const u8 rooms[] = {96, 16};
	for (u8 room : rooms) {
		sim::scsi_unit_fail_raw(r.unit(0), 1, READ_10, desc, sizeof(desc));
		memset(sense, 0xcc, sizeof(sense));
		h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096, sense, room);
		KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
		unsigned n = room < 20 ? room : 20;
		KT_EXPECT_EQ(h.sb_len_wr, n);
		KT_EXPECT_MEMEQ(sense, desc, n);
		KT_EXPECT_EQ(sense[n], 0xcc);
	}

	/* The old format returns the first 16 bytes in its header. */
	sim::scsi_unit_fail(r.unit(0), 1, READ_10, MEDIUM_ERROR, 0x11, 0x00);
	KT_ASSERT_EQ(old_write(f, 36 + 4096, 5, read10, 10), 46l);
	static u8 reply[36 + 4096];
	KT_EXPECT_EQ(read(f, reply, sizeof(reply)), long(sizeof(reply)));
	sg_header oh;
	memcpy(&oh, reply, 36);
	KT_EXPECT_EQ(oh.pack_id, 5);
	KT_EXPECT_EQ(oh.target_status, 1u);
	KT_EXPECT_EQ(oh.result, 0); /* host status OK */
	KT_EXPECT_MEMEQ(oh.sense_buffer, fixed, 16);
	kfree(data);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, old_format_writes_and_reads)
{
	opened o(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	static u8 reply[36 + 4096];

	/* 36 + 6 bytes with reply length 36 + 512: an INQUIRY reading 512 bytes. */
	KT_ASSERT_EQ(old_write(f, 36 + 512, 9, inquiry, 6), 42l);
	const int last = r.m->seen - 1;
	KT_EXPECT_EQ(r.m->log[last].cdb[0], INQUIRY);
	KT_EXPECT_EQ(r.m->log[last].len, 512u);
	unsigned long fl = local_irq_save();
	local_irq_enable();
	long n;
	while ((n = read(f, reply, sizeof(reply))) == -EAGAIN)
		schedule_timeout_interruptible(1);
	local_irq_restore(fl);
	KT_EXPECT_EQ(n, 36l + 512);
	sg_header oh;
	memcpy(&oh, reply, 36);
	KT_EXPECT_EQ(oh.pack_len, 36 + 512);
	KT_EXPECT_EQ(oh.reply_len, 36 + 512);
	KT_EXPECT_EQ(oh.pack_id, 9);
	KT_EXPECT_EQ(oh.result, 0);
	KT_EXPECT_MEMEQ(reply + 36 + 8, "QARNO   SIM DISK", 16);

	/* A write of data: WRITE(10) of one block, then read back from the host file. */
	static u8 block[512];
	for (unsigned i = 0; i < 512; i++)
		block[i] = u8(i * 3 + 1);
	const u8 write10[10] = {WRITE_10, 0, 0, 0, 0, 9, 0, 0, 1, 0};
	KT_ASSERT_EQ(old_write(f, 36, 1, write10, 10, block, 512), 36l + 10 + 512);
	memset(reply, 0, 36);
	fl = local_irq_save();
	local_irq_enable();
	while ((n = read(f, reply, 36)) == -EAGAIN)
		schedule_timeout_interruptible(1);
	local_irq_restore(fl);
	KT_EXPECT_EQ(n, 36l);
	static u8 back[512];
	KT_EXPECT_EQ(r.disk.read(back, 512, 9 * 512), 512l);
	KT_EXPECT_MEMEQ(back, block, 512);

	/* Too short writes; those refused after their command was added give the slot back. */
	KT_EXPECT_EQ(write(f, reply, 35), -EIO);
	KT_EXPECT_EQ(old_write(f, 36, 1, inquiry, 5), -EIO);
	KT_EXPECT_EQ(old_write(f, 36, 1, read10, 6), -EIO); /* a 10-byte CDB in 6 bytes */
	KT_EXPECT_EQ(ioctl_int(f, SG_NEXT_CMD_LEN, 17), 0);
	KT_EXPECT_EQ(old_write(f, 36, 1, inquiry, 6), -EIO);
	auto *sfp = static_cast<Sg_file *>(f->private_data);
	KT_EXPECT_NULL(sfp->headrp);
	KT_EXPECT_EQ(sfp->next_cmd_len, 0);

	/*
	 * The twelve-byte flag makes a vendor opcode's CDB 12 bytes, and the reply carries it back; without
	 * it 0xc1 is of group 6: a 10-byte CDB and 2 bytes to send.
	 */
	static u8 w[36 + 12];
	for (unsigned twelve = 0; twelve < 2; twelve++) {
		memset(w, 0, sizeof(w));
		sg_header h = {};
		h.reply_len = 36;
		h.pack_id = int(12 + twelve);
		h.twelve_byte = twelve;
		memcpy(w, &h, 36);
		w[36] = 0xc1;
		KT_ASSERT_EQ(write(f, w, sizeof(w)), long(sizeof(w)));
		KT_EXPECT_EQ(r.m->log[r.m->seen - 1].cdb[0], 0xc1);
		KT_EXPECT_EQ(r.m->log[r.m->seen - 1].len, twelve ? 0u : 2u);
		fl = local_irq_save();
		local_irq_enable();
		while ((n = read(f, reply, 36)) == -EAGAIN)
			schedule_timeout_interruptible(1);
		local_irq_restore(fl);
		KT_EXPECT_EQ(n, 36l);
		memcpy(&oh, reply, 36);
		KT_EXPECT_EQ(oh.pack_id, int(12 + twelve));
		KT_EXPECT_EQ(oh.twelve_byte, twelve);
		KT_EXPECT_EQ(oh.target_status, 1u); /* the unit knows no such command */
	}
}

/* The old reply's result by the host status the command ended with: 0, 16 (busy) or 5 (I/O error). */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, old_replies_give_the_result_of_their_host_status)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	static const struct {
		u8 host;
		int result;
	} cases[] = {
		{DID_NO_CONNECT, 16}, {DID_BUS_BUSY, 16}, {DID_BAD_TARGET, 5}, {DID_ABORT, 5},
		{DID_RESET, 5},       {DID_SOFT_ERROR, 0}, {DID_ERROR, 0}, /* DID_ERROR: no sense, good status */
	};
	static u8 reply[36 + 96];
	for (const auto &c : cases) {
		sim::scsi_unit_fail_host(o.r.unit(0), 1, INQUIRY, c.host);
		KT_ASSERT_EQ(old_write(o.f, 36 + 96, c.host, inquiry, 6), 42l);
		memset(reply, 0xee, sizeof(reply));
		KT_EXPECT_EQ(read(o.f, reply, sizeof(reply)), long(sizeof(reply)));
		sg_header oh;
		memcpy(&oh, reply, 36);
		KT_EXPECT_EQ(oh.pack_id, int(c.host));
		KT_EXPECT_EQ(oh.host_status, unsigned(c.host));
		KT_EXPECT_EQ(oh.result, c.result);
		/* Fewer than 36 bytes: 0 after a good result, else -EIO; the reply is taken either way. */
		sim::scsi_unit_fail_host(o.r.unit(0), 1, INQUIRY, c.host);
		KT_ASSERT_EQ(old_write(o.f, 36 + 96, 1, inquiry, 6), 42l);
		KT_EXPECT_EQ(read(o.f, reply, 20), c.result ? long(-EIO) : 0l);
	}
	o.f->f_flags |= O_NONBLOCK;
	KT_EXPECT_EQ(read(o.f, reply, sizeof(reply)), -EAGAIN);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, a_reply_length_under_the_header_moves_no_data)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	file *f = o.f;
	static u8 reply[36 + 512];
	/* Reply length 10: the data size comes from the count (0 here), and the read copies the header only. */
	const u8 inq36[6] = {INQUIRY, 0, 0, 0, 36, 0};
	KT_ASSERT_EQ(old_write(f, 10, 3, inq36, 6), 42l);
	memset(reply, 0xee, sizeof(reply));
	KT_EXPECT_EQ(read(f, reply, sizeof(reply)), 10l);
	sg_header oh;
	memcpy(&oh, reply, 36);
	KT_EXPECT_EQ(oh.pack_id, 3);
	KT_EXPECT_EQ(reply[36], 0xee);
	KT_EXPECT_EQ(reply[36 + 511], 0xee);

	/* A read of fewer than 36 bytes after a good command: 0, and the reply is gone. */
	KT_ASSERT_EQ(old_write(f, 36 + 36, 4, inq36, 6), 42l);
	KT_EXPECT_EQ(read(f, reply, 20), 0l);
	f->f_flags |= O_NONBLOCK;
	KT_EXPECT_EQ(read(f, reply, sizeof(reply)), -EAGAIN);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, command_slots_pack_ids_and_poll)
{
	opened o(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	u8 *data = buf(96 * 17);

	KT_EXPECT_EQ(poll_mask(f), unsigned(POLLOUT));
	r.m->hold = true;
	KT_ASSERT_EQ(old_write(f, 36 + 96, 1, inquiry, 6), 42l);
	KT_EXPECT_EQ(poll_mask(f), 0u); /* one in flight, no queuing */
	KT_EXPECT_EQ(old_write(f, 36 + 96, 2, inquiry, 6), -EDOM);

	/* The first record write turns queuing on; the 17th command finds no slot. */
	sg_io_hdr h[17];
	for (int i = 0; i < 15; i++) {
		h[i] = hdr(inquiry, 6, SG_DXFER_FROM_DEV, data + 96 * i, 96);
		h[i].pack_id = 100 + i;
		KT_EXPECT_EQ(write(f, &h[i], 64), 64l);
	}
	KT_EXPECT_EQ(poll_mask(f), 0u);
	h[16] = hdr(inquiry, 6, SG_DXFER_FROM_DEV, data, 96);
	KT_EXPECT_EQ(write(f, &h[16], 64), -EDOM);
	int waiting = -1;
	KT_EXPECT_EQ(ioctl(f, SG_GET_NUM_WAITING, &waiting), 0);
	KT_EXPECT_EQ(waiting, 0);

	r.m->hold = false;
	sim::scsi_host_release(r.m);
	unsigned long fl = local_irq_save();
	local_irq_enable();
	for (int i = 0; i < 1000 && (ioctl(f, SG_GET_NUM_WAITING, &waiting), waiting < 16); i++)
		schedule_timeout_interruptible(1);
	local_irq_restore(fl);
	KT_EXPECT_EQ(waiting, 16);
	KT_EXPECT_EQ(poll_mask(f), unsigned(POLLIN | POLLRDNORM)); /* all 16 slots taken */

	static sg_req_info table[16];
	KT_EXPECT_EQ(ioctl(f, SG_GET_REQUEST_TABLE, table), 0);
	KT_EXPECT_EQ(table[0].req_state, 2);
	KT_EXPECT_EQ(table[0].pack_id, 1);
	KT_EXPECT_EQ(table[15].pack_id, 114);

	/* Forced pack ids: a read naming 107 gets that command only. */
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_FORCE_PACK_ID, 1), 0);
	sg_io_hdr want = {};
	want.pack_id = 107;
	sg_header *as_old = reinterpret_cast<sg_header *>(&want);
	as_old->reply_len = -1;
	want.interface_id = 'S';
	want.pack_id = 107;
	KT_EXPECT_EQ(read(f, &want, 64), 64l);
	KT_EXPECT_EQ(want.pack_id, 107);
	KT_EXPECT_EQ(want.dxferp, (void *)(data + 96 * 7));
	KT_EXPECT_MEMEQ(data + 96 * 7 + 8, "QARNO", 5);
	/* An old header in the buffer names the pack id as well. */
	static u8 named[64];
	sg_header name = {};
	name.reply_len = 36 + 96;
	name.pack_id = 110;
	memcpy(named, &name, 36);
	KT_EXPECT_EQ(read(f, named, 64), 64l);
	KT_EXPECT_EQ(reinterpret_cast<sg_io_hdr *>(named)->pack_id, 110);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_FORCE_PACK_ID, 0), 0);
	int id = 0;
	KT_EXPECT_EQ(ioctl(f, SG_GET_PACK_ID, &id), 0);
	KT_EXPECT_EQ(id, 1);
	/* The old-format reply of the first. */
	static u8 reply[36 + 96];
	KT_EXPECT_EQ(read(f, reply, sizeof(reply)), long(sizeof(reply)));
	KT_EXPECT_EQ(reinterpret_cast<sg_header *>(reply)->pack_id, 1);
	/* The commands never read give their data back into this kernel buffer when the closed file's worker ends them. */
	close(f);
	o.f = nullptr;
	flush_scheduled_work();
	kfree(data);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, detaching_wakes_and_hangs_up)
{
	simscsi::rig r;
	unit u(r);
	KT_ASSERT_EQ(u.err, 0);
	file *f = u.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(f);
	u.detach();
	KT_EXPECT_EQ(poll_mask(f) & POLLHUP, unsigned(POLLHUP));
	static u8 reply[64];
	KT_EXPECT_EQ(read(f, reply, sizeof(reply)), -ENODEV);
	KT_EXPECT_EQ(old_write(f, 36 + 96, 1, inquiry, 6), -ENODEV);
	int v;
	KT_EXPECT_EQ(ioctl(f, SG_GET_SCSI_ID, reply), -ENODEV);
	KT_EXPECT_EQ(ioctl(f, SG_GET_VERSION_NUM, &v), 0);
	long e = 0;
	KT_EXPECT_NULL(u.open(O_RDWR, &e));
	KT_EXPECT_EQ(e, -ENODEV); /* the open file keeps the index */
	close(f);
}

namespace {

/* A thread doing op on f, which sleeps until the test acts; the rig keeps interrupts on. */
struct sleeper {
	file *f;
	long (*op)(file *f);
	volatile bool done;
	volatile long result;
	static int run(void *p)
	{
		auto *s = static_cast<sleeper *>(p);
		s->result = s->op(s->f);
		s->done = true;
		return 0;
	}
	/* Started and given 5 ticks: true when it is asleep then. */
	bool start(const char *name)
	{
		wake_up_process(kthread_create(run, this, name));
		schedule_timeout_interruptible(5);
		return !done;
	}
	/* Up to 100 ticks for it to end: true when it did. */
	bool finish()
	{
		for (int i = 0; i < 100 && !done; i++)
			schedule_timeout_interruptible(1);
		return done;
	}
};

long read_reply(file *f)
{
	static u8 reply[64];
	return read(f, reply, sizeof(reply));
}

long write_inquiry(file *f) { return old_write(f, 36 + 96, 7, inquiry, 6); }

unit *excl_unit;
file *excl_file;
long open_exclusive(file *)
{
	long e = 0;
	excl_file = excl_unit->open(O_RDWR | O_EXCL, &e);
	return e;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, detaching_ends_a_sleeping_read)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	sleeper s = {o.f, read_reply, false, 0};
	KT_EXPECT_TRUE(s.start("sg_reader")); /* asleep: nothing to read */
	o.u.detach();
	KT_EXPECT_TRUE(s.finish());
	KT_EXPECT_EQ(s.result, -ENODEV);
}

/* A write that waited out the host's recovery while the device went: its command and request are given back, no warning. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, a_write_that_finds_the_device_gone_frees_its_request)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	Scsi_Host *shost = o.u.sdev->host;
	{
		guard<scsi_host_locked> g(shost);
		KT_ASSERT_EQ(scsi_host_set_state(shost, SHOST_RECOVERY), 0);
	}
	int seen0 = o.r.m->seen;
	sleeper s = {o.f, write_inquiry, false, 0};
	KT_EXPECT_TRUE(s.start("sg_writer")); /* waiting for the recovery to end */
	o.u.detach();
	{
		guard<scsi_host_locked> g(shost);
		KT_EXPECT_EQ(scsi_host_set_state(shost, SHOST_RUNNING), 0);
	}
	wake_up_all(&shost->host_wait);
	KT_ASSERT_TRUE(s.finish());
	KT_EXPECT_EQ(s.result, -ENODEV);
	auto *sfp = static_cast<Sg_file *>(o.f->private_data);
	KT_EXPECT_NULL(sfp->headrp);
	KT_EXPECT_EQ(sg_res_in_use(sfp), 0);
	KT_EXPECT_EQ(o.r.m->seen, seen0);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, exclusive_opens)
{
	simscsi::rig r;
	unit u(r);
	KT_ASSERT_EQ(u.err, 0);
	long e = 0;
	file *a = u.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_NULL(u.open(O_RDWR | O_EXCL | O_NONBLOCK, &e));
	KT_EXPECT_EQ(e, -EBUSY);
	KT_EXPECT_NULL(u.open(O_RDONLY | O_EXCL | O_NONBLOCK, &e));
	KT_EXPECT_EQ(e, -EPERM);
	close(a);
	file *x = u.open(O_RDWR | O_EXCL | O_NONBLOCK, &e);
	KT_ASSERT_NOT_NULL(x);
	KT_EXPECT_NULL(u.open(O_RDWR | O_NONBLOCK, &e));
	KT_EXPECT_EQ(e, -EBUSY);
	close(x);
	a = u.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(a);
	close(a);

	/* Closing any file of the device ends another file's exclusive hold. */
	x = u.open(O_RDWR | O_EXCL | O_NONBLOCK, &e);
	KT_ASSERT_NOT_NULL(x);
	auto *sdp = static_cast<Sg_file *>(x->private_data)->parentdp;
	sdp->exclusive = 0; /* a second file beside the holder, as one opened before the hold would be */
	a = u.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(a);
	sdp->exclusive = 1;
	close(a);
	KT_EXPECT_EQ(sdp->exclusive, 0);
	file *b = u.open(O_RDWR | O_NONBLOCK, &e);
	KT_EXPECT_NOT_NULL(b);
	if (b)
		close(b);
	close(x);

	/* Without O_NONBLOCK an exclusive open sleeps until the other file is closed, then holds the lock. */
	a = u.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(a);
	excl_unit = &u;
	excl_file = nullptr;
	sleeper s = {nullptr, open_exclusive, false, 0};
	KT_EXPECT_TRUE(s.start("sg_excl"));
	close(a);
	KT_ASSERT_TRUE(s.finish());
	KT_EXPECT_EQ(s.result, 0l);
	KT_ASSERT_NOT_NULL(excl_file);
	KT_EXPECT_EQ(static_cast<Sg_file *>(excl_file->private_data)->parentdp->exclusive, 1);
	close(excl_file);
}

/* A command's own buffer takes at most the device's table of page groups. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, a_buffer_beyond_the_devices_table_is_refused)
{
	simscsi::rig r;
	unit u(r);
	KT_ASSERT_EQ(u.err, 0);
	/* A table of 2 as the first open reads it; the queue itself maps the data as before. */
	unsigned short &segments = r.sdev(0)->request_queue->limits.max_segments;
	const unsigned short saved = segments;
	segments = 2;
	file *f = u.open(O_RDWR);
	segments = saved;
	KT_ASSERT_NOT_NULL(f);
	auto *sfp = static_cast<Sg_file *>(f->private_data);
	KT_EXPECT_EQ(sfp->parentdp->sg_tablesize, 2);
	u8 *data = buf(3 * 32768);
	/* READ(10) of 192 blocks: three groups of 32768 bytes, past the reserve and the table. */
	u8 cdb[10] = {READ_10, 0, 0, 0, 0, 0, 0, 0, 192, 0};
	sg_io_hdr h = hdr(cdb, 10, SG_DXFER_FROM_DEV, data, 3 * 32768);
	int seen = r.m->seen;
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -ENOMEM);
	KT_EXPECT_EQ(r.m->seen, seen);
	KT_EXPECT_NULL(sfp->headrp);
	/* Two groups fit. */
	static u8 want[2 * 32768];
	KT_ASSERT_EQ(r.disk.read(want, sizeof(want), 0), long(sizeof(want)));
	cdb[8] = 128;
	h = hdr(cdb, 10, SG_DXFER_FROM_DEV, data, 2 * 32768);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	KT_EXPECT_EQ(h.status, 0);
	KT_EXPECT_MEMEQ(data, want, sizeof(want));
	close(f);
	kfree(data);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, reserved_buffer_and_its_mapping)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	auto *sfp = static_cast<Sg_file *>(f->private_data);
	int size = 0;
	KT_EXPECT_EQ(ioctl(f, SG_GET_RESERVED_SIZE, &size), 0);
	KT_EXPECT_EQ(size, 32768);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_RESERVED_SIZE, -1), -EINVAL);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_RESERVED_SIZE, 65536), 0);
	KT_EXPECT_EQ(ioctl(f, SG_GET_RESERVED_SIZE, &size), 0);
	KT_EXPECT_EQ(size, 65536);
	KT_EXPECT_EQ(sfp->reserve.k_use_sg, 2);

	vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + 65536 + 4096;
	KT_EXPECT_EQ(f->f_op->mmap(f, &vma), -ENOMEM);
	vma.vm_end = vma.vm_start + 65536;
	vma.vm_pgoff = 1;
	KT_EXPECT_EQ(f->f_op->mmap(f, &vma), -EINVAL);
	vma.vm_pgoff = 0;
	KT_ASSERT_EQ(f->f_op->mmap(f, &vma), 0);
	KT_EXPECT_EQ(vma.vm_flags & (VM_DONTEXPAND | VM_DONTDUMP), VM_DONTEXPAND | VM_DONTDUMP);
	vm_fault vmf = {};
	vmf.pgoff = 9; /* the second group's second page */
	KT_ASSERT_EQ(vma.vm_ops->fault(&vma, &vmf), 0);
	KT_EXPECT_EQ(vmf.page, sfp->reserve.pages[1] + 1);
	put_page(vmf.page);
	vmf.pgoff = 16;
	KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_SIGBUS);

	/* Memory-mapped I/O lands in the reserve. */
	sg_io_hdr h = hdr(read10, 10, SG_DXFER_FROM_DEV, nullptr, 4096);
	h.flags = SG_FLAG_MMAP_IO;
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	static u8 want[4096];
	KT_ASSERT_EQ(r.disk.read(want, 4096, 3 * 512), 4096l);
	KT_EXPECT_MEMEQ(page_address(sfp->reserve.pages[0]), want, 4096);
	h.dxfer_len = 65537;
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -ENOMEM);

	/* Mapped: only the current size is accepted. */
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_RESERVED_SIZE, 65536), 0);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_RESERVED_SIZE, 32768), -EBUSY);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, ioctl_answers)
{
	simscsi::rig r;
	unit u(r);
	KT_ASSERT_EQ(u.err, 0);
	file *f = u.open(O_RDWR);
	KT_ASSERT_NOT_NULL(f);
	int v = 0;
	KT_EXPECT_EQ(ioctl(f, SG_GET_VERSION_NUM, &v), 0);
	KT_EXPECT_EQ(v, 30534);

	sg_id_record id;
	memset(&id, 0xff, sizeof(id));
	KT_EXPECT_EQ(ioctl(f, SG_GET_SCSI_ID, &id), 0);
	KT_EXPECT_EQ(id.host_no, int(r.m->shost->host_no));
	KT_EXPECT_EQ(id.channel, 0);
	KT_EXPECT_EQ(id.scsi_id, 0);
	KT_EXPECT_EQ(id.lun, 0);
	KT_EXPECT_EQ(id.scsi_type, 0);
	KT_EXPECT_EQ(id.h_cmd_per_lun, 2);
	KT_EXPECT_EQ(id.d_queue_depth, 2);
	KT_EXPECT_EQ(id.unused[0] | id.unused[1], 0);

	KT_EXPECT_EQ(ioctl(f, SG_GET_TIMEOUT, nullptr), 6000);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_TIMEOUT, int(3000000000u)), -EIO);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_TIMEOUT, 300000000), 0);
	KT_EXPECT_EQ(ioctl(f, SG_GET_TIMEOUT, nullptr), 214748364);
	KT_EXPECT_EQ(ioctl_int(f, SG_SET_TIMEOUT, 500), 0);
	KT_EXPECT_EQ(ioctl(f, SG_GET_TIMEOUT, nullptr), 500);

	KT_EXPECT_EQ(ioctl(f, SG_GET_COMMAND_Q, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(ioctl(f, SG_GET_ACCESS_COUNT, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(ioctl(f, SG_EMULATED_HOST, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(ioctl(f, BLKSECTGET, &v), 0);
	KT_EXPECT_EQ(v, int(r.sdev(0)->request_queue->limits.max_sectors * 512));
	KT_EXPECT_EQ(ioctl(f, BLKTRACESETUP, &v), -ENOTTY);

	/* The older send-command request: INQUIRY's bytes come back over the command. */
	static struct {
		unsigned inlen, outlen;
		u8 data[96];
	} sc;
	sc.inlen = 0;
	sc.outlen = 96;
	memcpy(sc.data, inquiry, 6);
	KT_EXPECT_EQ(ioctl(f, SCSI_IOCTL_SEND_COMMAND, &sc), 0);
	KT_EXPECT_MEMEQ(sc.data + 8, "QARNO   SIM DISK", 16);

	/* Resets: the value is checked before the caller's rights. */
	KT_EXPECT_EQ(ioctl_int(f, SG_SCSI_RESET, 5), -EINVAL);
	KT_EXPECT_EQ(ioctl_int(f, SG_SCSI_RESET, SG_SCSI_RESET_NOTHING), 0);
	cred &c = test_cred();
	kernel_cap_t saved = c.cap_effective;
	/* The model's device reset succeeds through the error handler. */
	int resets = r.m->device_resets;
	KT_EXPECT_EQ(ioctl_int(f, SG_SCSI_RESET, SG_SCSI_RESET_DEVICE), 0);
	KT_EXPECT_EQ(r.m->device_resets, resets + 1);
	c.cap_effective.cap[CAP_SYS_RAWIO / 32] &= ~(1u << (CAP_SYS_RAWIO % 32));
	KT_EXPECT_EQ(ioctl_int(f, SG_SCSI_RESET, SG_SCSI_RESET_DEVICE), -EACCES);
	close(f);

	/* Without CAP_SYS_RAWIO, requests the driver does not know need a file open for reading and writing. */
	f = u.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(ioctl(f, 0x2204, &v), -EPERM);
	KT_EXPECT_EQ(ioctl(f, SG_GET_VERSION_NUM, &v), 0);
	/* And SG_IO on it passes the command filter: a WRITE(10) is refused. */
	static u8 block[512];
	const u8 write10[10] = {WRITE_10, 0, 0, 0, 0, 9, 0, 0, 1, 0};
	sg_io_hdr h = hdr(write10, 10, SG_DXFER_TO_DEV, block, 512);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -EPERM);
	sc.inlen = 512;
	memcpy(sc.data, write10, 10);
	KT_EXPECT_EQ(ioctl(f, SCSI_IOCTL_SEND_COMMAND, &sc), -EPERM);
	h = hdr(inquiry, 6, SG_DXFER_FROM_DEV, block, 96);
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	c.cap_effective = saved;
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, interrupted_sg_io_and_orphans)
{
	opened o(O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	u8 *data = buf(96);
	static u8 reply[64];
	for (int keep = 0; keep < 2; keep++) {
		KT_EXPECT_EQ(ioctl_int(f, SG_SET_KEEP_ORPHAN, keep), 0);
		r.m->hold = true;
		sg_io_hdr h = hdr(inquiry, 6, SG_DXFER_FROM_DEV, data, 96);
		h.pack_id = 40 + keep;
		current_thread_info()->flags |= _TIF_SIGPENDING;
		KT_EXPECT_EQ(ioctl(f, SG_IO, &h), -ERESTARTSYS);
		current_thread_info()->flags &= ~_TIF_SIGPENDING;
		release_held(r);
		/* Kept, the reply is read(); else the command was freed. */
		auto *sfp = static_cast<Sg_file *>(f->private_data);
		if (keep) {
			KT_EXPECT_EQ(read(f, reply, 64), 64l);
			KT_EXPECT_EQ(reinterpret_cast<sg_io_hdr *>(reply)->pack_id, 41);
			KT_EXPECT_MEMEQ(data + 8, "QARNO", 5);
		} else {
			KT_EXPECT_EQ(read(f, reply, 64), -EAGAIN);
		}
		KT_EXPECT_NULL(sfp->headrp);
	}
	kfree(data);
}

namespace {
alignas(4096) u8 orphan_user_page[4096];
} // namespace

/*
 * A command its file's close left behind gives its data to nobody: the
 * worker that ends it has no address space of the program's, and a copy to
 * the program's buffer address would land in whichever one it borrowed.
 */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, a_closed_files_commands_copy_to_no_user_buffer)
{
	constexpr unsigned long USER_BASE = 0x10000000;
	memset(orphan_user_page, 0xee, sizeof(orphan_user_page));
	ktest_unmap_user();
	KT_ASSERT_EQ(ktest_map_user(USER_BASE, orphan_user_page, sizeof(orphan_user_page)), 0);
	{
		opened o(O_RDWR | O_NONBLOCK);
		KT_ASSERT_NOT_NULL(o.f);
		simscsi::rig &r = o.r;
		r.m->hold = true;
		sg_io_hdr h = hdr(inquiry, 6, SG_DXFER_FROM_DEV, reinterpret_cast<void *>(USER_BASE), 96);
		KT_EXPECT_EQ(write(o.f, &h, 64), 64l);
		close(o.f);
		o.f = nullptr;
		release_held(r);
		flush_scheduled_work();
	}
	u8 untouched[96];
	memset(untouched, 0xee, sizeof(untouched));
	KT_EXPECT_MEMEQ(orphan_user_page, untouched, 96);
	ktest_unmap_user();
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, direct_io_refused_is_served_indirectly)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	simscsi::rig &r = o.r;
	file *f = o.f;
	static u8 want[4096];
	KT_ASSERT_EQ(r.disk.read(want, 4096, 3 * 512), 4096l);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	u8 *data = static_cast<u8 *>(page_address(pg));
	memset(data, 0xee, 4096);
	KT_ASSERT_EQ(sg_allow_dio, 0);
	sg_io_hdr h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096);
	h.flags = SG_FLAG_DIRECT_IO;
	KT_EXPECT_EQ(ioctl(f, SG_IO, &h), 0);
	KT_EXPECT_EQ(h.info & SG_INFO_DIRECT_IO, 0u);
	KT_EXPECT_MEMEQ(data, want, 4096);
	__free_page(pg);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, data_both_ways_warns_once_per_program)
{
	opened o(O_RDWR);
	KT_ASSERT_NOT_NULL(o.f);
	static u8 reply[36 + 96];
	const u8 four[4] = {1, 2, 3, 4};
	static char first[16], want[256];
	strlcpy(first, get_current()->comm, sizeof(first));
	snprintf(want, sizeof(want),
		 "sg_write: data in/out 96/4 bytes for SCSI command 0x12-- guessing data in;\n"
		 "   program %s not setting count and/or reply_len properly\n",
		 first);
	static const char *const names[] = {first, first, "sg_other"};
	static const bool warns[] = {true, false, true};
	for (unsigned i = 0; i < 3; i++) {
		strlcpy(get_current()->comm, names[i], sizeof(first));
		u64 mark = ring_mark();
		long n = old_write(o.f, 36 + 96, int(i), inquiry, 6, four, 4);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		strlcpy(get_current()->comm, first, sizeof(first));
		KT_EXPECT_EQ(n, 36l + 6 + 4);
		if (i == 2)
			snprintf(want, sizeof(want),
				 "sg_write: data in/out 96/4 bytes for SCSI command 0x12-- guessing data in;\n"
				 "   program sg_other not setting count and/or reply_len properly\n");
		KT_EXPECT_EQ(strstr(log, want) != nullptr, warns[i]);
		/* Direction -4 reads: the INQUIRY data arrives. */
		KT_EXPECT_EQ(read(o.f, reply, sizeof(reply)), long(sizeof(reply)));
		KT_EXPECT_MEMEQ(reply + 36 + 8, "QARNO", 5);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg, block_queue_sg_io_returns_sense_exactly)
{
	/* The block layer's SG_IO on the same unit's queue, as a disk's node passes it on. */
	simscsi::rig r;
	scsi_device *sdev = r.sdev(0);
	/* Off the queue's alignment, so the layer copies rather than maps the (kernel) buffer. */
	u8 *mem = buf(4096 + 1), *data = mem + 1;
	static u8 sense[64];
	const u8 desc[20] = {0x72, MEDIUM_ERROR, 0x11, 0x04, 0, 0, 0, 12, 0x00, 0x0a, 0x80, 0,
			     0, 0, 0, 0, 0, 0, 0x12, 0x34};
	sim::scsi_unit_fail_raw(r.unit(0), 1, READ_10, desc, sizeof(desc));
	memset(sense, 0xcc, sizeof(sense));
	sg_io_hdr h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096, sense, 64);
	KT_EXPECT_EQ(scsi_cmd_ioctl(sdev->request_queue, nullptr, FMODE_READ | FMODE_WRITE, SG_IO, &h), 0);
	KT_EXPECT_EQ(h.status, 0x02);
	KT_EXPECT_EQ(h.sb_len_wr, 20);
	KT_EXPECT_MEMEQ(sense, desc, 20);
	KT_EXPECT_EQ(sense[20], 0xcc);

	static u8 want[4096];
	KT_ASSERT_EQ(r.disk.read(want, 4096, 3 * 512), 4096l);
	h = hdr(read10, 10, SG_DXFER_FROM_DEV, data, 4096, sense, 64);
	KT_EXPECT_EQ(scsi_cmd_ioctl(sdev->request_queue, nullptr, FMODE_READ | FMODE_WRITE, SG_IO, &h), 0);
	KT_EXPECT_EQ(h.status, 0);
	KT_EXPECT_MEMEQ(data, want, 4096);
	kfree(mem);
}

/*
 * Asynchronous I/O made by a running program through the o32 entry: the
 * ring as the program sees it, submission checks, completions through
 * the ring with eventfd signals, the ring's free slots (with the
 * program's own writes to the header), waits with timeouts,
 * cancellation, a fault while events are copied, the contexts an
 * exiting program leaves behind, direct I/O on a block device that the
 * disk completes later and on an NFS file completed by its replies, and
 * operations that ask to be run again.
 */
#include <qarno/aio.h>
#include <qarno/anon_inodes.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/eventfd.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/fdtable.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/nfs/nfs_model.h"
#include "tests/ktest/exported.h"
#include "tests/mm/program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_IO_SETUP = 4241, NR_IO_DESTROY = 4242, NR_IO_GETEVENTS = 4243, NR_IO_SUBMIT = 4244,
	      NR_IO_CANCEL = 4245, NR_EVENTFD2 = 4325;

/* The scratch mapping: iocbs, the pointer array, events, small records. */
constexpr u32 SCRATCH_PAGES = 16, PTRS = 0xc000, EVENTS = 0xd000, MISC = 0xf000;
constexpr int MAX_IOCBS = PTRS / sizeof(iocb);

struct scratch {
	program &p;
	u32 base;
	u32 at(u32 off) const { return base + off; }
	u32 iocb_at(int i) const { return base + u32(i) * sizeof(iocb); }
	void put_iocb(int i, u16 op, int fd, u32 buf, u64 nbytes, s64 off, u64 data, u32 flags = 0, u32 resfd = 0)
	{
		iocb cb = {};
		cb.aio_data = data;
		cb.aio_key = 0xffffffff;
		cb.aio_lio_opcode = op;
		cb.aio_fildes = u32(fd);
		cb.aio_buf = buf;
		cb.aio_nbytes = nbytes;
		cb.aio_offset = off;
		cb.aio_flags = flags;
		cb.aio_resfd = resfd;
		user_write_block(reinterpret_cast<void *>(iocb_at(i)), &cb, sizeof(cb));
	}
	iocb get_iocb(int i) const
	{
		iocb cb;
		user_read_block(&cb, reinterpret_cast<const void *>(iocb_at(i)), sizeof(cb));
		return cb;
	}
	/* io_submit of iocbs first .. first + n - 1 (0 in the pointer array: a null entry). */
	long submit(u32 ctx, int first, int n, int null_at = -1)
	{
		for (int k = 0; k < n; k++) {
			u32 ptr = k == null_at ? 0 : iocb_at(first + k);
			store(at(PTRS) + 4 * k, ptr);
		}
		return sys(p, NR_IO_SUBMIT, ctx, u32(n), at(PTRS));
	}
	io_event event(int k) const
	{
		io_event ev;
		user_read_block(&ev, reinterpret_cast<const void *>(at(EVENTS) + k * sizeof(io_event)), sizeof(ev));
		return ev;
	}
	/* io_getevents into EVENTS; timeout_ms < 0: none. */
	long getevents(u32 ctx, long min_nr, long nr, long timeout_ms = -1, u32 events = 0)
	{
		u32 ts = 0;
		if (timeout_ms >= 0) {
			ts = at(MISC);
			store(ts, u32(timeout_ms / 1000));
			store(ts + 4, u32(timeout_ms % 1000 * 1000000));
		}
		return sys(p, NR_IO_GETEVENTS, ctx, u32(min_nr), u32(nr), events ? events : at(EVENTS), ts);
	}
	/* A new context of nr events: its handle, or the negative error. */
	long setup(u32 nr)
	{
		store(at(MISC + 0x100), 0);
		long r = sys(p, NR_IO_SETUP, nr, at(MISC + 0x100));
		return r < 0 ? r : long(load(at(MISC + 0x100)));
	}
};

/* The ring header as the program reads it. */
struct header_words {
	u32 w[8];
};
header_words header(u32 ctx)
{
	header_words h;
	for (int i = 0; i < 8; i++)
		h.w[i] = load(ctx + 4 * i);
	return h;
}
constexpr int HEAD = 2, TAIL = 3;

/*
 * A file whose reads and writes are queued and completed by the test:
 * each request is kept; with cancellable set, its cancel method ends it
 * with res 77 in the canceller's event.
 */
struct held_file {
	kiocb *reqs[160];
	int n;
	bool cancellable;
	int cancels;
};
constinit held_file held;

void forget(kiocb *k)
{
	for (int i = 0; i < held.n; i++)
		if (held.reqs[i] == k)
			held.reqs[i] = nullptr;
}

int held_cancel(kiocb *k, io_event *ev)
{
	held.cancels++;
	ev->res = 77;
	forget(k);
	aio_put_req(k);
	aio_complete(k, 77, 0);
	return 0;
}

ssize_t held_rw(kiocb *k, const iovec *, unsigned long, loff_t)
{
	if (held.n < int(sizeof(held.reqs) / sizeof(held.reqs[0])))
		held.reqs[held.n++] = k;
	if (held.cancellable)
		k->ki_cancel = held_cancel;
	return -EIOCBQUEUED;
}

const file_operations held_fops = {
	.aio_read = held_rw,
	.aio_write = held_rw,
};

/* Completes every held request with res = 1000 + its index. */
void complete_held()
{
	for (int i = 0; i < held.n; i++)
		if (held.reqs[i]) {
			aio_complete(held.reqs[i], 1000 + i, 0);
			held.reqs[i] = nullptr;
		}
	held.n = 0;
}

u32 map_scratch(program &p) { return u32(sys(p, NR_MMAP, 0, SCRATCH_PAGES * PG, RW, ANON, NOFD, 0)); }

/* First program: the ring, the checks, completions of a plain file. */
struct ring_seen {
	long ctx1, ctx128;
	header_words h1, h128;
	unsigned long aio_nr_two;
	long setup_errs[4];
	long wrote, read;
	io_event ev[2];
	u32 key_after;
	header_words after_complete, after_get;
	char data[8];
	long vectored;
	s64 vec_res[2];
	char vec_data[8];
	long refused[7];
	long nr0, null_second;
	u64 efd_count;
	long not_eventfd;
	long destroyed, destroy_again;
};
constinit ring_seen rs;

constexpr char FILE_NAME[] = "/e/aio.dat";

void ring_program(program &p)
{
	scratch s{ p, map_scratch(p) };
	rs.ctx1 = s.setup(1);
	rs.ctx128 = s.setup(128);
	rs.h1 = header(u32(rs.ctx1));
	rs.h128 = header(u32(rs.ctx128));
	rs.aio_nr_two = aio_nr;

	/* A handle variable that is not 0; no events; above the limit; an unwritable variable. */
	store(s.at(MISC + 0x100), 5);
	rs.setup_errs[0] = sys(p, NR_IO_SETUP, 1, s.at(MISC + 0x100));
	rs.setup_errs[1] = s.setup(0);
	rs.setup_errs[2] = s.setup(65537);
	rs.setup_errs[3] = sys(p, NR_IO_SETUP, 1, 0x1000);

	u32 ctx = u32(rs.ctx1);
	user_write_block(reinterpret_cast<void *>(s.at(MISC + 0x200)), FILE_NAME, sizeof(FILE_NAME));
	int fd = int(sys(p, NR_OPEN, s.at(MISC + 0x200), 2 /* O_RDWR */, 0));
	u32 buf = s.at(MISC + 0x300);
	user_write_block(reinterpret_cast<void *>(buf), "abcdefgh", 8);
	s.put_iocb(0, IOCB_CMD_PWRITE, fd, buf, 8, 100, 0x1111222233334444ull);
	rs.wrote = s.submit(ctx, 0, 1);
	rs.key_after = s.get_iocb(0).aio_key;
	s.put_iocb(1, IOCB_CMD_PREAD, fd, buf + 0x40, 8, 100, 7);
	rs.read = s.submit(ctx, 1, 1);
	rs.after_complete = header(ctx);
	if (s.getevents(ctx, 2, 2) == 2) {
		rs.ev[0] = s.event(0);
		rs.ev[1] = s.event(1);
	}
	rs.after_get = header(ctx);
	user_read_block(rs.data, reinterpret_cast<const void *>(buf + 0x40), 8);

	/* Vectored: two segments out, two other segments back. */
	u32 vec = s.at(MISC + 0x500);
	const u32 out_vec[4] = { buf, 3, buf + 5, 4 }, in_vec[4] = { buf + 0x80, 4, buf + 0xa0, 3 };
	user_write_block(reinterpret_cast<void *>(vec), out_vec, sizeof(out_vec));
	user_write_block(reinterpret_cast<void *>(vec + 0x10), in_vec, sizeof(in_vec));
	s.put_iocb(9, IOCB_CMD_PWRITEV, fd, vec, 2, 200, 0);
	s.put_iocb(10, IOCB_CMD_PREADV, fd, vec + 0x10, 2, 200, 0);
	rs.vectored = s.submit(ctx, 9, 2);
	if (s.getevents(ctx, 2, 2) == 2) {
		rs.vec_res[0] = s.event(0).res;
		rs.vec_res[1] = s.event(1).res;
	}
	user_read_block(rs.vec_data, reinterpret_cast<const void *>(buf + 0x80), 4);
	user_read_block(rs.vec_data + 4, reinterpret_cast<const void *>(buf + 0xa0), 3);

	/* Refused iocbs, each alone. */
	int wronly = int(sys(p, NR_OPEN, s.at(MISC + 0x200), 01 /* O_WRONLY */, 0));
	struct {
		u16 op;
		int fd;
		u64 nbytes;
	} bad[] = {
		{ IOCB_CMD_PREAD, wronly, 8 }, { IOCB_CMD_FSYNC, fd, 0 }, { 5, fd, 8 },
		{ IOCB_CMD_PREAD, 99, 8 },     { IOCB_CMD_PREAD, fd, 0x80000000ull }, { IOCB_CMD_PREAD, fd, 1ull << 32 },
	};
	for (int i = 0; i < 6; i++) {
		s.put_iocb(2, bad[i].op, bad[i].fd, buf, bad[i].nbytes, 0, 0);
		rs.refused[i] = s.submit(ctx, 2, 1);
	}
	s.put_iocb(2, IOCB_CMD_PREAD, fd, buf, 8, 0, 0);
	store(s.iocb_at(2) + 12, 1); /* reserved */
	rs.refused[6] = s.submit(ctx, 2, 1);

	s.put_iocb(3, IOCB_CMD_PREAD, fd, buf, 8, 0, 0);
	rs.nr0 = s.submit(ctx, 3, 0);
	s.put_iocb(4, IOCB_CMD_PREAD, fd, buf, 8, 0, 0);
	rs.null_second = s.submit(ctx, 3, 3, 1);
	s.getevents(ctx, 1, 1);

	/* Completions signal the eventfd named by resfd; another descriptor is refused. */
	int efd = int(sys(p, NR_EVENTFD2, 0, 0));
	for (int i = 0; i < 3; i++)
		s.put_iocb(5 + i, IOCB_CMD_PREAD, fd, buf, 8, 0, 0, IOCB_FLAG_RESFD, u32(efd));
	s.submit(ctx, 5, 3);
	sys(p, 4003 /* read */, u32(efd), s.at(MISC + 0x400), 8);
	rs.efd_count = u64(load(s.at(MISC + 0x400))) | u64(load(s.at(MISC + 0x404))) << 32;
	s.put_iocb(8, IOCB_CMD_PREAD, fd, buf, 8, 0, 0, IOCB_FLAG_RESFD, u32(fd));
	rs.not_eventfd = s.submit(ctx, 8, 1);

	rs.destroyed = sys(p, NR_IO_DESTROY, ctx);
	rs.destroy_again = sys(p, NR_IO_DESTROY, ctx);
	/* rs.ctx128 stays for the exit to take. */
}

} // namespace

KTEST(fs_aio, ring_layout_checks_and_completions)
{
	KT_ASSERT_EQ(put_data_file(FILE_NAME, 0), 0);
	unsigned long before = aio_nr;
	int status = -1;
	KT_ASSERT_GT(run_as_program("/e/aioring", ring_program, &status), 0);
	KT_EXPECT_EQ(status, 0);
	KT_ASSERT_GT(rs.ctx1, 0l);
	/* One page: 127 slots; 128 events need a second page: 255. */
	const u32 want1[8] = { u32(rs.ctx1), 127, 0, 0, 0xa10a10a1, 1, 0, 32 };
	KT_EXPECT_MEMEQ(rs.h1.w, want1, sizeof(want1));
	KT_EXPECT_EQ(rs.h128.w[0], u32(rs.ctx128));
	KT_EXPECT_EQ(rs.h128.w[1], 255u);
	KT_EXPECT_EQ(rs.aio_nr_two, before + 129);
	const long setup_errs[4] = { -EINVAL, -EINVAL, -EAGAIN, -EFAULT };
	KT_EXPECT_MEMEQ(rs.setup_errs, setup_errs, sizeof(setup_errs));

	KT_EXPECT_EQ(rs.wrote, 1l);
	KT_EXPECT_EQ(rs.read, 1l);
	KT_EXPECT_EQ(rs.key_after, 0u);
	/* Both completed on submission: the tail moved, the head followed the read. */
	KT_EXPECT_EQ(rs.after_complete.w[TAIL], 2u);
	KT_EXPECT_EQ(rs.after_complete.w[HEAD], 0u);
	KT_EXPECT_EQ(rs.after_get.w[HEAD], 2u);
	KT_EXPECT_EQ(rs.ev[0].data, 0x1111222233334444ull);
	KT_EXPECT_EQ(rs.ev[0].res, 8ll);
	KT_EXPECT_EQ(rs.ev[0].res2, 0ll);
	KT_EXPECT_EQ(rs.ev[1].data, 7ull);
	KT_EXPECT_EQ(rs.ev[1].obj - rs.ev[0].obj, u64(sizeof(iocb)));
	KT_EXPECT_EQ(rs.ev[1].res, 8ll);
	KT_EXPECT_MEMEQ(rs.data, "abcdefgh", 8);
	KT_EXPECT_EQ(rs.vectored, 2l);
	KT_EXPECT_EQ(rs.vec_res[0], 7ll);
	KT_EXPECT_EQ(rs.vec_res[1], 7ll);
	KT_EXPECT_MEMEQ(rs.vec_data, "abcfgh", 7); /* the written byte after "fgh" was 0 */

	const long refused[7] = { -EBADF, -EINVAL, -EINVAL, -EBADF, -EINVAL, -EINVAL, -EINVAL };
	KT_EXPECT_MEMEQ(rs.refused, refused, sizeof(refused));
	KT_EXPECT_EQ(rs.nr0, 0l);
	KT_EXPECT_EQ(rs.null_second, 1l);
	KT_EXPECT_EQ(rs.efd_count, 3ull);
	KT_EXPECT_EQ(rs.not_eventfd, -(long)EINVAL);
	KT_EXPECT_EQ(rs.destroyed, 0l);
	KT_EXPECT_EQ(rs.destroy_again, -(long)EINVAL);
	/* The context left at exit went with the address space. */
	KT_EXPECT_EQ(aio_nr, before);
}

namespace {

/* Second program: requests held by the file, slots, forged header words, cancel, waits, a copy fault. */
struct held_seen {
	long ctx;
	long in_flight, next;
	long forged_head_next;
	long got_all;
	long forged_tail_batch;
	u32 tail_after_forge;
	long t0_min1, t0_min0, waited, waited_jiffies;
	long bad_min, neg_min, bad_ctx;
	long cancel_ok, cancel_unknown, cancel_none;
	io_event cancelled_ev;
	long after_cancel;
	io_event kept_ev;
	long fault_got, after_fault;
	io_event fault_first, fault_rest;
	long destroyed, destroy_waited, destroy_jiffies;
};
constinit held_seen hs;

void complete_from_timer(unsigned long) { complete_held(); }

void held_program(program &p)
{
	scratch s{ p, map_scratch(p) };
	held = {};
	u32 ctx = u32(hs.ctx = s.setup(1));
	int fd = anon_inode_getfd("[aioheld]", &held_fops, nullptr, 2 /* O_RDWR */);
	u32 buf = s.at(MISC + 0x300);
	for (int i = 0; i < 127; i++)
		s.put_iocb(i, IOCB_CMD_PREAD, fd, buf, 8, 0, u64(i));

	/* 127 slots: 126 in flight, then no room. */
	hs.in_flight = 0;
	for (int i = 0; i < 126; i += 42)
		hs.in_flight += s.submit(ctx, i, 42);
	hs.next = s.submit(ctx, 126, 1);
	/* A head the program moved on does not make room. */
	store(ctx + 4 * HEAD, 1);
	hs.forged_head_next = s.submit(ctx, 126, 1);
	store(ctx + 4 * HEAD, 0);
	complete_held();
	hs.got_all = s.getevents(ctx, 126, 126);

	/* Nothing in flight and head = tail = 126: a forged tail leaves every slot free. */
	store(ctx + 4 * TAIL, 99);
	hs.forged_tail_batch = s.submit(ctx, 0, 32);
	complete_held();
	hs.tail_after_forge = load(ctx + 4 * TAIL);
	s.getevents(ctx, 32, 32);

	/* Waits: none with min_nr 0 or a zero timeout; a 20 ms one ends after 20 jiffies. */
	hs.t0_min1 = s.getevents(ctx, 1, 1, 0);
	hs.t0_min0 = s.getevents(ctx, 0, 1);
	unsigned long t = jiffies;
	hs.waited = s.getevents(ctx, 1, 1, 20);
	hs.waited_jiffies = long(jiffies - t);
	hs.bad_min = s.getevents(ctx, 2, 1);
	hs.neg_min = s.getevents(ctx, -1, 1);
	hs.bad_ctx = s.getevents(ctx + 1, 0, 1);

	/* A cancellable request: its event goes to the canceller, none to the ring. */
	held.cancellable = true;
	s.put_iocb(40, IOCB_CMD_PREAD, fd, buf, 8, 0, 0xcafe);
	s.submit(ctx, 40, 1);
	hs.cancel_ok = sys(p, NR_IO_CANCEL, ctx, s.iocb_at(40), s.at(EVENTS));
	hs.cancelled_ev = s.event(0);
	hs.cancel_unknown = sys(p, NR_IO_CANCEL, ctx, s.iocb_at(40), s.at(EVENTS));
	hs.after_cancel = s.getevents(ctx, 0, 1, 0);
	/* One without a cancel method completes normally. */
	held.cancellable = false;
	s.put_iocb(41, IOCB_CMD_PREAD, fd, buf, 8, 0, 0xbeef);
	s.submit(ctx, 41, 1);
	hs.cancel_none = sys(p, NR_IO_CANCEL, ctx, s.iocb_at(41), s.at(EVENTS));
	complete_held();
	if (s.getevents(ctx, 1, 1) == 1)
		hs.kept_ev = s.event(0);

	/* Three events into room for two: two come back, the third stays in the ring. */
	u32 edge = u32(sys(p, NR_MMAP, 0, 2 * PG, RW, ANON, NOFD, 0));
	sys(p, NR_MUNMAP, edge + PG, PG);
	s.submit(ctx, 50, 3);
	complete_held();
	hs.fault_got = s.getevents(ctx, 3, 3, -1, edge + PG - 2 * sizeof(io_event));
	user_read_block(&hs.fault_first, reinterpret_cast<const void *>(edge + PG - 2 * sizeof(io_event)),
			sizeof(io_event));
	hs.after_fault = s.getevents(ctx, 1, 1, 0);
	hs.fault_rest = s.event(0);

	/* Destroying cancels what can be: held cancellable requests end, and the call returns. */
	held.cancellable = true;
	s.submit(ctx, 60, 2);
	hs.destroyed = sys(p, NR_IO_DESTROY, ctx);

	/* Destroying waits for requests that cannot be cancelled: a timer's completions end the wait. */
	u32 ctx2 = u32(s.setup(4));
	held.cancellable = false;
	s.submit(ctx2, 70, 2);
	timer_list ender;
	setup_timer(&ender, complete_from_timer, 0);
	mod_timer(&ender, jiffies + 10);
	unsigned long start = jiffies;
	hs.destroy_waited = sys(p, NR_IO_DESTROY, ctx2);
	hs.destroy_jiffies = long(jiffies - start);
	del_timer_sync(&ender);
}

} // namespace

KTEST(fs_aio, held_requests_slots_waits_cancel_and_faults)
{
	int status = -1;
	unsigned long before = aio_nr;
	local_irq_enable();
	KT_ASSERT_GT(run_as_program("/e/aioheld", held_program, &status), 0);
	local_irq_disable();
	KT_EXPECT_EQ(status, 0);
	KT_EXPECT_EQ(hs.in_flight, 126l);
	KT_EXPECT_EQ(hs.next, -(long)EAGAIN);
	KT_EXPECT_EQ(hs.forged_head_next, -(long)EAGAIN);
	KT_EXPECT_EQ(hs.got_all, 126l);
	KT_EXPECT_EQ(hs.forged_tail_batch, 32l);
	KT_EXPECT_EQ(hs.tail_after_forge, u32((126 + 32) % 127));

	KT_EXPECT_EQ(hs.t0_min1, 0l);
	KT_EXPECT_EQ(hs.t0_min0, 0l);
	KT_EXPECT_EQ(hs.waited, 0l);
	KT_EXPECT_GE(hs.waited_jiffies, 20l);
	KT_EXPECT_EQ(hs.bad_min, -(long)EINVAL);
	KT_EXPECT_EQ(hs.neg_min, -(long)EINVAL);
	KT_EXPECT_EQ(hs.bad_ctx, -(long)EINVAL);

	KT_EXPECT_EQ(hs.cancel_ok, 0l);
	KT_EXPECT_EQ(hs.cancelled_ev.data, 0xcafeull);
	KT_EXPECT_EQ(hs.cancelled_ev.res, 77ll);
	KT_EXPECT_EQ(hs.cancel_unknown, -(long)EINVAL);
	KT_EXPECT_EQ(hs.after_cancel, 0l);
	KT_EXPECT_EQ(hs.cancel_none, -(long)EINVAL);
	KT_EXPECT_EQ(hs.kept_ev.data, 0xbeefull);

	KT_EXPECT_EQ(hs.fault_got, 2l);
	KT_EXPECT_EQ(hs.fault_first.data, 50ull);
	KT_EXPECT_EQ(hs.after_fault, 1l);
	KT_EXPECT_EQ(hs.fault_rest.data, 52ull);
	KT_EXPECT_EQ(hs.destroyed, 0l);
	KT_EXPECT_EQ(held.cancels, 3);
	KT_EXPECT_EQ(hs.destroy_waited, 0l);
	KT_EXPECT_GE(hs.destroy_jiffies, 10l);
	KT_EXPECT_EQ(held.n, 0);
	KT_EXPECT_EQ(aio_nr, before);
}

namespace {

/* Third program: direct I/O on a block device, completed by the disk after the submission returned. */
gdt::disk *bdisk;

/* Ends the disk's held requests, moving their data. */
void end_held_requests()
{
	ramq::disk *d = bdisk->rd;
	for (int k = 0; k < d->nr_held; k++)
		blk_end_request_all(d->held[k], ramq::transfer(d, d->held[k]));
	d->nr_held = 0;
}

struct bdev_seen {
	long fd;
	long read_submitted, pending, read_got;
	io_event read_ev;
	bool read_data;
	long write_submitted, write_got;
	io_event write_ev;
	long misaligned_submitted;
	io_event misaligned_ev;
	long sync_read, sync_misaligned;
	bool sync_data;
	long destroyed;
};
constinit bdev_seen bs;

constexpr char NODE[] = "/e/tdisk";

bool user_matches_disk(u32 uaddr, size_t disk_off, size_t len)
{
	static char got[4096];
	user_read_block(got, reinterpret_cast<const void *>(uaddr), len);
	for (size_t k = 0; k < len; k += 512)
		if (memcmp(got + k, bdisk->at(disk_off + k), 512))
			return false;
	return true;
}

void bdev_program(program &p)
{
	scratch s{ p, map_scratch(p) };
	user_write_block(reinterpret_cast<void *>(s.at(MISC + 0x200)), NODE, sizeof(NODE));
	int fd = int(bs.fd = sys(p, NR_OPEN, s.at(MISC + 0x200), 2 | O_DIRECT, 0));
	u32 ctx = u32(s.setup(8));
	u32 buf = u32(sys(p, NR_MMAP, 0, 2 * PG, RW, ANON, NOFD, 0));

	bdisk->rd->how = ramq::HOLD;
	s.put_iocb(0, IOCB_CMD_PREAD, fd, buf, PG, PG, 1);
	bs.read_submitted = s.submit(ctx, 0, 1);
	bs.pending = s.getevents(ctx, 0, 1, 0);
	end_held_requests();
	bs.read_got = s.getevents(ctx, 1, 1);
	bs.read_ev = s.event(0);
	bs.read_data = user_matches_disk(buf, PG, PG);

	user_write_block(reinterpret_cast<void *>(buf + PG), "written directly", 17);
	s.put_iocb(1, IOCB_CMD_PWRITE, fd, buf + PG, 1024, 512, 2);
	bs.write_submitted = s.submit(ctx, 1, 1);
	end_held_requests();
	bs.write_got = s.getevents(ctx, 1, 1);
	bs.write_ev = s.event(0);

	/* Half a logical block: refused, as the event says. */
	s.put_iocb(2, IOCB_CMD_PREAD, fd, buf, 512, 256, 3);
	bs.misaligned_submitted = s.submit(ctx, 2, 1);
	s.getevents(ctx, 1, 1);
	bs.misaligned_ev = s.event(0);

	/* A plain read of the same file waits for its bios. */
	bdisk->rd->how = ramq::END_AT_ONCE;
	bs.sync_read = sys(p, 4003 /* read */, u32(fd), buf, 2048);
	bs.sync_data = user_matches_disk(buf, 0, 2048);
	bs.sync_misaligned = sys(p, 4003, u32(fd), buf + 100, 512);
	bs.destroyed = sys(p, NR_IO_DESTROY, ctx);
	sys(p, NR_CLOSE, u32(fd));
}

} // namespace

KTEST(fs_aio, direct_io_on_a_block_device)
{
	local_irq_enable();
	execfx::mkdir("/e");
	gdt::disk d(64);
	bdisk = &d;
	for (size_t off = 0; off < 64 * 512; off++)
		*d.at(off) = char(off * 7 + 3);
	KT_ASSERT_EQ(gdt::mknod(NODE, 0), 0l);
	int status = -1;
	KT_ASSERT_GT(run_as_program("/e/aiobdev", bdev_program, &status), 0);
	flush_delayed_fput();
	local_irq_disable();
	KT_EXPECT_EQ(status, 0);
	KT_ASSERT_GE(bs.fd, 0l);
	KT_EXPECT_EQ(bs.read_submitted, 1l);
	KT_EXPECT_EQ(bs.pending, 0l);
	KT_EXPECT_EQ(bs.read_got, 1l);
	KT_EXPECT_EQ(bs.read_ev.data, 1ull);
	KT_EXPECT_EQ(bs.read_ev.res, 4096ll);
	KT_EXPECT_TRUE(bs.read_data);
	KT_EXPECT_EQ(bs.write_submitted, 1l);
	KT_EXPECT_EQ(bs.write_got, 1l);
	KT_EXPECT_EQ(bs.write_ev.res, 1024ll);
	KT_EXPECT_STREQ(d.at(512), "written directly");
	KT_EXPECT_EQ(bs.misaligned_submitted, 1l);
	KT_EXPECT_EQ(bs.misaligned_ev.data, 3ull);
	KT_EXPECT_EQ(bs.misaligned_ev.res, -(long long)EINVAL);
	KT_EXPECT_EQ(bs.sync_read, 2048l);
	KT_EXPECT_TRUE(bs.sync_data);
	KT_EXPECT_EQ(bs.sync_misaligned, -(long)EINVAL);
	KT_EXPECT_EQ(bs.destroyed, 0l);
}

namespace {

/*
 * Direct I/O on an NFS file: the calls answer at once with the operation
 * queued, and the event carries the bytes once the last reply is in (a
 * read's last header, a write's work item after its file-sync WRITE).
 */
nfsmt::mounted *nfs_direct_file;
struct nfs_seen {
	long fd, read_submitted, read_got, write_submitted, write_got;
	io_event read_ev, write_ev;
	bool read_data;
};
constinit nfs_seen ns;

void nfs_direct_program(program &p)
{
	scratch s{ p, map_scratch(p) };
	int fd = get_unused_fd();
	if (fd >= 0)
		fd_install(unsigned(fd), get_file(nfs_direct_file->f));
	ns.fd = fd;
	u32 ctx = u32(s.setup(4));
	u32 buf = u32(sys(p, NR_MMAP, 0, 2 * PG, RW, ANON, NOFD, 0));

	/* 1,000 bytes at 5,000 into a buffer 3,500 bytes into its page */
	s.put_iocb(0, IOCB_CMD_PREAD, fd, buf + 3500, 1000, 5000, 1);
	ns.read_submitted = s.submit(ctx, 0, 1);
	ns.read_got = s.getevents(ctx, 1, 1, 1000);
	ns.read_ev = s.event(0);
	static u8 got[1000];
	ns.read_data = !user_read_block(got, reinterpret_cast<const void *>(buf + 3500), sizeof(got)) &&
		       nfsmt::matches_pattern(got, 5000, sizeof(got));

	user_write_block(reinterpret_cast<void *>(buf), "written directly", 17);
	s.put_iocb(1, IOCB_CMD_PWRITE, fd, buf, PG, 8192, 2);
	ns.write_submitted = s.submit(ctx, 1, 1);
	ns.write_got = s.getevents(ctx, 1, 1, 1000);
	ns.write_ev = s.event(0);
	sys(p, NR_IO_DESTROY, ctx);
	sys(p, NR_CLOSE, u32(fd));
}

} // namespace

KTEST(fs_aio, direct_io_on_an_nfs_file)
{
	nfsmt::mounted t(32768, 32768, 20000, O_RDWR | O_DIRECT);
	KT_ASSERT_TRUE(t.ok());
	nfs_direct_file = &t;
	ns = {};
	int status = -1;
	KT_ASSERT_GT(run_as_program("/e/aionfs", nfs_direct_program, &status), 0);
	flush_delayed_fput();
	nfsmt::mounted::settle();
	KT_EXPECT_EQ(status, 0);
	KT_ASSERT_GE(ns.fd, 0l);
	KT_EXPECT_EQ(ns.read_submitted, 1l);
	KT_EXPECT_EQ(ns.read_got, 1l);
	KT_EXPECT_EQ(ns.read_ev.data, 1ull);
	KT_EXPECT_EQ(ns.read_ev.res, 1000ll);
	KT_EXPECT_TRUE(ns.read_data);
	KT_EXPECT_EQ(ns.write_submitted, 1l);
	KT_EXPECT_EQ(ns.write_got, 1l);
	KT_EXPECT_EQ(ns.write_ev.data, 2ull);
	KT_EXPECT_EQ(ns.write_ev.res, 4096ll);
	KT_EXPECT_EQ(memcmp(nfsmt::m->data + 8192, "written directly", 17), 0);
	nfsmt::call c[4];
	KT_ASSERT_EQ(nfsmt::calls_of(nfsmt::P_READ, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 5000ull);
	KT_EXPECT_EQ(c[0].count, 1000u);
	KT_ASSERT_EQ(nfsmt::calls_of(nfsmt::P_WRITE, c, 4), 1u);
	KT_EXPECT_EQ(c[0].stable, (int)NFS_FILE_SYNC);
	KT_EXPECT_EQ(nfsmt::count_of(nfsmt::P_COMMIT), 0u);
}

namespace {

/*
 * Fourth program: an operation that first asks to be run again. The
 * synchronous path retries at once when kicked and waits for a queued
 * result; an asynchronous request is retried by the context's work once
 * kicked.
 */
struct retry_file {
	int calls;
	bool queue_sync; /* complete a synchronous request itself and answer queued */
	kiocb *last;
};
constinit retry_file rf;

ssize_t retry_rw(kiocb *k, const iovec *iov, unsigned long, loff_t)
{
	if (++rf.calls == 1) {
		rf.last = k;
		if (is_sync_kiocb(k))
			kick_iocb(k);
		return -EIOCBRETRY;
	}
	if (rf.queue_sync) {
		aio_complete(k, 7, 0);
		return -EIOCBQUEUED;
	}
	return ssize_t(iov[0].iov_len);
}

const file_operations retry_fops = {
	.aio_read = retry_rw,
	.aio_write = retry_rw,
};

struct retry_seen {
	long sync_retried, sync_calls, sync_queued;
	long submitted, before_kick, after_kick, calls;
	io_event ev;
};
constinit retry_seen rts;

void retry_program(program &p)
{
	scratch s{ p, map_scratch(p) };
	int fd = anon_inode_getfd("[aioretry]", &retry_fops, nullptr, 2 /* O_RDWR */);
	u32 buf = s.at(MISC + 0x300);
	rf = {};
	rts.sync_retried = sys(p, 4003 /* read */, u32(fd), buf, 8);
	rts.sync_calls = rf.calls;
	rf = {};
	rf.queue_sync = true;
	rts.sync_queued = sys(p, 4003, u32(fd), buf, 8);

	rf = {};
	u32 ctx = u32(s.setup(4));
	s.put_iocb(0, IOCB_CMD_PREAD, fd, buf, 8, 0, 9);
	rts.submitted = s.submit(ctx, 0, 1);
	rts.before_kick = s.getevents(ctx, 1, 1, 0);
	kick_iocb(rf.last);
	rts.after_kick = s.getevents(ctx, 1, 1, 1000);
	rts.ev = s.event(0);
	rts.calls = rf.calls;
	sys(p, NR_IO_DESTROY, ctx);
}

} // namespace

KTEST(fs_aio, retried_requests)
{
	local_irq_enable();
	int status = -1;
	KT_ASSERT_GT(run_as_program("/e/aioretry", retry_program, &status), 0);
	local_irq_disable();
	KT_EXPECT_EQ(status, 0);
	/* Neither code reaches the caller of a plain read. */
	KT_EXPECT_EQ(rts.sync_retried, 8l);
	KT_EXPECT_EQ(rts.sync_calls, 2l);
	KT_EXPECT_EQ(rts.sync_queued, 7l);
	KT_EXPECT_EQ(rts.submitted, 1l);
	KT_EXPECT_EQ(rts.before_kick, 0l);
	KT_EXPECT_EQ(rts.after_kick, 1l);
	KT_EXPECT_EQ(rts.ev.data, 9ull);
	KT_EXPECT_EQ(rts.ev.res, 8ll);
	KT_EXPECT_EQ(rts.calls, 2l);
}

KTEST(fs_aio, what_drivers_complete_and_wait_on_requests_with_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(aio_complete),
		OFFERED(aio_put_req),
		OFFERED(init_sync_kiocb),
		OFFERED(wait_on_sync_kiocb),
		OFFERED(kick_iocb),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

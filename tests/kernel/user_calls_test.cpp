/*
 * The calls a running program leans on, made through the o32 entry from a
 * started program: wait statuses and the parent a child sees, files
 * renamed over, appended to and refused, pipes with dup2 and the broken
 * pipe's signal, and sleeping in nanosleep, poll and select on the
 * virtual clock.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/signal.h>
#include <qarno/timer.h>
#include "sys_fixture.h"

using namespace syst;

namespace {

constexpr u32 NR_READ = 4003, NR_WRITE = 4004, NR_GETPID = 4020, NR_RENAME = 4038, NR_WAIT4 = 4114;
constexpr u32 WNOHANG_ = 1;

/* Offsets in the program's scratch page. */
constexpr u32 STATUS = 0x00, BUF = 0x10, NAMES = 0x200;

// The copy takes strlen + 1 bytes, so the terminating zero lands in the program's memory too and
// path names end where they should.
void put_str(u32 addr, const char *s) { user_write_block(reinterpret_cast<void *>(addr), s, strlen(s) + 1); }

/* Children made by the program that exit at once with the code they are given. */
int exit_with(void *code)
{
	// Only the low byte survives, placed where a wait status keeps the exit code: 42 becomes
	// 0x2a00, and the zero low bits say that no signal ended the child.
	do_exit(((long)code & 0xff) << 8);
}
// Starts fn(arg) as a child of the running program and returns what kernel_thread gave. PF_KTHREAD
// is set in the caller's flags just for that call, and the whole saved word is put back
// afterwards. SIGCHLD as the exit signal is what lets a plain wait4 find the child.
long child_of(long (*fn)(void *), void *arg)
{
	task_struct *self = get_current();
	unsigned saved = self->flags;
	self->flags |= PF_KTHREAD;
	// The callers cast their int functions to fit the parameter; this cast restores the real type
	// before the function is called.
	long pid = kernel_thread(reinterpret_cast<int (*)(void *)>(fn), arg, SIGCHLD);
	self->flags = saved;
	return pid;
}
// Written by the child before it exits and read by the program only after wait4 has reaped that
// child, so no lock is needed.
long ppid_seen;
int report_ppid(void *)
{
	ppid_seen = sys_getppid();
	do_exit(0);
}

// The program only records here; the test compares once the program has run. got holds wait4's
// result minus the expected pid, so 0 means that the right child was reaped.
struct waits_seen {
	long me, kid_ppid;
	long got[4];
	u32 status[4];
	long nohang, echild;
};
constinit waits_seen ws;

void waits_program(program &p)
{
	u32 s = scratch(p);
	ws.me = sys(p, NR_GETPID);
	long k = child_of(reinterpret_cast<long (*)(void *)>(report_ppid), nullptr);
	sys(p, NR_WAIT4, (u32)k, 0, 0, 0);
	ws.kid_ppid = ppid_seen;
	static const long codes[4] = { 0, 1, 42, 255 };
	for (int i = 0; i < 4; i++) {
		long pid = child_of(reinterpret_cast<long (*)(void *)>(exit_with), (void *)codes[i]);
		// Filled with ones first, so that a wait4 which left the word alone could not pass for
		// exit code 0.
		store(s + STATUS, 0xffffffff);
		ws.got[i] = sys(p, NR_WAIT4, (u32)pid, s + STATUS, 0, 0) - pid;
		ws.status[i] = load(s + STATUS);
	}
	// Every child has been reaped by now, so WNOHANG has nothing to report on: the answer is
	// -ECHILD, not the 0 that a still running child would give.
	ws.nohang = sys(p, NR_WAIT4, (u32)-1, s + STATUS, WNOHANG_, 0);
	ws.echild = sys(p, NR_WAIT4, (u32)-1, s + STATUS, 0, 0);
}

struct files_seen {
	long excl_again, rename_over, size_after, text_ok, append_size;
	char appended[16];
	long errors[4];
};
constinit files_seen fs_;

// The size is the count from one read of at most 32 bytes, so it holds only for files no longer
// than that. The text passes through BUF and overwrites it. out may be null; otherwise it gets at
// most 15 bytes, which leaves the last byte of a zeroed 16-byte array as terminator.
long size_of(program &p, u32 s, u32 name, char *out)
{
	long fd = sys(p, NR_OPEN, name, O_RDONLY);
	long n = sys(p, NR_READ, (u32)fd, s + BUF, 32);
	if (out && n > 0)
		user_read_block(out, reinterpret_cast<void *>(s + BUF), n < 15 ? n : 15);
	sys(p, NR_CLOSE, (u32)fd);
	return n;
}
// O_EXCL makes this need a name that does not exist yet. The file gets the text without its
// terminating zero, so "first" makes 5 bytes; BUF is overwritten on the way.
void touch(program &p, u32 s, u32 name, const char *text)
{
	long fd = sys(p, NR_OPEN, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
	put_str(s + BUF, text);
	sys(p, NR_WRITE, (u32)fd, s + BUF, (u32)strlen(text));
	sys(p, NR_CLOSE, (u32)fd);
}

void files_program(program &p)
{
	u32 s = scratch(p);
	// The names lie 0x20 bytes apart, so each must fit in 32 bytes with its zero.
	u32 a = s + NAMES, b = s + NAMES + 0x20, missing = s + NAMES + 0x40;
	put_str(a, "/e/ua");
	put_str(b, "/e/ub");
	put_str(missing, "/e/no/such");
	touch(p, s, a, "first");
	touch(p, s, b, "second!");
	fs_.excl_again = sys(p, NR_OPEN, a, O_WRONLY | O_CREAT | O_EXCL, 0644);
	/* Over an existing name: the target is replaced by the source's data. */
	fs_.rename_over = sys(p, NR_RENAME, a, b);
	char text[16] = {};
	// The target held the 7 bytes of "second!" before; 5 bytes reading "first" show that the
	// source's file took the name, with nothing of the old one left behind.
	fs_.size_after = size_of(p, s, b, text);
	fs_.text_ok = !memcmp(text, "first", 5);
	// Without O_APPEND the write would start at offset 0 and leave 5 bytes of "+tail"; appending
	// gives 5 + 5 = 10.
	long fd = sys(p, NR_OPEN, b, O_WRONLY | O_APPEND);
	put_str(s + BUF, "+tail");
	sys(p, NR_WRITE, (u32)fd, s + BUF, 5);
	sys(p, NR_CLOSE, (u32)fd);
	fs_.append_size = size_of(p, s, b, fs_.appended);
	fs_.errors[0] = sys(p, NR_OPEN, missing, O_RDONLY);
	fs_.errors[1] = sys(p, NR_OPEN, a, O_RDONLY); /* renamed away */
	fs_.errors[2] = sys(p, NR_READ, 99, s + BUF, 1);
	fd = sys(p, NR_OPEN, b, O_RDONLY);
	// The file has 10 bytes to give, so the read gets as far as copying out and fails on the
	// address instead of returning 0 at end of file.
	fs_.errors[3] = sys(p, NR_READ, (u32)fd, BAD, 4);
	sys(p, NR_CLOSE, (u32)fd);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_user_calls, wait_gives_each_exit_code_and_the_parent_is_known)
{
	// Cleared first, so results of an earlier run cannot satisfy the checks.
	ws = {};
	KT_ASSERT_GT(run_as_program("/e/uwait", waits_program), 0);
	KT_EXPECT_EQ(ws.kid_ppid, ws.me);
	static const u32 codes[4] = { 0, 1, 42, 255 };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(ws.got[i], 0);
		KT_EXPECT_EQ(ws.status[i], codes[i] << 8);
	}
	KT_EXPECT_EQ(ws.nohang, -ECHILD);
	KT_EXPECT_EQ(ws.echild, -ECHILD);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_user_calls, files_renamed_over_appended_and_refused)
{
	fs_ = {};
	KT_ASSERT_GT(run_as_program("/e/ufiles", files_program), 0);
	KT_EXPECT_EQ(fs_.excl_again, -EEXIST);
	KT_EXPECT_EQ(fs_.rename_over, 0);
	KT_EXPECT_EQ(fs_.size_after, 5);
	KT_EXPECT_EQ(fs_.text_ok, 1);
	KT_EXPECT_EQ(fs_.append_size, 10);
	KT_EXPECT_TRUE(!memcmp(fs_.appended, "first+tail", 10));
	// In the order the program filled errors: a path through a missing directory, the name renamed
	// away, a descriptor that is not open, and an unusable buffer.
	const long want[4] = { -ENOENT, -ENOENT, -EBADF, -EFAULT };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(fs_.errors[i], want[i]);
}

namespace {

constexpr u32 NR_PIPE = 4042, NR_DUP2 = 4063, NR_FCNTL = 4055, NR_RT_SIGACTION = 4194, NR_RT_SIGPROCMASK = 4195,
	      NR_RT_SIGPENDING = 4196, NR_PIPE2 = 4328;
// Signal n is bit n - 1 of a mask: SIGPIPE, 13, gives 1 << 12 = 0x1000. HANDLER is the address
// registered as the handler and the pc expected after the interrupted write.
constexpr u32 SIGPIPE_BIT = 1u << (SIGPIPE - 1), HANDLER = 0x00401000;

/* A new pipe's read and write ends, pipe2 writing them at at; both the error when it fails. */
struct ends {
	long rd, wr;
};
ends new_pipe(program &p, u32 at, u32 flags)
{
	long r = sys(p, NR_PIPE2, at, flags);
	if (r)
		return { r, r };
	// pipe2 stores two 32-bit descriptors, the read end first and the write end 4 bytes on.
	return { (long)load(at), (long)load(at + 4) };
}

/*
 * The child's writer: the write end moved to a number of its own (the
 * program has no standard descriptors, so its pipe may be 0 and 1), then
 * its message.
 */
constexpr unsigned OUT = 7;
// The program fills this in before it makes the child, and reads dup2_result only after reaping
// it. text is an address in the program's memory.
struct writer_args {
	long rd, wr;
	u32 text;
	long dup2_result;
};
constinit writer_args wa;
int writer(void *)
{
	sys_close((unsigned)wa.rd);
	wa.dup2_result = sys_dup2((unsigned)wa.wr, OUT);
	// From here OUT is the child's only write end, and it goes when the child exits.
	sys_close((unsigned)wa.wr);
	sys_write(OUT, reinterpret_cast<const char *>(wa.text), 10);
	do_exit(0);
}

// Builds the MIPS sigaction at at: flags, handler, then a 16-byte mask, 24 bytes in all. Zero
// flags mean that the signal is blocked while its handler runs, which the later blocked write
// depends on. The final 16 is the mask's size.
void set_action(program &p, u32 at, int sig, u32 handler)
{
	store(at, 0);
	store(at + 4, handler);
	for (u32 i = 8; i < 24; i += 4)
		store(at + i, 0);
	sys(p, NR_RT_SIGACTION, (u32)sig, at, 0, 16);
}

struct pipes_seen {
	long pipe_failed, ends_differ, wrote, got;
	char text[16];
	long child_dup2, child_text, eof, reaped;
	long dup2_to, cloexec, dup2_closed, nonblock_read;
	long epipe_ignored, pending_ignored;
	long epipe_caught;
	u32 handler_pc, handler_sig;
	long epipe_blocked, pending_blocked, blocked_mask;
};
constinit pipes_seen ps;

void pipes_program(program &p)
{
	u32 s = scratch(p);
	u32 act = s + NAMES, set = s + NAMES + 0x40, fds = s + STATUS;

	/* pipe(2)'s two results: the read end in v0, the write end in v1. */
	sim::syscall_result r = o32_call(NR_PIPE, 0, 0, 0, 0, p.sp - 32);
	// Register 7 (a3) is the o32 error flag. The raw call is used because the second descriptor
	// comes back in v1, beside the ordinary result.
	ps.pipe_failed = r.after.r.gpr[7];
	long rd = r.after.r.gpr[2], wr = r.after.r.gpr[3];
	ps.ends_differ = rd != wr;
	put_str(s + BUF, "hello");
	ps.wrote = sys(p, NR_WRITE, (u32)wr, s + BUF, 5);
	ps.got = sys(p, NR_READ, (u32)rd, s + BUF + 0x20, 16);
	user_read_block(ps.text, reinterpret_cast<void *>(s + BUF + 0x20), 5);

	/* The child's output through the pipe, then end of file once its copy of the write end is gone. */
	put_str(s + BUF, "from child");
	wa = { rd, wr, s + BUF, 0 };
	long kid = child_of(reinterpret_cast<long (*)(void *)>(writer), nullptr);
	// The program's own write end must go before the loop: while it stayed open, the read after
	// the child's last byte would sleep instead of returning 0.
	sys(p, NR_CLOSE, (u32)wr);
	u32 total = 0;
	long n;
	// Pieces are gathered one after another: after 10 bytes the next read asks for 6 and gets 0.
	// Both end of file and an error stop the loop, and eof keeps which it was.
	while ((n = sys(p, NR_READ, (u32)rd, s + BUF + 0x20 + total, 16 - total)) > 0)
		total += n;
	ps.eof = n;
	ps.reaped = sys(p, NR_WAIT4, (u32)kid, 0, 0, 0) == kid;
	ps.child_dup2 = wa.dup2_result;
	char got[16] = {};
	user_read_block(got, reinterpret_cast<void *>(s + BUF + 0x20), total < 15 ? total : 15);
	ps.child_text = total == 10 && !memcmp(got, "from child", 10);

	ps.dup2_to = sys(p, NR_DUP2, (u32)rd, 10);
	// A descriptor made by dup2 starts without FD_CLOEXEC, so the flags read 0.
	ps.cloexec = sys(p, NR_FCNTL, 10, F_GETFD);
	sys(p, NR_CLOSE, 10);
	ps.dup2_closed = sys(p, NR_DUP2, 10, 11);
	sys(p, NR_CLOSE, (u32)rd);

	ends e = new_pipe(p, fds, O_NONBLOCK);
	// The write end is still open, so an empty pipe means -EAGAIN; with no writer left it would be
	// end of file, 0.
	ps.nonblock_read = sys(p, NR_READ, (u32)e.rd, s + BUF, 1);
	// This was the only read end, so every write to e.wr below meets a broken pipe.
	sys(p, NR_CLOSE, (u32)e.rd);

	/* No reader: EPIPE; SIGPIPE dropped when ignored, kept when blocked, delivered when caught. */
	set_action(p, act, SIGPIPE, SIG_IGN);
	ps.epipe_ignored = sys(p, NR_WRITE, (u32)e.wr, s + BUF, 1);
	// Ones beforehand make the call prove that it cleared the SIGPIPE bit; before the later check
	// the word is zeroed instead, because there the bit must appear.
	store(set, 0xffffffff);
	sys(p, NR_RT_SIGPENDING, set, 16);
	ps.pending_ignored = load(set) & SIGPIPE_BIT;
	set_action(p, act, SIGPIPE, HANDLER);
	// Made raw because the registers after the call matter: the pc must stand at the handler and
	// a0 must hold the signal number. The result is decoded by hand, a set a3 meaning that v0 is a
	// positive errno to negate.
	r = o32_call(NR_WRITE, (u32)e.wr, s + BUF, 1, 0, p.sp - 32);
	ps.epipe_caught = r.after.r.gpr[7] ? -(long)r.after.r.gpr[2] : (long)r.after.r.gpr[2];
	ps.handler_pc = r.after.pc;
	ps.handler_sig = r.after.r.gpr[4];
	/* The handler has not returned: its signal stays blocked, the next one waits. */
	ps.epipe_blocked = sys(p, NR_WRITE, (u32)e.wr, s + BUF, 1);
	store(set, 0);
	sys(p, NR_RT_SIGPENDING, set, 16);
	ps.pending_blocked = load(set) & SIGPIPE_BIT;
	store(set + 0x20, 0);
	// With a null new set the mask is only read out, whatever the first argument says. The word
	// loaded covers signals 1 to 32, so equality with SIGPIPE_BIT also shows that none of the
	// others is blocked.
	sys(p, NR_RT_SIGPROCMASK, SIG_BLOCK, 0, set + 0x20, 16);
	ps.blocked_mask = load(set + 0x20);
	sys(p, NR_CLOSE, (u32)e.wr);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_user_calls, pipe_dup2_end_of_file_and_the_broken_pipe)
{
	ps = {};
	KT_ASSERT_GT(run_as_program("/e/upipes", pipes_program), 0);
	KT_EXPECT_EQ(ps.pipe_failed, 0);
	KT_EXPECT_EQ(ps.ends_differ, 1);
	KT_EXPECT_EQ(ps.wrote, 5);
	KT_EXPECT_EQ(ps.got, 5);
	KT_EXPECT_TRUE(!memcmp(ps.text, "hello", 5));
	KT_EXPECT_EQ(ps.child_dup2, (long)OUT);
	KT_EXPECT_EQ(ps.child_text, 1);
	KT_EXPECT_EQ(ps.eof, 0);
	KT_EXPECT_EQ(ps.reaped, 1);
	KT_EXPECT_EQ(ps.dup2_to, 10);
	KT_EXPECT_EQ(ps.cloexec, 0);
	KT_EXPECT_EQ(ps.dup2_closed, -EBADF);
	KT_EXPECT_EQ(ps.nonblock_read, -EAGAIN);
	KT_EXPECT_EQ(ps.epipe_ignored, -EPIPE);
	KT_EXPECT_EQ(ps.pending_ignored, 0u);
	KT_EXPECT_EQ(ps.epipe_caught, -EPIPE);
	KT_EXPECT_EQ(ps.handler_pc, HANDLER);
	KT_EXPECT_EQ(ps.handler_sig, (u32)SIGPIPE);
	KT_EXPECT_EQ(ps.epipe_blocked, -EPIPE);
	KT_EXPECT_EQ(ps.pending_blocked, SIGPIPE_BIT);
	KT_EXPECT_EQ(ps.blocked_mask, SIGPIPE_BIT);
}

namespace {

constexpr u32 NR_SELECT = 4142, NR_NANOSLEEP = 4166, NR_POLL = 4188, NR_CLOCK_GETTIME = 4263,
	      NR_CLOCK_GETRES = 4264;
constexpr u32 MONOTONIC = 1;

/* The monotonic clock as the program reads it, in ns. */
s64 now_ns(program &p, u32 at)
{
	// The 8 bytes at at are overwritten. The seconds are widened before multiplying, since 5 s is
	// already 5000000000 ns and does not fit 32 bits.
	sys(p, NR_CLOCK_GETTIME, MONOTONIC, at);
	return (s64)load(at) * 1000000000 + load(at + 4);
}
void put_pair(u32 at, u32 a, u32 b)
{
	store(at, a);
	store(at + 4, b);
}
/* One pollfd: descriptor, events; its revents come back in the high half of the second word. */
void put_pollfd(u32 at, long fd, u32 events) { put_pair(at, (u32)fd, events); }
// With POLLIN (1) both asked for and reported, the second word reads 0x00010001 and this gives 1.
// put_pollfd writes that whole word, so revents starts at 0.
u32 revents(u32 at) { return load(at + 4) >> 16; }

/* A byte written to the pipe after a pause, by a child sharing the program's memory. */
struct late_writer {
	long wr;
	u32 text;
};
constinit late_writer lw;
int write_late(void *)
{
	// Equal bounds leave the timer no slack: the byte comes exactly 10000 us, or 10000000 ns,
	// after the pause starts.
	usleep_range(10000, 10000);
	sys_write((unsigned)lw.wr, reinterpret_cast<const char *>(lw.text), 1);
	do_exit(0);
}

struct sleeps_seen {
	long getres;
	u32 res_s, res_ns;
	long slept;
	s64 slept_ns;
	long too_many_ns, unmapped_req;
	long empty, empty_rd, empty_wr;
	long timed_out;
	s64 poll_waited;
	long woken, woken_rd;
	s64 woken_after;
	long with_data, data_rd;
	long sel_data, sel_rd, sel_wr;
	long sel_timeout, sel_rd_after;
	s64 sel_waited;
	u32 sel_left_s, sel_left_us;
	long hup, hup_rd;
	long nval, nval_rd, sel_closed, poll_unmapped;
};
constinit sleeps_seen wt;

void sleeps_program(program &p)
{
	u32 s = scratch(p);
	// Each slot is 8 bytes, except fds with its 16 for two pollfds; pipefd lies below BUF, clear
	// of them all.
	u32 t = s + BUF, req = s + BUF + 0x10, fds = s + BUF + 0x20, rd_set = s + BUF + 0x40, wr_set = s + BUF + 0x48,
	    tv = s + BUF + 0x50, pipefd = s + STATUS;

	wt.getres = sys(p, NR_CLOCK_GETRES, MONOTONIC, t);
	wt.res_s = load(t);
	wt.res_ns = load(t + 4);
	put_pair(req, 0, 50000000);
	s64 before = now_ns(p, t);
	wt.slept = sys(p, NR_NANOSLEEP, req, 0);
	wt.slept_ns = now_ns(p, t) - before;
	// One more than the largest valid nanosecond count, 999999999.
	put_pair(req, 0, 1000000000);
	wt.too_many_ns = sys(p, NR_NANOSLEEP, req, 0);
	wt.unmapped_req = sys(p, NR_NANOSLEEP, BAD, 0);

	ends e = new_pipe(p, pipefd, 0);
	put_pollfd(fds, e.rd, POLLIN);
	put_pollfd(fds + 8, e.wr, POLLOUT);
	// A zero time-out never sleeps. The result counts entries with something to report: here just
	// the write end, which has room.
	wt.empty = sys(p, NR_POLL, fds, 2, 0);
	wt.empty_rd = revents(fds);
	wt.empty_wr = revents(fds + 8);
	before = now_ns(p, t);
	wt.timed_out = sys(p, NR_POLL, fds, 1, 30);
	wt.poll_waited = now_ns(p, t) - before;

	/* Asleep in poll with no time-out until the child's byte arrives. */
	put_str(s + NAMES, "x");
	// Must be filled before the child exists, as the child reads it after its pause.
	lw = { e.wr, s + NAMES };
	long kid = child_of(reinterpret_cast<long (*)(void *)>(write_late), nullptr);
	before = now_ns(p, t);
	wt.woken = sys(p, NR_POLL, fds, 1, (u32)-1);
	wt.woken_after = now_ns(p, t) - before;
	wt.woken_rd = revents(fds);
	// Once reaped, the child no longer holds its copy of the write end; the hang-up check below
	// needs the program's copy to be the last.
	sys(p, NR_WAIT4, (u32)kid, 0, 0, 0);
	// The byte is still unread, so both ends are ready and the count is 2.
	wt.with_data = sys(p, NR_POLL, fds, 2, 0);
	wt.data_rd = revents(fds);

	// Each set is given as a single word, so both descriptors must be below 32. For ends 0 and 1
	// the bits are 1 and 2, and nfds is 2.
	u32 rbit = 1u << e.rd, wbit = 1u << e.wr;
	long nfds = (e.rd > e.wr ? e.rd : e.wr) + 1;
	put_pair(rd_set, rbit, 0);
	put_pair(wr_set, wbit, 0);
	put_pair(tv, 0, 0);
	wt.sel_data = sys(p, NR_SELECT, (u32)nfds, rd_set, wr_set, 0, tv);
	wt.sel_rd = load(rd_set) == rbit;
	wt.sel_wr = load(wr_set) == wbit;

	// Takes the byte out again, so that the next select finds nothing and has to run out its time.
	sys(p, NR_READ, (u32)e.rd, s + NAMES + 0x20, 1);
	// select writes its answer over the sets and the time left over tv, so both are set again
	// before each call.
	put_pair(rd_set, rbit, 0);
	put_pair(tv, 0, 20000);
	before = now_ns(p, t);
	wt.sel_timeout = sys(p, NR_SELECT, (u32)e.rd + 1, rd_set, 0, 0, tv);
	wt.sel_waited = now_ns(p, t) - before;
	wt.sel_rd_after = load(rd_set);
	wt.sel_left_s = load(tv);
	wt.sel_left_us = load(tv + 4);

	sys(p, NR_CLOSE, (u32)e.wr);
	// With no writer and no data, POLLHUP is reported although only POLLIN was asked for.
	wt.hup = sys(p, NR_POLL, fds, 1, 0);
	wt.hup_rd = revents(fds);
	sys(p, NR_CLOSE, (u32)e.rd);
	// The entry still names the closed read end. poll reports that in the entry, as POLLNVAL, and
	// counts it; select below fails as a whole with -EBADF.
	wt.nval = sys(p, NR_POLL, fds, 1, 0);
	wt.nval_rd = revents(fds);
	put_pair(rd_set, rbit, 0);
	put_pair(tv, 0, 0);
	wt.sel_closed = sys(p, NR_SELECT, (u32)e.rd + 1, rd_set, 0, 0, tv);
	wt.poll_unmapped = sys(p, NR_POLL, BAD, 1, 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_user_calls, nanosleep_poll_and_select_on_the_monotonic_clock)
{
	wt = {};
	KT_ASSERT_GT(run_as_program("/e/usleeps", sleeps_program), 0);
	KT_EXPECT_EQ(wt.getres, 0);
	KT_EXPECT_EQ(wt.res_s, 0u);
	KT_EXPECT_EQ(wt.res_ns, 1u);
	KT_EXPECT_EQ(wt.slept, 0);
	// Exact equality can be asked for because the clock is virtual; the same goes for the other
	// waits measured here.
	KT_EXPECT_EQ(wt.slept_ns, 50000000);
	KT_EXPECT_EQ(wt.too_many_ns, -EINVAL);
	KT_EXPECT_EQ(wt.unmapped_req, -EFAULT);
	KT_EXPECT_EQ(wt.empty, 1);
	KT_EXPECT_EQ(wt.empty_rd, 0);
	KT_EXPECT_EQ(wt.empty_wr, (long)POLLOUT);
	KT_EXPECT_EQ(wt.timed_out, 0);
	KT_EXPECT_EQ(wt.poll_waited, 30000000);
	KT_EXPECT_EQ(wt.woken, 1);
	KT_EXPECT_EQ(wt.woken_rd, (long)POLLIN);
	KT_EXPECT_EQ(wt.woken_after, 10000000);
	KT_EXPECT_EQ(wt.with_data, 2);
	KT_EXPECT_EQ(wt.data_rd, (long)POLLIN);
	KT_EXPECT_EQ(wt.sel_data, 2);
	KT_EXPECT_EQ(wt.sel_rd, 1);
	KT_EXPECT_EQ(wt.sel_wr, 1);
	KT_EXPECT_EQ(wt.sel_timeout, 0);
	KT_EXPECT_EQ(wt.sel_rd_after, 0);
	KT_EXPECT_EQ(wt.sel_waited, 20000000);
	KT_EXPECT_EQ(wt.sel_left_s, 0u);
	KT_EXPECT_EQ(wt.sel_left_us, 0u);
	KT_EXPECT_EQ(wt.hup, 1);
	KT_EXPECT_EQ(wt.hup_rd, (long)POLLHUP);
	KT_EXPECT_EQ(wt.nval, 1);
	KT_EXPECT_EQ(wt.nval_rd, (long)POLLNVAL);
	KT_EXPECT_EQ(wt.sel_closed, -EBADF);
	KT_EXPECT_EQ(wt.poll_unmapped, -EFAULT);
}

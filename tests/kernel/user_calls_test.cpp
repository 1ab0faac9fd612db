/*
 * The calls a running program leans on, made through the o32 entry from a
 * started program: wait statuses and the parent a child sees, and files
 * renamed over, appended to and refused.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/signal.h>
#include "sys_fixture.h"

using namespace syst;

namespace {

constexpr u32 NR_READ = 4003, NR_WRITE = 4004, NR_GETPID = 4020, NR_RENAME = 4038, NR_WAIT4 = 4114;
constexpr u32 WNOHANG_ = 1;

/* Offsets in the program's scratch page. */
constexpr u32 STATUS = 0x00, BUF = 0x10, NAMES = 0x200;

void put_str(u32 addr, const char *s) { user_write_block(reinterpret_cast<void *>(addr), s, strlen(s) + 1); }

/* Children made by the program that exit at once with the code they are given. */
int exit_with(void *code)
{
	do_exit(((long)code & 0xff) << 8);
}
long child_of(long (*fn)(void *), void *arg)
{
	task_struct *self = get_current();
	unsigned saved = self->flags;
	self->flags |= PF_KTHREAD;
	long pid = kernel_thread(reinterpret_cast<int (*)(void *)>(fn), arg, SIGCHLD);
	self->flags = saved;
	return pid;
}
long ppid_seen;
int report_ppid(void *)
{
	ppid_seen = sys_getppid();
	do_exit(0);
}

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
		store(s + STATUS, 0xffffffff);
		ws.got[i] = sys(p, NR_WAIT4, (u32)pid, s + STATUS, 0, 0) - pid;
		ws.status[i] = load(s + STATUS);
	}
	ws.nohang = sys(p, NR_WAIT4, (u32)-1, s + STATUS, WNOHANG_, 0);
	ws.echild = sys(p, NR_WAIT4, (u32)-1, s + STATUS, 0, 0);
}

struct files_seen {
	long excl_again, rename_over, size_after, text_ok, append_size;
	char appended[16];
	long errors[4];
};
constinit files_seen fs_;

long size_of(program &p, u32 s, u32 name, char *out)
{
	long fd = sys(p, NR_OPEN, name, O_RDONLY);
	long n = sys(p, NR_READ, (u32)fd, s + BUF, 32);
	if (out && n > 0)
		user_read_block(out, reinterpret_cast<void *>(s + BUF), n < 15 ? n : 15);
	sys(p, NR_CLOSE, (u32)fd);
	return n;
}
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
	fs_.size_after = size_of(p, s, b, text);
	fs_.text_ok = !memcmp(text, "first", 5);
	long fd = sys(p, NR_OPEN, b, O_WRONLY | O_APPEND);
	put_str(s + BUF, "+tail");
	sys(p, NR_WRITE, (u32)fd, s + BUF, 5);
	sys(p, NR_CLOSE, (u32)fd);
	fs_.append_size = size_of(p, s, b, fs_.appended);
	fs_.errors[0] = sys(p, NR_OPEN, missing, O_RDONLY);
	fs_.errors[1] = sys(p, NR_OPEN, a, O_RDONLY); /* renamed away */
	fs_.errors[2] = sys(p, NR_READ, 99, s + BUF, 1);
	fd = sys(p, NR_OPEN, b, O_RDONLY);
	fs_.errors[3] = sys(p, NR_READ, (u32)fd, BAD, 4);
	sys(p, NR_CLOSE, (u32)fd);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_user_calls, wait_gives_each_exit_code_and_the_parent_is_known)
{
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
	const long want[4] = { -ENOENT, -ENOENT, -EBADF, -EFAULT };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(fs_.errors[i], want[i]);
}

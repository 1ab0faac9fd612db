/*
 * epoll sets over pipes: level, edge and one-shot reports, the ready
 * list's turn-taking, nested sets with the loop and depth refusals, items
 * leaving with their file's last close, waits ended by another task or a
 * signal, the control errors through the o32 entry, and the fdinfo lines.
 */
#include <qarno/anon_inodes.h>
#include <qarno/cred.h>
#include <qarno/eventfd.h>
#include <qarno/eventpoll.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/signal.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/signals.h"

using namespace pipet;

namespace {

enum : u32 {
	NR_EPOLL_CREATE = 4248, NR_EPOLL_CTL = 4249, NR_EPOLL_WAIT = 4250, NR_EPOLL_PWAIT = 4313,
	NR_EPOLL_CREATE1 = 4326,
};

struct pipe_pair {
	int r, w;
};

pipe_pair make_pipe()
{
	int fds[2] = { -1, -1 };
	sys_pipe2(fds, O_NONBLOCK);
	return { fds[0], fds[1] };
}

long ctl(int ep, int op, int fd, u32 events, u64 data = 0)
{
	epoll_event ev = { events, 0, data };
	return sys_epoll_ctl(ep, op, fd, &ev);
}

/* Records of one wait, the padding words poisoned first so that a write to them shows. */
epoll_event got[8];
long wait(int ep, int max = 8, int timeout = 0)
{
	for (epoll_event &e : got)
		e = { 0xdead, 0xa5a5a5a5, 0 };
	return sys_epoll_wait(ep, got, max, timeout);
}

void put(int fd, const char *s = "x") { sys_write((unsigned)fd, s, strlen(s)); }
void drain(int fd)
{
	char buf[64];
	while (sys_read((unsigned)fd, buf, sizeof(buf)) > 0) {
	}
}

int watches() { return current_cred()->user->epoll_watches; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, level_edge_and_one_shot_reports)
{
	pipes_up up;
	proct::mounted m;
	pipe_pair p = make_pipe();
	long ep = sys_epoll_create1(0);
	KT_ASSERT_GE(ep, 0l);
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p.r, POLLIN, 0x1122334455667788ull), 0l);
	KT_EXPECT_EQ(wait(ep), 0l);
	/* Level: reported by every wait until drained, data exact, padding untouched. */
	put(p.w);
	for (int i = 0; i < 2; i++) {
		KT_ASSERT_EQ(wait(ep), 1l);
		KT_EXPECT_EQ(got[0].events, POLLIN);
		KT_EXPECT_EQ(got[0].pad, 0xa5a5a5a5u);
		KT_EXPECT_EQ(got[0].data, 0x1122334455667788ull);
	}
	drain(p.r);
	KT_EXPECT_EQ(wait(ep), 0l);
	/* Edge: once per arrival of data, though the data stays. */
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_MOD, p.r, POLLIN | EPOLLET, 2), 0l);
	put(p.w);
	KT_EXPECT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 2ull);
	KT_EXPECT_EQ(wait(ep), 0l);
	put(p.w);
	KT_EXPECT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(wait(ep), 0l);
	/* One-shot: one report, then silence with data waiting and new data coming, until a modify. */
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_MOD, p.r, POLLIN | EPOLLONESHOT, 3), 0l);
	KT_EXPECT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 3ull);
	KT_EXPECT_EQ(wait(ep), 0l);
	put(p.w);
	KT_EXPECT_EQ(wait(ep), 0l);
	KT_EXPECT_EQ(ctl(ep, EPOLL_CTL_ADD, p.r, POLLIN), -EEXIST);
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_MOD, p.r, POLLIN | EPOLLONESHOT, 4), 0l);
	KT_EXPECT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 4ull);
	/* Hang-up is reported without being asked for. */
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_MOD, p.r, POLLOUT, 5), 0l);
	KT_EXPECT_EQ(wait(ep), 0l);
	sys_close((unsigned)p.w);
	flush_delayed_fput();
	KT_ASSERT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].events, POLLHUP);
	KT_EXPECT_EQ(watches(), 1);
	sys_close((unsigned)ep);
	flush_delayed_fput();
	KT_EXPECT_EQ(watches(), 0);
}

/* The reported item goes to the back of the ready list. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, one_record_per_wait_takes_the_ready_items_in_turn)
{
	pipes_up up;
	proct::mounted m;
	long ep = sys_epoll_create(1);
	KT_ASSERT_GE(ep, 0l);
	pipe_pair p[3];
	for (int i = 0; i < 3; i++) {
		p[i] = make_pipe();
		put(p[i].w);
		KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p[i].r, POLLIN, 10 + i), 0l);
	}
	static const u64 order[] = { 10, 11, 12, 10, 11 };
	for (u64 want : order) {
		KT_ASSERT_EQ(wait(ep, 1), 1l);
		KT_EXPECT_EQ(got[0].data, want);
	}
	/* A drained item is dropped at its turn without taking a record. */
	drain(p[2].r);
	KT_ASSERT_EQ(wait(ep, 2), 2l);
	KT_EXPECT_EQ(got[0].data, 10ull);
	KT_EXPECT_EQ(got[1].data, 11ull);
	KT_EXPECT_EQ(ctl(ep, EPOLL_CTL_DEL, p[0].r, 0), 0l);
	KT_ASSERT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 11ull);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, nested_sets_report_and_refuse_loops_and_depth)
{
	pipes_up up;
	proct::mounted m;
	long a = sys_epoll_create1(0), b = sys_epoll_create1(0);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	pipe_pair p = make_pipe();
	KT_ASSERT_EQ(ctl(b, EPOLL_CTL_ADD, p.r, POLLIN, 7), 0l);
	KT_ASSERT_EQ(ctl(a, EPOLL_CTL_ADD, b, POLLIN, 0xb), 0l);
	KT_EXPECT_EQ(wait(a), 0l);
	/* The pipe's wake-up climbs through the inner set to the outer one. */
	put(p.w);
	KT_ASSERT_EQ(wait(a), 1l);
	KT_EXPECT_EQ(got[0].events, POLLIN);
	KT_EXPECT_EQ(got[0].data, 0xbull);
	KT_ASSERT_EQ(wait(b), 1l);
	KT_EXPECT_EQ(got[0].data, 7ull);
	drain(p.r);
	KT_EXPECT_EQ(wait(a), 0l);
	KT_EXPECT_EQ(ctl(b, EPOLL_CTL_ADD, a, POLLIN), -ELOOP);
	KT_EXPECT_EQ(ctl(a, EPOLL_CTL_ADD, a, POLLIN), -EINVAL);
	/* Below a new top set T, set b and a chain of sets under it: four levels pass, five do not. */
	long chain[5];
	for (long &c : chain) {
		c = sys_epoll_create1(0);
		KT_ASSERT_GE(c, 0l);
	}
	KT_ASSERT_EQ(ctl(b, EPOLL_CTL_ADD, chain[0], POLLIN), 0l);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(ctl(chain[i], EPOLL_CTL_ADD, chain[i + 1], POLLIN), 0l);
	long t = sys_epoll_create1(0);
	KT_EXPECT_EQ(ctl(t, EPOLL_CTL_ADD, b, POLLIN), 0l);
	KT_EXPECT_EQ(ctl(t, EPOLL_CTL_DEL, b, 0), 0l);
	KT_ASSERT_EQ(ctl(chain[3], EPOLL_CTL_ADD, chain[4], POLLIN), 0l);
	KT_EXPECT_EQ(ctl(t, EPOLL_CTL_ADD, b, POLLIN), -ELOOP);
	/* A loop through a longer chain is found too. */
	KT_EXPECT_EQ(ctl(chain[2], EPOLL_CTL_ADD, b, POLLIN), -ELOOP);
}

/* A poller of a set's own file that counts the wake-ups it is given. */
struct counting_poller {
	poll_table pt;
	wait_queue_entry wait;
	wait_queue_head *head;
	int wakes;
};

int count_wake(wait_queue_entry *w, unsigned, int, void *)
{
	container_of(w, counting_poller, wait)->wakes++;
	return 0;
}

void hang_counter(file *, wait_queue_head *head, poll_table *pt)
{
	counting_poller *c = container_of(pt, counting_poller, pt);
	init_waitqueue_func_entry(&c->wait, count_wake);
	c->head = head;
	add_wait_queue(head, &c->wait);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, a_ready_set_added_to_another_wakes_its_pollers_once)
{
	pipes_up up;
	long a = sys_epoll_create1(0), b = sys_epoll_create1(0);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	pipe_pair p = make_pipe();
	put(p.w);
	KT_ASSERT_EQ(ctl(b, EPOLL_CTL_ADD, p.r, POLLIN), 0l);
	file *af = fget((unsigned)a);
	KT_ASSERT_TRUE(af != nullptr);
	counting_poller c = {};
	init_poll_funcptr(&c.pt, hang_counter);
	KT_EXPECT_EQ(af->f_op->poll(af, &c.pt), 0u);
	KT_ASSERT_TRUE(c.head != nullptr);
	/* The inner set's poll already puts the new item on the ready list and wakes a's pollers. */
	KT_EXPECT_EQ(ctl(a, EPOLL_CTL_ADD, b, POLLIN), 0l);
	KT_EXPECT_EQ(c.wakes, 1);
	KT_EXPECT_EQ(wait(a), 1l);
	remove_wait_queue(c.head, &c.wait);
	fput(af);
	const int fds[] = { p.r, p.w, int(a), int(b) };
	for (int fd : fds)
		sys_close((unsigned)fd);
	flush_delayed_fput();
}

KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, a_closed_file_leaves_its_sets_at_its_last_close)
{
	pipes_up up;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	long ep = sys_epoll_create1(EPOLL_CLOEXEC);
	KT_ASSERT_GE(ep, 0l);
	pipe_pair p = make_pipe();
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p.r, POLLIN | EPOLLET, 0xabcdef0123ull), 0l);
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p.w, POLLOUT, 1), 0l);
	char path[48], text[256];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", ep);
	KT_EXPECT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	/* Tree order is by file: the two ends are two files, in either order. */
	char want_r[80], want_w[80];
	snprintf(want_r, sizeof(want_r), "tfd: %8d events: %8x data: %16llx\n", p.r, 0x80000019u, 0xabcdef0123ull);
	snprintf(want_w, sizeof(want_w), "tfd: %8d events: %8x data: %16llx\n", p.w, 0x1cu, 1ull);
	KT_EXPECT_TRUE(strstr(text, "pos:\t0\nflags:\t02000002\n") == text);
	KT_EXPECT_TRUE(strstr(text, want_r) != nullptr);
	KT_EXPECT_TRUE(strstr(text, want_w) != nullptr);
	KT_EXPECT_EQ(strlen(text), strlen("pos:\t0\nflags:\t02000002\n") + strlen(want_r) + strlen(want_w));
	char link[32] = {};
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", ep);
	KT_EXPECT_EQ(sys_readlink(path, link, sizeof(link)), 22l);
	KT_EXPECT_STREQ(link, "anon_inode:[eventpoll]");
	KT_EXPECT_EQ(watches(), 2);
	/* A duplicate keeps the file, and so the item, which is keyed by the old number. */
	long dup = sys_dup((unsigned)p.r);
	sys_close((unsigned)p.r);
	flush_delayed_fput();
	KT_EXPECT_EQ(watches(), 2);
	put(p.w);
	KT_ASSERT_EQ(wait(ep), 2l);
	KT_EXPECT_EQ(ctl(ep, EPOLL_CTL_DEL, (int)dup, 0), -ENOENT);
	sys_close((unsigned)dup);
	flush_delayed_fput();
	KT_EXPECT_EQ(watches(), 1);
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", ep);
	KT_EXPECT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_TRUE(strstr(text, want_r) == nullptr);
	KT_EXPECT_TRUE(strstr(text, want_w) != nullptr);
	sys_close((unsigned)p.w);
	flush_delayed_fput();
	KT_EXPECT_EQ(watches(), 0);
	KT_EXPECT_EQ(wait(ep), 0l);
}

namespace {

int late_writer(void *arg)
{
	file *f = static_cast<file *>(arg);
	loff_t pos = 0;
	vfs_write(f, "late", 4, &pos);
	do_exit(0);
}

} // namespace

/* An endless wait ends by another task's write, or at once by a signal the call's mask lets through. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, waits_end_by_a_wake_up_or_a_signal_and_the_mask_returns)
{
	pipes_up up;
	proct::mounted m;
	long ep = sys_epoll_create1(0);
	pipe_pair p = make_pipe();
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, p.r, POLLIN, 9), 0l);
	file *wf = fget((unsigned)p.w);
	KT_ASSERT_NOT_NULL(wf);
	long nr = start_task(late_writer, wf);
	KT_ASSERT_GT(nr, 0l);
	KT_ASSERT_EQ(wait(ep, 8, -1), 1l);
	KT_EXPECT_EQ(got[0].data, 9ull);
	KT_EXPECT_TRUE(reap(nr));
	fput(wf);
	drain(p.r);

	task_struct *me = get_current();
	sigset_t before = me->blocked;
	ktsig::handled h(SIGUSR1);
	send_sig(SIGUSR1, me, 1);
	KT_EXPECT_EQ(wait(ep, 8, -1), (long)-EINTR);
	/* A mask that blocks the signal for the call: the wait runs to its (zero) time-out. */
	sigset_t mask = {};
	sigaddset(&mask, SIGUSR1);
	sigaddset(&mask, SIGKILL);
	KT_EXPECT_EQ(sys_epoll_pwait((int)ep, got, 8, 0, &mask, sizeof(mask)), 0l);
	KT_EXPECT_MEMEQ(&me->blocked, &before, sizeof(before));
	/* Interrupted under a mask: the old one is kept for the return to user space. */
	sigset_t none = {};
	KT_EXPECT_EQ(sys_epoll_pwait((int)ep, got, 8, -1, &none, sizeof(none)), (long)-EINTR);
	KT_EXPECT_TRUE(test_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags));
	KT_EXPECT_MEMEQ(&me->saved_sigmask, &before, sizeof(before));
	clear_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
	me->blocked = before;
	flush_signals(me);
	KT_EXPECT_EQ(sys_epoll_pwait((int)ep, got, 8, 0, &mask, 8), (long)-EINVAL);
}

/* Through the o32 entry, in the order the checks are made. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, control_and_wait_errors)
{
	files_up up;
	user u;
	KT_ASSERT_EQ(pipe2_at(0, 0), 0l);
	int r = ufd(0, 0), w = ufd(0, 1);
	long ep = call(NR_EPOLL_CREATE1, 0);
	KT_ASSERT_GE(ep, 0l);
	long mem = open_mem(RW);
	epoll_event ev = { POLLIN, 0, 1 };
	u32 uev = uput(&ev, sizeof(ev));
	const u32 BAD = ua(8192 + 4096 * 4);
	const struct {
		u32 nr, a0, a1, a2, a3;
		long want;
	} cases[] = {
		{ NR_EPOLL_CREATE, 0, 0, 0, 0, -EINVAL },
		{ NR_EPOLL_CREATE, (u32)-1, 0, 0, 0, -EINVAL },
		{ NR_EPOLL_CREATE1, 1, 0, 0, 0, -EINVAL },
		{ NR_EPOLL_CREATE1, 0x80, 0, 0, 0, -EINVAL },
		/* The record is read first, even for an unknown operation; delete reads none. */
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)r, BAD, -EFAULT },
		{ NR_EPOLL_CTL, 99, 7, (u32)r, BAD, -EFAULT },
		{ NR_EPOLL_CTL, 99, EPOLL_CTL_ADD, (u32)r, uev, -EBADF },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_DEL, 99, BAD, -EBADF },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)mem, uev, -EPERM },
		{ NR_EPOLL_CTL, (u32)r, EPOLL_CTL_ADD, (u32)ep, uev, -EINVAL },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)ep, uev, -EINVAL },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_DEL, (u32)r, 0, -ENOENT },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_MOD, (u32)r, uev, -ENOENT },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)r, uev, 0 },
		{ NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)r, uev, -EEXIST },
		{ NR_EPOLL_CTL, (u32)ep, 7, (u32)r, uev, -EINVAL },
		{ NR_EPOLL_WAIT, (u32)ep, ua(512), 0, 0, -EINVAL },
		{ NR_EPOLL_WAIT, (u32)ep, ua(512), 0x8000000, 0, -EINVAL },
		{ NR_EPOLL_WAIT, (u32)ep, 0x7ffffff0u, 2, 0, -EFAULT },
		{ NR_EPOLL_WAIT, 99, ua(512), 1, 0, -EBADF },
		{ NR_EPOLL_WAIT, (u32)r, ua(512), 1, 0, -EINVAL },
		{ NR_EPOLL_WAIT, (u32)ep, ua(512), 1, 0, 0 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2, c.a3), c.want);
	/* The signal mask: its size, then its readability. */
	KT_EXPECT_EQ(call(NR_EPOLL_PWAIT, (u32)ep, ua(512), 1, 0, uev, 8), -EINVAL);
	KT_EXPECT_EQ(call(NR_EPOLL_PWAIT, (u32)ep, ua(512), 1, 0, BAD, 16), -EFAULT);
	KT_EXPECT_EQ(call(NR_EPOLL_PWAIT, (u32)ep, ua(512), 1, 0, 0, 0), 0l);
	/* A wake-up source asked for by a caller allowed to: there are none on this system. */
	epoll_event wev = { POLLIN | EPOLLWAKEUP, 0, 1 };
	KT_EXPECT_EQ(call(NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)w, uput(&wev, sizeof(wev))), -ENOMEM);
	/* Over the per-user limit. */
	unsigned long saved = max_user_watches;
	max_user_watches = 1;
	KT_EXPECT_EQ(call(NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)w, uev), -ENOSPC);
	max_user_watches = saved;
	KT_EXPECT_EQ(call(NR_EPOLL_CTL, (u32)ep, EPOLL_CTL_ADD, (u32)w, uev), 0l);
}

/*
 * An exclusive add of a set used to be taken, and the set stayed in: a
 * program that tries it (and expects the refusal) then met EEXIST when it
 * added that set again.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, an_exclusive_add_of_a_set_is_refused_and_leaves_nothing)
{
	pipes_up up;
	long a = sys_epoll_create1(0), b = sys_epoll_create1(0), c = sys_epoll_create1(0);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	KT_ASSERT_GE(c, 0l);
	pipe_pair p = make_pipe();
	KT_EXPECT_EQ(ctl(a, EPOLL_CTL_ADD, b, EPOLLEXCLUSIVE), -EINVAL);
	KT_EXPECT_EQ(ctl(a, EPOLL_CTL_ADD, b, POLLIN | EPOLLET), 0l);
	KT_EXPECT_EQ(watches(), 1);
	const struct {
		int op;
		u32 events;
		long want;
	} cases[] = {
		{ EPOLL_CTL_ADD, EPOLLEXCLUSIVE | EPOLLONESHOT, -EINVAL },
		{ EPOLL_CTL_ADD, EPOLLEXCLUSIVE | POLLPRI, -EINVAL },
		{ EPOLL_CTL_MOD, EPOLLEXCLUSIVE | POLLIN, -EINVAL },
		{ EPOLL_CTL_ADD, EPOLLEXCLUSIVE | POLLIN | EPOLLET, 0 },
		/* Once exclusive, an item takes no change. */
		{ EPOLL_CTL_MOD, POLLIN, -EINVAL },
		{ EPOLL_CTL_MOD, EPOLLEXCLUSIVE | POLLIN, -EINVAL },
		{ EPOLL_CTL_DEL, 0, 0 },
	};
	for (const auto &k : cases)
		KT_EXPECT_EQ(ctl(c, k.op, p.r, k.events), k.want);
	/* Two sets watching one pipe exclusively: with nobody waiting on either, both hear of it. */
	KT_ASSERT_EQ(ctl(b, EPOLL_CTL_ADD, p.r, EPOLLEXCLUSIVE | POLLIN, 2), 0l);
	KT_ASSERT_EQ(ctl(c, EPOLL_CTL_ADD, p.r, EPOLLEXCLUSIVE | POLLIN, 3), 0l);
	put(p.w);
	KT_ASSERT_EQ(wait(c), 1l);
	KT_EXPECT_EQ(got[0].events, POLLIN);
	KT_EXPECT_EQ(got[0].data, 3ull);
	KT_ASSERT_EQ(wait(b), 1l);
	KT_EXPECT_EQ(got[0].data, 2ull);
	sys_close((unsigned)p.r);
	sys_close((unsigned)p.w);
	sys_close((unsigned)a);
	sys_close((unsigned)b);
	sys_close((unsigned)c);
	flush_delayed_fput();
	KT_EXPECT_EQ(watches(), 0);
}

/* The per-user limit as /proc/sys shows it: an unsigned long up to the largest int; a number outside is left out. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, the_watch_limit_is_a_sysctl)
{
	pipes_up up;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	const char *path = "/proc/sys/fs/epoll/max_user_watches";
	unsigned long saved = max_user_watches;
	KT_EXPECT_GT(saved, 0ul);
	char text[32], want[32];
	snprintf(want, sizeof(want), "%lu\n", saved);
	KT_EXPECT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, want);
	static const struct {
		const char *in;
		long res;
		unsigned long after;
	} writes[] = { { "77\n", 3, 77 },	    { "-1\n", 3, 77 },	    { "2147483648\n", 11, 77 },
		       { "2147483647\n", 11, 0x7fffffff }, { "0\n", 2, 0 } };
	for (const auto &w : writes) {
		file *f = filp_open(path, O_WRONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		loff_t pos = 0;
		KT_EXPECT_EQ(vfs_write(f, w.in, strlen(w.in), &pos), w.res);
		proct::close(f);
		KT_EXPECT_EQ(max_user_watches, w.after);
	}
	max_user_watches = saved;
}

namespace {

/* A file always readable whose poll, once armed, signals an eventfd: a wake-up in the middle of a transfer. */
eventfd_ctx *poke_ctx;
bool poke_armed;

unsigned poke_poll(file *, poll_table *)
{
	if (poke_armed) {
		poke_armed = false;
		eventfd_signal(poke_ctx, 1);
	}
	return POLLIN;
}

const file_operations poke_fops = { .poll = poke_poll };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, a_wake_up_during_the_copy_out_is_reported_next)
{
	pipes_up up;
	proct::mounted m;
	long ep = sys_epoll_create1(0);
	long efd = sys_eventfd2(0, EFD_NONBLOCK);
	poke_ctx = eventfd_ctx_fdget((int)efd);
	KT_ASSERT_FALSE(IS_ERR(poke_ctx));
	int pfd = anon_inode_getfd("[poke]", &poke_fops, nullptr, O_RDWR);
	KT_ASSERT_GE(pfd, 0);
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, pfd, POLLIN | EPOLLET, 1), 0l);
	KT_ASSERT_EQ(ctl(ep, EPOLL_CTL_ADD, efd, POLLIN | EPOLLET, 2), 0l);
	poke_armed = true;
	KT_ASSERT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 1ull);
	KT_EXPECT_FALSE(poke_armed);
	KT_ASSERT_EQ(wait(ep), 1l);
	KT_EXPECT_EQ(got[0].data, 2ull);
	KT_EXPECT_EQ(wait(ep), 0l);
	eventfd_ctx_put(poke_ctx);
}

/* One pipe reached through 500 watched sets is the most: the 501st wake-up path is refused and undone. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventpoll, wake_up_paths_to_one_file_are_limited)
{
	pipes_up up;
	proct::mounted m;
	constexpr int SETS = 501;
	static long sets[SETS];
	long top = sys_epoll_create1(0);
	KT_ASSERT_GE(top, 0l);
	for (long &s : sets) {
		s = sys_epoll_create1(0);
		KT_ASSERT_GE(s, 0l);
		KT_ASSERT_EQ(ctl(top, EPOLL_CTL_ADD, s, POLLIN), 0l);
	}
	pipe_pair p = make_pipe();
	for (int i = 0; i < SETS - 1; i++)
		KT_ASSERT_EQ(ctl(sets[i], EPOLL_CTL_ADD, p.r, POLLIN), 0l);
	int before = watches();
	KT_EXPECT_EQ(ctl(sets[SETS - 1], EPOLL_CTL_ADD, p.r, POLLIN), -EINVAL);
	KT_EXPECT_EQ(watches(), before);
	KT_EXPECT_EQ(ctl(sets[SETS - 1], EPOLL_CTL_DEL, p.r, 0), -ENOENT);
	/* Paths that end at an unwatched set are not counted. */
	long loose = sys_epoll_create1(0);
	KT_EXPECT_EQ(ctl(loose, EPOLL_CTL_ADD, p.r, POLLIN), 0l);
	/* The refused item left no wait entry behind: a write reaches the 500 and the loose set only. */
	put(p.w);
	KT_EXPECT_EQ(wait(loose), 1l);
	KT_EXPECT_EQ(wait(sets[SETS - 1]), 0l);
	KT_EXPECT_EQ(wait(sets[0]), 1l);
}

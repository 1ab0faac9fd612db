/*
 * F_NOTIFY through the o32 entry: which calls in a directory signal the
 * requester, the signal's descriptor, one-shot and multishot requests,
 * repeated requests, and the request's end at close.
 */
#include <qarno/dnotify.h>
#include <qarno/fcntl.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include "tests/fs/notify/inotify_fixture.h"

using namespace inot;

namespace {

/* A real-time signal, so that every sending is queued and counted. */
constexpr int SIG = SIGRTMIN + 8;

/* The directory d open at a descriptor with SIG as its owner's signal, SIG blocked to stay pending. */
struct dir_watch : env {
	long fd;
	sigset_t saved;
	dir_watch()
	{
		task_struct *me = get_current();
		saved = me->blocked;
		sigaddset(&me->blocked, SIG);
		sigaddset(&me->blocked, SIGIO);
		fd = call(NR_OPEN, S("d"), O_RDONLY, 0);
		KT_EXPECT_GE(fd, 0l);
		KT_EXPECT_EQ(call(NR_FCNTL, (u32)fd, F_SETSIG, SIG), 0l);
		names_again();
	}
	~dir_watch()
	{
		task_struct *me = get_current();
		flush_signals(me);
		me->blocked = saved;
	}
};

/* SIG's queued sendings, each checked to name fd. */
int sent(long fd)
{
	task_struct *me = get_current();
	int n = 0;
	sigpending *lists[] = { &me->pending, &me->signal->shared_pending };
	for (sigpending *l : lists) {
		sigqueue *q, *tmp;
		list_for_each_entry_safe(q, tmp, &l->list, list) {
			if (q->info.si_signo != SIG)
				continue;
			n++;
			KT_EXPECT_EQ(q->info.si_fd, (int)fd);
			KT_EXPECT_EQ(q->info.si_code, POLL_MSG);
		}
	}
	flush_signals(me);
	return n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_dnotify, each_request_bit_hears_its_calls)
{
	static const struct {
		const char *what;
		unsigned long arg;
		long (*run)();
		int signals;
	} cases[] = {
		{ "create", DN_CREATE, [] { return call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0); }, 1 },
		{ "create by a move in", DN_CREATE, [] { return call(NR_RENAME, S("o"), S("d/o")); }, 1 },
		{ "delete", DN_DELETE, [] { return call(NR_UNLINK, S("d/f")); }, 1 },
		{ "delete by a move out", DN_DELETE, [] { return call(NR_RENAME, S("d/f"), S("g")); }, 1 },
		{ "rename within", DN_RENAME, [] { return call(NR_RENAME, S("d/f"), S("d/g")); }, 1 },
		{ "rename out is no rename", DN_RENAME, [] { return call(NR_RENAME, S("d/f"), S("g")); }, 0 },
		{ "attributes", DN_ATTRIB, [] { return call(NR_CHMOD, S("d/f"), 0600); }, 1 },
		{ "modify", DN_MODIFY, [] { return call(NR_TRUNCATE, S("d/f"), 5); }, 1 },
		{ "access", DN_ACCESS, [] {
			  long f = call(NR_OPEN, S("d/f"), O_RDWR, 0);
			  call(NR_WRITE, (u32)f, S("ab"), 2);
			  call(NR_LSEEK, (u32)f, 0, 0);
			  return call(NR_READ, (u32)f, ua(RBUF), 2) == 2 ? 0 : -1l;
		  }, 1 },
		{ "create is not delete", DN_DELETE, [] { return call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0); }, 0 },
		{ "the directory's own attributes too", DN_ATTRIB, [] { return call(NR_CHMOD, S("d"), 0700); }, 1 },
		{ "a subdirectory's entries are not its own", DN_CREATE,
		  [] { return call(NR_MKNOD, S("d/e/n"), S_IFREG | 0644, 0); }, 0 },
	};
	for (const auto &c : cases) {
		dir_watch w;
		KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, (u32)c.arg), 0l);
		KT_EXPECT_EQ(c.run(), 0l);
		int n = sent(w.fd);
		if (n != c.signals)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(n, c.signals);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_dnotify, requests_fire_once_unless_multishot_and_end_at_close)
{
	const struct {
		unsigned long arg;
		int signals;
	} cases[] = { { DN_CREATE, 1 }, { DN_CREATE | DN_MULTISHOT, 3 } };
	for (const auto &c : cases) {
		dir_watch w;
		KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, (u32)c.arg), 0l);
		static const char *const names[] = { "d/1", "d/2", "d/3" };
		for (const char *n : names)
			KT_EXPECT_EQ(call(NR_MKNOD, S(n), S_IFREG | 0644, 0), 0l);
		KT_EXPECT_EQ(sent(w.fd), c.signals);
	}

	dir_watch w;
	inode *d = w.t.at("d");
	/* A repeated request adds to the one there is. */
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, DN_CREATE | DN_MULTISHOT), 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, DN_DELETE | DN_MULTISHOT), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(call(NR_UNLINK, S("d/n")), 0l);
	KT_EXPECT_EQ(sent(w.fd), 2);
	/* Argument 0 takes the request away, and the mark goes with its last request. */
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, 0), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0), 0l);
	KT_EXPECT_EQ(sent(w.fd), 0);
	KT_EXPECT_TRUE(d->i_fsnotify_marks.first == nullptr);
	/* Closing the descriptor ends its request and the directory's mark. */
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, DN_DELETE | DN_MULTISHOT), 0l);
	KT_EXPECT_NE(d->i_fsnotify_mask & FS_DELETE, 0u);
	KT_EXPECT_EQ(call(NR_CLOSE, (u32)w.fd), 0l);
	KT_EXPECT_EQ(d->i_fsnotify_mask, 0u);
	KT_EXPECT_TRUE(d->i_fsnotify_marks.first == nullptr);
	KT_EXPECT_EQ(call(NR_UNLINK, S("d/n")), 0l);
	KT_EXPECT_EQ(sent(w.fd), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_dnotify, refusals_and_the_default_signal)
{
	dir_watch w;
	long f = call(NR_OPEN, S("d/f"), O_RDONLY, 0);
	KT_ASSERT_GE(f, 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)f, F_NOTIFY, DN_CREATE), -ENOTDIR);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)f, F_NOTIFY, 0), 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)f, F_NOTIFY, DN_MULTISHOT), 0l);
	dir_notify_enable = 0;
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, DN_CREATE), -EINVAL);
	dir_notify_enable = 1;
	/* Without a signal of the owner's choice: plain SIGIO. */
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_SETSIG, 0), 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, (u32)w.fd, F_NOTIFY, DN_CREATE), 0l);
	KT_EXPECT_EQ(call(NR_MKNOD, S("d/n"), S_IFREG | 0644, 0), 0l);
	task_struct *me = get_current();
	KT_EXPECT_TRUE(sigismember(&me->pending.signal, SIGIO) || sigismember(&me->signal->shared_pending.signal, SIGIO));
	KT_EXPECT_EQ(sent(w.fd), 0);
}

/*
 * rpc_pipefs mounted at /pipefs: its fixed directories, the mount
 * notifier, pipes read and written through the VFS with a recording
 * owner, and the client and cache directories.
 */
/* Hosted only: the wait-for-open time-out is 30 s, which the emulator would spend in real time. */
#include "sim/timers.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/dcache.h>
#include <qarno/interrupt.h>
#include <qarno/namei.h>
#include <qarno/notifier.h>
#include <qarno/poll.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/sunrpc/cache_fixture.h"
#include "tests/net/sunrpc/pipefs_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

/* A pipe owner that records what the pipe gives back. */
struct owner {
	// last_errno starts at 1, so that a 0 seen later must have come from a message given back as
	// delivered.
	static inline int destroyed = 0, last_errno = 1, downcalls = 0;
	static inline char downcall_text[32];
	// Keeps at most 31 bytes and a terminator but reports the full length, so the writer sees its
	// whole write accepted.
	static ssize_t downcall(file *, const char *src, size_t len)
	{
		downcalls++;
		size_t n = len < sizeof(downcall_text) - 1 ? len : sizeof(downcall_text) - 1;
		if (user_read_block(downcall_text, src, n))
			return -EFAULT;
		downcall_text[n] = 0;
		return len;
	}
	// Records and frees nothing, as the messages are local variables of the tests.
	static void destroy_msg(rpc_pipe_msg *msg)
	{
		destroyed++;
		last_errno = msg->errno_;
	}
	// The counters are static and outlive a test, so each test that reads them starts here.
	static void reset()
	{
		destroyed = downcalls = 0;
		last_errno = 1;
	}
};
const rpc_pipe_ops both_ops = { rpc_pipe_generic_upcall, owner::downcall, nullptr, nullptr, owner::destroy_msg };
// The missing downcall is what makes the pipe read-only: its file gets mode 0400 where both_ops
// gives 0600.
const rpc_pipe_ops upcall_only_ops = { rpc_pipe_generic_upcall, nullptr, nullptr, nullptr, owner::destroy_msg };

struct message {
	rpc_pipe_msg m = {};
	explicit message(const char *text)
	{
		INIT_LIST_HEAD(&m.list);
		m.data = const_cast<char *>(text);
		m.len = strlen(text);
	}
};

// The comparison picks the answer: index 1, NOTIFY_DONE, for an unmount, and index 0, the -EIO
// refusal, for anything else.
int refuse_mounts(notifier_block *, unsigned long event, void *)
{
	static const int answers[] = { notifier_from_errno(-EIO), NOTIFY_DONE };
	return answers[event == RPC_PIPEFS_UMOUNT];
}
constinit int events_seen = 0;
// Appends one decimal digit, event + 1, so the number holds the order as well as the count: a
// mount (0) gives 1, an unmount (1) then gives 1 * 10 + 2 = 12.
int count_events(notifier_block *, unsigned long event, void *)
{
	events_seen = events_seen * 10 + (int)event + 1;
	return NOTIFY_DONE;
}

} // namespace

KTEST(sunrpc_pipefs, a_mount_shows_the_program_directories)
{
	// Tests start with interrupts off, while mounting and path look-ups may sleep.
	kt_irqs_on irqs;
	pipefs fs;
	KT_ASSERT_EQ(fs.err, 0);
	KT_ASSERT_NOT_NULL(fs.sb);
	KT_EXPECT_EQ(fs.sb->s_magic, 0x67596969ul);
	KT_EXPECT_EQ(fs.sb->s_blocksize, 4096ul);
	static const char *const names[] = { "lockd", "mount", "nfs", "portmap", "statd", "nfsd4_cb", "cache", "nfsd" };
	for (const char *n : names) {
		char path[32];
		snprintf(path, sizeof(path), "/pipefs/%s", n);
		KT_EXPECT_EQ(mode_of(path), S_IFDIR | 0555);
		KT_EXPECT_NOT_NULL(fs.dir(n));
	}
	KT_EXPECT_EQ(mode_of("/pipefs"), S_IFDIR | 0555);
	KT_EXPECT_NULL(fs.dir("gssd"));
}

KTEST(sunrpc_pipefs, a_failing_mount_listener_leaves_nothing_mounted)
{
	kt_irqs_on irqs;
	static notifier_block refuse = { refuse_mounts, nullptr, 0 };
	// The higher priority puts this listener ahead of refuse in the chain, so it sees the mount
	// event before the refusal stops the chain.
	static notifier_block count = { count_events, nullptr, 1 };
	KT_ASSERT_EQ(rpc_pipefs_notifier_register(&count), 0);
	{
		pipefs fs;
		KT_EXPECT_EQ(fs.err, 0);
	}
	KT_EXPECT_EQ(events_seen, 12); /* mount, then unmount */
	events_seen = 0;
	KT_ASSERT_EQ(rpc_pipefs_notifier_register(&refuse), 0);
	KT_EXPECT_EQ(rpc_pipefs_notifier_register(&refuse), 0); /* not added twice */
	{
		pipefs fs;
		KT_EXPECT_EQ(fs.err, -EIO);
		KT_EXPECT_NULL(sunrpc_net_of(&init_net)->pipefs_sb);
		KT_EXPECT_NULL(rpc_get_sb_net(&init_net));
	}
	// The fixture does not unmount after a failed mount, so the 2 here comes from the mount
	// undoing itself: listeners told of a mount are told of its end.
	KT_EXPECT_EQ(events_seen, 12);
	rpc_pipefs_notifier_unregister(&refuse);
	{
		// Mounting works again once the refusing listener is gone, so the failure left nothing
		// behind that blocks it.
		pipefs fs;
		KT_EXPECT_EQ(fs.err, 0);
	}
	rpc_pipefs_notifier_unregister(&count);
}

KTEST(sunrpc_pipefs, pipe_messages_go_to_one_reader_each_in_pieces)
{
	kt_irqs_on irqs;
	pipefs fs;
	KT_ASSERT_EQ(fs.err, 0);
	owner::reset();
	rpc_pipe *pipe = rpc_mkpipe_data(&both_ops, 0);
	KT_ASSERT_FALSE(IS_ERR(pipe));
	dentry *d = rpc_mkpipe_dentry(fs.dir("nfs"), "tpipe", nullptr, pipe);
	KT_ASSERT_FALSE(IS_ERR(d));
	// The owner records the dentry itself; rpc_unlink clears it again, as checked further down.
	pipe->dentry = d;
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/tpipe"), S_IFIFO | 0600);
	KT_EXPECT_EQ(PTR_ERR(rpc_mkpipe_dentry(fs.dir("nfs"), "tpipe", nullptr, pipe)), -EEXIST);

	message none("unheard");
	// With no reader and no RPC_PIPE_WAIT_FOR_OPEN flag the message is refused and not handed to
	// destroy_msg: the destroyed count is still 0 below.
	KT_EXPECT_EQ(rpc_queue_upcall(pipe, &none.m), -EPIPE);

	pipe_file a("/pipefs/nfs/tpipe"), b("/pipefs/nfs/tpipe");
	KT_ASSERT_FALSE(IS_ERR(a.f));
	KT_EXPECT_EQ(a.poll(), POLLOUT);
	message m1("hello world"), m2("second");
	KT_EXPECT_EQ(rpc_queue_upcall(pipe, &m1.m), 0);
	KT_EXPECT_EQ(rpc_queue_upcall(pipe, &m2.m), 0);
	KT_EXPECT_EQ(a.poll(), POLLOUT | POLLIN | POLLRDNORM);
	// Both queued messages count: 11 + 6.
	KT_EXPECT_EQ(a.nread(), 17);
	char buf[32];
	/* An empty read copies nothing and fails nothing: the message stays whole for the next one. */
	KT_EXPECT_EQ(a.read(buf, 0), 0);
	KT_EXPECT_EQ(owner::destroyed, 0);
	KT_EXPECT_EQ(a.nread(), 17);
	// The first read that copies bytes makes m1 this file's own, and later reads of it continue
	// where this one stopped.
	KT_EXPECT_EQ(a.read(buf, 5), 5);
	KT_EXPECT_STREQ(buf, "hello");
	/* The rest of a's message and what is still pending. */
	KT_EXPECT_EQ(a.nread(), 12);
	// b counts the pending message alone, since the half-read one belongs to a.
	KT_EXPECT_EQ(b.nread(), 6);
	KT_EXPECT_EQ(b.read(buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, "second");
	KT_EXPECT_EQ(owner::destroyed, 1);
	KT_EXPECT_EQ(owner::last_errno, 0);
	// Nothing is pending for b, although a still holds six unread bytes.
	KT_EXPECT_EQ(b.read(buf, sizeof(buf)), 0);
	// A read ends at its message's end however large the buffer is, and the message is then given
	// back.
	KT_EXPECT_EQ(a.read(buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, " world");
	KT_EXPECT_EQ(owner::destroyed, 2);

	/* A reader that closes half way gives its message back with -EAGAIN; the next stays queued. */
	message m3("third"), m4("fourth");
	rpc_queue_upcall(pipe, &m3.m);
	rpc_queue_upcall(pipe, &m4.m);
	KT_EXPECT_EQ(a.read(buf, 2), 2);
	a.close();
	KT_EXPECT_EQ(owner::destroyed, 3);
	KT_EXPECT_EQ(owner::last_errno, -EAGAIN);
	// The queue survives because b still has the pipe open; compare the next test, where the last
	// reader leaves.
	KT_EXPECT_EQ(b.nread(), 6);

	KT_EXPECT_EQ(b.write("answer"), 6);
	KT_EXPECT_EQ(owner::downcalls, 1);
	KT_EXPECT_STREQ(owner::downcall_text, "answer");

	/* Removed under an open file: what was queued goes back with -EPIPE, the file sees no pipe. */
	KT_EXPECT_EQ(rpc_unlink(d), 0);
	KT_EXPECT_EQ(owner::destroyed, 4);
	KT_EXPECT_EQ(owner::last_errno, -EPIPE);
	KT_EXPECT_NULL(pipe->dentry);
	KT_EXPECT_EQ(b.read(buf, sizeof(buf)), -EPIPE);
	KT_EXPECT_EQ(b.write("late"), -EPIPE);
	KT_EXPECT_EQ(b.nread(), -EPIPE);
	KT_EXPECT_EQ(b.poll(), POLLOUT | POLLERR | POLLHUP);
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/tpipe"), 0);
	b.close();
	// The owner frees the pipe data, here after the name is gone and the last file is closed.
	rpc_destroy_pipe_data(pipe);
}

KTEST(sunrpc_pipefs, a_pipe_without_downcall_is_read_only_and_a_last_reader_drops_the_queue)
{
	kt_irqs_on irqs;
	pipefs fs;
	KT_ASSERT_EQ(fs.err, 0);
	owner::reset();
	rpc_pipe *pipe = rpc_mkpipe_data(&upcall_only_ops, 0);
	dentry *d = rpc_mkpipe_dentry(fs.dir("nfs"), "ronly", nullptr, pipe);
	KT_ASSERT_FALSE(IS_ERR(d));
	pipe->dentry = d;
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/ronly"), S_IFIFO | 0400);
	{
		/* Even the owner may not write it; only a capability would pass the check. */
		cred &c = test_cred();
		u32 fsuid = c.fsuid;
		kernel_cap_t caps = c.cap_effective;
		c.fsuid = 1000;
		c.cap_effective.cap[0] = 0;
		pipe_file w("/pipefs/nfs/ronly", O_WRONLY);
		// Put back as soon as the open has been tried, so that the rest of the test runs with its
		// usual credentials.
		c.fsuid = fsuid;
		c.cap_effective = caps;
		KT_EXPECT_EQ(PTR_ERR(w.f), -EACCES);
	}
	{
		pipe_file r("/pipefs/nfs/ronly", O_RDONLY);
		KT_ASSERT_FALSE(IS_ERR(r.f));
		message m1("one"), m2("two");
		rpc_queue_upcall(pipe, &m1.m);
		rpc_queue_upcall(pipe, &m2.m);
	}
	// Neither message was read, yet closing the last reader gives both back and empties the queue.
	KT_EXPECT_EQ(owner::destroyed, 2);
	KT_EXPECT_EQ(owner::last_errno, -EAGAIN);
	KT_EXPECT_EQ(pipe->pipelen, 0);
	rpc_unlink(d);
	rpc_destroy_pipe_data(pipe);
}

KTEST(sunrpc_pipefs, a_wait_for_open_message_times_out_after_30_seconds_without_a_reader)
{
	owner::reset();
	// The flag lets a message be queued with no reader, where a pipe without it answers -EPIPE. No
	// mount or dentry is needed for that.
	rpc_pipe *pipe = rpc_mkpipe_data(&both_ops, RPC_PIPE_WAIT_FOR_OPEN);
	KT_ASSERT_FALSE(IS_ERR(pipe));
	message m("waiting");
	KT_EXPECT_EQ(rpc_queue_upcall(pipe, &m.m), 0);
	KT_EXPECT_EQ(pipe->pipelen, 7);
	// One second short of the limit. The flush lets any work already queued finish, so a time-out
	// that came early would show in the count.
	tickt::spin_until(get_jiffies_64() + 29 * HZ);
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_EQ(owner::destroyed, 0);
	// Makes 31 seconds in all, past the limit. Interrupts are on while the flush waits for the
	// time-out work, then off again as the test found them.
	tickt::spin_until(get_jiffies_64() + 2 * HZ);
	local_irq_enable();
	flush_workqueue(rpciod_workqueue);
	local_irq_disable();
	KT_EXPECT_EQ(owner::destroyed, 1);
	KT_EXPECT_EQ(owner::last_errno, -ETIMEDOUT);
	KT_EXPECT_EQ(pipe->pipelen, 0);
	KT_EXPECT_TRUE(list_empty(&pipe->pipe));
	rpc_destroy_pipe_data(pipe);
}

/* A mount gives each client of a program with a directory one, passing over a parent of a program without. */
KTEST(sunrpc_pipefs, mount_makes_client_directories_along_the_parent_chain)
{
	kt_irqs_on irqs;
	static rpc_xprt xprt;
	static rpc_clnt parent, child;
	// The last field names the program's pipefs directory; null means the program has none, so its
	// clients get no directory.
	static const rpc_program_record plain = { "qplain", 400124, 0, nullptr, nullptr, nullptr };
	static const rpc_program_record piped = { "nfs", 100003, 0, nullptr, nullptr, "nfs" };
	// Static objects keep their contents between runs, so they are cleared before use.
	memset(&xprt, 0, sizeof(xprt));
	xprt.servername = "server.example";
	rpc_clnt *clients[] = { &parent, &child };
	for (rpc_clnt *c : clients) {
		memset(c, 0, sizeof(*c));
		c->cl_xprt = &xprt;
		c->cl_count = 1;
		c->cl_auth = &null_auth;
		INIT_LIST_HEAD(&c->cl_tasks);
	}
	parent.cl_program = &plain;
	// A client that is its own parent ends the chain; the child's chain is child, then parent.
	parent.cl_parent = &parent;
	child.cl_program = &piped;
	child.cl_parent = &parent;
	sunrpc_net *sn = sunrpc_net_of(&init_net);
	{
		guard<bh_disabled> g;
		// list_add inserts at the head, so a walk from the front meets the parent before the
		// child.
		list_add(&child.cl_clients, &sn->all_clients);
		list_add(&parent.cl_clients, &sn->all_clients);
	}
	{
		pipefs fs;
		KT_EXPECT_EQ(fs.err, 0);
		KT_EXPECT_NOT_NULL(child.cl_dentry);
		if (child.cl_dentry) {
			KT_EXPECT_TRUE(child.cl_dentry->d_parent == fs.dir("nfs"));
			KT_EXPECT_EQ(memcmp(child.cl_dentry->d_name.name, "clnt", 4), 0);
		}
		KT_EXPECT_NULL(parent.cl_dentry);
		// Any reference the mount took on the client has been dropped again.
		KT_EXPECT_EQ(child.cl_count, 1);
	}
	// Unmounting clears the client's pointer, so it does not outlive the directory.
	KT_EXPECT_NULL(child.cl_dentry);
	// Held to the end of the function, over both removals. The clients must leave the global list,
	// or a later mount would walk them.
	guard<bh_disabled> g;
	list_del(&child.cl_clients);
	list_del(&parent.cl_clients);
}

KTEST(sunrpc_pipefs, client_and_cache_directories)
{
	kt_irqs_on irqs;
	pipefs fs;
	KT_ASSERT_EQ(fs.err, 0);
	static rpc_xprt xprt;
	static rpc_clnt clnt;
	memset(&xprt, 0, sizeof(xprt));
	memset(&clnt, 0, sizeof(clnt));
	xprt.servername = "server.example";
	xprt.address_strings[RPC_DISPLAY_ADDR] = "192.0.2.1";
	xprt.address_strings[RPC_DISPLAY_PROTO] = "tcp";
	xprt.address_strings[RPC_DISPLAY_PORT] = "2049";
	clnt.cl_xprt = &xprt;
	clnt.cl_protname = "nfs";
	clnt.cl_prog = 100003;
	clnt.cl_vers = 3;
	// A live count is needed for the info file to open; with 0, further down, opening gives
	// -EINVAL.
	clnt.cl_count = 1;
	dentry *cd = rpc_create_client_dir(fs.dir("nfs"), "clnt0", &clnt);
	KT_ASSERT_FALSE(IS_ERR(cd));
	KT_EXPECT_EQ(PTR_ERR(rpc_create_client_dir(fs.dir("nfs"), "clnt0", &clnt)), -EEXIST);
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/clnt0"), S_IFDIR | 0555);
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/clnt0/info"), S_IFREG | 0400);
	char text[256];
	KT_ASSERT_GT(proct::read_file("/pipefs/nfs/clnt0/info", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "RPC server: server.example\n"
			      "service: nfs (100003) version 3\n"
			      "address: 192.0.2.1\n"
			      "protocol: tcp\n"
			      "port: 2049\n");
	// Reading the file and closing it leaves the reference count as it was.
	KT_EXPECT_EQ(clnt.cl_count, 1);
	/* A client on its way out is not opened. */
	clnt.cl_count = 0;
	KT_EXPECT_EQ(proct::read_file("/pipefs/nfs/clnt0/info", text, sizeof(text)), -EINVAL);
	// Works with the count at 0 and takes the info file along with the directory.
	KT_EXPECT_EQ(rpc_remove_client_dir(cd), 0);
	KT_EXPECT_EQ(mode_of("/pipefs/nfs/clnt0"), 0);

	cachet::cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	KT_ASSERT_EQ(sunrpc_cache_register_pipefs(fs.dir("cache"), "qtest", 0555, c.cd), 0);
	KT_EXPECT_EQ(mode_of("/pipefs/cache/qtest/channel"), S_IFREG | 0600);
	KT_EXPECT_EQ(mode_of("/pipefs/cache/qtest/content"), S_IFREG | 0400);
	KT_EXPECT_EQ(mode_of("/pipefs/cache/qtest/flush"), S_IFREG | 0600);
	// Answers the key for the next 60 seconds, so the content file below has one valid entry to
	// list.
	KT_EXPECT_EQ(c.answer("piped", 9, seconds_since_boot() + 60), 0);
	KT_ASSERT_GT(proct::read_file("/pipefs/cache/qtest/content", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "#key value\npiped 9\n");
	{
		pipe_file ch("/pipefs/cache/qtest/channel");
		KT_ASSERT_FALSE(IS_ERR(ch.f));
		cachet::request r;
		// The channel is already open for the request, but nobody answers it, so the check times
		// out. The request stays readable as one line: five letters and a newline make 6 bytes.
		KT_EXPECT_EQ(c.check("asked", &r), -ETIMEDOUT);
		KT_EXPECT_EQ(ch.read(text, sizeof(text)), 6);
		KT_EXPECT_STREQ(text, "asked\n");
	}
	// Comes before c and the mount go out of scope, while the cache and its directory both still
	// exist.
	sunrpc_cache_unregister_pipefs(c.cd);
	KT_EXPECT_EQ(mode_of("/pipefs/cache/qtest"), 0);
}

/* What a pipe or cache owner built as a module calls: its pipes, its data back from the inode, its directories. */
KTEST(sunrpc_pipefs, the_owners_calls_are_exported)
{
	// A module can link against exported symbols alone, so a call that a module owner needs should
	// be added to this table.
	static const offered_symbol calls[] = {
		OFFERED(rpc_pipefs_notifier_register), OFFERED(rpc_pipefs_notifier_unregister),
		OFFERED(rpc_get_sb_net),	       OFFERED(rpc_put_sb_net),
		OFFERED(rpc_d_lookup_sb),	       OFFERED(rpc_mkpipe_data),
		OFFERED(rpc_destroy_pipe_data),	       OFFERED(rpc_mkpipe_dentry),
		OFFERED(rpc_unlink),		       OFFERED(rpc_queue_upcall),
		OFFERED(rpc_pipe_generic_upcall),      OFFERED(rpc_pipe_private),
		OFFERED(rpc_inode_pipe),	       OFFERED(rpc_rmdir),
		OFFERED(rpc_create_cache_dir),	       OFFERED(rpc_remove_cache_dir),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

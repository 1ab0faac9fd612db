/*
 * The lock manager's client against a scripted NLM server on 127.0.0.1:
 * TEST, LOCK and UNLOCK with their wire bytes, the errors of refused
 * locks, a blocked lock granted by a GRANTED callback or by the 30 s
 * poll, a signal cancelling a blocked lock, grace-period answers, the
 * reclaim after a reboot notice, and a reclaim thread that cannot start.
 * Long spans of the virtual clock: hosted only.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/hexdump.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/lockd.h>
#include <qarno/locks.h>
#include <qarno/signal.h>
#include <qarno/utsname.h>
#include "sim/timers.h"
#include "tests/fs/lockd/lockd_svc_fixture.h"
#include "tests/fs/lockd/nlm_peer.h"
#include "tests/fs/lockd/nlm_clnt_vectors.h"
#include "tests/fs/nfs/nfs_model.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

using namespace nfsmt;

/*
 * A mounted model file, rpcbind, the peer, and the host of the server at
 * 127.0.0.1 (NFS version v), already registered with the status monitor.
 */
struct rig {
	lockdsvct::rpcbind rb;
	mounted m;
	nlm_host *host = nullptr;
	explicit rig(u32 nfs_version = 3)
	{
		strcpy(utsname()->nodename, "box");
		nlmpeer::reset();
		lockdsvct::rpcb_port = nlmpeer::NLM_PORT;
		nlm_udpport = lockdsvct::NLM_UDP; /* where the GRANTED callbacks go */
		if (!rb.up() || !nlmpeer::start() || !m.ok())
			return;
		sockaddr_in sin = udpt::sin("127.0.0.1", 0);
		nlmclnt_initdata d = {
			.hostname = "srv",
			.address = reinterpret_cast<const sockaddr *>(&sin),
			.addrlen = sizeof(sin),
			.protocol = 17,
			.nfs_version = nfs_version,
			.noresvport = 1,
			.net = &init_net,
		};
		host = nlmclnt_init(&d);
		if (IS_ERR(host))
			host = nullptr;
		else
			set_bit(NSM_MONITORED, &host->h_nsmhandle->sm_flags);
		/* The lockd thread sets the call timeout the host's RPC client is made with. */
		msleep(10);
	}
	~rig()
	{
		if (!host)
			return;
		clear_bit(NSM_MONITORED, &host->h_nsmhandle->sm_flags);
		nlmclnt_done(host);
	}
	void lock_init(file_lock *fl, int type, loff_t start, loff_t end, void *owner = nullptr)
	{
		locks_init_lock(fl);
		fl->fl_flags = FLK_POSIX;
		fl->fl_owner = owner ? owner : current->files;
		fl->fl_pid = 42;
		fl->fl_file = m.f;
		fl->fl_type = (u8)type;
		fl->fl_start = start;
		fl->fl_end = end;
	}
};

/* The call's arguments equal the vector after a 4-byte cookie of value cookie (memory order). */
bool args_are(const nlmpeer::call_rec *c, const char *name, u32 *cookie = nullptr)
{
	const nlm_clnt_vector *v = nlm_clnt_vector_find(name);
	if (!c || !v)
		return false;
	if (cookie)
		memcpy(cookie, c->args + 4, 4);
	if (c->len == 8 + v->len && nlmpeer::rd(c->args) == 4 && !memcmp(c->args + 8, v->bytes, v->len))
		return true;
	printk("%s: %u bytes sent, %u expected after the cookie; sent:\n", name, c->len, v->len);
	print_hex_dump(KERN_INFO, "", DUMP_PREFIX_OFFSET, 16, 1, c->args, c->len, false);
	return false;
}

/* A lock call in a thread of its own, so that the test can signal or grant it. */
struct locker {
	rig *r;
	int cmd;
	file_lock fl;
	int result;
	bool done;
	task_struct *task;
};

int locker_main(void *data)
{
	locker *l = static_cast<locker *>(data);
	allow_signal(SIGINT);
	l->result = nlmclnt_proc(l->r->host, l->cmd, &l->fl);
	l->done = true;
	return 0;
}

void start(locker &l)
{
	l.done = false;
	l.task = kthread_create(locker_main, &l, "locker");
	wake_up_process(l.task);
}

/* Sleeps in steps of a second until l is done or secs have passed: whether it is done. */
bool wait_done(locker &l, unsigned secs)
{
	for (unsigned i = 0; i < secs * 10 && !l.done; i++)
		msleep(100);
	return l.done;
}

/*
 * GRANTED (version 4, AUTH_NULL) of the read lock from 4096 to the end of
 * the model file for owner svid, from cl to the lockd thread: the status
 * answered, or -1 without an answer.
 */
int granted(socket *cl, u32 svid)
{
	nlmpeer::out c;
	static const u8 cookie[] = {9, 9, 9, 9}, fh[] = {2, 0, 0, 0}, caller[] = {'s', 'r', 'v'};
	static u8 oh[8];
	int ohlen = snprintf(reinterpret_cast<char *>(oh), sizeof(oh), "%u@box", svid);
	static const u32 header[] = {0x4711, 0, 2, 100021, 4, 5, 0, 0, 0, 0};
	for (u32 w : header)
		c.add(w);
	c.bytes(cookie, 4);
	c.add(0); /* shared */
	c.bytes(caller, 3);
	c.bytes(fh, 4);
	c.bytes(oh, ohlen);
	c.add(svid);
	c.hyper(4096);
	c.hyper(0);
	u8 reply[128];
	int n = lockdsvct::exchange(cl, lockdsvct::NLM_UDP, c.w, c.n * 4, reply, sizeof(reply));
	/* xid, reply, accepted, verifier, success, cookie (4 bytes), status */
	if (n != 36 || lockdsvct::word(reply, 5) != 0 || memcmp(reply + 28, cookie, 4))
		return -1;
	return (int)lockdsvct::word(reply, 8);
}

void wait_calls(unsigned n)
{
	for (unsigned i = 0; i < 50 && nlmpeer::st.ncalls < n; i++)
		msleep(20);
}

} // namespace

KTEST(nlm_clnt, test_lock_and_unlock_on_the_wire)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl;

	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_GETLK, &fl), 0);
	KT_EXPECT_EQ(fl.fl_type, F_UNLCK);
	u32 cookie = 0;
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_TEST, 0), "v4_test_wr_0_100", &cookie));
	/* The first cookie of the boot: 35 12 00 00. */
	KT_EXPECT_EQ(cookie, 0x1235u);
	KT_ASSERT_NOT_NULL(nlmpeer::nth(NLMPROC_TEST, 0));
	KT_EXPECT_EQ(nlmpeer::nth(NLMPROC_TEST, 0)->vers, 4u);

	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_LOCK, 0), "v4_lock_wr_0_100", &cookie));
	KT_EXPECT_EQ(cookie, 0x1236u);
	KT_EXPECT_NOT_NULL(r.m.fi->i_flock);
	KT_EXPECT_FALSE(list_empty(&r.host->h_granted));

	r.lock_init(&fl, F_UNLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_UNLOCK, 0), "v4_unlock_0_100"));
	KT_EXPECT_NULL(r.m.fi->i_flock);
	KT_EXPECT_TRUE(list_empty(&r.host->h_granted));
	KT_EXPECT_TRUE(list_empty(&r.host->h_lockowners));

	/* Never locked here: nothing is sent. */
	unsigned before = nlmpeer::st.ncalls;
	r.lock_init(&fl, F_UNLCK, 500, 600);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	KT_EXPECT_EQ(nlmpeer::st.ncalls, before);

	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, 99, &fl), -EINVAL);
}

KTEST(nlm_clnt, version_2_mounts_talk_version_1)
{
	rig r(2);
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl, fl2;
	r.lock_init(&fl, F_RDLCK, 0, OFFSET_MAX);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	KT_ASSERT_NOT_NULL(nlmpeer::nth(NLMPROC_LOCK, 0));
	KT_EXPECT_EQ(nlmpeer::nth(NLMPROC_LOCK, 0)->vers, 1u);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_LOCK, 0), "v1_lock_rd_whole"));
	r.lock_init(&fl, F_UNLCK, 0, OFFSET_MAX);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	/* A second owner gets the next number; the range is clamped to 32 bits. */
	r.lock_init(&fl2, F_WRLCK, 0x7ffffff0, 0x1ffffffffll, &fl2);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl2), 0);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_LOCK, 1), "v1_lock_wr_clamped"));
	r.lock_init(&fl2, F_UNLCK, 0x7ffffff0, 0x1ffffffffll, &fl2);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl2), 0);
}

KTEST(nlm_clnt, refusals_and_the_conflicting_holder)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl;

	nlmpeer::st.conflict = { 1, 77, 0x100000000ull, 16 };
	nlmpeer::answer(NLMPROC_TEST, 1);
	r.lock_init(&fl, F_RDLCK, 0, OFFSET_MAX);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_GETLK, &fl), 0);
	KT_EXPECT_EQ(fl.fl_type, F_WRLCK);
	KT_EXPECT_EQ(fl.fl_start, 0x100000000ll);
	KT_EXPECT_EQ(fl.fl_end, 0x10000000fll);
	KT_EXPECT_EQ(fl.fl_pid, 0u);

	static const struct {
		int cmd;
		u32 status;
		int err;
	} cases[] = {
		{ F_SETLK, 1, -EAGAIN },    { F_SETLKW, 1, -ENOLCK },  { F_SETLK, 2, -ENOLCK },
		{ F_SETLK, 5, -EDEADLK },   { F_SETLK, 6, -EROFS },    { F_SETLK, 7, -ESTALE },
		{ F_SETLK, 8, -EOVERFLOW }, { F_SETLK, 9, -ENOLCK },
	};
	for (const auto &c : cases) {
		nlmpeer::answer(NLMPROC_LOCK, c.status);
		r.lock_init(&fl, F_WRLCK, 0, 99);
		fl.fl_flags |= c.cmd == F_SETLKW ? FLK_SLEEP : 0;
		KT_EXPECT_EQ(nlmclnt_proc(r.host, c.cmd, &fl), c.err);
		KT_EXPECT_NULL(r.m.fi->i_flock);
	}
	KT_EXPECT_TRUE(list_empty(&r.host->h_lockowners));
}

KTEST(nlm_clnt, a_blocked_lock_is_granted_by_the_callback_or_the_poll)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	static locker l;
	l.r = &r;
	l.cmd = F_SETLKW;
	r.lock_init(&l.fl, F_RDLCK, 4096, OFFSET_MAX);
	l.fl.fl_flags |= FLK_SLEEP;
	nlmpeer::answer(NLMPROC_LOCK, 3);
	start(l);
	wait_calls(1);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_LOCK, 0), "v4_lockw_rd_4096_end"));

	/* GRANTED to the lockd thread: a wrong owner or another server grants nothing. */
	static const struct {
		const char *from;
		u32 svid;
		u32 status;
	} grants[] = { { "127.0.0.1", 1, 1 }, { "127.0.0.2", 0, 1 }, { "127.0.0.1", 0, 0 } };
	unsigned long t0 = 0;
	for (const auto &g : grants) {
		socket *cl = udpt::make();
		KT_ASSERT_EQ(udpt::bind(cl, g.from, 700), 0);
		t0 = jiffies;
		KT_EXPECT_EQ(granted(cl, g.svid), (int)g.status);
		sock_release(cl);
	}
	KT_ASSERT_TRUE(wait_done(l, 5));
	KT_EXPECT_EQ(l.result, 0);
	KT_EXPECT_LT(jiffies - t0, 1000ul);
	KT_EXPECT_EQ(nlmpeer::count(NLMPROC_LOCK), 1u);
	KT_EXPECT_NOT_NULL(r.m.fi->i_flock);
	r.lock_init(&l.fl, F_UNLCK, 4096, OFFSET_MAX);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &l.fl), 0);

	/* No callback: the LOCK sent again after 30 s is granted. */
	nlmpeer::reset();
	r.lock_init(&l.fl, F_RDLCK, 4096, OFFSET_MAX);
	l.fl.fl_flags |= FLK_SLEEP;
	nlmpeer::answer(NLMPROC_LOCK, 3);
	t0 = jiffies;
	start(l);
	KT_ASSERT_TRUE(wait_done(l, 40));
	KT_EXPECT_EQ(l.result, 0);
	KT_EXPECT_GE(jiffies - t0, 30000ul);
	KT_EXPECT_EQ(nlmpeer::count(NLMPROC_LOCK), 2u);
	r.lock_init(&l.fl, F_UNLCK, 4096, OFFSET_MAX);
	nlmclnt_proc(r.host, F_SETLK, &l.fl);
}

KTEST(nlm_clnt, a_signal_ends_a_blocked_lock_with_cancel_or_unlock)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	static locker l;
	static const struct {
		int cmd;
		u32 sent; /* CANCEL for a waiting request, UNLOCK for one that should not have waited */
	} cases[] = { { F_SETLKW, NLMPROC_CANCEL }, { F_SETLK, NLMPROC_UNLOCK } };
	for (const auto &c : cases) {
		nlmpeer::reset();
		l.r = &r;
		l.cmd = c.cmd;
		r.lock_init(&l.fl, F_RDLCK, 4096, OFFSET_MAX);
		nlmpeer::answer(NLMPROC_LOCK, 3);
		start(l);
		wait_calls(1);
		msleep(100);
		send_sig(SIGINT, l.task, 1);
		KT_ASSERT_TRUE(wait_done(l, 5));
		KT_EXPECT_EQ(l.result, -ERESTARTSYS);
		KT_EXPECT_EQ(nlmpeer::count(c.sent), 1u);
		if (c.sent == NLMPROC_CANCEL)
			KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_CANCEL, 0), "v4_cancel_rd_4096_end"));
		KT_EXPECT_NULL(r.m.fi->i_flock);
		KT_EXPECT_TRUE(list_empty(&r.host->h_lockowners));
	}
}

KTEST(nlm_clnt, grace_period_answers_wait_and_send_again)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl;
	/* LOCK in the grace period is sent again at once. */
	nlmpeer::answer(NLMPROC_LOCK, 4);
	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	KT_EXPECT_EQ(nlmpeer::count(NLMPROC_LOCK), 2u);
	/* TEST waits 5 s on the host's grace queue first. */
	nlmpeer::answer(NLMPROC_TEST, 4);
	unsigned long t0 = jiffies;
	r.lock_init(&fl, F_WRLCK, 200, 299);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_GETLK, &fl), 0);
	KT_EXPECT_GE(jiffies - t0, 5000ul);
	KT_EXPECT_EQ(nlmpeer::count(NLMPROC_TEST), 2u);
	r.lock_init(&fl, F_UNLCK, 0, 99);
	nlmclnt_proc(r.host, F_SETLK, &fl);
}

KTEST(nlm_clnt, a_reboot_notice_reclaims_granted_locks)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl;
	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_ASSERT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	/* A waiting lock of another range, blocked at the server. */
	static locker l;
	l.r = &r;
	l.cmd = F_SETLKW;
	r.lock_init(&l.fl, F_RDLCK, 4096, OFFSET_MAX);
	nlmpeer::reset();
	nlmpeer::answer(NLMPROC_LOCK, 3);
	start(l);
	wait_calls(1);
	nlmpeer::reset();

	unsigned long t0 = jiffies;
	nlmclnt_recovery(r.host);
	KT_EXPECT_EQ(r.host->h_reclaiming, 1u);
	for (int i = 0; i < 50 && r.host->h_reclaiming; i++)
		msleep(20);
	KT_EXPECT_EQ(r.host->h_reclaiming, 0u);
	KT_EXPECT_TRUE(args_are(nlmpeer::nth(NLMPROC_LOCK, 0), "v4_reclaim_wr_0_100"));
	KT_EXPECT_FALSE(list_empty(&r.host->h_granted));
	KT_EXPECT_TRUE(list_empty(&r.host->h_reclaim));
	/* The waiter sends its LOCK again at once, not at the next poll. */
	KT_ASSERT_TRUE(wait_done(l, 5));
	KT_EXPECT_EQ(l.result, 0);
	KT_EXPECT_LT(jiffies - t0, 5000ul);
	KT_EXPECT_EQ(nlmpeer::count(NLMPROC_LOCK), 2u);
	r.lock_init(&fl, F_UNLCK, 0, 99);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	r.lock_init(&l.fl, F_UNLCK, 4096, OFFSET_MAX);
	KT_EXPECT_EQ(nlmclnt_proc(r.host, F_SETLK, &l.fl), 0);
	/* Only the mount's reference is left: the reclaim gave its own back. */
	KT_EXPECT_EQ(r.host->h_count, 1);
	KT_EXPECT_TRUE(list_empty(&r.host->h_lockowners));
}

/*
 * Every allocation of a reclaim failing in turn, the thread's creation and
 * its call record among them: the host is never left reclaiming with the
 * thread's reference, and a TEST after it goes out at once.
 */
KTEST(nlm_clnt, a_reclaim_that_cannot_start_leaves_the_host_usable)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.host);
	file_lock fl;
	r.lock_init(&fl, F_WRLCK, 0, 99);
	KT_ASSERT_EQ(nlmclnt_proc(r.host, F_SETLK, &fl), 0);
	int count = r.host->h_count;
	u64 mark = ring_mark();
	static locker l;
	for (int k = 1; k <= 12; k++) {
		allocfault::allocations = 0;
		allocfault::fail_run = 1;
		allocfault::fail_at = k;
		nlmclnt_recovery(r.host);
		for (int i = 0; i < 50 && r.host->h_reclaiming; i++)
			msleep(20);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(r.host->h_reclaiming, 0u);
		KT_EXPECT_EQ(r.host->h_count, count);
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "lockd: unable to spawn reclaimer thread. Locks for srv won't be reclaimed!"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "lockd: reclaimer unable to alloc memory. Locks for srv won't be reclaimed!"));

	l.r = &r;
	l.cmd = F_GETLK;
	r.lock_init(&l.fl, F_WRLCK, 200, 299);
	start(l);
	bool done = wait_done(l, 3);
	if (!done)
		send_sig(SIGINT, l.task, 1);
	KT_EXPECT_TRUE(done);
	KT_ASSERT_TRUE(wait_done(l, 3));
	r.lock_init(&fl, F_UNLCK, 0, 99);
	nlmclnt_proc(r.host, F_SETLK, &fl);
}

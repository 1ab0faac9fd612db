/*
 * Byte-range locks and the reclaim of opens and locks against a scripted
 * server on the wire: a transport of the test's own hands each COMPOUND
 * to a server that logs its last operation, keeps that operation's bytes
 * (checked against bytes packed from the RFC 7530 layout by
 * tests/vectors/nfs4-proc-vectors) and answers with the status queued for it.
 * The open under the locks is made by hand; the state manager runs with
 * the scripted client-id calls and open recovery of nfs4_script.h. Hosted
 * only: the blocking-lock poll waits a minute of virtual time.
 */
#include "tests/fs/nfs/nfs4_script.h"
#include "tests/fs/nfs/nfs4_wire_fixture.h"
#include "tests/fs/nfs/nfs4proc_vectors.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/wait.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/nfs_fs.h>
#include <qarno/nfs_page.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

using namespace nfs4t;

namespace {

constexpr int WIRE_IDENT = 0x4e34;
constexpr u64 CLIENTID = 0x0102030405060708ull;
constexpr u32 S_DEV = 0x00100004;
constexpr u32 W_SEQUENCE = 53, W_PUTFH = 22, W_LOCK = 12, W_LOCKT = 13, W_LOCKU = 14,
	      W_RELEASE_LOCKOWNER = 39, W_TEST_STATEID = 55, W_FREE_STATEID = 45;

/* One answer: the last operation's status; for DENIED the holder's range and type, for TEST_STATEID the stateid's status. */
struct reply_plan {
	int status;
	u64 offset, length;
	u32 type;
};

struct wire_server {
	reply_plan answers[48];
	unsigned queued, next, calls;
	u32 op[48];               /* the last operation of each call */
	unsigned long at[48];     /* jiffies when it was sent */
	u8 body[48][96];          /* its bytes, from the operation number on */
	unsigned len[48];
	nfs4_state_owner *reclaim_meanwhile; /* its reclaim count moves on while the next LOCK is out */
} ws;

void queue(int status, u64 offset = 0, u64 length = 0, u32 type = 0)
{
	ws.answers[ws.queued++] = { status, offset, length, type };
}

using nfs4w::get32;
using nfs4w::pad4;

const char *op_name(u32 op)
{
	switch (op) {
	case W_LOCK: return "LOCK";
	case W_LOCKT: return "LOCKT";
	case W_LOCKU: return "LOCKU";
	case W_RELEASE_LOCKOWNER: return "RELEASE_LOCKOWNER";
	case W_TEST_STATEID: return "TEST_STATEID";
	case W_FREE_STATEID: return "FREE_STATEID";
	}
	return "?";
}

/* Into the script's log, so the wire calls and the scripted ones show in one order. */
void log_call(const char *name)
{
	size_t n = strlen(scr.log);
	if (n + strlen(name) + 2 >= sizeof(scr.log))
		return;
	if (n)
		scr.log[n++] = ' ';
	strcpy(scr.log + n, name);
}

int wire_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	nfs4w::compound call = nfs4w::sent_compound(req);
	const u8 *b = call.b;
	unsigned at = call.at;
	u32 nops = call.nops;
	u8 seq[28];
	bool has_seq = false, has_putfh = false;
	u32 op = 0;
	for (u32 i = 0; i < nops; i++) {
		op = get32(b + at);
		if (i + 1 == nops)
			break;
		if (op == W_SEQUENCE) {
			memcpy(seq, b + at + 4, sizeof(seq));
			has_seq = true;
			at += 36;
		} else if (op == W_PUTFH) {
			has_putfh = true;
			at += 8 + pad4(get32(b + at + 4));
		}
	}
	unsigned k = ws.calls++;
	if (k < 48) {
		ws.op[k] = op;
		ws.at[k] = jiffies;
		unsigned n = req->rq_snd_buf.head.iov_len - at;
		ws.len[k] = n < sizeof(ws.body[k]) ? n : sizeof(ws.body[k]);
		memcpy(ws.body[k], b + at, ws.len[k]);
	}
	log_call(op_name(op));
	if (op == W_LOCK && ws.reclaim_meanwhile) {
		ws.reclaim_meanwhile->so_reclaim_seqcount += 2;
		ws.reclaim_meanwhile = nullptr;
	}
	reply_plan a = ws.next < ws.queued ? ws.answers[ws.next++] : reply_plan{};

	static __be32 body[128];
	nfs4w::reply_writer r{ body };
	r.w((u32)a.status);
	r.w(0);               /* tag */
	r.w(nops);
	if (has_seq)
		r.sequence(seq);
	if (has_putfh) {
		r.w(W_PUTFH);
		r.w(0);
	}
	r.w(op);
	r.w((u32)a.status);
	if (a.status == 0 && op == W_LOCK)
		r.stateid(1, "LOCK-STATEID");
	else if (a.status == 0 && op == W_LOCKU)
		r.stateid(2, "LOCK-STATEID");
	else if (a.status == 0 && op == W_TEST_STATEID) {
		r.w(1);
		r.w((u32)a.offset);
	} else if (a.status == NFS4ERR_DENIED && (op == W_LOCK || op == W_LOCKT)) {
		r.w64(a.offset);
		r.w64(a.length);
		r.w(a.type);
		r.w64(0x0909090909090909ull);
		r.w(5);
		r.bytes("other\0\0\0", 8);
	}
	sxprt::reply(task, body, (unsigned)((r.p - body) * 4));
	return 0;
}

/* Answers come at once: the time-outs never run. */
const rpc_timeout wire_timeout = { 60 * HZ, 60 * HZ, 0, 2, 0 };
constexpr sxprt::params wire_params = { WIRE_IDENT, "nfs4lock", wire_send, &wire_timeout, IPPROTO_UDP, 8192,
					xprt_set_retrans_timeout_def };

rpc_clnt *make_clnt() { return nfs4w::v4_client<wire_params>(); }

/* The script's tables with the real synchronous calls, for LOCKT and TEST_STATEID. */
nfs4_minor_ops wire_minor_ops[2];

int owner_a, owner_b; /* two POSIX lock owners (open-file tables) */

/* A client and mount over the wire with one file open for reading and writing by the test's user. */
struct rig {
	client c;
	nfsit::nfs_ino ino;
	rpc_clnt *clnt = nullptr;
	rpc_cred *cred = nullptr;
	dentry d = {};
	file f = {};
	nfs_open_context ctx = {};
	nfs4_state *st = nullptr;

	explicit rig(unsigned minor) : c(minor), ino(c.mount, S_IFREG | 0644)
	{
		memset(&ws, 0, sizeof(ws));
		rpc_clnt *made = make_clnt();
		if (IS_ERR(made) || !ino.n)
			return;
		clnt = made;
		c.mount.srv.client = clnt;
		c.mount.srv.s_dev = S_DEV;
		c.clp()->cl_clientid = CLIENTID;
		wire_minor_ops[minor] = minor_ops[minor];
		wire_minor_ops[minor].call_sync = minor ? nfs4_call_sync_sequence : _nfs4_call_sync;
		wire_minor_ops[minor].match_stateid = minor ? nfs41_match_stateid : nfs4_match_stateid;
		c.clp()->cl_mvops = &wire_minor_ops[minor];
		cred = rpcauth_lookupcred(clnt->cl_auth, 0);
		inode *i = ino.i();
		nfs4w::v4_file(ino.n);
		st = nfs4w::v4_open_state(c.server(), i, cred);
		st->owner->so_seqid.counter = 7;
		st->owner->so_seqid.flags = NFS_SEQID_CONFIRMED;
		st->n_rdwr = 1;
		set_bit(NFS_O_RDWR_STATE, &st->flags);
		set_bit(NFS_STATE_POSIX_LOCKS, &st->flags);
		nfs4_state_set_mode_locked(st, FMODE_NFS_READ | FMODE_NFS_WRITE);
		nfs4w::v4_open_context(&ctx, &d, i, &c.mount.sb, cred, st);
		list_add(&ctx.list, &ino.n->open_files);
		f.f_inode = i;
		f.f_path.dentry = &d;
		f.f_mode = FMODE_READ | FMODE_WRITE;
		f.private_data = &ctx;
	}
	~rig()
	{
		if (!clnt)
			return;
		locks_remove_posix(&f, &owner_a);
		locks_remove_posix(&f, &owner_b);
		settle();
		list_del(&ctx.list);
		nfs4w::v4_close_by_hand(&ctx, st, cred);
		bool was_on = scr.on;
		scr.on = false;
		rpc_shutdown_client(clnt);
		scr.on = was_on;
	}
	rig(const rig &) = delete;
	bool ok() const { return clnt != nullptr; }

	/* Asynchronous calls (RELEASE_LOCKOWNER, a cancelled lock's LOCKU) are done. */
	static void settle()
	{
		flush_workqueue(nfsiod_workqueue);
		flush_workqueue(rpciod_workqueue);
		msleep(1);
	}
	/* A POSIX lock request of an owner on the rig's file; released by the caller. */
	void request(file_lock *fl, void *owner, int type, loff_t start, loff_t end)
	{
		locks_init_lock(fl);
		fl->fl_owner = owner;
		fl->fl_flags = FLK_POSIX;
		fl->fl_type = (u8)type;
		fl->fl_start = start;
		fl->fl_end = end;
		fl->fl_file = &f;
		fl->fl_pid = 1;
	}
	/* One fcntl-like call: the request made, passed, released. */
	int lock(int cmd, void *owner, int type, loff_t start, loff_t end, file_lock *out = nullptr)
	{
		file_lock fl;
		request(&fl, owner, type, start, end);
		int r = nfs4_proc_lock(&f, cmd, &fl);
		locks_release_private(&fl);
		if (out)
			*out = fl;
		return r;
	}
	nfs4_lock_state *lock_state(void *owner)
	{
		nfs4_lock_state *lsp;
		list_for_each_entry (lsp, &st->lock_states, ls_locks)
			if (lsp->ls_owner.lo_u.posix_owner == owner)
				return lsp;
		return nullptr;
	}
	unsigned local_locks() const
	{
		unsigned n = 0;
		for (file_lock *fl = ino.n->vfs_inode.i_flock; fl; fl = fl->fl_inode_next)
			n++;
		return n;
	}
};

/*
 * A thread that wakes every 10 s while a poll sleeps longer than the
 * simulation lets a test wait with nothing else happening.
 */
task_struct *ticker;
int tick(void *)
{
	while (!kthread_should_stop())
		schedule_timeout_interruptible(10 * HZ);
	return 0;
}
void start_ticking()
{
	ticker = kthread_create(tick, nullptr, "lock-ticker");
	if (!IS_ERR(ticker))
		wake_up_process(ticker);
}
void stop_ticking()
{
	if (!IS_ERR(ticker))
		kthread_stop(ticker);
}

/* Call k's last operation is exactly the named vector's bytes. */
bool sent(unsigned k, const char *name)
{
	const nfs_xdr_vector *v = nfs4_proc_vector(name);
	return v && k < ws.calls && ws.len[k] == v->len && !memcmp(ws.body[k], v->bytes, v->len);
}

u32 sent_word(unsigned k, unsigned word) { return get32(ws.body[k] + 4 * word); }

/* The state manager run to its end, with interrupts left on. */
int recover(rig &r)
{
	nfs4_schedule_state_manager(r.c.clp());
	return nfs4_wait_clnt_recover(r.c.clp());
}

/* A lease and (minor version 1) a session, through the scripted client-id calls; the log cleared. */
int bring_up(rig &r)
{
	set_bit(NFS4CLNT_LEASE_EXPIRED, &r.c.clp()->cl_state);
	int ret = recover(r);
	r.c.clp()->cl_clientid = CLIENTID;
	scr.log[0] = 0;
	return ret;
}

/* body on a fresh rig of a minor version with its lease (and session) up, the script on. */
template <typename F> void on_rig(unsigned minor, F body)
{
	if (!rpciod_workqueue || !nfsiod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	script_on();
	{
		irqs_on on;
		rig r(minor);
		KT_ASSERT_TRUE(r.ok());
		if (minor)
			KT_ASSERT_EQ(bring_up(r), 0);
		body(r);
	}
	script_off();
}

template <typename F> void for_each_minor(F body)
{
	for (unsigned minor = 0; minor < 2; minor++)
		on_rig(minor, [&](rig &r) { body(r, minor); });
}

} // namespace

KTEST(nfs4_lock, locks_tests_and_unlocks_reach_the_server_with_their_owner_and_stay_in_step_locally)
{
	on_rig(0, [](rig &r) {
		/* a new lock owner: introduced with the open stateid and the open owner's sequence id */
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		KT_EXPECT_TRUE(sent(0, "lock_new_owner"));
		nfs4_lock_state *lsp = r.lock_state(&owner_a);
		KT_ASSERT_NOT_NULL(lsp);
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags));
		KT_EXPECT_TRUE(lsp->ls_seqid.flags & NFS_SEQID_CONFIRMED);
		KT_EXPECT_EQ(memcmp(lsp->ls_stateid.data + 4, "LOCK-STATEID", 12), 0);
		KT_EXPECT_EQ(r.st->owner->so_seqid.counter, 8u);
		KT_EXPECT_EQ(r.local_locks(), 1u);
		/* the known owner: its lock stateid and its own sequence id */
		KT_EXPECT_EQ(r.lock(F_SETLK64, &owner_a, F_RDLCK, 200, 299), 0);
		KT_EXPECT_TRUE(sent(1, "lock_existing_owner"));
		KT_EXPECT_EQ(r.local_locks(), 2u);
		/* a test against another client's lock describes it */
		queue(NFS4ERR_DENIED, 500, 10, 1);
		file_lock got;
		KT_EXPECT_EQ(r.lock(F_GETLK, &owner_a, F_WRLCK, 0, OFFSET_MAX, &got), 0);
		KT_EXPECT_TRUE(sent(2, "lockt_to_eof"));
		KT_EXPECT_EQ(got.fl_type, F_RDLCK);
		KT_EXPECT_EQ(got.fl_start, 500);
		KT_EXPECT_EQ(got.fl_end, 509);
		KT_EXPECT_EQ(got.fl_pid, 0u);
		/* and without a conflict the type becomes F_UNLCK */
		KT_EXPECT_EQ(r.lock(F_GETLK64, &owner_a, F_WRLCK, 0, OFFSET_MAX, &got), 0);
		KT_EXPECT_EQ(got.fl_type, F_UNLCK);
		/* unlocks: LOCKU for a held range, nothing for a range with no local lock */
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 0, 99), 0);
		KT_EXPECT_TRUE(sent(4, "locku_first"));
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 1000, 1999), 0);
		KT_EXPECT_EQ(ws.calls, 5u);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 200, 299), 0);
		KT_EXPECT_TRUE(sent(5, "locku_second"));
		KT_EXPECT_EQ(r.local_locks(), 0u);
		/* the owner's last reference: the server forgets it */
		rig::settle();
		KT_EXPECT_TRUE(sent(6, "release_lockowner"));
		KT_EXPECT_NULL(r.lock_state(&owner_a));
		KT_EXPECT_STREQ(scr.log, "LOCK LOCK LOCKT LOCKT LOCKU LOCKU RELEASE_LOCKOWNER");
		/* a test the server delays is asked again with a lock state of its own */
		queue(NFS4ERR_DELAY);
		queue(NFS4ERR_DENIED, 500, 10, 1);
		KT_EXPECT_EQ(r.lock(F_GETLK, &owner_a, F_WRLCK, 0, OFFSET_MAX, &got), 0);
		KT_EXPECT_EQ(got.fl_start, 500);
		KT_EXPECT_TRUE(sent(7, "lockt_to_eof"));
		KT_EXPECT_TRUE(sent(8, "lockt_to_eof"));
		KT_EXPECT_NULL(r.lock_state(&owner_a));
		KT_EXPECT_TRUE(list_empty(&r.st->lock_states));
	});
}

KTEST(nfs4_lock, minor_version_1_locks_in_its_session_and_never_releases_lock_owners)
{
	on_rig(1, [](rig &r) {
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 0, 99), 0);
		rig::settle();
		KT_EXPECT_STREQ(scr.log, "LOCK LOCKU");
		KT_EXPECT_NULL(r.lock_state(&owner_a));
		/* every slot is back */
		KT_EXPECT_EQ(r.c.session->fc_slot_table.highest_used_slotid, NFS4_NO_SLOT);
	});
}

KTEST(nfs4_lock, flock_locks_go_out_under_their_process_and_cover_the_whole_file)
{
	on_rig(0, [](rig &r) {
		file_lock fl;
		r.request(&fl, &r.f, F_WRLCK, 0, OFFSET_MAX);
		fl.fl_flags = FLK_FLOCK;
		fl.fl_pid = 77;
		KT_EXPECT_EQ(nfs4_proc_lock(&r.f, F_SETLKW, &fl), 0);
		locks_release_private(&fl);
		KT_ASSERT_EQ(ws.calls, 1u);
		KT_EXPECT_EQ(sent_word(0, 1), 4u);                     /* WRITEW_LT */
		KT_EXPECT_EQ(sent_word(0, 5) & sent_word(0, 6), ~0u); /* length: to the end */
		nfs4_lock_state *lsp = list_first_entry(&r.st->lock_states, nfs4_lock_state, ls_locks);
		KT_EXPECT_EQ(lsp->ls_owner.lo_type, NFS4_FLOCK_LOCK_TYPE);
		KT_EXPECT_EQ(lsp->ls_owner.lo_u.flock_owner, 77);
		KT_EXPECT_TRUE(r.ino.n->vfs_inode.i_flock && (r.ino.n->vfs_inode.i_flock->fl_flags & FLK_FLOCK));
		r.request(&fl, &r.f, F_UNLCK, 0, OFFSET_MAX);
		fl.fl_flags = FLK_FLOCK;
		fl.fl_pid = 77;
		KT_EXPECT_EQ(nfs4_proc_lock(&r.f, F_SETLK, &fl), 0);
		locks_release_private(&fl);
		rig::settle();
		KT_EXPECT_STREQ(scr.log, "LOCK LOCKU RELEASE_LOCKOWNER");
		KT_EXPECT_EQ(r.local_locks(), 0u);
	});
}

KTEST(nfs4_lock, refusals_come_before_the_wire_or_from_a_single_call)
{
	on_rig(0, [](rig &r) {
		/* another client holds it: a non-blocking request fails at once, after one LOCK */
		queue(NFS4ERR_DENIED, 0, 100, 2);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), -EAGAIN);
		KT_EXPECT_EQ(ws.calls, 1u);
		KT_EXPECT_EQ(r.local_locks(), 0u);
		/* the server saw the open owner's sequence id: DENIED moves it on */
		KT_EXPECT_EQ(r.st->owner->so_seqid.counter, 8u);
		/* a local conflict is found without asking */
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_WRLCK, 0, 99), 0);
		KT_EXPECT_EQ(sent_word(1, 8), 8u); /* open_seqid of open_to_lock_owner4 */
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_RDLCK, 50, 60), -EAGAIN);
		KT_EXPECT_EQ(ws.calls, 2u);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_UNLCK, 0, OFFSET_MAX), 0);
		rig::settle();
		unsigned calls = ws.calls;
		struct {
			unsigned f_mode;
			bool posix_locks, state;
			int cmd, type;
			loff_t start;
			int result;
		} rows[] = {
			{ FMODE_READ, true, true, F_SETLK, F_WRLCK, 0, -EBADF },
			{ FMODE_WRITE, true, true, F_SETLK, F_RDLCK, 0, -EBADF },
			{ FMODE_READ | FMODE_WRITE, false, true, F_SETLK, F_WRLCK, 0, -ENOLCK },
			{ FMODE_READ | FMODE_WRITE, true, false, F_SETLK, F_WRLCK, 0, -ENOLCK },
			{ FMODE_READ | FMODE_WRITE, true, false, F_GETLK, F_WRLCK, 0, 0 },
			{ FMODE_READ | FMODE_WRITE, true, false, F_SETLK, F_UNLCK, 0, 0 },
			{ FMODE_READ | FMODE_WRITE, true, true, F_SETLK, F_WRLCK, -1, -EINVAL },
			{ FMODE_READ | FMODE_WRITE, true, true, F_SETFL, F_WRLCK, 0, -EINVAL },
		};
		for (auto &row : rows) {
			r.f.f_mode = row.f_mode;
			if (row.posix_locks)
				set_bit(NFS_STATE_POSIX_LOCKS, &r.st->flags);
			else
				clear_bit(NFS_STATE_POSIX_LOCKS, &r.st->flags);
			r.ctx.state = row.state ? r.st : nullptr;
			KT_EXPECT_EQ(r.lock(row.cmd, &owner_a, row.type, row.start, 99), row.result);
		}
		r.f.f_mode = FMODE_READ | FMODE_WRITE;
		r.ctx.state = r.st;
		set_bit(NFS_STATE_POSIX_LOCKS, &r.st->flags);
		KT_EXPECT_EQ(ws.calls, calls);

		/* a reclaim that ran while the LOCK was out: asked again a tenth of a second later */
		ws.reclaim_meanwhile = r.st->owner;
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 1000, 1099), 0);
		KT_EXPECT_EQ(ws.calls, calls + 2);
		KT_EXPECT_EQ(ws.op[calls + 1], W_LOCK);
		KT_EXPECT_GE(ws.at[calls + 1] - ws.at[calls], 100ul);
		KT_EXPECT_EQ(r.local_locks(), 1u);
	});
}

KTEST(nfs4_lock, a_blocking_lock_polls_after_1_2_4_8_16_and_30_seconds_and_a_signal_ends_it)
{
	on_rig(0, [](rig &r) {
		for (int i = 0; i < 7; i++)
			queue(NFS4ERR_DENIED, 0, 100, 2);
		start_ticking();
		KT_EXPECT_EQ(r.lock(F_SETLKW, &owner_a, F_WRLCK, 0, 99), 0);
		stop_ticking();
		KT_ASSERT_EQ(ws.calls, 8u);
		const unsigned long gaps[] = { 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
		for (unsigned k = 1; k < 8; k++) {
			unsigned long gap = ws.at[k] - ws.at[k - 1];
			KT_EXPECT_GE(gap, gaps[k - 1]);
			KT_EXPECT_LE(gap, gaps[k - 1] + 100);
		}
		/* a waiting lock asks for the blocking type (WRITEW_LT) */
		KT_EXPECT_EQ(sent_word(0, 1), 4u);
		KT_EXPECT_EQ(r.local_locks(), 1u);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 0, 99), 0);
		rig::settle();

		/* a signal that arrives while it waits ends the wait */
		unsigned before = ws.calls;
		queue(NFS4ERR_DENIED, 0, 100, 2);
		ktsig::reset();
		sigaddset(&current->pending.signal, SIGUSR1);
		current_thread_info()->flags |= _TIF_SIGPENDING;
		int ret = r.lock(F_SETLKW64, &owner_a, F_WRLCK, 0, 99);
		ktsig::reset();
		KT_EXPECT_EQ(ret, -ERESTARTSYS);
		KT_EXPECT_EQ(ws.calls, before + 1);
		KT_EXPECT_EQ(r.local_locks(), 0u);
		rig::settle();

		/* a caller killed while its LOCK is out: what the server grants is given back */
		before = ws.calls;
		ktsig::reset();
		sigaddset(&current->pending.signal, SIGKILL);
		current_thread_info()->flags |= _TIF_SIGPENDING;
		ret = r.lock(F_SETLKW, &owner_a, F_WRLCK, 0, 99);
		ktsig::reset();
		KT_EXPECT_EQ(ret, -ERESTARTSYS);
		rig::settle();
		KT_EXPECT_EQ(ws.calls, before + 3);
		KT_EXPECT_EQ(ws.op[before], W_LOCK);
		KT_EXPECT_EQ(ws.op[before + 1], W_LOCKU);
		KT_EXPECT_EQ(ws.op[before + 2], W_RELEASE_LOCKOWNER); /* and the owner, whose last reference went */
		KT_EXPECT_EQ(r.local_locks(), 0u);
	});
}

KTEST(nfs4_lock, after_a_server_restart_locks_are_reclaimed_before_the_reclaim_completes)
{
	for_each_minor([](rig &r, unsigned minor) {
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_WRLCK, 200, 299), 0);
		scr.log[0] = 0;
		unsigned first = ws.calls;
		/* the second owner's lock went to someone else meanwhile */
		queue(0);
		queue(NFS4ERR_DENIED, 200, 100, 2);
		u64 mark = ring_mark();
		if (minor == 0) {
			answer(RENEW, -NFS4ERR_STALE_CLIENTID);
			set_bit(NFS4CLNT_CHECK_LEASE, &r.c.clp()->cl_state);
			KT_EXPECT_EQ(recover(r), 0);
			KT_EXPECT_STREQ(scr.log, "RENEW SETCLIENTID SETCLIENTID_CONFIRM RECOVER_OPEN LOCK LOCK");
			KT_EXPECT_TRUE(sent(first, "lock_reclaim"));
		} else {
			nfs41_handle_sequence_flag_errors(r.c.clp(), SEQ4_STATUS_RESTART_RECLAIM_NEEDED);
			KT_EXPECT_EQ(recover(r), 0);
			KT_EXPECT_STREQ(scr.log, "EXCHANGE_ID CREATE_SESSION RECOVER_OPEN LOCK LOCK RECLAIM_COMPLETE");
			KT_EXPECT_EQ(sent_word(first, 2), 1u); /* reclaim */
		}
		size_t len;
		const char *text = ring_text_since(mark, &len);
		const char *msg = "NFS: nfs4_reclaim_open_state: Lock reclaim failed!\n";
		const char *at = strstr(text, msg);
		KT_EXPECT_NOT_NULL(at);
		if (at)
			KT_EXPECT_NULL(strstr(at + 1, msg));
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_INITIALIZED, &r.lock_state(&owner_a)->ls_flags));
		KT_EXPECT_FALSE(test_bit(NFS_LOCK_INITIALIZED, &r.lock_state(&owner_b)->ls_flags));
		KT_EXPECT_EQ(r.st->owner->so_reclaim_seqcount, 2u);
		KT_EXPECT_EQ(r.c.clp()->cl_state, 0ul);
		/* the owner whose lock was refused is told so; the other goes on */
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_LOST, &r.lock_state(&owner_b)->ls_flags));
		KT_EXPECT_FALSE(test_bit(NFS_LOCK_LOST, &r.lock_state(&owner_a)->ls_flags));
		unsigned calls = ws.calls;
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_UNLCK, 200, 299), -EIO);
		KT_EXPECT_EQ(ws.calls, calls);
	});
}

KTEST(nfs4_lock, a_request_waiting_through_a_server_restart_has_lost_nothing)
{
	for_each_minor([](rig &r, unsigned minor) {
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		/* owner_b's blocking request waits between its polls: its lock state, no lock */
		file_lock request = {};
		request.fl_flags = FLK_POSIX;
		request.fl_owner = &owner_b;
		KT_ASSERT_EQ(nfs4_set_lock_state(r.st, &request), 0);
		nfs4_lock_state *waiting = nfs4_fl_lock_state(&request);
		queue(0);
		if (minor == 0) {
			answer(RENEW, -NFS4ERR_STALE_CLIENTID);
			set_bit(NFS4CLNT_CHECK_LEASE, &r.c.clp()->cl_state);
		} else {
			nfs41_handle_sequence_flag_errors(r.c.clp(), SEQ4_STATUS_RESTART_RECLAIM_NEEDED);
		}
		KT_EXPECT_EQ(recover(r), 0);
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_INITIALIZED, &r.lock_state(&owner_a)->ls_flags));
		KT_EXPECT_FALSE(test_bit(NFS_LOCK_LOST, &waiting->ls_flags));
		/* granted at its next poll, and its unlock reaches the server */
		queue(0);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_WRLCK, 200, 299), 0);
		queue(0);
		unsigned calls = ws.calls;
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_UNLCK, 200, 299), 0);
		KT_EXPECT_EQ(ws.calls, calls + 1);
		KT_EXPECT_EQ(ws.op[calls], W_LOCKU);
		request.fl_ops->release_private(&request);
	});
}

KTEST(nfs4_lock, after_a_lost_lease_locks_are_taken_anew)
{
	for_each_minor([](rig &r, unsigned minor) {
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		scr.log[0] = 0;
		unsigned first = ws.calls;
		nfs4_state_start_reclaim_nograce(r.c.clp());
		KT_EXPECT_EQ(recover(r), 0);
		/* the marking already took the lock stateid for dead: no TEST_STATEID */
		KT_EXPECT_STREQ(scr.log, "RECOVER_OPEN LOCK");
		if (minor == 0)
			KT_EXPECT_TRUE(sent(first, "lock_expired"));
		else
			KT_EXPECT_EQ(sent_word(first, 2), 0u); /* not a reclaim */
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_INITIALIZED, &r.lock_state(&owner_a)->ls_flags));
	});
}

KTEST(nfs4_lock, stateid_errors_on_lock_unconfirm_the_owner_and_start_the_recovery_they_call_for)
{
	struct {
		int status;
		bool known; /* the owner's first LOCK was granted */
		bool confirmed_after;
		const char *calls; /* the LOCK, then what the recovery sent */
	} rows[] = {
		{ NFS4ERR_BAD_STATEID, true, false, "LOCK RECOVER_OPEN LOCK" },
		{ NFS4ERR_ADMIN_REVOKED, true, false, "LOCK RECOVER_OPEN LOCK" },
		/* confirmed by the open owner's LOCK, never by the server: nothing of it to recover */
		{ NFS4ERR_BAD_STATEID, false, false, "LOCK" },
		{ NFS4ERR_STALE_STATEID, true, false, "LOCK RENEW" },
		{ NFS4ERR_EXPIRED, true, true, "LOCK RENEW" },
	};
	for (auto &row : rows) {
		on_rig(0, [&](rig &r) {
			void *owner = &owner_a;
			if (row.known)
				KT_ASSERT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
			else
				owner = &owner_b;
			file_lock fl;
			r.request(&fl, owner, F_WRLCK, 200, 299);
			KT_ASSERT_EQ(nfs4_set_lock_state(r.st, &fl), 0);
			nfs4_lock_state *lsp = nfs4_fl_lock_state(&fl);
			lsp->ls_seqid.flags |= NFS_SEQID_CONFIRMED;
			scr.log[0] = 0;
			queue(row.status);
			KT_EXPECT_EQ(_nfs4_do_setlk(r.st, F_SETLK, &fl, 0), -row.status);
			KT_EXPECT_EQ((lsp->ls_seqid.flags & NFS_SEQID_CONFIRMED) != 0, row.confirmed_after);
			KT_EXPECT_EQ(recover(r), 0);
			KT_EXPECT_STREQ(scr.log, row.calls);
			locks_release_private(&fl);
		});
	}
}

KTEST(nfs4_lock, an_unlock_the_server_finds_gone_is_done_and_one_it_delays_is_sent_again)
{
	struct {
		int status;
		unsigned lockus;
		u32 stateid_seqid; /* 2 once a LOCKU's stateid is taken */
	} rows[] = {
		{ 0, 1, 2 },
		{ NFS4ERR_BAD_STATEID, 1, 1 },
		{ NFS4ERR_OLD_STATEID, 1, 1 },
		{ NFS4ERR_STALE_STATEID, 1, 1 },
		{ NFS4ERR_EXPIRED, 1, 1 },
		{ NFS4ERR_DELAY, 2, 2 },
	};
	for (auto &row : rows) {
		on_rig(0, [&](rig &r) {
			/* a held reference keeps the lock state past the unlock */
			file_lock hold;
			r.request(&hold, &owner_a, F_WRLCK, 0, 99);
			KT_ASSERT_EQ(nfs4_set_lock_state(r.st, &hold), 0);
			nfs4_lock_state *lsp = nfs4_fl_lock_state(&hold);
			KT_ASSERT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
			scr.log[0] = 0;
			queue(row.status);
			KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 0, 99), 0);
			KT_EXPECT_EQ(ws.calls, 1 + row.lockus);
			KT_EXPECT_EQ(get32(lsp->ls_stateid.data), row.stateid_seqid);
			KT_EXPECT_EQ(r.local_locks(), 0u);
			KT_EXPECT_EQ(recover(r), 0);
			KT_EXPECT_STREQ(scr.log, row.lockus == 1 ? "LOCKU" : "LOCKU LOCKU");
			locks_release_private(&hold);
		});
	}
}

KTEST(nfs4_lock, the_reclaim_pass_takes_writers_first_and_settles_each_error_where_it_belongs)
{
	on_rig(0, [](rig &r) {
		/* two read-only opens of the same owner besides the read-write one */
		nfsit::nfs_ino ino2(r.c.mount, S_IFREG | 0644), ino3(r.c.mount, S_IFREG | 0644);
		nfs4_state *ro[2];
		nfsit::nfs_ino *inos[2] = { &ino2, &ino3 };
		for (int k = 0; k < 2; k++) {
			inos[k]->i()->i_count = 1;
			INIT_LIST_HEAD(&inos[k]->n->open_states);
			INIT_LIST_HEAD(&inos[k]->n->open_files);
			init_rwsem(&inos[k]->n->rwsem);
			ro[k] = nfs4_get_open_state(inos[k]->i(), r.st->owner);
			ro[k]->n_rdonly = 1;
			nfs4_state_set_mode_locked(ro[k], FMODE_NFS_READ);
		}
		/* the read-write state was opened first, yet last in list order would reclaim it last */
		list_move_tail(&r.st->open_states, &r.st->owner->so_states);
		nfs4_state_set_mode_locked(r.st, FMODE_NFS_READ);
		nfs4_state_set_mode_locked(r.st, FMODE_NFS_READ | FMODE_NFS_WRITE);
		/* the first reclaim is refused and done again without grace in the same run */
		answer(RECOVER_OPEN, -NFS4ERR_RECLAIM_BAD);
		answer(RENEW, -NFS4ERR_STALE_CLIENTID);
		set_bit(NFS4CLNT_CHECK_LEASE, &r.c.clp()->cl_state);
		KT_EXPECT_EQ(recover(r), 0);
		KT_EXPECT_EQ(scr.calls[RECOVER_OPEN], 4u);
		KT_EXPECT_EQ(scr.recovered[0], r.st);
		KT_EXPECT_TRUE(scr.recovered[1] == ro[0] || scr.recovered[1] == ro[1]);
		KT_EXPECT_EQ(scr.recovered[3], r.st);
		KT_EXPECT_EQ(r.c.clp()->cl_state, 0ul);

		/* a stale client id stops the pass; the manager makes a new one and comes back */
		script_on();
		answer(RECOVER_OPEN, -NFS4ERR_STALE_CLIENTID);
		nfs4_state_start_reclaim_reboot(r.c.clp());
		KT_EXPECT_EQ(recover(r), 0);
		KT_EXPECT_STREQ(scr.log, "RECOVER_OPEN SETCLIENTID SETCLIENTID_CONFIRM RECOVER_OPEN RECOVER_OPEN RECOVER_OPEN");
		/* a state that cannot come back counts as closed on the server */
		script_on();
		answer(RECOVER_OPEN, -ESTALE);
		nfs4_state_start_reclaim_nograce(r.c.clp());
		KT_EXPECT_EQ(recover(r), 0);
		KT_EXPECT_EQ(scr.recovered[0], r.st);
		KT_EXPECT_EQ(r.st->state, 0u);
		KT_EXPECT_EQ(memcmp(&r.st->stateid, &zero_stateid, sizeof(zero_stateid)), 0);
		/* a state already due for recovery without grace is not reboot-reclaimed */
		KT_EXPECT_EQ(nfs4_state_mark_reclaim_reboot(r.c.clp(), ro[0]), 1);
		clear_bit(NFS_STATE_RECLAIM_REBOOT, &ro[0]->flags);
		set_bit(NFS_STATE_RECLAIM_NOGRACE, &ro[0]->flags);
		KT_EXPECT_EQ(nfs4_state_mark_reclaim_reboot(r.c.clp(), ro[0]), 0);
		KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_REBOOT, &ro[0]->flags));
		r.c.clp()->cl_state = 0;
		ro[0]->flags = 0;
		for (int k = 0; k < 2; k++)
			nfs4_put_open_state(ro[k]);
	});
}

KTEST(nfs4_lock, locks_under_a_delegation_stay_local_and_a_lock_lost_at_its_return_fails_its_owner)
{
	on_rig(0, [](rig &r) {
		set_bit(NFS_DELEGATED_STATE, &r.st->flags);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_WRLCK, 0, 99), 0);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_WRLCK, 200, 299), 0);
		KT_EXPECT_EQ(ws.calls, 0u);
		KT_EXPECT_EQ(r.local_locks(), 2u);
		/* an unlock of a lock the server never saw sends nothing either */
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_UNLCK, 200, 299), 0);
		KT_EXPECT_EQ(ws.calls, 0u);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_WRLCK, 200, 299), 0);
		file_lock *la = r.ino.n->vfs_inode.i_flock, *lb = la->fl_inode_next;
		if (la->fl_owner != &owner_a) {
			file_lock *t = la;
			la = lb;
			lb = t;
		}
		clear_bit(NFS_DELEGATED_STATE, &r.st->flags);

		/* the return is retried while memory is short: the delegation stays */
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
		int ret = nfs4_lock_delegation_recall(r.st, la);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(ret, -EAGAIN);
		KT_EXPECT_EQ(ws.calls, 0u);
		/* still delegated, so that the retry takes the state up again */
		KT_EXPECT_TRUE(test_bit(NFS_DELEGATED_STATE, &r.st->flags));
		clear_bit(NFS_DELEGATED_STATE, &r.st->flags);
		/* the server grants one and gives the other to another client */
		KT_EXPECT_EQ(nfs4_lock_delegation_recall(r.st, la), 0);
		KT_EXPECT_TRUE(sent(0, "lock_new_owner"));
		queue(NFS4ERR_DENIED, 200, 100, 2);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(nfs4_lock_delegation_recall(r.st, lb), 0);
		size_t len;
		KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
					  "NFS: nfs4_lock_delegation_recall: lock 200-299 lost: the server gave it to another client\n"));
		KT_EXPECT_TRUE(test_bit(NFS_LOCK_LOST, &r.lock_state(&owner_b)->ls_flags));
		KT_EXPECT_FALSE(test_bit(NFS_LOCK_LOST, &r.lock_state(&owner_a)->ls_flags));

		/* the owner that lost its lock reads and writes nothing; the other goes on */
		nfs_lock_context lost = {}, kept = {};
		lost.lockowner = reinterpret_cast<files_struct *>(&owner_b);
		kept.lockowner = reinterpret_cast<files_struct *>(&owner_a);
		static nfs_read_data rd;
		static nfs_write_data wd;
		static nfs_pgio_header hdr;
		rd = {};
		wd = {};
		hdr = {};
		hdr.inode = r.ino.i();
		rd.header = &hdr;
		rd.args.context = &r.ctx;
		rpc_task t = {};
		rd.args.lock_context = &lost;
		nfs4_proc_read_rpc_prepare(&t, &rd);
		KT_EXPECT_EQ(t.tk_status, -EIO);
		KT_EXPECT_TRUE(t.tk_action == rpc_exit_task);
		wd.header = &hdr;
		wd.args.context = &r.ctx;
		wd.args.lock_context = &lost;
		rpc_task tw = {};
		nfs4_proc_write_rpc_prepare(&tw, &wd);
		KT_EXPECT_EQ(tw.tk_status, -EIO);
		KT_EXPECT_FALSE(nfs4_lock_context_lost(r.st, &kept));

		/* its unlock reports the loss and sends nothing; the kept lock's unlock goes out */
		unsigned calls = ws.calls;
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_b, F_UNLCK, 200, 299), -EIO);
		KT_EXPECT_EQ(ws.calls, calls);
		KT_EXPECT_EQ(r.lock(F_SETLK, &owner_a, F_UNLCK, 0, 99), 0);
		KT_EXPECT_EQ(ws.op[calls], W_LOCKU);
		KT_EXPECT_EQ(r.local_locks(), 0u);
	});
}

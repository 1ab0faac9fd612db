/*
 * Delegations on a mount without a wire: what an OPEN's delegation does
 * to the one installed, which accesses a delegation covers, which ones a
 * renewal run, a recall, recovery or an unmount give back, and in which
 * order a return converts local opens and locks before DELEGRETURN. The
 * calls a return makes of the open, lock, recovery and write-back code and
 * DELEGRETURN itself are answered by nfs4_deleg_script.h and logged.
 */
#include "fs/nfs/delegation.h"
#include "tests/fs/nfs/nfs4_deleg_script.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/rcupdate.h>
#include <qarno/stat.h>
#include <qarno/string.h>

using nfs4dt::rec;

/* The allocation failures of tests/kernel/fork_fault_test.cpp: the fail_at-th allocation from now fails. */
namespace allocfault {
extern int fail_at, fail_run, allocations;
}

namespace {

nfs4_stateid sid(u8 first)
{
	nfs4_stateid s;
	for (unsigned k = 0; k < 16; k++)
		s.data[k] = (u8)(first + k);
	return s;
}

bool same(const nfs4_stateid &a, const nfs4_stateid &b) { return !memcmp(&a, &b, sizeof(a)); }

nfs_openres offer(unsigned type, u8 first)
{
	nfs_openres r = {};
	r.delegation_type = type;
	r.delegation = sid(first);
	r.maxsize = 1 << 20;
	return r;
}

constexpr unsigned RD = FMODE_NFS_READ, WR = FMODE_NFS_READ | FMODE_NFS_WRITE;

/* A 4.1 mount with two files; the recorder on for the test's span. */
struct world {
	nfsit::server s{ nfs_v4_clientops };
	nfsit::test_cred cred, cred2;
	nfsit::nfs_ino a{ s, S_IFREG | 0644 }, b{ s, S_IFREG | 0644 };

	world()
	{
		nfs4dt::recorder_on();
		s.clnt.cl_mvops = &nfs_v4_1_minor_ops;
		INIT_LIST_HEAD(&s.clnt.cl_superblocks);
		list_add(&s.srv.client_link, &s.clnt.cl_superblocks);
		prep(a, 0x31);
		prep(b, 0x32);
	}
	~world()
	{
		nfs_inode_return_delegation_noreclaim(a.i());
		nfs_inode_return_delegation_noreclaim(b.i());
		synchronize_sched();
		rec.on = false;
	}
	world(const world &) = delete;
	static void prep(nfsit::nfs_ino &f, u8 fh)
	{
		f.n->fh.size = 8;
		memset(f.n->fh.data, fh, 8);
		INIT_LIST_HEAD(&f.n->open_files);
		init_rwsem(&f.n->rwsem);
		f.i()->i_count = 1;
		f.i()->i_version = 77;
	}
	nfs_client *clp() { return &s.clnt; }
	nfs_delegation *deleg(nfsit::nfs_ino &f) { return static_cast<nfs_delegation *>(f.n->delegation); }
	unsigned listed()
	{
		unsigned k = 0;
		for (list_head *p = s.srv.delegations.next; p != &s.srv.delegations; p = p->next)
			k++;
		return k;
	}
};

/* An open of the file made locally under its delegation, with one POSIX lock of that open. */
struct local_open {
	nfs4_state_owner owner = {};
	nfs4_state state = {};
	dentry d = {};
	nfs_open_context ctx = {};
	file f = {};
	file_lock fl = {};
	local_open(nfsit::nfs_ino &ino, const nfs4_stateid &deleg, bool with_lock)
	{
		mutex_init(&owner.so_delegreturn_mutex);
		state.owner = &owner;
		state.inode = ino.i();
		state.stateid = deleg;
		set_bit(NFS_DELEGATED_STATE, &state.flags);
		d.d_inode = ino.i();
		ctx.dentry = &d;
		ctx.state = &state;
		ctx.lock_context.count = 1;
		list_add(&ctx.list, &ino.n->open_files);
		f.private_data = &ctx;
		if (with_lock) {
			fl.fl_flags = FLK_POSIX;
			fl.fl_file = &f;
			ino.i()->i_flock = &fl;
		}
	}
	~local_open()
	{
		state.inode->i_flock = nullptr;
		list_del(&ctx.list);
	}
	local_open(const local_open &) = delete;
};

} // namespace

/* ---- installing and asking ---- */

KTEST(nfs4_delegation, an_open_installs_a_delegation_that_covers_only_its_modes)
{
	world w;
	nfs_openres r = offer(RD, 0x10);
	KT_ASSERT_EQ(nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r), 0);
	nfs_delegation *d = w.deleg(w.a);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(w.a.n->delegation_state, (int)RD);
	KT_EXPECT_TRUE(w.a.n->cache_validity & NFS_INO_REVAL_FORCED);
	KT_EXPECT_EQ(d->change_attr, 77ull);
	KT_EXPECT_EQ(d->maxsize, 1ull << 20);
	KT_EXPECT_EQ(w.cred.refs(), 2);
	KT_EXPECT_EQ(w.listed(), 1u);
	KT_EXPECT_EQ(nfs_delegations_present(w.clp()), 1);

	/* (mode, have, copy): a read delegation covers reading only */
	const struct {
		unsigned mode;
		int have;
	} cases[] = { { RD, 1 }, { FMODE_NFS_WRITE, 0 }, { WR, 0 }, { RD | FMODE_NFS_EXEC, 1 } };
	for (auto &c : cases) {
		KT_EXPECT_EQ(nfs4_have_delegation(w.a.i(), c.mode), c.have);
		nfs4_stateid got = {};
		KT_EXPECT_EQ(nfs4_copy_delegation_stateid(&got, w.a.i(), c.mode), c.have == 1);
		KT_EXPECT_TRUE(c.have ? same(got, sid(0x10)) : same(got, nfs4_stateid{}));
	}
	KT_EXPECT_EQ(nfs4_have_delegation(w.b.i(), RD), 0);

	/* being returned: no new users, but the stateid still serves I/O in flight */
	set_bit(NFS_DELEGATION_RETURNING, &d->flags);
	KT_EXPECT_EQ(nfs4_have_delegation(w.a.i(), RD), 0);
	nfs4_stateid got = {};
	KT_EXPECT_TRUE(nfs4_copy_delegation_stateid(&got, w.a.i(), RD));
	clear_bit(NFS_DELEGATION_RETURNING, &d->flags);

	/* the file handle finds the inode (with a reference); same bytes at another length do not */
	nfs_fh fh = w.a.n->fh;
	KT_EXPECT_EQ(nfs_delegation_find_inode(w.clp(), &fh), w.a.i());
	KT_EXPECT_EQ(w.a.i()->i_count, 2);
	iput(w.a.i());
	fh.size = 7;
	KT_EXPECT_NULL(nfs_delegation_find_inode(w.clp(), &fh));
	KT_EXPECT_STREQ(rec.log, "");
}

KTEST(nfs4_delegation, a_second_delegation_for_a_file_goes_back_unless_it_is_a_write_one)
{
	world w;
	nfs_openres r1 = offer(RD, 0x10), same_again = offer(RD, 0x10), r2 = offer(RD, 0x20), w3 = offer(WR, 0x30);
	KT_ASSERT_EQ(nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r1), 0);
	nfs_delegation *first = w.deleg(w.a);

	/* the same stateid and type again: kept, nothing sent */
	KT_EXPECT_EQ(nfs_inode_set_delegation(w.a.i(), &w.cred2.c, &same_again), 0);
	KT_EXPECT_EQ(w.deleg(w.a), first);
	KT_EXPECT_EQ(w.cred2.refs(), 1);
	KT_EXPECT_EQ(rec.nreturns, 0u);

	/* a second read delegation is given back at once, without waiting */
	KT_EXPECT_EQ(nfs_inode_set_delegation(w.a.i(), &w.cred2.c, &r2), 0);
	KT_EXPECT_EQ(w.deleg(w.a), first);
	KT_ASSERT_EQ(rec.nreturns, 1u);
	KT_EXPECT_TRUE(same(rec.returns[0].stateid, sid(0x20)));
	KT_EXPECT_EQ(rec.returns[0].sync, 0);
	KT_EXPECT_EQ(rec.returns[0].cred, &w.cred2.c);
	KT_EXPECT_EQ(w.cred2.refs(), 1);

	/* a write delegation replaces the read one, which goes back */
	KT_EXPECT_EQ(nfs_inode_set_delegation(w.a.i(), &w.cred2.c, &w3), 0);
	KT_ASSERT_NOT_NULL(w.deleg(w.a));
	KT_EXPECT_TRUE(same(w.deleg(w.a)->stateid, sid(0x30)));
	KT_EXPECT_EQ(w.a.n->delegation_state, (int)WR);
	KT_EXPECT_EQ(nfs4_have_delegation(w.a.i(), WR), 1);
	KT_ASSERT_EQ(rec.nreturns, 2u);
	KT_EXPECT_TRUE(same(rec.returns[1].stateid, sid(0x10)));
	KT_EXPECT_EQ(rec.returns[1].cred, &w.cred.c);
	KT_EXPECT_EQ(w.cred.refs(), 1);
	KT_EXPECT_EQ(w.listed(), 1u);

	/* a read one while the write one is held goes back too */
	nfs_openres r4 = offer(RD, 0x40);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r4);
	KT_EXPECT_TRUE(same(w.deleg(w.a)->stateid, sid(0x30)));
	KT_EXPECT_EQ(rec.nreturns, 3u);

	/* a write one for a file whose read one is being returned: the returner keeps its record */
	nfs_openres rb = offer(RD, 0x50), wb = offer(WR, 0x60);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &rb);
	nfs_delegation *going = w.deleg(w.b);
	set_bit(NFS_DELEGATION_RETURNING, &going->flags);
	nfs_inode_set_delegation(w.b.i(), &w.cred2.c, &wb);
	KT_EXPECT_EQ(w.deleg(w.b), going);
	KT_EXPECT_EQ(rec.nreturns, 3u);
	KT_EXPECT_EQ(w.cred2.refs(), 2); /* a's write delegation's only */
	clear_bit(NFS_DELEGATION_RETURNING, &going->flags);
}

KTEST(nfs4_delegation, with_no_memory_for_the_record_the_offer_is_not_recorded)
{
	world w;
	nfs_openres r = offer(WR, 0x10);
	allocfault::allocations = 0;
	allocfault::fail_run = 0;
	allocfault::fail_at = 1;
	int ret = nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(ret, -ENOMEM);
	KT_EXPECT_NULL(w.deleg(w.a));
	KT_EXPECT_EQ(w.a.n->delegation_state, 0);
	KT_EXPECT_EQ(w.cred.refs(), 1);
	KT_EXPECT_EQ(w.listed(), 0u);
	KT_EXPECT_EQ(rec.nreturns, 0u);
}

/* ---- marking ---- */

KTEST(nfs4_delegation, renewal_runs_return_a_delegation_unused_since_the_last_run)
{
	world w;
	nfs_openres ra = offer(RD, 0x10), rb = offer(RD, 0x20);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &ra);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &rb);

	/* a new delegation counts as used: the first run only takes the marks */
	nfs_expire_unreferenced_delegations(w.clp());
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags));
	KT_EXPECT_FALSE(test_bit(NFS4CLNT_DELEGRETURN, &w.clp()->cl_state));
	KT_EXPECT_EQ(rec.managers, 0u);

	/* a is used in between, b is not */
	KT_EXPECT_EQ(nfs4_have_delegation(w.a.i(), RD), 1);
	nfs_expire_unreferenced_delegations(w.clp());
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags));
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_REFERENCED, &w.deleg(w.a)->flags));
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.b)->flags));
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_DELEGRETURN, &w.clp()->cl_state));
	KT_EXPECT_EQ(rec.managers, 1u);

	/* the manager's step gives b back, asynchronously; a stays */
	KT_EXPECT_EQ(nfs_client_return_marked_delegations(w.clp()), 0);
	KT_ASSERT_EQ(rec.nreturns, 1u);
	KT_EXPECT_EQ(rec.returns[0].i, w.b.i());
	KT_EXPECT_EQ(rec.returns[0].sync, 0);
	KT_EXPECT_NULL(w.deleg(w.b));
	KT_EXPECT_EQ(w.b.n->delegation_state, 0);
	KT_EXPECT_NOT_NULL(w.deleg(w.a));
	KT_EXPECT_EQ(w.b.i()->i_count, 1);
}

KTEST(nfs4_delegation, recalls_of_all_delegations_spare_write_ones_unless_writes_are_recalled)
{
	world w;
	nfs_openres ra = offer(RD, 0x10), wb = offer(WR, 0x20);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &ra);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &wb);
	/* (mode, read one marked, write one marked) */
	const struct {
		unsigned mode;
		bool read, write;
	} cases[] = { { FMODE_NFS_READ, true, false }, { FMODE_NFS_WRITE, false, true }, { WR, true, true } };
	for (auto &c : cases) {
		clear_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags);
		clear_bit(NFS_DELEGATION_RETURN, &w.deleg(w.b)->flags);
		nfs_expire_all_delegation_types(w.clp(), c.mode);
		KT_EXPECT_EQ(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags), c.read);
		KT_EXPECT_EQ(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.b)->flags), c.write);
	}
	KT_EXPECT_EQ(rec.managers, 3u);
	KT_EXPECT_EQ(rec.nreturns, 0u);
}

/* ---- returning ---- */

KTEST(nfs4_delegation, a_recall_marks_a_matching_delegation_and_the_return_converts_open_and_lock_first)
{
	world w;
	nfs_openres r = offer(RD, 0x10);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r);
	local_open o(w.a, sid(0x10), true);
	rec.open_stateid = sid(0x50);

	/* another stateid: not ours */
	nfs4_stateid other = sid(0x11);
	KT_EXPECT_EQ(nfs_async_inode_return_delegation(w.a.i(), &other), -ENOENT);
	KT_EXPECT_EQ(nfs_async_inode_return_delegation(w.b.i(), &other), -ENOENT);
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags));
	KT_EXPECT_EQ(rec.managers, 0u);

	/* 4.1: a zero sequence value in the recall matches the current one; nothing is sent yet */
	nfs4_stateid recall = sid(0x10);
	memset(recall.data, 0, 4);
	KT_EXPECT_EQ(nfs_async_inode_return_delegation(w.a.i(), &recall), 0);
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.a)->flags));
	KT_EXPECT_EQ(rec.managers, 1u);
	KT_EXPECT_EQ(rec.flushes, 3u);
	KT_EXPECT_STREQ(rec.log, "");

	/* the state manager's step: OPEN with the delegation claim, its LOCK, then DELEGRETURN */
	KT_EXPECT_EQ(nfs_client_return_marked_delegations(w.clp()), 0);
	KT_EXPECT_STREQ(rec.log, "OPEN LOCK DELEGRETURN(async)");
	KT_ASSERT_EQ(rec.nreturns, 1u);
	KT_EXPECT_TRUE(same(rec.returns[0].stateid, sid(0x10)));
	KT_EXPECT_NULL(w.deleg(w.a));
	KT_EXPECT_TRUE(same(o.state.stateid, sid(0x50)));
	KT_EXPECT_EQ(o.ctx.lock_context.count, 1);
}

KTEST(nfs4_delegation, a_failed_conversion_leaves_the_delegation_marked_for_another_try)
{
	/* (open result, lock result, what was called) */
	const struct {
		int open, lock;
		const char *log;
	} cases[] = { { -EIO, 0, "OPEN" }, { 0, -ENOLCK, "OPEN LOCK" } };
	for (auto &c : cases) {
		world w;
		nfs_openres r = offer(RD, 0x10);
		nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r);
		local_open o(w.a, sid(0x10), true);
		rec.open_result = c.open;
		rec.lock_result = c.lock;
		nfs_async_inode_return_delegation(w.a.i(), &r.delegation);
		clear_bit(NFS4CLNT_DELEGRETURN, &w.clp()->cl_state);

		KT_EXPECT_EQ(nfs_client_return_marked_delegations(w.clp()), c.open ? c.open : c.lock);
		KT_EXPECT_STREQ(rec.log, c.log);
		KT_EXPECT_EQ(rec.nreturns, 0u);
		nfs_delegation *d = w.deleg(w.a);
		KT_ASSERT_NOT_NULL(d);
		KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_RETURN, &d->flags));
		KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_RETURNING, &d->flags));
		KT_EXPECT_TRUE(test_bit(NFS4CLNT_DELEGRETURN, &w.clp()->cl_state));
		KT_EXPECT_EQ(nfs4_have_delegation(w.a.i(), RD), 1);
		rec.open_result = rec.lock_result = 0;
		rec.open_stateid = sid(0x50);
		o.state.stateid = sid(0x10);
		set_bit(NFS_DELEGATED_STATE, &o.state.flags);
		rec.log[0] = 0;
		KT_EXPECT_EQ(nfs_client_return_marked_delegations(w.clp()), 0);
		KT_EXPECT_STREQ(rec.log, "OPEN LOCK DELEGRETURN(async)");
	}
}

KTEST(nfs4_delegation, a_reclaim_during_conversion_makes_a_synchronous_return_wait_and_convert_again)
{
	world w;
	nfs_openres r = offer(RD, 0x10);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &r);
	local_open o(w.a, sid(0x10), false);
	rec.open_stateid = sid(0x50);
	rec.reclaim_during_open = true;
	rec.delegreturn_result = -EIO;

	/* synchronous: write back, convert (a reclaim ran), wait for the manager, convert, DELEGRETURN */
	KT_EXPECT_EQ(nfs4_inode_return_delegation(w.a.i()), -EIO);
	KT_EXPECT_STREQ(rec.log, "WRITEBACK OPEN WAIT OPEN DELEGRETURN");
	KT_EXPECT_NULL(w.deleg(w.a));
	KT_EXPECT_EQ(w.cred.refs(), 1);

	/* asynchronous: the reclaim voids the conversion and the delegation stays marked */
	nfs_openres r2 = offer(RD, 0x20);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &r2);
	local_open o2(w.b, sid(0x20), false);
	rec.reclaim_during_open = true;
	rec.log[0] = 0;
	nfs_async_inode_return_delegation(w.b.i(), &r2.delegation);
	KT_EXPECT_EQ(nfs_client_return_marked_delegations(w.clp()), -EAGAIN);
	KT_EXPECT_STREQ(rec.log, "OPEN");
	KT_ASSERT_NOT_NULL(w.deleg(w.b));
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_RETURN, &w.deleg(w.b)->flags));
}

KTEST(nfs4_delegation, eviction_and_a_bad_stateid_drop_the_delegation_without_converting)
{
	world w;
	nfs_openres ra = offer(RD, 0x10), rb = offer(WR, 0x20);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &ra);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &rb);
	local_open o(w.a, sid(0x10), true);

	nfs_inode_return_delegation_noreclaim(w.a.i());
	KT_EXPECT_STREQ(rec.log, "DELEGRETURN(async)");
	KT_EXPECT_NULL(w.deleg(w.a));

	/* the server refused the stateid: no DELEGRETURN, the states that used it are recovered */
	rec.log[0] = 0;
	nfs_remove_bad_delegation(w.b.i());
	KT_EXPECT_STREQ(rec.log, "RECOVER");
	KT_EXPECT_TRUE(same(rec.recovered, sid(0x20)));
	KT_EXPECT_NULL(w.deleg(w.b));
	KT_EXPECT_EQ(w.b.n->delegation_state, 0);
	KT_EXPECT_EQ(w.listed(), 0u);
	KT_EXPECT_EQ(nfs_delegations_present(w.clp()), 0);
	KT_EXPECT_EQ(w.cred.refs(), 1);
	/* nothing left to return */
	KT_EXPECT_EQ(nfs4_inode_return_delegation(w.a.i()), 0);
	KT_EXPECT_EQ(rec.nreturns, 1u);
}

/* ---- recovery and unmount ---- */

KTEST(nfs4_delegation, after_a_server_restart_an_unreclaimed_delegation_is_dropped_without_delegreturn)
{
	world w;
	nfsit::nfs_ino c{ w.s, S_IFREG | 0644 };
	world::prep(c, 0x33);
	nfs_openres ra = offer(RD, 0x10), rb = offer(RD, 0x20), rc = offer(RD, 0x40);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &ra);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &rb);
	nfs_inode_set_delegation(c.i(), &w.cred.c, &rc);
	nfs_delegation_mark_reclaim(w.clp());
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_NEED_RECLAIM, &w.deleg(w.a)->flags));

	/* a's reclaim OPEN brought it back under a new stateid and credential */
	nfs_openres again = offer(WR, 0x60);
	nfs_inode_reclaim_delegation(w.a.i(), &w.cred2.c, &again);
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATION_NEED_RECLAIM, &w.deleg(w.a)->flags));
	KT_EXPECT_TRUE(same(w.deleg(w.a)->stateid, sid(0x60)));
	KT_EXPECT_EQ(w.a.n->delegation_state, (int)WR);
	KT_EXPECT_EQ(w.cred2.refs(), 2);
	KT_EXPECT_EQ(w.cred.refs(), 3);

	/* c is being returned by a task: its returner still uses the record, so it stays */
	set_bit(NFS_DELEGATION_RETURNING, &static_cast<nfs_delegation *>(c.n->delegation)->flags);
	nfs_delegation_reap_unclaimed(w.clp());
	KT_EXPECT_NOT_NULL(w.deleg(w.a));
	KT_EXPECT_NULL(w.deleg(w.b));
	KT_EXPECT_NOT_NULL(c.n->delegation);
	KT_EXPECT_EQ(rec.nreturns, 0u);
	KT_EXPECT_EQ(w.cred.refs(), 2);
	KT_EXPECT_EQ(w.b.i()->i_count, 1);
	clear_bit(NFS_DELEGATION_RETURNING, &static_cast<nfs_delegation *>(c.n->delegation)->flags);
	nfs_inode_return_delegation_noreclaim(c.i());
}

KTEST(nfs4_delegation, an_unmount_gives_back_every_delegation_of_the_mount)
{
	world w;
	nfs_openres ra = offer(RD, 0x10), rb = offer(WR, 0x20);
	nfs_inode_set_delegation(w.a.i(), &w.cred.c, &ra);
	nfs_inode_set_delegation(w.b.i(), &w.cred.c, &rb);
	nfs_server_return_all_delegations(&w.s.srv);
	KT_EXPECT_STREQ(rec.log, "DELEGRETURN(async) DELEGRETURN(async)");
	KT_EXPECT_EQ(w.listed(), 0u);
	KT_EXPECT_FALSE(test_bit(NFS4CLNT_DELEGRETURN, &w.clp()->cl_state));
	KT_EXPECT_EQ(rec.managers, 0u);
	synchronize_sched();
	KT_EXPECT_EQ(w.cred.refs(), 1);
}

/*
 * NFSv4 open and lock state on the client: owners cached for a lease,
 * open states shared by the opens of one owner and the close decisions
 * their counts make, lock states per lock owner and the stateid I/O
 * carries, and the sequence ids of version 4.0 owners.
 */
#include "fs/nfs/delegation.h"
#include "tests/fs/nfs/nfs4_script.h"
#include "tests/ktest/log_text.h"
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include "tests/ktest/irqs_on.h"

using namespace nfs4t;

namespace {

/* A file of the mount, held once by the test, as nfs_alloc_inode leaves its state list. */
void file_of(nfsit::nfs_ino &ino)
{
	ino.i()->i_count = 1;
	INIT_LIST_HEAD(&ino.n->open_states);
}

nfs4_state *open_state(nfsit::nfs_ino &ino, nfs4_state_owner *sp, unsigned r, unsigned w, unsigned rw)
{
	nfs4_state *st = nfs4_get_open_state(ino.i(), sp);
	st->n_rdonly = r;
	st->n_wronly = w;
	st->n_rdwr = rw;
	/* what the server granted, as the open code records it */
	unsigned mode = 0;
	if (r)
		set_bit(NFS_O_RDONLY_STATE, &st->flags), mode |= FMODE_NFS_READ;
	if (w)
		set_bit(NFS_O_WRONLY_STATE, &st->flags), mode |= FMODE_NFS_WRITE;
	if (rw)
		set_bit(NFS_O_RDWR_STATE, &st->flags), mode |= FMODE_NFS_READ | FMODE_NFS_WRITE;
	nfs4_state_set_mode_locked(st, mode);
	return st;
}

} // namespace

KTEST(nfs4_state, an_unused_owner_is_kept_for_a_lease_then_freed)
{
	client c(0);
	c.clp()->cl_lease_time = 1 * HZ;
	nfsit::test_cred a, b;
	nfs4_state_owner *sp = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(sp);
	KT_EXPECT_EQ(a.refs(), 2);
	ktime_t made = sp->so_seqid.create_time;
	int id = sp->so_seqid.owner_id;
	sp->so_seqid.counter = 7;
	nfs4_put_state_owner(sp);
	/* within the lease: the same owner, id and counter */
	nfs4_state_owner *again = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	KT_EXPECT_EQ(again, sp);
	KT_EXPECT_EQ(again->so_seqid.owner_id, id);
	KT_EXPECT_EQ(again->so_seqid.counter, 7u);
	nfs4_put_state_owner(again);
	{
		irqs_on on;
		msleep(1500);
	}
	/* the next look-up on the mount frees it */
	nfs4_state_owner *other = nfs4_get_state_owner(c.server(), &b.c, GFP_KERNEL);
	KT_EXPECT_NE(other->so_seqid.owner_id, id);
	KT_EXPECT_EQ(a.refs(), 1);
	nfs4_state_owner *fresh = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	KT_EXPECT_EQ(fresh->so_seqid.counter, 0u);
	KT_EXPECT_GT(fresh->so_seqid.create_time, made);
	nfs4_put_state_owner(fresh);
	nfs4_put_state_owner(other);
	/* a purge frees every unused owner whatever its age */
	nfs4_purge_state_owners(c.server());
	KT_EXPECT_EQ(a.refs(), 1);
	KT_EXPECT_EQ(b.refs(), 1);
	KT_EXPECT_TRUE(RB_EMPTY_ROOT(&c.server()->state_owners));
}

KTEST(nfs4_state, opens_of_one_owner_share_a_state_and_close_tells_the_server_what_it_loses)
{
	client c(0);
	nfsit::test_cred a;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	file_of(ino);
	nfs4_state_owner *sp = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	nfs4_state *st = nfs4_get_open_state(ino.i(), sp);
	KT_EXPECT_EQ(nfs4_get_open_state(ino.i(), sp), st);
	KT_EXPECT_EQ(st->count, 2);
	KT_EXPECT_EQ(ino.i()->i_count, 2);
	nfs4_put_open_state(st);
	nfs4_put_open_state(st);
	KT_EXPECT_EQ(ino.i()->i_count, 1);

	const struct {
		unsigned r, w, rw;
		unsigned close_mode;
		bool told;
		unsigned mode_after;
	} rows[] = {
		/* read-only closed with a write-only left: downgrade to write */
		{ 1, 1, 0, FMODE_NFS_READ, true, FMODE_NFS_WRITE },
		/* read-only closed with a read-write left: nothing changes on the server */
		{ 1, 0, 1, FMODE_NFS_READ, false, FMODE_NFS_READ | FMODE_NFS_WRITE },
		/* the last open: CLOSE */
		{ 0, 1, 0, FMODE_NFS_WRITE, true, 0 },
		/* one of two read-only opens */
		{ 2, 0, 0, FMODE_NFS_READ, false, FMODE_NFS_READ },
	};
	for (auto &r : rows) {
		script_on();
		nfs4_state *s = open_state(ino, sp, r.r, r.w, r.rw);
		s->count++; /* the test's own, beside the open's */
		nfs4_close_state(s, r.close_mode);
		KT_EXPECT_EQ(scr.calls[CLOSE], r.told ? 1u : 0u);
		KT_EXPECT_EQ(s->state, r.mode_after);
		KT_EXPECT_EQ(s->count, 1);
		nfs4_put_open_state(s);
		script_off();
	}
	KT_EXPECT_EQ(ino.i()->i_count, 1);
	KT_EXPECT_EQ(sp->so_count, 1);

	/* states open for writing lead the owner's list: reclaim takes them first */
	nfsit::nfs_ino ino2(c.mount, S_IFREG | 0644);
	file_of(ino2);
	nfs4_state *ro = open_state(ino, sp, 1, 0, 0), *rw = open_state(ino2, sp, 0, 0, 1);
	KT_EXPECT_EQ(list_first_entry(&sp->so_states, nfs4_state, open_states), rw);
	nfs4_state_set_mode_locked(rw, FMODE_NFS_READ);
	KT_EXPECT_EQ(list_first_entry(&sp->so_states, nfs4_state, open_states), ro);
	nfs4_put_open_state(ro);
	nfs4_put_open_state(rw);
	nfs4_put_state_owner(sp);
}

KTEST(nfs4_state, locks_get_a_state_per_owner_and_io_uses_the_one_the_server_knows)
{
	client c(0);
	nfsit::test_cred a;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	file_of(ino);
	nfs4_state_owner *sp = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	nfs4_state *st = open_state(ino, sp, 1, 0, 0);
	memset(st->stateid.data, 0x0e, sizeof(st->stateid.data));
	int owner1, owner2;
	file_lock posix1 = {}, posix1b = {}, posix2 = {}, fl = {}, lease = {};
	posix1.fl_flags = posix1b.fl_flags = posix2.fl_flags = FLK_POSIX;
	posix1.fl_owner = posix1b.fl_owner = &owner1;
	posix2.fl_owner = &owner2;
	fl.fl_flags = FLK_FLOCK;
	fl.fl_pid = 42;
	lease.fl_flags = FLK_LEASE;
	KT_EXPECT_EQ(nfs4_set_lock_state(st, &posix1), 0);
	KT_EXPECT_EQ(posix1.fl_ops, &nfs4_fl_lock_ops);
	KT_EXPECT_TRUE(test_bit(LK_STATE_IN_USE, &st->flags));
	KT_EXPECT_EQ(nfs4_set_lock_state(st, &posix1b), 0);
	KT_EXPECT_EQ(nfs4_set_lock_state(st, &posix2), 0);
	KT_EXPECT_EQ(nfs4_set_lock_state(st, &fl), 0);
	KT_EXPECT_EQ(nfs4_set_lock_state(st, &lease), -EINVAL);
	nfs4_lock_state *l1 = nfs4_fl_lock_state(&posix1);
	KT_EXPECT_EQ(nfs4_fl_lock_state(&posix1b), l1);
	KT_EXPECT_EQ(l1->ls_count, 2);
	KT_EXPECT_NE(nfs4_fl_lock_state(&posix2), l1);
	KT_EXPECT_EQ(nfs4_fl_lock_state(&fl)->ls_owner.lo_type, NFS4_FLOCK_LOCK_TYPE);

	/* the stateid of I/O: the lock's once the server knows its owner, else the open's */
	memset(l1->ls_stateid.data, 0x1c, sizeof(l1->ls_stateid.data));
	nfs_lock_context mine = {}, theirs = {};
	mine.lockowner = reinterpret_cast<files_struct *>(&owner1);
	theirs.lockowner = reinterpret_cast<files_struct *>(&owner2);
	nfs4_stateid sid;
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_READ, &mine);
	KT_EXPECT_EQ(sid.data[0], 0x0e);
	set_bit(NFS_LOCK_INITIALIZED, &l1->ls_flags);
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_READ, &mine);
	KT_EXPECT_EQ(sid.data[0], 0x1c);
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_READ, &theirs);
	KT_EXPECT_EQ(sid.data[0], 0x0e);
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_READ, nullptr);
	KT_EXPECT_EQ(sid.data[0], 0x0e);
	KT_EXPECT_EQ(l1->ls_count, 2);
	/* a delegation covering the access comes before the known lock's stateid, and is marked used */
	nfs_delegation rd = {};
	rd.type = FMODE_NFS_READ;
	memset(rd.stateid.data, 0x2d, sizeof(rd.stateid.data));
	ino.n->delegation = &rd;
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_READ, &mine);
	KT_EXPECT_EQ(sid.data[0], 0x2d);
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATION_REFERENCED, &rd.flags));
	nfs4_select_rw_stateid(&sid, st, FMODE_NFS_WRITE, &mine);
	KT_EXPECT_EQ(sid.data[0], 0x1c);
	ino.n->delegation = nullptr;

	/* a copied lock holds its own reference; the last release frees the state */
	file_lock copy = {};
	copy.fl_ops = posix1.fl_ops; /* the VFS copies the operations, then calls copy */
	nfs4_fl_copy_lock(&copy, &posix1);
	KT_EXPECT_EQ(l1->ls_count, 3);
	clear_bit(NFS_LOCK_INITIALIZED, &l1->ls_flags);
	file_lock *held[] = { &posix1, &posix1b, &copy, &posix2, &fl };
	for (file_lock *f : held)
		f->fl_ops->release_private(f);
	KT_EXPECT_TRUE(list_empty(&st->lock_states));
	KT_EXPECT_FALSE(test_bit(LK_STATE_IN_USE, &st->flags));
	/* every lock-owner id went back */
	int id = -1;
	KT_ASSERT_TRUE(ida_pre_get(&c.server()->lockowner_id, GFP_KERNEL));
	KT_EXPECT_EQ(ida_get_new(&c.server()->lockowner_id, &id), 0);
	KT_EXPECT_EQ(id, 0);
	ida_remove(&c.server()->lockowner_id, id);
	nfs4_put_open_state(st);
	nfs4_put_state_owner(sp);
}

namespace {

rpc_task tasks[2];

rpc_task *parked(int i)
{
	rpc_task_setup_record setup = {};
	setup.task = &tasks[i];
	rpc_new_task(&setup);
	tasks[i].tk_owner = 1;
	set_bit(RPC_TASK_ACTIVE, &tasks[i].tk_runstate);
	return &tasks[i];
}

} // namespace

KTEST(nfs4_state, the_calls_of_an_owner_queue_and_replies_move_its_counter)
{
	kt_irqs_on irqs;
	client c(0);
	nfsit::test_cred a;
	nfs4_state_owner *sp = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	nfs_seqid_counter *ctr = &sp->so_seqid;
	/* one call on the wire at a time, in the order they asked */
	nfs_seqid *first = nfs_alloc_seqid(ctr, GFP_KERNEL), *second = nfs_alloc_seqid(ctr, GFP_KERNEL);
	rpc_task *t1 = parked(0), *t2 = parked(1);
	irqs_on on; /* as in a task's prepare and done steps */
	KT_EXPECT_EQ(nfs_wait_on_sequence(first, t1), 0);
	KT_EXPECT_EQ(nfs_wait_on_sequence(second, t2), -EAGAIN);
	KT_EXPECT_TRUE(RPC_IS_QUEUED(t2));
	/* only the call at the head moves the counter */
	nfs_increment_lock_seqid(0, second);
	KT_EXPECT_EQ(ctr->counter, 0u);

	const struct {
		int status;
		u32 moves;
	} rows[] = {
		{ 0, 1 },
		{ -NFS4ERR_DENIED, 1 },         /* the server checked the sequence id */
		{ -NFS4ERR_IO, 1 },
		{ -NFS4ERR_BAD_STATEID, 0 },    /* these it never looked at */
		{ -NFS4ERR_STALE_STATEID, 0 },
		{ -NFS4ERR_STALE_CLIENTID, 0 },
		{ -NFS4ERR_BADXDR, 0 },
		{ -NFS4ERR_RESOURCE, 0 },
		{ -NFS4ERR_NOFILEHANDLE, 0 },
		{ -NFS4ERR_BAD_SEQID, 0 },
	};
	for (auto &r : rows) {
		u32 before = ctr->counter;
		nfs_increment_lock_seqid(r.status, first);
		KT_EXPECT_EQ(ctr->counter - before, r.moves);
	}
	/* the first releases: the second is woken and at the head */
	nfs_release_seqid(first);
	KT_EXPECT_FALSE(RPC_IS_QUEUED(t2));
	KT_EXPECT_EQ(nfs_wait_on_sequence(second, t2), 0);
	nfs_free_seqid(first);

	/* BAD_SEQID on an unconfirmed owner is reported; the owner leaves the tree */
	u64 mark = ring_mark();
	u32 before = ctr->counter;
	nfs_increment_open_seqid(-NFS4ERR_BAD_SEQID, second);
	KT_EXPECT_EQ(ctr->counter, before);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
				  "NFS: v4 server returned a bad sequence-id error on an unconfirmed sequence "));
	nfs4_state_owner *next = nfs4_get_state_owner(c.server(), &a.c, GFP_KERNEL);
	KT_EXPECT_NE(next, sp);
	/* the old owner still works for those who hold it */
	nfs_increment_open_seqid(0, second);
	KT_EXPECT_EQ(ctr->counter, before + 1);
	/* a confirmed owner's BAD_SEQID is not reported */
	mark = ring_mark();
	ctr->flags = NFS_SEQID_CONFIRMED;
	nfs_increment_lock_seqid(-NFS4ERR_BAD_SEQID, second);
	KT_EXPECT_NULL(strstr(ring_text_since(mark, &len), "bad sequence-id"));
	/* with a session, open replies never move the counter; lock replies do */
	c.clp()->cl_session = nfs4_alloc_session(c.clp());
	c.session = c.clp()->cl_session;
	nfs_increment_open_seqid(0, second);
	KT_EXPECT_EQ(ctr->counter, before + 1);
	nfs_increment_lock_seqid(0, second);
	KT_EXPECT_EQ(ctr->counter, before + 2);
	/* the decoders pass no record for calls that carried none */
	nfs_increment_open_seqid(0, nullptr);
	nfs_increment_lock_seqid(0, nullptr);
	nfs_free_seqid(second);
	KT_EXPECT_TRUE(list_empty(&ctr->list));
	nfs4_put_state_owner(next);
	nfs4_put_state_owner(sp);
}

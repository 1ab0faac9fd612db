/*
 * Session slot tables: which slot a request gets, how the highest used
 * slot id follows frees, how the tables are sized from CREATE_SESSION's
 * grant, how the server's target and highest slot ids are followed, and
 * who is handed a released slot while the session drains.
 */
#include "fs/nfs/nfs4_fs.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

namespace {

struct session_fixture {
	nfsit::server mount{ nfs_v3_clientops };
	nfs4_session *ses;
	nfs4_slot_table *fc;
	explicit session_fixture(u32 fore_reqs = 16)
	{
		ses = nfs4_alloc_session(&mount.clnt);
		mount.clnt.cl_session = ses;
		fc = &ses->fc_slot_table;
		grant(fore_reqs);
	}
	~session_fixture()
	{
		/* DESTROY_SESSION is not sent for a client that was never ready */
		mount.clnt.cl_cons_state = NFS_CS_INITING;
		nfs4_destroy_session(ses);
	}
	session_fixture(const session_fixture &) = delete;
	int grant(u32 fore_reqs, u32 resp = 33792, u32 rqst = 33792)
	{
		ses->fc_attrs = { rqst, resp, 0, 8, fore_reqs };
		ses->bc_attrs = { 4096, 4096, 0, 2, 1 };
		return nfs4_setup_session_slot_tables(ses);
	}
	/* A SEQUENCE reply on slot s. */
	void reply(nfs4_slot *s, u32 highest, u32 target)
	{
		nfs4_sequence_res res = {};
		res.sr_slot = s;
		res.sr_highest_slotid = highest;
		res.sr_target_highest_slotid = target;
		nfs41_update_target_slotid(fc, s, &res);
	}
};

unsigned records(const nfs4_slot_table *tbl)
{
	unsigned n = 0;
	for (const nfs4_slot *s = tbl->slots; s; s = s->next, n++)
		if (s->slot_nr != n)
			return 0xdead; /* a gap or a wrong order */
	return n;
}

} // namespace

KTEST(nfs4_session, slots_go_lowest_first_and_the_highest_used_id_follows_frees)
{
	session_fixture f(4);
	nfs4_slot *s[4];
	for (u32 i = 0; i < 4; i++) {
		s[i] = nfs4_alloc_slot(f.fc);
		KT_ASSERT_FALSE(IS_ERR(s[i]));
		KT_EXPECT_EQ(s[i]->slot_nr, i);
		KT_EXPECT_EQ(s[i]->seq_nr, 1u);
		KT_EXPECT_EQ(f.fc->highest_used_slotid, i);
	}
	KT_EXPECT_EQ(PTR_ERR(nfs4_alloc_slot(f.fc)), -EBUSY);
	/* with 1 and 3 left, freeing 3 makes 1 the highest */
	nfs4_free_slot(f.fc, s[0]);
	nfs4_free_slot(f.fc, s[2]);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, 3u);
	nfs4_free_slot(f.fc, s[3]);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, 1u);
	/* a freed id is the next one handed out */
	nfs4_slot *again = nfs4_alloc_slot(f.fc);
	KT_EXPECT_EQ(again, s[0]);
	nfs4_free_slot(f.fc, again);
	/* the last free of a draining session signals the drain */
	set_bit(NFS4_SESSION_DRAINING, &f.ses->session_state);
	KT_EXPECT_EQ(f.fc->complete.done, 0u);
	nfs4_free_slot(f.fc, s[1]);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, NFS4_NO_SLOT);
	KT_EXPECT_EQ(f.fc->complete.done, 1u);
	KT_EXPECT_EQ(records(f.fc), 4u);
}

KTEST(nfs4_session, tables_are_sized_from_the_grant)
{
	session_fixture f(2000);
	/* at most 1,024 slots, ids 0 to 1023, the back channel one */
	KT_EXPECT_EQ(records(f.fc), 1024u);
	KT_EXPECT_EQ(f.fc->max_slotid, 1023u);
	KT_EXPECT_EQ(f.fc->target_highest_slotid, 1023u);
	KT_EXPECT_EQ(records(&f.ses->bc_slot_table), 1u);
	KT_EXPECT_EQ(f.ses->bc_slot_table.slots->seq_nr, 0u);

	/* 8 after 16: ids 8-15 go, every sequence id starts again */
	KT_ASSERT_EQ(f.grant(16), 0);
	for (nfs4_slot *s = f.fc->slots; s; s = s->next) {
		s->seq_nr = 77;
		s->interrupted = 1;
	}
	KT_ASSERT_EQ(f.grant(8), 0);
	KT_EXPECT_EQ(records(f.fc), 8u);
	KT_EXPECT_EQ(f.fc->max_slots, 8u);
	for (nfs4_slot *s = f.fc->slots; s; s = s->next) {
		KT_EXPECT_EQ(s->seq_nr, 1u);
		KT_EXPECT_EQ(s->interrupted, 0u);
	}
	KT_EXPECT_EQ(f.fc->max_slotid, 7u);
	KT_EXPECT_EQ(f.fc->server_highest_slotid, 7u);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, NFS4_NO_SLOT);
}

/*
 * The I/O sizes of a mount are the granted message sizes less the
 * COMPOUND framing (904 bytes around READ data, 1044 around WRITE data):
 * a grant below that would wrap the subtraction, so a grant that leaves
 * less than the smallest I/O size a mount asks for (1024) is refused as
 * broken, and so is one of no slots at all; a mount of rsize 1024 still
 * gets what it asked for.
 */
KTEST(nfs4_session, grants_too_small_for_the_smallest_io_are_refused)
{
	session_fixture f(4);
	const struct {
		u32 reqs, resp, rqst;
		int result;
	} rows[] = {
		{ 4, 512, 33792, -EINVAL },
		{ 4, 904 + 1023, 33792, -EINVAL },
		{ 4, 904 + 1024, 33792, 0 },
		{ 4, 33792, 1044, -EINVAL },
		{ 4, 33792, 1044 + 1023, -EINVAL },
		{ 4, 33792, 1044 + 1024, 0 },
		{ 0, 33792, 33792, -EINVAL },
	};
	for (auto &r : rows) {
		KT_EXPECT_EQ(f.grant(r.reqs, r.resp, r.rqst), r.result);
		/* a refusal leaves the tables as the last good grant made them */
		KT_EXPECT_EQ(records(f.fc), 4u);
	}
}

/*
 * The server's target: a swing against the trend is taken only once it is
 * repeated, and the maximum id follows the smallest of the targets and the
 * server's highest id.
 */
KTEST(nfs4_session, the_target_follows_the_server_but_filters_a_single_swing)
{
	session_fixture f(64);
	nfs4_slot *s = nfs4_alloc_slot(f.fc);
	const struct {
		u32 reply_target;
		u32 target, max_slotid;
	} steps[] = {
		{ 20, 20, 20 }, /* down from 63, no trend yet */
		{ 20, 20, 20 },
		{ 22, 22, 22 }, /* a rising trend, rising faster */
		{ 26, 26, 26 },
		{ 2, 26, 2 },   /* a sudden drop against it: not taken, but nothing above 2 is handed out */
		{ 2, 2, 2 },    /* repeated: taken */
		{ 5000, 5000, 63 }, /* never above the server's highest id */
	};
	for (auto &st : steps) {
		s->generation = f.fc->generation;
		f.reply(s, 63, st.reply_target);
		KT_EXPECT_EQ(f.fc->target_highest_slotid, st.target);
		KT_EXPECT_EQ(f.fc->max_slotid, st.max_slotid);
	}
	/* a recalled target beyond the table still stops at 1023 */
	session_fixture big(2000);
	nfs41_set_target_slotid(big.fc, 5000);
	KT_EXPECT_EQ(big.fc->max_slotid, 1023u);
	KT_EXPECT_EQ(big.fc->target_highest_slotid, 5000u);
	nfs4_free_slot(f.fc, s);
}

KTEST(nfs4_session, the_server_highest_id_shrinks_the_table_only_above_held_slots)
{
	session_fixture f(8);
	nfs4_slot *held[6];
	for (auto &h : held)
		h = nfs4_alloc_slot(f.fc);
	for (int i = 0; i < 5; i++)
		nfs4_free_slot(f.fc, held[i]);
	/* highest 3 while slot 5 is held: nothing changes */
	f.reply(held[5], 3, 7);
	KT_EXPECT_EQ(f.fc->server_highest_slotid, 7u);
	KT_EXPECT_EQ(records(f.fc), 8u);
	nfs4_free_slot(f.fc, held[5]);
	/* the same reply once 5 is free: records 4 and up go */
	nfs4_slot *s = nfs4_alloc_slot(f.fc);
	f.reply(s, 3, 7);
	KT_EXPECT_EQ(f.fc->server_highest_slotid, 3u);
	KT_EXPECT_EQ(records(f.fc), 4u);
	KT_EXPECT_EQ(f.fc->max_slotid, 3u);
	/* a highest id beyond every record frees none, not even at the edge of 32 bits */
	f.reply(s, 0xFFFFFFFF, 7);
	KT_EXPECT_EQ(records(f.fc), 4u);
	KT_EXPECT_EQ(f.fc->server_highest_slotid, 0xFFFFFFFFu);
	KT_EXPECT_EQ(f.fc->max_slotid, 7u);
	f.reply(s, 3, 7);
	KT_EXPECT_EQ(f.fc->max_slotid, 3u);
	/* a slot handed out before the target last changed never moves the server's id */
	f.reply(s, 3, 2);
	KT_ASSERT_NE(s->generation, f.fc->generation);
	f.reply(s, 1, 2);
	KT_EXPECT_EQ(f.fc->server_highest_slotid, 3u);
	nfs4_free_slot(f.fc, s);
}

namespace {

rpc_task tasks[3];
nfs4_sequence_args seq_args[3];
nfs4_sequence_res seq_res[3];

/* A call waiting for a slot: an active task that is never run. */
rpc_task *waiting_call(int i, bool privileged)
{
	rpc_task_setup_record setup = {};
	setup.task = &tasks[i];
	rpc_new_task(&setup);
	tasks[i].tk_owner = 1;
	set_bit(RPC_TASK_ACTIVE, &tasks[i].tk_runstate);
	seq_args[i] = {};
	seq_res[i] = {};
	seq_args[i].sa_privileged = privileged;
	tasks[i].tk_msg.rpc_argp = &seq_args[i];
	tasks[i].tk_msg.rpc_resp = &seq_res[i];
	return &tasks[i];
}

} // namespace

KTEST(nfs4_session, a_draining_session_hands_released_slots_to_privileged_calls_only)
{
	kt_irqs_on irqs;
	session_fixture f(2);
	nfs4_slot *a = nfs4_alloc_slot(f.fc), *b = nfs4_alloc_slot(f.fc);
	rpc_task *plain = waiting_call(0, false), *priv = waiting_call(1, true);
	rpc_sleep_on(&f.fc->slot_tbl_waitq, plain, nullptr);
	set_bit(NFS4_SESSION_DRAINING, &f.ses->session_state);
	/* the plain call is refused: the caller frees the slot */
	KT_EXPECT_FALSE(nfs41_wake_and_assign_slot(f.fc, a));
	KT_EXPECT_TRUE(RPC_IS_QUEUED(plain));
	nfs4_free_slot(f.fc, a);
	/* a privileged one arriving later goes first and is handed b */
	rpc_sleep_on_priority(&f.fc->slot_tbl_waitq, priv, nullptr, RPC_PRIORITY_PRIVILEGED);
	KT_EXPECT_TRUE(nfs41_wake_and_assign_slot(f.fc, b));
	KT_EXPECT_EQ(seq_args[1].sa_slot, b);
	KT_EXPECT_EQ(seq_res[1].sr_slot, b);
	KT_EXPECT_EQ(seq_res[1].sr_status, 1);
	KT_EXPECT_EQ(b->generation, f.fc->generation);
	/* the drain ends: the waiting plain call gets the free slot */
	nfs4_end_drain_session(f.ses);
	KT_EXPECT_FALSE(RPC_IS_QUEUED(plain));
	KT_EXPECT_EQ(seq_args[0].sa_slot, a);
	/* a slot above a lowered maximum is never offered */
	nfs41_set_target_slotid(f.fc, 0);
	KT_EXPECT_FALSE(nfs41_wake_and_assign_slot(f.fc, b));
	nfs4_free_slot(f.fc, a);
	nfs4_free_slot(f.fc, b);
}

/*
 * One wake of the table serves every waiter a free slot allows; a slot the
 * next waiter refuses is freed again, or it would stay held for good and
 * the drain would never end.
 */
KTEST(nfs4_session, waking_the_table_serves_each_waiter_and_frees_a_refused_slot)
{
	kt_irqs_on irqs;
	session_fixture f(4);
	nfs4_slot *held = nfs4_alloc_slot(f.fc);
	nfs41_set_target_slotid(f.fc, 0);
	rpc_task *t0 = waiting_call(0, false), *t1 = waiting_call(1, false);
	rpc_sleep_on(&f.fc->slot_tbl_waitq, t0, nullptr);
	rpc_sleep_on(&f.fc->slot_tbl_waitq, t1, nullptr);
	/* a recall raising the target hands slots 1 and 2 out at once */
	nfs41_set_target_slotid(f.fc, 3);
	KT_EXPECT_FALSE(RPC_IS_QUEUED(t0));
	KT_EXPECT_FALSE(RPC_IS_QUEUED(t1));
	KT_ASSERT_NOT_NULL(seq_args[0].sa_slot);
	KT_ASSERT_NOT_NULL(seq_args[1].sa_slot);
	KT_EXPECT_EQ(seq_args[0].sa_slot->slot_nr, 1u);
	KT_EXPECT_EQ(seq_args[1].sa_slot->slot_nr, 2u);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, 2u);
	/* draining: the plain waiter refuses slot 3, which is free again */
	rpc_task *t2 = waiting_call(2, false);
	rpc_sleep_on(&f.fc->slot_tbl_waitq, t2, nullptr);
	set_bit(NFS4_SESSION_DRAINING, &f.ses->session_state);
	nfs41_wake_slot_table(f.fc);
	KT_EXPECT_TRUE(RPC_IS_QUEUED(t2));
	KT_EXPECT_FALSE(test_bit(3, reinterpret_cast<unsigned long *>(f.fc->used_slots)));
	KT_EXPECT_EQ(f.fc->highest_used_slotid, 2u);
	nfs4_end_drain_session(f.ses);
	KT_ASSERT_NOT_NULL(seq_args[2].sa_slot);
	KT_EXPECT_EQ(seq_args[2].sa_slot->slot_nr, 3u);
	nfs4_slot *all[] = { held, seq_args[0].sa_slot, seq_args[1].sa_slot, seq_args[2].sa_slot };
	for (nfs4_slot *s : all)
		nfs4_free_slot(f.fc, s);
	KT_EXPECT_EQ(f.fc->highest_used_slotid, NFS4_NO_SLOT);
}

KTEST(nfs4_session, a_mount_asking_for_larger_messages_resets_the_session)
{
	session_fixture f(4);
	nfs_client *clp = &f.mount.clnt;
	clp->cl_cons_state = NFS_CS_READY;
	/* the manager counts as running: the recovery is only scheduled */
	set_bit(NFS4CLNT_MANAGER_RUNNING, &clp->cl_state);
	f.ses->session_state = 1ul << NFS4_SESSION_INITING;
	f.mount.srv.rsize = 32768;
	f.mount.srv.wsize = 0;
	/* before CREATE_SESSION the first mount's sizes are what it will ask for */
	u32 granted_reqs = f.ses->fc_attrs.max_reqs;
	f.ses->fc_attrs.max_reqs = 0;
	KT_EXPECT_EQ(nfs4_init_session(&f.mount.srv), 0);
	f.ses->fc_attrs.max_reqs = granted_reqs;
	KT_EXPECT_EQ(f.ses->fc_target_max_resp_sz, 32768u + 904);
	KT_EXPECT_EQ(f.ses->fc_target_max_rqst_sz, 8192u + 1044);
	KT_EXPECT_FALSE(test_bit(NFS4_SESSION_INITING, &f.ses->session_state));
	KT_EXPECT_EQ(f.ses->fc_attrs.max_resp_sz, 32768u + 904);
	/* a first mount after CREATE_SESSION keeps what the server granted */
	f.ses->session_state = 1ul << NFS4_SESSION_INITING;
	f.ses->fc_attrs.max_reqs = 16;
	f.ses->fc_attrs.max_resp_sz = f.ses->fc_attrs.max_rqst_sz = 8192;
	KT_EXPECT_EQ(nfs4_init_session(&f.mount.srv), 0);
	KT_EXPECT_EQ(f.ses->fc_attrs.max_resp_sz, 8192u);
	KT_EXPECT_EQ(f.ses->fc_attrs.max_rqst_sz, 8192u);
	KT_EXPECT_EQ(f.ses->fc_target_max_resp_sz, 32768u + 904);
	/* a second mount with smaller sizes changes nothing */
	nfs_server second = f.mount.srv;
	second.rsize = 4096;
	KT_EXPECT_EQ(nfs4_init_session(&second), 0);
	KT_EXPECT_EQ(clp->cl_state, 1ul << NFS4CLNT_MANAGER_RUNNING);
	/* a larger read size raises the target and asks for a new session */
	second.rsize = 65536;
	KT_EXPECT_EQ(nfs4_init_session(&second), 0);
	KT_EXPECT_EQ(f.ses->fc_target_max_resp_sz, 65536u + 904);
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state));
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state));
	/* a client that failed to come up refuses the mount; a non-data-server refuses to be one */
	clp->cl_cons_state = -EPERM;
	KT_EXPECT_EQ(nfs4_init_session(&second), -EPROTONOSUPPORT);
	clp->cl_cons_state = NFS_CS_READY;
	clp->cl_exchange_flags = EXCHGID4_FLAG_USE_NON_PNFS;
	KT_EXPECT_EQ(nfs4_init_ds_session(clp, 30 * HZ), -ENODEV);
	clp->cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_DS;
	KT_EXPECT_EQ(nfs4_init_ds_session(clp, 30 * HZ), 0);
	clp->cl_state = 0;
}

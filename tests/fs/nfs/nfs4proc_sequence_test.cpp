/*
 * The session slot of a version-4 call: taken before the call goes out,
 * and after the SEQUENCE result advanced, kept, or reset, and the call
 * restarted or delayed; a draining session holds back all but the
 * privileged calls; minor version 0 never touches a slot table. And the
 * two stateid comparisons.
 */
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/ktest/irqs_on.h"

namespace {

struct call {
	nfs4_sequence_args args = {};
	nfs4_sequence_res res = {};
	call(bool privileged = false)
	{
		nfs41_init_sequence(&args, &res, 0);
		if (privileged)
			nfs4_set_sequence_privileged(&args);
	}
};

} // namespace

KTEST(nfs4_sequence, the_sequence_result_decides_the_slot_and_the_resend)
{
	kt_irqs_on irqs;
	struct {
		const char *what;
		bool sent;
		int status;
		bool interrupted;   /* the slot's flag before the call */
		u32 seq_before;
		u32 seq_after;
		int ret;            /* 1: the done step goes on; 0: restarted or delayed */
		rpc_action next;    /* the task's next step when restarted */
		bool keeps_slot;
		bool interrupted_after;
	} rows[] = {
		{ "never sent, a status left in the result", false, -NFS4ERR_BADSLOT, false, 7, 7, 1, nullptr, false, false },
		{ "answered", true, 0, false, 7, 8, 1, nullptr, false, false },
		{ "sent, no SEQUENCE reply", true, 1, false, 7, 7, 1, nullptr, false, true },
		{ "misordered after an interrupted call", true, -NFS4ERR_SEQ_MISORDERED, true, 7, 8, 0, rpc_prepare_task, false, false },
		{ "misordered, id not 1: reset", true, -NFS4ERR_SEQ_MISORDERED, false, 7, 1, 0, rpc_prepare_task, false, false },
		{ "misordered at id 1: to the procedure", true, -NFS4ERR_SEQ_MISORDERED, false, 1, 1, 1, nullptr, false, false },
		{ "bad slot", true, -NFS4ERR_BADSLOT, false, 7, 7, 0, rpc_prepare_task, false, false },
		{ "false retry", true, -NFS4ERR_SEQ_FALSE_RETRY, false, 7, 8, 0, rpc_prepare_task, false, false },
		{ "delay: same slot, same id", true, -NFS4ERR_DELAY, false, 7, 7, 0, call_start, true, false },
		{ "any other status", true, -NFS4ERR_BADSESSION, false, 7, 8, 1, nullptr, false, false },
	};
	for (auto &r : rows) {
		nfs4pt::client c;
		nfs4pt::task t(r.sent ? RPC_TASK_SENT : 0);
		call k;
		KT_ASSERT_EQ(nfs41_setup_sequence(&c.session, &k.args, &k.res, &t.t), 0);
		KT_EXPECT_TRUE(t.t.tk_action == call_start);
		nfs4_slot *slot = k.res.sr_slot;
		KT_ASSERT_NOT_NULL(slot);
		KT_EXPECT_EQ(k.res.sr_status, 1);
		KT_EXPECT_EQ(c.table()->highest_used_slotid, 0u);
		slot->seq_nr = r.seq_before;
		slot->interrupted = r.interrupted;
		k.res.sr_status = r.status;
		t.t.tk_action = nullptr;
		t.t.tk_status = r.status == 1 ? -EIO : r.status;
		int ret = nfs41_sequence_done(&t.t, &k.res);
		if (ret != r.ret || slot->seq_nr != r.seq_after)
			printk("row: %s\n", r.what);
		KT_EXPECT_EQ(ret, r.ret);
		KT_EXPECT_EQ(slot->seq_nr, r.seq_after);
		KT_EXPECT_EQ(static_cast<bool>(slot->interrupted), r.interrupted_after);
		KT_EXPECT_TRUE(t.t.tk_action == r.next);
		if (r.keeps_slot) {
			KT_EXPECT_TRUE(k.res.sr_slot == slot);
			KT_EXPECT_EQ(c.table()->highest_used_slotid, 0u);
			KT_EXPECT_EQ(t.t.tk_timeout, 15000ul); /* rpc_delay: 15 s */
			KT_EXPECT_TRUE(t.queued());
			/* sent again after the delay: the prepare step keeps the slot */
			t.wake();
			KT_EXPECT_EQ(nfs41_setup_sequence(&c.session, &k.args, &k.res, &t.t), 0);
			KT_EXPECT_TRUE(k.res.sr_slot == slot);
			KT_EXPECT_EQ(slot->seq_nr, 7u);
			k.res.sr_status = 0;
			KT_EXPECT_EQ(nfs41_sequence_done(&t.t, &k.res), 1);
		} else if (r.next == rpc_prepare_task) {
			KT_EXPECT_EQ(t.t.tk_status, 0);
		}
		KT_EXPECT_NULL(k.res.sr_slot);
		KT_EXPECT_EQ(c.table()->highest_used_slotid, NFS4_NO_SLOT);
	}
}

KTEST(nfs4_sequence, an_answered_call_renews_the_lease_at_its_send_time)
{
	kt_irqs_on irqs;
	nfs4pt::client c;
	nfs4pt::task t(RPC_TASK_SENT);
	call k;
	c.clp.cl_last_renewal = jiffies - 1000;
	KT_ASSERT_EQ(nfs41_setup_sequence(&c.session, &k.args, &k.res, &t.t), 0);
	unsigned long sent = k.res.sr_timestamp;
	KT_EXPECT_EQ(sent, jiffies);
	k.res.sr_status = 0;
	KT_EXPECT_EQ(nfs41_sequence_done(&t.t, &k.res), 1);
	KT_EXPECT_EQ(c.clp.cl_last_renewal, sent);
	/* an older send never moves the renewal back */
	KT_ASSERT_EQ(nfs41_setup_sequence(&c.session, &k.args, &k.res, &t.t), 0);
	k.res.sr_timestamp = sent - 500;
	k.res.sr_status = 0;
	nfs41_sequence_done(&t.t, &k.res);
	KT_EXPECT_EQ(c.clp.cl_last_renewal, sent);
}

KTEST(nfs4_sequence, a_draining_session_lets_only_privileged_calls_take_slots)
{
	kt_irqs_on irqs;
	nfs4pt::client c;
	set_bit(NFS4_SESSION_DRAINING, &c.session.session_state);
	nfs4pt::task plain, privileged;
	call a, b(true);
	/* a woken task's records begin with their sequence parts */
	plain.t.tk_msg.rpc_argp = &a.args;
	plain.t.tk_msg.rpc_resp = &a.res;
	privileged.t.tk_msg.rpc_argp = &b.args;
	privileged.t.tk_msg.rpc_resp = &b.res;
	KT_EXPECT_EQ(nfs41_setup_sequence(&c.session, &a.args, &a.res, &plain.t), -EAGAIN);
	KT_EXPECT_NULL(a.res.sr_slot);
	KT_EXPECT_TRUE(plain.queued());
	KT_EXPECT_TRUE(plain.queue() == &c.table()->slot_tbl_waitq);
	KT_EXPECT_EQ(plain.t.tk_timeout, 0ul); /* waits without a limit */
	KT_EXPECT_EQ(nfs41_setup_sequence(&c.session, &b.args, &b.res, &privileged.t), 0);
	KT_EXPECT_NOT_NULL(b.res.sr_slot);
	KT_EXPECT_FALSE(privileged.queued());
	KT_EXPECT_TRUE(privileged.t.tk_action == call_start);
	/* its slot is not handed to the waiting unprivileged call */
	nfs41_sequence_done(&privileged.t, &b.res);
	KT_EXPECT_TRUE(plain.queued());
	KT_EXPECT_NULL(a.res.sr_slot);
	KT_EXPECT_EQ(c.table()->highest_used_slotid, NFS4_NO_SLOT);
}

KTEST(nfs4_sequence, minor_version_0_only_starts_the_call)
{
	nfs4pt::client c(0);
	nfs4pt::task t;
	call k;
	KT_EXPECT_EQ(nfs4_setup_sequence(&c.server, &k.args, &k.res, &t.t), 0);
	KT_EXPECT_TRUE(t.t.tk_action == call_start);
	KT_EXPECT_NULL(k.res.sr_slot);
	/* the done side without a slot goes on */
	KT_EXPECT_EQ(nfs4_sequence_done(&t.t, &k.res), 1);
	KT_EXPECT_TRUE(t.t.tk_action == call_start);
	KT_EXPECT_TRUE(nfs_v4_0_minor_ops.call_sync == _nfs4_call_sync);
	KT_EXPECT_TRUE(nfs_v4_1_minor_ops.call_sync == nfs4_call_sync_sequence);
	KT_EXPECT_TRUE(nfs_v4_minor_ops[0] == &nfs_v4_0_minor_ops && nfs_v4_minor_ops[1] == &nfs_v4_1_minor_ops);
}

KTEST(nfs4_sequence, stateids_match_whole_in_4_0_and_ignoring_a_zero_sequence_in_4_1)
{
	auto sid = [](u32 seq, u8 other) {
		nfs4_stateid s;
		s.data[0] = static_cast<u8>(seq >> 24);
		s.data[1] = static_cast<u8>(seq >> 16);
		s.data[2] = static_cast<u8>(seq >> 8);
		s.data[3] = static_cast<u8>(seq);
		memset(s.data + 4, other, 12);
		return s;
	};
	struct {
		nfs4_stateid a, b;
		bool v40, v41;
	} rows[] = {
		{ sid(3, 0xaa), sid(3, 0xaa), true, true },
		{ sid(0, 0xaa), sid(3, 0xaa), false, true },
		{ sid(3, 0xaa), sid(0, 0xaa), false, true },
		{ sid(3, 0xaa), sid(4, 0xaa), false, false },
		{ sid(3, 0xaa), sid(3, 0xab), false, false },
		{ sid(0, 0xaa), sid(0, 0xab), false, false },
		{ sid(0x100, 0xaa), sid(0, 0xaa), false, true },
	};
	for (auto &r : rows) {
		KT_EXPECT_EQ(nfs4_match_stateid(&r.a, &r.b), r.v40);
		KT_EXPECT_EQ(nfs41_match_stateid(&r.a, &r.b), r.v41);
	}
	KT_EXPECT_TRUE(nfs_v4_0_minor_ops.match_stateid == nfs4_match_stateid);
	KT_EXPECT_TRUE(nfs_v4_1_minor_ops.match_stateid == nfs41_match_stateid);
}

KTEST(nfs4_sequence, a_call_without_reply_lets_the_next_one_on_its_slot_resolve_misordering)
{
	kt_irqs_on irqs;
	nfs4pt::client c;
	nfs4pt::task first(RPC_TASK_SENT), second(RPC_TASK_SENT);
	call a, b;
	KT_ASSERT_EQ(nfs41_setup_sequence(&c.session, &a.args, &a.res, &first.t), 0);
	nfs4_slot *slot = a.res.sr_slot;
	u32 seq = slot->seq_nr;
	/* the connection broke after the send: status stays 1 */
	first.t.tk_status = -EIO;
	KT_EXPECT_EQ(nfs41_sequence_done(&first.t, &a.res), 1);
	KT_EXPECT_EQ(slot->seq_nr, seq);
	/* the next call gets the same slot and the server says its id is out of order */
	KT_ASSERT_EQ(nfs41_setup_sequence(&c.session, &b.args, &b.res, &second.t), 0);
	KT_ASSERT_TRUE(b.res.sr_slot == slot);
	b.res.sr_status = -NFS4ERR_SEQ_MISORDERED;
	KT_EXPECT_EQ(nfs41_sequence_done(&second.t, &b.res), 0);
	KT_EXPECT_EQ(slot->seq_nr, seq + 1);
	KT_EXPECT_TRUE(second.t.tk_action == rpc_prepare_task);
	KT_EXPECT_FALSE(static_cast<bool>(slot->interrupted));
}

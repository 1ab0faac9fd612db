/*
 * The done steps of the lease calls: what a RENEW, SEQUENCE,
 * RECLAIM_COMPLETE or GET_LEASE_TIME answer does to the lease, whether
 * the call goes out again (now or after a delay), and when the state
 * manager is asked to recover. The manager is marked running, so that
 * asking only leaves its work bits.
 */
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

namespace {

bool recovery_asked(const nfs_client *clp) { return test_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state); }

} // namespace

KTEST(nfs4_lease, a_renew_answer_renews_or_asks_for_recovery_unless_renewal_stopped)
{
	struct {
		int status;
		bool renewd;
		bool recovery;
		bool renewed;
	} rows[] = {
		{ 0, true, false, true },
		{ 0, false, false, true },
		{ -EIO, true, true, false },
		{ -NFS4ERR_EXPIRED, true, true, false },
		{ -EIO, false, false, false },   /* the renewal work was stopped: the client is going */
	};
	for (auto &r : rows) {
		nfs4pt::client c(0);
		set_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp.cl_state);
		if (r.renewd)
			set_bit(NFS_CS_RENEWD, &c.clp.cl_res_state);
		c.clp.cl_last_renewal = jiffies - 5000;
		nfs4_renewdata data = { &c.clp, jiffies - 100 };
		nfs4pt::task t(RPC_TASK_SENT);
		t.t.tk_status = r.status;
		nfs4_renew_ops.rpc_call_done(&t.t, &data);
		KT_EXPECT_EQ(recovery_asked(&c.clp), r.recovery);
		KT_EXPECT_EQ(c.clp.cl_last_renewal, r.renewed ? data.timestamp : jiffies - 5000);
	}
	KT_EXPECT_NULL(nfs4_renew_ops.rpc_call_prepare);
}

KTEST(nfs4_lease, a_failed_sequence_is_delayed_or_recovered_while_others_hold_the_client)
{
	kt_irqs_on irqs;
	struct {
		int status;
		int count;           /* client references */
		bool recovery;
		bool delayed;
	} rows[] = {
		{ 0, 2, false, false },
		{ -EIO, 2, true, false },
		{ -EIO, 1, false, false },            /* only this call holds the client */
		{ -NFS4ERR_DELAY, 2, false, true },   /* sent again after 15 s */
		{ -NFS4ERR_DELAY, 1, false, false },
	};
	for (auto &r : rows) {
		nfs4pt::client c;
		set_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp.cl_state);
		c.clp.cl_count = r.count;
		nfs4_sequence_data data = {};
		data.clp = &c.clp;
		nfs4pt::task t(RPC_TASK_SENT);
		t.t.tk_ops = &nfs41_sequence_ops;
		t.t.tk_status = r.status;
		nfs41_sequence_ops.rpc_call_done(&t.t, &data);
		KT_EXPECT_EQ(recovery_asked(&c.clp), r.recovery);
		KT_EXPECT_EQ(t.queued(), r.delayed);
		if (r.delayed) {
			KT_EXPECT_EQ(t.t.tk_timeout, 15000ul);
			KT_EXPECT_TRUE(t.t.tk_action == rpc_prepare_task);
		}
	}
}

KTEST(nfs4_lease, reclaim_complete_and_lease_time_answers)
{
	kt_irqs_on irqs;
	struct {
		int status;
		bool recovery;
		bool restarted;
		unsigned long delay;
	} reclaim[] = {
		{ 0, false, false, 0 },
		{ -NFS4ERR_COMPLETE_ALREADY, false, false, 0 },
		{ -NFS4ERR_WRONG_CRED, false, false, 0 },
		{ -NFS4ERR_DELAY, false, true, 15000 },
		{ -NFS4ERR_RETRY_UNCACHED_REP, false, true, 0 },
		{ -NFS4ERR_BADSESSION, true, false, 0 },
		{ -EIO, true, false, 0 },
	};
	for (auto &r : reclaim) {
		nfs4pt::client c;
		set_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp.cl_state);
		nfs4_reclaim_complete_data data = {};
		data.clp = &c.clp;
		nfs4pt::task t(RPC_TASK_SENT);
		t.t.tk_ops = &nfs4_reclaim_complete_call_ops;
		t.t.tk_status = r.status;
		nfs4_reclaim_complete_call_ops.rpc_call_done(&t.t, &data);
		KT_EXPECT_EQ(recovery_asked(&c.clp), r.recovery);
		KT_EXPECT_EQ(t.t.tk_action == rpc_prepare_task, r.restarted);
		KT_EXPECT_EQ(t.queued(), r.delay != 0);
		if (r.delay)
			KT_EXPECT_EQ(t.t.tk_timeout, r.delay);
	}
	struct {
		int status;
		bool restarted;
		unsigned long delay;
		int status_after;
	} lease[] = {
		{ 0, false, 0, 0 },
		{ -NFS4ERR_DELAY, true, 100, 0 },   /* a tenth of a second, not 15 s */
		{ -NFS4ERR_GRACE, true, 100, 0 },
		{ -NFS4ERR_RETRY_UNCACHED_REP, true, 0, -NFS4ERR_RETRY_UNCACHED_REP },
		{ -EIO, false, 0, -EIO },
	};
	for (auto &r : lease) {
		nfs4pt::client c;
		nfs4_get_lease_time_args args = {};
		nfs4_get_lease_time_res res = {};
		nfs4_get_lease_time_data data = { &args, &res, &c.clp };
		nfs4pt::task t(RPC_TASK_SENT);
		t.t.tk_ops = &nfs4_get_lease_time_ops;
		t.t.tk_status = r.status;
		nfs4_get_lease_time_ops.rpc_call_done(&t.t, &data);
		KT_EXPECT_EQ(t.t.tk_action == rpc_prepare_task, r.restarted);
		KT_EXPECT_EQ(t.queued(), r.delay != 0);
		if (r.delay)
			KT_EXPECT_EQ(t.t.tk_timeout, r.delay);
		KT_EXPECT_EQ(t.t.tk_status, r.status_after);
	}
}

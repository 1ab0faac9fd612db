/*
 * The version-4 READ, WRITE and COMMIT hooks under the page I/O of the
 * client core, against the server model of nfs_model.h: its answers come
 * back with the status the version-4 decoders give (the byte count of a
 * READ or WRITE), and the hooks decide about the lease, the attributes a
 * WRITE asks for, restarts and the recovery of the open state. Hosted
 * only (the state manager's start is recorded, a DELAY waits 15 s of
 * virtual time).
 */
#include "fs/nfs/delegation.h"
#include "tests/fs/nfs/nfs4_deleg_script.h"
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/fs/nfs/nfs_model.h"
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include "tests/ktest/irqs_on.h"

using namespace nfsmt;
using nfs4dt::rec;

namespace {

alignas(4096) u8 buf[16384];

/* What the hooks' set-up left in the last record of each kind. */
struct setup_seen {
	const rpc_procedure *proc;
	int cache_this;
	const u32 *bitmask;
	const nfs_fattr *fattr;
	unsigned writes;
} seen;

void v4_read_setup(nfs_read_data *data, rpc_message *msg)
{
	nfs4_proc_read_setup(data, msg);
	seen.proc = msg->rpc_proc;
	seen.cache_this = data->args.seq_args.sa_cache_this;
	msg->rpc_proc = &model_proc;
}
/* The model's answer with the status a version-4 READ or WRITE decoder gives: the byte count. */
template <class Data, void (*answer)(rpc_task *, Data *)> void v4_prepare(rpc_task *task, Data *data)
{
	answer(task, data);
	if (task->tk_status == 0)
		task->tk_status = (int)data->res.count;
}
void v4_write_setup(nfs_write_data *data, rpc_message *msg)
{
	nfs4_proc_write_setup(data, msg);
	seen.proc = msg->rpc_proc;
	seen.cache_this = data->args.seq_args.sa_cache_this;
	seen.bitmask = data->args.bitmask;
	seen.fattr = data->res.fattr;
	seen.writes++;
	msg->rpc_proc = &model_proc;
}
void v4_commit_setup(nfs_commit_data *data, rpc_message *msg)
{
	nfs4_proc_commit_setup(data, msg);
	seen.proc = msg->rpc_proc;
	msg->rpc_proc = &model_proc;
}

nfs_rpc_ops v4_ops;

/* The recorder goes off once everything else of the mount is gone. */
struct recorder_scope {
	recorder_scope() { nfs4dt::recorder_on(); }
	~recorder_scope() { rec.on = false; }
};

/* The model mounted with the version-4 hooks, its open file on an open state of the test's. */
struct v4_mount {
	recorder_scope recording;
	mounted t;
	nfs4_state_owner owner = {};
	nfs4_state state = {};
	explicit v4_mount(u64 size) : t(32768, 32768, size)
	{
		seen = {};
		v4_ops = model_ops;
		v4_ops.read_setup = v4_read_setup;
		v4_ops.read_rpc_prepare = v4_prepare<nfs_read_data, read_rpc_prepare>;
		v4_ops.read_done = nfs4_read_done;
		v4_ops.write_setup = v4_write_setup;
		v4_ops.write_rpc_prepare = v4_prepare<nfs_write_data, write_rpc_prepare>;
		v4_ops.write_done = nfs4_write_done;
		v4_ops.commit_setup = v4_commit_setup;
		v4_ops.commit_done = nfs4_commit_done;
		v4_ops.have_delegation = nfs4_have_delegation;
		client.rpc_ops = &v4_ops;
		client.cl_mvops = &nfs_v4_0_minor_ops;
		client.cl_hostname = const_cast<char *>("model");
		rpc_init_wait_queue(&client.cl_rpcwaitq, "NFS client");
		INIT_LIST_HEAD(&client.cl_superblocks);
		list_add(&server.client_link, &client.cl_superblocks);
		INIT_LIST_HEAD(&server.delegations);
		server.cache_consistency_bitmask[0] = FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE;
		server.cache_consistency_bitmask[1] = FATTR4_WORD1_TIME_METADATA | FATTR4_WORD1_TIME_MODIFY;
		client.cl_last_renewal = jiffies - 10 * HZ;
		INIT_LIST_HEAD(&owner.so_states);
		state.owner = &owner;
		state.inode = t.fi;
		INIT_LIST_HEAD(&state.lock_states);
		if (t.f)
			nfs_file_open_context(t.f)->state = &state;
	}
	~v4_mount()
	{
		t.fsync();
		mounted::settle();
		if (t.f)
			nfs_file_open_context(t.f)->state = nullptr;
	}
	v4_mount(const v4_mount &) = delete;
	bool ok() const { return t.ok(); }
};

/* n bytes of pattern written unstably and waited for: a COMMIT is due. */
void written_unstable(v4_mount &v, unsigned n)
{
	m->write_level = NFS_UNSTABLE;
	fill_pattern(buf, 0, n);
	KT_EXPECT_EQ(v.t.write(0, buf, n), (ssize_t)n);
	KT_EXPECT_EQ(filemap_write_and_wait(v.t.fi->i_mapping), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 1u);
}

} // namespace

KTEST(nfs4_io, a_read_renews_the_lease_only_when_data_came_and_always_invalidates_the_atime)
{
	v4_mount v(10000);
	KT_ASSERT_TRUE(v.ok());
	unsigned long before = client.cl_last_renewal, start = jiffies;
	KT_EXPECT_EQ(v.t.read(0, buf, 4096), 4096);
	KT_EXPECT_EQ(seen.proc, &nfs4_procedures[NFSPROC4_CLNT_READ]);
	KT_EXPECT_EQ(seen.cache_this, 0);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 4096));
	KT_EXPECT_TRUE(time_after_eq(client.cl_last_renewal, start));
	KT_EXPECT_TRUE(NFS_I(v.t.fi)->cache_validity & NFS_INO_INVALID_ATIME);

	/* the file shrank on the server: a READ of nothing renews nothing */
	NFS_I(v.t.fi)->cache_validity &= ~NFS_INO_INVALID_ATIME;
	client.cl_last_renewal = before;
	m->size = 0;
	truncate_inode_pages(v.t.fi->i_mapping, 0);
	v.t.read(0, buf, 4096);
	KT_EXPECT_EQ(count_of(P_READ), 2u);
	KT_EXPECT_EQ(client.cl_last_renewal, before);
	KT_EXPECT_TRUE(NFS_I(v.t.fi)->cache_validity & NFS_INO_INVALID_ATIME);
}

KTEST(nfs4_io, a_write_asks_for_the_cache_attributes_unless_a_read_delegation_covers_the_file)
{
	v4_mount v(0);
	KT_ASSERT_TRUE(v.ok());
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(v.t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(v.t.fsync(), 0);
	KT_EXPECT_EQ(seen.bitmask, server.cache_consistency_bitmask);
	KT_EXPECT_NOT_NULL(seen.fattr);
	KT_EXPECT_EQ(seen.cache_this, 1);

	/* under a read delegation nothing is asked, and the completion has nothing to apply */
	nfsit::test_cred cred;
	nfs_openres r = {};
	r.delegation_type = FMODE_NFS_READ;
	r.delegation.data[15] = 1;
	KT_ASSERT_EQ(nfs_inode_set_delegation(v.t.fi, &cred.c, &r), 0);
	unsigned long start = jiffies;
	fill_pattern(buf, 4096, 4096);
	KT_EXPECT_EQ(v.t.write(4096, buf, 4096), 4096);
	KT_EXPECT_EQ(v.t.fsync(), 0);
	KT_EXPECT_EQ(seen.writes, 2u);
	KT_EXPECT_EQ(seen.proc, &nfs4_procedures[NFSPROC4_CLNT_WRITE]);
	KT_EXPECT_NULL(seen.bitmask);
	KT_EXPECT_NULL(seen.fattr);
	KT_EXPECT_TRUE(matches_pattern(m->data, 0, 8192));
	KT_EXPECT_TRUE(time_after_eq(client.cl_last_renewal, start));
	nfs_remove_bad_delegation(v.t.fi);
	KT_EXPECT_EQ(cred.refs(), 1);
}

/* The state manager's run, as far as a waiting call sees it: over a second after the refusal. */
void recovery_done(unsigned long)
{
	clear_bit(NFS4CLNT_MANAGER_RUNNING, &client.cl_state);
	rpc_wake_up(&client.cl_rpcwaitq);
}

KTEST(nfs4_io, a_write_refused_with_bad_stateid_waits_for_the_recovery_of_its_open_and_goes_again)
{
	v4_mount v(0);
	KT_ASSERT_TRUE(v.ok());
	set_bit(NFS4CLNT_MANAGER_RUNNING, &client.cl_state);
	timer_list done;
	setup_timer(&done, recovery_done, 0);
	mod_timer(&done, jiffies + HZ);
	unsigned long start = jiffies;
	m->write_error = -NFS4ERR_BAD_STATEID;
	fill_pattern(buf, 0, 4096);
	KT_EXPECT_EQ(v.t.write(0, buf, 4096), 4096);
	KT_EXPECT_EQ(v.t.fsync(), 0);
	del_timer_sync(&done);
	KT_EXPECT_EQ(count_of(P_WRITE), 2u);
	KT_EXPECT_GE(jiffies - start, (unsigned long)HZ);
	KT_EXPECT_TRUE(matches_pattern(m->data, 0, 4096));
	/* the open state was marked for recovery without grace */
	KT_EXPECT_TRUE(test_bit(NFS_STATE_RECLAIM_NOGRACE, &v.state.flags));
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_RECLAIM_NOGRACE, &client.cl_state));
}

KTEST(nfs4_io, commit_errors_are_delayed_or_mapped_but_never_recover_a_state)
{
	v4_mount v(0);
	KT_ASSERT_TRUE(v.ok());
	written_unstable(v, 8192);

	/* DELAY: the same COMMIT 15 s later */
	m->commit_error = -NFS4ERR_DELAY;
	unsigned long start = jiffies;
	KT_EXPECT_EQ(v.t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_COMMIT), 2u);
	KT_EXPECT_GE(jiffies - start, 15ul * HZ);
	KT_EXPECT_EQ(seen.proc, &nfs4_procedures[NFSPROC4_CLNT_COMMIT]);

	/* a stateid error has no state to recover: it is an I/O error */
	fill_pattern(buf, 8192, 4096);
	KT_EXPECT_EQ(v.t.write(8192, buf, 4096), 4096);
	KT_EXPECT_EQ(filemap_write_and_wait(v.t.fi->i_mapping), 0);
	m->commit_error = -NFS4ERR_BAD_STATEID;
	KT_EXPECT_LT(v.t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_COMMIT), 3u);
	KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_NOGRACE, &v.state.flags));
	KT_EXPECT_FALSE(test_bit(NFS4CLNT_MANAGER_RUNNING, &client.cl_state));
}

KTEST(nfs4_io, a_new_verifier_at_commit_sends_the_writes_again)
{
	v4_mount v(0);
	KT_ASSERT_TRUE(v.ok());
	written_unstable(v, 8192);
	m->bump_verf_at_commit = 1;
	memset(m->data, 0, 8192); /* what the server's restart lost */
	KT_EXPECT_EQ(v.t.fsync(), 0);
	KT_EXPECT_EQ(count_of(P_WRITE), 2u);
	KT_EXPECT_EQ(count_of(P_COMMIT), 2u);
	KT_EXPECT_TRUE(matches_pattern(m->data, 0, 8192));
}

/* Minor version 1: a SEQUENCE that restarts the call keeps the completion hooks from judging it. */
KTEST(nfs4_io, a_restarting_sequence_result_leaves_the_hooks_out_and_the_next_answer_goes_through)
{
	kt_irqs_on irqs;
	recorder_scope recording;
	nfs4pt::client c;
	static super_block sb;
	static nfs_inode ni;
	memset(static_cast<void *>(&sb), 0, sizeof(sb));
	memset(static_cast<void *>(&ni), 0, sizeof(ni));
	sb.s_fs_info = &c.server;
	ni.vfs_inode.i_sb = &sb;
	nfs_pgio_header hdr = {};
	hdr.inode = &ni.vfs_inode;
	static nfs_read_data rd;
	static nfs_commit_data cd;
	memset(static_cast<void *>(&rd), 0, sizeof(rd));
	memset(static_cast<void *>(&cd), 0, sizeof(cd));
	nfs_open_context ctx = {};
	rd.header = &hdr;
	rd.args.context = &ctx;
	cd.inode = &ni.vfs_inode;
	rpc_message msg = {};
	nfs4_proc_read_setup(&rd, &msg);
	nfs4_proc_commit_setup(&cd, &msg);
	KT_EXPECT_EQ(cd.args.seq_args.sa_cache_this, 1);
	KT_EXPECT_EQ(cd.res.server, &c.server);

	nfs4pt::task tr(RPC_TASK_SENT), tc(RPC_TASK_SENT);
	nfs4_proc_read_rpc_prepare(&tr.t, &rd);
	nfs4_proc_commit_rpc_prepare(&tc.t, &cd);
	KT_ASSERT_NOT_NULL(rd.res.seq_res.sr_slot);
	KT_ASSERT_NOT_NULL(cd.res.seq_res.sr_slot);
	c.clp.cl_last_renewal = jiffies - 100 * HZ;
	unsigned long before = c.clp.cl_last_renewal;

	/* DELAY in SEQUENCE: the same slot again later, nothing judged */
	rd.res.seq_res.sr_status = -NFS4ERR_DELAY;
	tr.t.tk_status = -NFS4ERR_DELAY;
	KT_EXPECT_EQ(nfs4_read_done(&tr.t, &rd), -EAGAIN);
	cd.res.seq_res.sr_status = -NFS4ERR_DELAY;
	tc.t.tk_status = -NFS4ERR_DELAY;
	KT_EXPECT_EQ(nfs4_commit_done(&tc.t, &cd), -EAGAIN);
	KT_EXPECT_EQ(c.clp.cl_last_renewal, before);
	KT_EXPECT_FALSE(ni.cache_validity & NFS_INO_INVALID_ATIME);
	KT_EXPECT_EQ(rec.managers, 0u);
	tr.wake();
	tc.wake();

	/* answered with 100 bytes: the slot advances and the hook renews at the set-up's time */
	u32 seq = rd.res.seq_res.sr_slot->seq_nr;
	nfs4_slot *slot = rd.res.seq_res.sr_slot;
	rd.res.seq_res.sr_status = 0;
	rd.res.seq_res.sr_timestamp = before;
	rd.res.seq_res.sr_highest_slotid = rd.res.seq_res.sr_target_highest_slotid = 15;
	cd.res.seq_res.sr_highest_slotid = cd.res.seq_res.sr_target_highest_slotid = 15;
	tr.t.tk_status = 100;
	KT_EXPECT_EQ(nfs4_read_done(&tr.t, &rd), 0);
	KT_EXPECT_EQ(slot->seq_nr, seq + 1);
	KT_EXPECT_NULL(rd.res.seq_res.sr_slot);
	KT_EXPECT_EQ(c.clp.cl_last_renewal, rd.timestamp);
	KT_EXPECT_TRUE(ni.cache_validity & NFS_INO_INVALID_ATIME);
	cd.res.seq_res.sr_status = 0;
	tc.t.tk_status = 0;
	KT_EXPECT_EQ(nfs4_commit_done(&tc.t, &cd), 0);
	KT_EXPECT_EQ(rec.managers, 0u);
}

/*
 * What an NFSv4 status becomes: the local error a caller sees, whether a
 * synchronous procedure tries again, and what a done callback does with
 * its task (restart now, after 15 s, after recovery, or end with the
 * mapped error).
 */
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/ktest/log_text.h"
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

KTEST(nfs4_errors, statuses_map_to_local_errors)
{
	struct {
		int status, err;
	} rows[] = {
		{ 0, 0 },
		{ 5, 5 },
		{ -1000, -1000 },             /* local errors pass unchanged */
		{ -EACCES, -EACCES },
		{ -1001, -EIO },
		{ -10007, -EIO },
		{ -NFS4ERR_MINOR_VERS_MISMATCH, -EPROTONOSUPPORT },
		{ -NFS4ERR_RESOURCE, -EREMOTEIO },
		{ -NFS4ERR_LAYOUTTRYLATER, -EREMOTEIO },
		{ -NFS4ERR_RECALLCONFLICT, -EREMOTEIO }, /* the table's first entry */
		{ -NFS4ERR_SHARE_DENIED, -EACCES },      /* and its last */
		{ -NFS4ERR_WRONGSEC, -EPERM },
		{ -NFS4ERR_BADOWNER, -EINVAL },
		{ -NFS4ERR_BADNAME, -EINVAL },
		{ -NFS4ERR_GRACE, -EIO },                /* just below the table */
		{ -10062, -EIO },                        /* just above it */
		{ -NFS4ERR_DELEG_REVOKED, -EIO },
	};
	for (auto &r : rows)
		KT_EXPECT_EQ(nfs4_status_to_errno(r.status), r.err);
}

KTEST(nfs4_errors, synchronous_handling_without_state_or_waits)
{
	nfs4pt::client c(0);
	struct {
		int status, result, retry;
	} rows[] = {
		{ 0, 0, 0 },
		{ -1000, -1000, 0 },
		{ -10007, -EIO, 0 },
		{ -NFS4ERR_RETRY_UNCACHED_REP, -EIO, 1 },  /* retried; the result is discarded */
		{ -NFS4ERR_OLD_STATEID, -EIO, 1 },
		{ -NFS4ERR_BAD_STATEID, -EIO, 0 },         /* nothing to repair without a state */
		{ -NFS4ERR_ADMIN_REVOKED, -EIO, 0 },
		{ -NFS4ERR_OPENMODE, -EIO, 0 },
		{ -NFS4ERR_SHARE_DENIED, -EACCES, 0 },
		{ -NFS4ERR_MINOR_VERS_MISMATCH, -EPROTONOSUPPORT, 0 },
		{ -NFS4ERR_BADNAME, -EINVAL, 0 },          /* numeric ids not in use: no retry */
		{ -NFS4ERR_BADSESSION, -EIO, 0 },          /* no session on minor version 0 */
		{ -NFS4ERR_SEQ_MISORDERED, -EIO, 0 },
	};
	for (auto &r : rows) {
		nfs4_error_retry e = {};
		e.retry = 1; /* cleared by every call */
		KT_EXPECT_EQ(nfs4_handle_exception(&c.server, r.status, &e), r.result);
		KT_EXPECT_EQ(e.retry, r.retry);
		KT_EXPECT_EQ(e.timeout, 0l);
	}
}

KTEST(nfs4_errors, a_server_refusing_numeric_ids_switches_the_mount_to_names_once)
{
	nfs4pt::client c(0);
	c.server.caps = NFS_CAP_UIDGID_NOMAP | NFS_CAP_ACLS;
	u64 mark = ring_mark();
	nfs4_error_retry e = {};
	KT_EXPECT_EQ(nfs4_handle_exception(&c.server, -NFS4ERR_BADOWNER, &e), -EINVAL);
	KT_EXPECT_EQ(e.retry, 1);
	KT_EXPECT_EQ(c.server.caps, NFS_CAP_ACLS);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_STREQ(text, "NFS: v4 server srv does not accept raw uid/gids. Reenabling the idmapper.\n");
	KT_EXPECT_EQ(newest_level(), 4u);
	/* named now: the next refusal is the caller's */
	mark = ring_mark();
	KT_EXPECT_EQ(nfs4_handle_exception(&c.server, -NFS4ERR_BADOWNER, &e), -EINVAL);
	KT_EXPECT_EQ(e.retry, 0);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
}

KTEST(nfs4_errors, done_callbacks_restart_delay_or_end_their_task)
{
	kt_irqs_on irqs;
	struct {
		int status;
		int ret;            /* -EAGAIN: restart */
		int status_after;
		unsigned long delay; /* jiffies on the delay queue, 0: none */
		u32 delays_counted;
	} rows[] = {
		{ 0, 0, 0, 0, 0 },
		{ 12, 0, 12, 0, 0 },
		{ -EACCES, 0, -EACCES, 0, 0 },
		{ -1000, 0, -1000, 0, 0 },
		{ -10005, 0, -EIO, 0, 0 },
		{ -NFS4ERR_DELAY, -EAGAIN, 0, 15000, 1 },
		{ -NFS4ERR_GRACE, -EAGAIN, 0, 15000, 0 },
		{ -NFS4ERR_RETRY_UNCACHED_REP, -EAGAIN, 0, 0, 0 },
		{ -NFS4ERR_OLD_STATEID, -EAGAIN, 0, 0, 0 },
		{ -NFS4ERR_BAD_STATEID, 0, -EIO, 0, 0 },
		{ -NFS4ERR_OPENMODE, 0, -EIO, 0, 0 },
		{ -NFS4ERR_SHARE_DENIED, 0, -EACCES, 0, 0 },
		{ -NFS4ERR_RESOURCE, 0, -EREMOTEIO, 0, 0 },
		{ -NFS4ERR_DEADSESSION, 0, -EIO, 0, 0 }, /* no session on minor version 0 */
	};
	for (auto &r : rows) {
		nfs4pt::client c(0);
		nfs4pt::task t;
		t.t.tk_status = r.status;
		KT_EXPECT_EQ(nfs4_async_handle_error(&t.t, &c.server, nullptr), r.ret);
		KT_EXPECT_EQ(t.t.tk_status, r.status_after);
		KT_EXPECT_EQ(t.queued(), r.delay != 0);
		if (r.delay)
			KT_EXPECT_EQ(t.t.tk_timeout, r.delay);
		KT_EXPECT_EQ(c.stats.events[NFSIOS_DELAY], r.delays_counted);
	}
}

KTEST(nfs4_errors, a_stale_client_id_puts_the_task_to_sleep_until_recovery)
{
	kt_irqs_on irqs;
	nfs4pt::client c(0);
	/* the state manager is at work: the task waits on the client's queue */
	set_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp.cl_state);
	nfs4pt::task t;
	t.t.tk_status = -NFS4ERR_STALE_CLIENTID;
	KT_EXPECT_EQ(nfs4_async_handle_error(&t.t, &c.server, nullptr), -EAGAIN);
	KT_EXPECT_EQ(t.t.tk_status, 0);
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_CHECK_LEASE, &c.clp.cl_state));
	KT_EXPECT_TRUE(t.queued());
	KT_EXPECT_TRUE(t.queue() == &c.clp.cl_rpcwaitq);
	/* the manager's end wakes it for its prepare step */
	clear_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp.cl_state);
	rpc_wake_up(&c.clp.cl_rpcwaitq);
	KT_EXPECT_FALSE(t.queued());
}

/*
 * The state manager against a scripted server: establishing the client id
 * and lease for minor versions 0 and 1, the errors that stop it (and the
 * message it leaves), session reset, the status flags of SEQUENCE replies,
 * the errors met during recovery, and trunking detection.
 */
#include "tests/fs/nfs/nfs4_script.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include <net/sunrpc/auth.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

using namespace nfs4t;

namespace {

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

/* One open state of the test's user, as the open code leaves it. */
nfs4_state *one_open(client &c, nfsit::test_cred &cred, nfsit::nfs_ino &ino)
{
	ino.i()->i_count = 1;
	INIT_LIST_HEAD(&ino.n->open_states);
	nfs4_state_owner *sp = nfs4_get_state_owner(c.server(), &cred.c, GFP_KERNEL);
	nfs4_state *st = nfs4_get_open_state(ino.i(), sp);
	nfs4_put_state_owner(sp);
	st->n_rdwr = 1;
	set_bit(NFS_O_RDWR_STATE, &st->flags);
	nfs4_state_set_mode_locked(st, FMODE_NFS_READ | FMODE_NFS_WRITE);
	return st;
}

/* A client whose lease and session are up, with the script's log cleared. */
int brought_up(client &c)
{
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	int r = c.recover();
	scr.log[0] = 0;
	return r;
}

} // namespace

KTEST(nfs4_manager, a_server_restart_makes_a_new_client_id_and_reclaims)
{
	script_on();
	client c(0);
	nfsit::test_cred user;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	nfs4_state *st = one_open(c, user, ino);
	/* a lease check meets the restart */
	answer(RENEW, -NFS4ERR_STALE_CLIENTID);
	set_bit(NFS4CLNT_CHECK_LEASE, &c.clp()->cl_state);
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "RENEW SETCLIENTID SETCLIENTID_CONFIRM RECOVER_OPEN");
	KT_EXPECT_EQ(scr.recovered[0], st);
	KT_EXPECT_EQ(c.clp()->cl_clientid, scr.setclientid_result);
	KT_EXPECT_EQ(scr.confirmed_clientid, scr.setclientid_result);
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	/* the open was marked for reboot reclaim and reclaimed; the pass took the mark down */
	KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_REBOOT, &st->flags));
	KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_NOGRACE, &st->flags));
	KT_EXPECT_EQ(st->owner->so_flags, 0ul);
	KT_EXPECT_FALSE(test_bit(NFS_O_RDWR_STATE, &st->flags));
	/* the lease is renewed from now on */
	KT_EXPECT_TRUE(test_bit(NFS_CS_RENEWD, &c.clp()->cl_res_state));
	KT_EXPECT_TRUE(delayed_work_pending(&c.clp()->cl_renewd));
	KT_EXPECT_EQ(c.clp()->cl_count, 1);
	nfs4_put_open_state(st);
	script_off();
}

KTEST(nfs4_manager, a_failed_confirmation_is_sent_again_alone)
{
	script_on();
	client c(0);
	answer(SETCLIENTID_CONFIRM, -NFS4ERR_DELAY);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	unsigned long start = jiffies;
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "SETCLIENTID SETCLIENTID_CONFIRM SETCLIENTID_CONFIRM");
	KT_EXPECT_EQ(scr.confirmed_clientid, scr.setclientid_result);
	KT_EXPECT_GE(jiffies - start, 1000ul);
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	script_off();
}

KTEST(nfs4_manager, a_client_id_in_use_fails_the_client_with_eperm)
{
	script_on();
	client c(0);
	answer(SETCLIENTID, -NFS4ERR_CLID_INUSE);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(c.recover(), -EPERM);
	KT_EXPECT_EQ(c.clp()->cl_cons_state, -EPERM);
	const char *text = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(text, "NFS: Server srv reports our clientid is in use\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "NFS: state manager: lease expired failed on NFSv4 server srv with error 1\n"));
	/* the bit that failed stays for the next caller; the manager is gone */
	KT_EXPECT_EQ(c.clp()->cl_state, 1ul << NFS4CLNT_LEASE_EXPIRED);
	/* a later wait sees the client's error at once */
	KT_EXPECT_EQ(nfs4_wait_clnt_recover(c.clp()), -EPERM);
	script_off();
}

/* What the lease step does with each error the server gives while a client id is made. */
KTEST(nfs4_manager, lease_errors_retry_or_fail_the_client_as_each_asks)
{
	kt_irqs_on irqs;
	script_on();
	client c(0);
	nfsit::test_cred user;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	nfs4_state *st = one_open(c, user, ino);
	rpc_cred *machine = c.clp()->cl_machine_cred;
	const struct {
		proc p;
		int error;
		bool machine_cred;
		int cons_before, result, cons_after;
		const char *calls, *failed;
	} rows[] = {
		/* a server that lost our id: the id is made again and the opens reclaimed */
		{ SETCLIENTID_CONFIRM, -NFS4ERR_STALE_CLIENTID, true, NFS_CS_READY, 0, NFS_CS_READY,
		  "SETCLIENTID SETCLIENTID_CONFIRM SETCLIENTID SETCLIENTID_CONFIRM RECOVER_OPEN", nullptr },
		/* only a client still being set up learns it cannot use this version */
		{ SETCLIENTID, -NFS4ERR_MINOR_VERS_MISMATCH, true, NFS_CS_SESSION_INITING, -EPROTONOSUPPORT,
		  -EPROTONOSUPPORT, "SETCLIENTID", "NFS: state manager: lease expired failed on NFSv4 server srv with error 120\n" },
		{ SETCLIENTID, -NFS4ERR_MINOR_VERS_MISMATCH, true, NFS_CS_READY, 0, NFS_CS_READY, "SETCLIENTID",
		  "NFS: state manager: lease expired failed on NFSv4 server srv with error 120\n" },
		/* a refused machine credential is dropped and the owner's tried a second later */
		{ SETCLIENTID, -EACCES, true, NFS_CS_READY, 0, NFS_CS_READY,
		  "SETCLIENTID SETCLIENTID SETCLIENTID_CONFIRM", nullptr },
		{ SETCLIENTID, -EACCES, false, NFS_CS_READY, 0, NFS_CS_READY, "SETCLIENTID",
		  "NFS: state manager: lease expired failed on NFSv4 server srv with error 13\n" },
	};
	for (auto &r : rows) {
		script_on();
		answer(r.p, r.error);
		c.clp()->cl_state = 1ul << NFS4CLNT_LEASE_EXPIRED;
		c.clp()->cl_cons_state = r.cons_before;
		if (r.machine_cred)
			c.clp()->cl_machine_cred = get_rpccred(machine);
		else
			c.clp()->cl_machine_cred = nullptr;
		st->flags = 1ul << NFS_O_RDWR_STATE;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(c.recover(), r.result);
		KT_EXPECT_STREQ(scr.log, r.calls);
		KT_EXPECT_EQ(c.clp()->cl_cons_state, r.cons_after);
		const char *text = log_since(mark);
		if (r.failed) {
			KT_EXPECT_NOT_NULL(strstr(text, r.failed));
			/* the bit stays for the next caller */
			KT_EXPECT_EQ(c.clp()->cl_state, 1ul << NFS4CLNT_LEASE_EXPIRED);
		} else {
			KT_EXPECT_NULL(strstr(text, "NFS: state manager"));
			KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
		}
		if (r.error == -EACCES && r.machine_cred)
			KT_EXPECT_NULL(c.clp()->cl_machine_cred);
		if (c.clp()->cl_machine_cred)
			put_rpccred(c.clp()->cl_machine_cred);
	}
	c.clp()->cl_machine_cred = machine;
	c.clp()->cl_cons_state = NFS_CS_READY;
	c.clp()->cl_state = 0;
	nfs4_put_open_state(st);
	script_off();
}

KTEST(nfs4_manager, a_lease_that_cannot_be_had_fails_the_call_after_ten_rounds)
{
	script_on();
	client c(0);
	for (int i = 0; i < 12; i++)
		answer(SETCLIENTID, -EIO);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	irqs_on on;
	KT_EXPECT_EQ(nfs4_client_recover_expired_lease(c.clp()), -EIO);
	/* each round started a manager; the last is still at work */
	KT_EXPECT_EQ(nfs4_wait_clnt_recover(c.clp()), 0);
	KT_EXPECT_EQ(scr.calls[SETCLIENTID], 10u);
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state));
	script_off();
}

KTEST(nfs4_manager, minor_version_1_makes_its_session_and_completes_a_reclaim)
{
	kt_irqs_on irqs;
	script_on();
	client c(1);
	scr.lease_seconds = 60;
	set_bit(NFS_CS_CHECK_LEASE_TIME, &c.clp()->cl_res_state);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	/* the first call that checks the lease brings the client up, with nothing to reclaim */
	{
		irqs_on on;
		KT_EXPECT_EQ(nfs4_client_recover_expired_lease(c.clp()), 0);
	}
	KT_EXPECT_STREQ(scr.log, "EXCHANGE_ID CREATE_SESSION GET_LEASE_TIME RECLAIM_COMPLETE");
	KT_EXPECT_EQ(c.clp()->cl_cons_state, NFS_CS_READY);
	KT_EXPECT_EQ(c.clp()->cl_lease_time, 60 * HZ);
	KT_EXPECT_EQ(c.session->fc_slot_table.max_slots, 4u);
	KT_EXPECT_FALSE(nfs4_session_draining(c.session));
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);

	/* a SEQUENCE reply asking for a reclaim: a new client id, then RECLAIM_COMPLETE */
	scr.log[0] = 0;
	clear_bit(NFS_CS_CHECK_LEASE_TIME, &c.clp()->cl_res_state);
	{
		irqs_on on;
		nfs41_handle_sequence_flag_errors(c.clp(), SEQ4_STATUS_RESTART_RECLAIM_NEEDED);
	}
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "EXCHANGE_ID CREATE_SESSION RECLAIM_COMPLETE");
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	script_off();
}

KTEST(nfs4_manager, create_session_misordered_twice_gives_up_with_526)
{
	kt_irqs_on irqs;
	script_on();
	client c(1);
	answer(CREATE_SESSION, -NFS4ERR_SEQ_MISORDERED);
	answer(CREATE_SESSION, -NFS4ERR_SEQ_MISORDERED);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &c.clp()->cl_state);
	u64 mark = ring_mark();
	c.recover();
	/* after the first a fresh EXCHANGE_ID, purging the old state */
	KT_EXPECT_STREQ(scr.log, "EXCHANGE_ID CREATE_SESSION EXCHANGE_ID CREATE_SESSION");
	KT_EXPECT_NOT_NULL(strstr(log_since(mark),
				  "NFS: state manager: purge state failed on NFSv4 server srv with error 526\n"));
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_PURGE_STATE, &c.clp()->cl_state));
	KT_EXPECT_FALSE(test_bit(NFS4CLNT_MANAGER_RUNNING, &c.clp()->cl_state));
	/* the drain ended with the failure */
	KT_EXPECT_FALSE(nfs4_session_draining(c.session));
	script_off();
}

KTEST(nfs4_manager, a_busy_destroy_session_is_tried_again_a_second_later)
{
	kt_irqs_on irqs;
	script_on();
	client c(1);
	KT_ASSERT_EQ(brought_up(c), 0);
	nfs4_slot *s = nfs4_alloc_slot(&c.session->fc_slot_table);
	s->seq_nr = 9;
	nfs4_free_slot(&c.session->fc_slot_table, s);
	answer(DESTROY_SESSION, -NFS4ERR_DELAY);
	set_bit(NFS4CLNT_SESSION_RESET, &c.clp()->cl_state);
	unsigned long start = jiffies;
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "DESTROY_SESSION DESTROY_SESSION CREATE_SESSION");
	KT_EXPECT_GE(jiffies - start, 1000ul);
	/* the new session's slots start again at sequence id 1 */
	KT_EXPECT_EQ(c.session->fc_slot_table.slots->seq_nr, 1u);
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	script_off();
}

KTEST(nfs4_manager, a_connection_is_bound_again_and_marked_delegations_go_back)
{
	kt_irqs_on irqs;
	script_on();
	client c(1);
	KT_ASSERT_EQ(brought_up(c), 0);
	answer(BIND_CONN, -NFS4ERR_DELAY);
	set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &c.clp()->cl_state);
	set_bit(NFS4CLNT_DELEGRETURN, &c.clp()->cl_state);
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "BIND_CONN_TO_SESSION BIND_CONN_TO_SESSION");
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	/* a bind the server refuses for a dead session becomes a session reset */
	scr.log[0] = 0;
	answer(BIND_CONN, -NFS4ERR_DEADSESSION);
	set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &c.clp()->cl_state);
	KT_EXPECT_EQ(c.recover(), 0);
	KT_EXPECT_STREQ(scr.log, "BIND_CONN_TO_SESSION DESTROY_SESSION CREATE_SESSION");
	KT_EXPECT_EQ(c.clp()->cl_state, 0ul);
	script_off();
}

/* With the manager counted as running, what each reply flag leaves for it. */
KTEST(nfs4_manager, sequence_flags_set_the_work_they_need)
{
	kt_irqs_on irqs;
	script_on();
	client c(1);
	nfsit::test_cred user;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	nfs4_state *st = one_open(c, user, ino);
	constexpr unsigned long RUNNING = 1ul << NFS4CLNT_MANAGER_RUNNING, CONFIRM = 1ul << NFS4CLNT_LEASE_CONFIRM;
	const struct {
		u32 flags;
		unsigned long state;
		unsigned expired;
	} rows[] = {
		{ 0, RUNNING | CONFIRM, 0 },
		/* a back-channel fault resets the session; the path-down flag binds nothing then */
		{ SEQ4_STATUS_BACKCHANNEL_FAULT | SEQ4_STATUS_CB_PATH_DOWN,
		  RUNNING | CONFIRM | 1ul << NFS4CLNT_SESSION_RESET, 1 },
		{ SEQ4_STATUS_CB_PATH_DOWN, RUNNING | CONFIRM | 1ul << NFS4CLNT_BIND_CONN_TO_SESSION, 0 },
		{ SEQ4_STATUS_CB_PATH_DOWN_SESSION, RUNNING | CONFIRM | 1ul << NFS4CLNT_BIND_CONN_TO_SESSION, 0 },
		{ SEQ4_STATUS_RECALLABLE_STATE_REVOKED, RUNNING | CONFIRM, 1 },
		/* revoked state: purge it all and recover without grace */
		{ SEQ4_STATUS_ADMIN_STATE_REVOKED,
		  RUNNING | 1ul << NFS4CLNT_LEASE_EXPIRED | 1ul << NFS4CLNT_PURGE_STATE | 1ul << NFS4CLNT_RECLAIM_NOGRACE, 0 },
		{ SEQ4_STATUS_RESTART_RECLAIM_NEEDED,
		  RUNNING | CONFIRM | 1ul << NFS4CLNT_LEASE_EXPIRED | 1ul << NFS4CLNT_RECLAIM_REBOOT, 0 },
	};
	for (auto &r : rows) {
		c.clp()->cl_state = RUNNING | CONFIRM;
		st->flags = 1ul << NFS_O_RDWR_STATE;
		unsigned before = scr.calls[EXPIRE_DELEGATIONS];
		nfs41_handle_sequence_flag_errors(c.clp(), r.flags);
		KT_EXPECT_EQ(c.clp()->cl_state, r.state);
		KT_EXPECT_EQ(scr.calls[EXPIRE_DELEGATIONS] - before, r.expired);
	}
	c.clp()->cl_state = 0;
	nfs4_put_open_state(st);
	script_off();
}

KTEST(nfs4_manager, errors_met_during_recovery_become_work)
{
	script_on();
	client c(0);
	nfsit::test_cred user;
	nfsit::nfs_ino ino(c.mount, S_IFREG | 0644);
	nfs4_state *st = one_open(c, user, ino);
	constexpr unsigned long EXPIRED = 1ul << NFS4CLNT_LEASE_EXPIRED;
	const struct {
		int error, result;
		unsigned long state;
	} rows[] = {
		{ 0, 0, 0 },
		{ -NFS4ERR_CB_PATH_DOWN, 0, EXPIRED },
		{ -NFS4ERR_STALE_CLIENTID, 0, EXPIRED | 1ul << NFS4CLNT_RECLAIM_REBOOT },
		{ -NFS4ERR_LEASE_MOVED, 0, EXPIRED | 1ul << NFS4CLNT_RECLAIM_REBOOT },
		{ -NFS4ERR_EXPIRED, 0, EXPIRED | 1ul << NFS4CLNT_RECLAIM_NOGRACE },
		{ -NFS4ERR_BADSESSION, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_BADSLOT, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_BAD_HIGH_SLOT, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_DEADSESSION, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_SEQ_FALSE_RETRY, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_SEQ_MISORDERED, 0, 1ul << NFS4CLNT_SESSION_RESET },
		{ -NFS4ERR_CONN_NOT_BOUND_TO_SESSION, 0, 1ul << NFS4CLNT_BIND_CONN_TO_SESSION },
		{ -EIO, -EIO, 0 },
		{ -NFS4ERR_DELAY, -NFS4ERR_DELAY, 0 },
	};
	for (auto &r : rows) {
		c.clp()->cl_state = 0;
		st->flags = 1ul << NFS_O_RDWR_STATE;
		KT_EXPECT_EQ(nfs4_recovery_handle_error(c.clp(), r.error), r.result);
		KT_EXPECT_EQ(c.clp()->cl_state, r.state);
		KT_EXPECT_EQ(scr.calls[EXPIRE_DELEGATIONS], r.error == -NFS4ERR_CB_PATH_DOWN ? 1u : 0u);
		scr.calls[EXPIRE_DELEGATIONS] = 0;
	}
	/* NO_GRACE ends the reboot reclaim: what was not reclaimed goes without grace */
	c.clp()->cl_state = 0;
	st->flags = 1ul << NFS_O_RDWR_STATE;
	nfs4_state_start_reclaim_reboot(c.clp());
	KT_EXPECT_TRUE(test_bit(NFS_STATE_RECLAIM_REBOOT, &st->flags));
	KT_EXPECT_EQ(nfs4_recovery_handle_error(c.clp(), -NFS4ERR_NO_GRACE), 0);
	KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_REBOOT, &st->flags));
	KT_EXPECT_TRUE(test_bit(NFS_STATE_RECLAIM_NOGRACE, &st->flags));
	KT_EXPECT_EQ(c.clp()->cl_state, 1ul << NFS4CLNT_RECLAIM_NOGRACE);
	c.clp()->cl_state = 0;
	nfs4_put_open_state(st);
	script_off();
}

KTEST(nfs4_manager, trunking_detection_retries_what_the_server_delays)
{
	kt_irqs_on irqs;
	script_on();
	client c(0);
	answer(SETCLIENTID, -NFS4ERR_DELAY);
	nfs_client *result = nullptr;
	unsigned long start = jiffies;
	{
		irqs_on on;
		KT_EXPECT_EQ(nfs4_discover_server_trunking(c.clp(), &result), 0);
	}
	KT_EXPECT_STREQ(scr.log, "SETCLIENTID SETCLIENTID WALK");
	KT_EXPECT_GE(jiffies - start, 1000ul);
	KT_EXPECT_EQ(result, c.clp());
	KT_EXPECT_EQ(c.clp()->cl_clientid, scr.setclientid_result);
	KT_EXPECT_TRUE(delayed_work_pending(&c.clp()->cl_renewd));
	/* a server without this minor version */
	scr.log[0] = 0;
	answer(SETCLIENTID, -NFS4ERR_MINOR_VERS_MISMATCH);
	KT_EXPECT_EQ(nfs4_discover_server_trunking(c.clp(), &result), -EPROTONOSUPPORT);
	/* no credential to ask with */
	nfs4_get_setclientid_cred(c.clp()); /* the test's reference, dropped below */
	rpc_cred *machine = c.clp()->cl_machine_cred;
	c.clp()->cl_machine_cred = nullptr;
	KT_EXPECT_EQ(nfs4_discover_server_trunking(c.clp(), &result), -ENOENT);
	c.clp()->cl_machine_cred = machine;
	put_rpccred(machine);
	script_off();
}

KTEST(nfs4_manager, a_refused_flavour_is_retried_with_the_next_listed_until_none_is_left)
{
	kt_irqs_on irqs;
	script_on();
	client c(0);
	u32 flavors[12];
	int n = rpcauth_list_flavors(flavors, 12);
	KT_ASSERT_GT(n, 0);
	int others = 0;
	for (int i = 0; i < n; i++)
		others += flavors[i] != RPC_AUTH_UNIX;
	KT_ASSERT_LE(others, 3);
	for (int i = 0; i <= others; i++)
		answer(SETCLIENTID, -NFS4ERR_WRONGSEC);
	nfs_client *result = nullptr;
	KT_EXPECT_EQ(nfs4_discover_server_trunking(c.clp(), &result), -EPERM);
	/* every listed flavour but the one refused first, in list order, each on a clone */
	KT_EXPECT_EQ(scr.calls[SETCLIENTID], unsigned(others + 1));
	KT_EXPECT_EQ(scr.calls[CLONE_CLIENT], unsigned(others));
	KT_EXPECT_EQ(scr.calls[SHUTDOWN_CLIENT], unsigned(others));
	for (int i = 0, k = 0; i < n; i++)
		if (flavors[i] != RPC_AUTH_UNIX)
			KT_EXPECT_EQ(scr.clone_flavors[k++], flavors[i]);
	if (others)
		KT_EXPECT_EQ(c.clp()->cl_rpcclient, &scr.clones[others - 1]);
	/* a flavour the server takes ends the search */
	script_on();
	c.clp()->cl_rpcclient = &c.clnt;
	answer(SETCLIENTID, -NFS4ERR_WRONGSEC);
	if (others) {
		KT_EXPECT_EQ(nfs4_discover_server_trunking(c.clp(), &result), 0);
		KT_EXPECT_STREQ(scr.log, "SETCLIENTID CLONE SHUTDOWN SETCLIENTID WALK");
		KT_EXPECT_EQ(scr.clone_flavors[0], flavors[flavors[0] == RPC_AUTH_UNIX ? 1 : 0]);
	}
	c.clp()->cl_rpcclient = &c.clnt;
	script_off();
}

/* A callback transport that finds its path down hands the client to the manager. */
KTEST(nfs4_manager, path_down_recovery_is_exported_for_modules)
{
	static const offered_symbol calls[] = { OFFERED(nfs4_schedule_path_down_recovery) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * A scripted NFSv4 server for the state machinery: the client-id, lease
 * and session procedures that the state files call, their calls into the
 * delegation and close code, and the RPC client clones and shutdowns of
 * their flavour retries, are wrapped at link time
 * (hosted build only); while a script is on, each call is logged by name
 * and answered with the next result queued for it (0 once the queue is
 * empty). With no script on, the calls go through.
 *
 * The client is a version-4 nfs_client without a network: its RPC client
 * only names the server, its credential is the test's machine credential,
 * and its minor-version tables are the state files' own functions plus
 * scripted renewal calls and a scripted open recovery (RECOVER_OPEN); the
 * locks are recovered by the lock code itself.
 */
#pragma once

#include "fs/nfs/nfs4_fs.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "sim/sim.h"
#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/xprt.h>
#include <qarno/irqflags.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "tests/ktest/irqs_on.h"

namespace nfs4t {

enum proc {
	SETCLIENTID, SETCLIENTID_CONFIRM, EXCHANGE_ID, CREATE_SESSION, DESTROY_SESSION, BIND_CONN,
	GET_LEASE_TIME, WALK_CLIENTS, RECLAIM_COMPLETE, RENEW, ASYNC_RENEW, CLOSE, EXPIRE_DELEGATIONS,
	CLONE_CLIENT, SHUTDOWN_CLIENT, RECOVER_OPEN, NPROC
};

struct script {
	bool on = false;
	int results[NPROC][16] = {};
	unsigned queued[NPROC] = {}, next[NPROC] = {};
	unsigned calls[NPROC] = {};
	char log[512] = {};
	/* what the calls were given or give */
	u64 setclientid_result = 0x1122334455667788ull; /* SETCLIENTID's client id */
	u64 confirmed_clientid = 0;                          /* the id the last CONFIRM carried */
	u32 lease_seconds = 90;                          /* GET_LEASE_TIME */
	unsigned renew_flags[16] = {};
	unsigned long renew_at[16] = {};                 /* jiffies of each asynchronous renewal */
	int delegations_present = 0;
	u32 clone_flavors[4] = {};                       /* the flavour of each RPC client cloned */
	rpc_clnt clones[4] = {};
	rpc_auth clone_auths[4] = {};                    /* each clone's own, of the flavour asked for */
	nfs4_state *recovered[16] = {};                  /* the open states RECOVER_OPEN was given, in order */
};
extern script scr;
extern const script script_defaults;

/* A fresh script (copied from a static record: the test's stack is small). */
inline void script_on()
{
	scr = script_defaults;
	scr.on = true;
}
inline void script_off() { scr.on = false; }
inline void answer(proc p, int result) { scr.results[p][scr.queued[p]++] = result; }

/* Interrupts on for the span of a scope: sleeps then move the virtual clock. */
using irqs_on = kt_irqs_on;

/* Scripted renewal calls, as the minor versions' renewal tables name them. */
int script_async_renew(nfs_client *clp, rpc_cred *cred, unsigned flags);
int script_renew(nfs_client *clp, rpc_cred *cred);

extern const nfs4_minor_ops minor_ops[2];

/* A client of minor version 0 or 1 with one mount; the machine credential is the test's. */
struct client {
	rpc_xprt xprt = {};
	rpc_auth auth = {};            /* AUTH_UNIX */
	rpc_clnt clnt = {};
	nfsit::test_cred machine;
	nfsit::server mount;
	nfs4_session *session = nullptr;

	explicit client(unsigned minor);
	~client();
	client(const client &) = delete;
	nfs_client *clp() { return &mount.clnt; }
	nfs_server *server() { return &mount.srv; }
	/* Runs the manager and waits until it is done; its result as a call sees it. */
	int recover();
};

} // namespace nfs4t

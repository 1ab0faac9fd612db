/*
 * The scripted server of nfs4_script.h. Hosted only (the wraps are the
 * hosted link's): this file includes the simulation's header.
 */
#include "tests/fs/nfs/nfs4_script.h"
#include "sim/sim.h"
#include <net/sunrpc/msg_prot.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

namespace nfs4t {

// Shared by the wraps, the scripted operations and the tests; each wrap tests scr.on to choose
// between the script and the real call.
constinit script scr;
constinit const script script_defaults;

namespace {

// Indexed by enum proc, so the order here must follow the enum. Tests compare against these
// strings, and some differ from the enumerator: WALK_CLIENTS logs as WALK, BIND_CONN as
// BIND_CONN_TO_SESSION.
const char *const names[NPROC] = {
	"SETCLIENTID", "SETCLIENTID_CONFIRM", "EXCHANGE_ID", "CREATE_SESSION", "DESTROY_SESSION",
	"BIND_CONN_TO_SESSION", "GET_LEASE_TIME", "WALK", "RECLAIM_COMPLETE", "RENEW", "ASYNC_RENEW",
	"CLOSE", "EXPIRE_DELEGATIONS", "CLONE", "SHUTDOWN", "RECOVER_OPEN",
};

/* Logs the call and gives its next result. */
int take(proc p)
{
	// Counts calls even when no result is queued or the log is full. Callers that need a
	// zero-based index for the present call must read the count before calling take().
	scr.calls[p]++;
	size_t n = strlen(scr.log);
	// The 2 covers the separating space and the final NUL. With 500 characters logged, RENEW fits
	// (507 < 512) but CREATE_SESSION does not (516) and is left out whole; a shorter name may
	// still be added later.
	if (n + strlen(names[p]) + 2 < sizeof(scr.log)) {
		if (n)
			scr.log[n++] = ' ';
		strcpy(scr.log + n, names[p]);
	}
	// Results come out in the order answer() queued them, each once: after two answers for RENEW,
	// the third call falls through to 0.
	if (scr.next[p] < scr.queued[p])
		return scr.results[p][scr.next[p]++];
	return 0;
}

int script_reclaim_complete(nfs_client *, rpc_cred *) { return take(RECLAIM_COMPLETE); }

int script_recover_open(nfs4_state_owner *, nfs4_state *state)
{
	// Read before take() raises it, so the first call fills entry 0. From the seventeenth on, the
	// state is no longer recorded but the call is still logged and answered.
	unsigned k = scr.calls[RECOVER_OPEN];
	if (k < 16)
		scr.recovered[k] = state;
	return take(RECOVER_OPEN);
}

const nfs4_recovery_ops reboot40 = {
	NFS_OWNER_RECLAIM_REBOOT, NFS_STATE_RECLAIM_REBOOT, script_recover_open, nfs4_lock_reclaim, nfs4_init_clientid,
	nfs4_get_setclientid_cred, nullptr, nfs40_discover_server_trunking,
};
const nfs4_recovery_ops nograce40 = {
	NFS_OWNER_RECLAIM_NOGRACE, NFS_STATE_RECLAIM_NOGRACE, script_recover_open, nfs4_lock_expired, nfs4_init_clientid,
	nfs4_get_setclientid_cred, nullptr, nullptr,
};
// The only table of the four with a reclaim-complete step: the operation does not exist in 4.0,
// and no-grace recovery has nothing to reclaim from the server.
const nfs4_recovery_ops reboot41 = {
	NFS_OWNER_RECLAIM_REBOOT, NFS_STATE_RECLAIM_REBOOT, script_recover_open, nfs4_lock_reclaim, nfs41_init_clientid,
	nfs4_get_exchange_id_cred, script_reclaim_complete, nfs41_discover_server_trunking,
};
const nfs4_recovery_ops nograce41 = {
	NFS_OWNER_RECLAIM_NOGRACE, NFS_STATE_RECLAIM_NOGRACE, script_recover_open, nfs41_lock_expired, nfs41_init_clientid,
	nfs4_get_exchange_id_cred, nullptr, nullptr,
};
const nfs4_renewal_ops renew40 = { script_async_renew, nfs4_get_renew_cred_locked, script_renew };
const nfs4_renewal_ops renew41 = { script_async_renew, nfs4_get_machine_cred_locked, script_renew };

} // namespace

// Indexed by minor version, so the client constructor accepts only 0 and 1.
const nfs4_minor_ops minor_ops[2] = {
	{ 0, nullptr, nullptr, nullptr, &reboot40, &nograce40, &renew40 },
	{ 1, nullptr, nullptr, nullptr, &reboot41, &nograce41, &renew41 },
};

int script_renew(nfs_client *clp, rpc_cred *)
{
	int r = take(RENEW);
	// A failed renewal leaves the old time in place, so the lease goes on ageing from the last
	// success.
	if (r == 0)
		clp->cl_last_renewal = jiffies;
	return r;
}

/* As the call's completion does: renew at its start, arm the next run. */
int script_async_renew(nfs_client *clp, rpc_cred *, unsigned flags)
{
	unsigned k = scr.calls[ASYNC_RENEW];
	if (k < 16) {
		scr.renew_flags[k] = flags;
		scr.renew_at[k] = jiffies;
	}
	int r = take(ASYNC_RENEW);
	if (r == 0)
		clp->cl_last_renewal = jiffies;
	// Armed after a failure too, so one queued error does not end the periodic renewals.
	nfs4_schedule_state_renewal(clp);
	return r;
}

client::client(unsigned minor) : mount(nfs_v3_clientops)
{
	xprt.address_strings[RPC_DISPLAY_ADDR] = "192.0.2.1";
	clnt.cl_xprt = &xprt;
	auth.au_flavor = RPC_AUTH_UNIX;
	clnt.cl_auth = &auth;
	INIT_LIST_HEAD(&xprt.bc_pa_list);
	nfs_client *c = clp();
	c->cl_count = 1;
	c->cl_rpcclient = &clnt;
	c->cl_hostname = const_cast<char *>("srv");
	c->cl_net = &init_net;
	c->cl_addr.ss_family = AF_INET;
	c->cl_minorversion = minor;
	c->cl_mvops = &minor_ops[minor];
	// Counts the pointer stored in cl_machine_cred on the next line.
	machine.c.cr_count++;
	c->cl_machine_cred = &machine.c;
	INIT_LIST_HEAD(&c->cl_superblocks);
	list_add(&mount.srv.client_link, &c->cl_superblocks);
	rpc_init_wait_queue(&c->cl_rpcwaitq, "NFS client");
	// Must be set up before a renewal is scheduled, and before the destructor cancels it.
	INIT_DELAYED_WORK(&c->cl_renewd, nfs4_renew_state);
	c->cl_lease_time = 90 * HZ;
	c->cl_last_renewal = jiffies;
	c->cl_cons_state = NFS_CS_READY;
	INIT_LIST_HEAD(&mount.srv.state_owners_lru);
	ida_init(&mount.srv.openowner_id);
	ida_init(&mount.srv.lockowner_id);
	mount.srv.rsize = mount.srv.wsize = 32768;
	// Minor version 1 gets a session that is allocated but not yet created on the server, so the
	// READY set above is replaced until recovery has run CREATE_SESSION.
	if (minor) {
		session = nfs4_alloc_session(c);
		c->cl_session = session;
		c->cl_cons_state = NFS_CS_SESSION_INITING;
	}
}

client::~client()
{
	nfs_client *c = clp();
	// Set before the cancel, so a renewal that starts in between sees that it should stop. The
	// work must be gone before the members it uses are.
	set_bit(NFS_CS_STOP_RENEW, &c->cl_res_state);
	cancel_delayed_work_sync(&c->cl_renewd);
	nfs4_purge_state_owners(server());
	if (session) {
		// Destroying the session issues DESTROY_SESSION, which must reach the wrap even when the
		// test has already turned its script off, as there is no network. The call is logged and
		// counted like any other.
		bool was_on = scr.on;
		scr.on = true;
		nfs4_destroy_session(session);
		scr.on = was_on;
	}
	ida_destroy(&mount.srv.openowner_id);
	ida_destroy(&mount.srv.lockowner_id);
	rpc_destroy_wait_queue(&c->cl_rpcwaitq);
}

int client::recover()
{
	// Stays in force until the wait in the return statement has finished, since that wait sleeps.
	irqs_on on;
	nfs4_schedule_state_manager(clp());
	return nfs4_wait_clnt_recover(clp());
}

} // namespace nfs4t

using namespace nfs4t;

/* ---- the wrapped calls ---- */

#define REAL(mangled) __real_##mangled
// The linker's wrap option sends references to a symbol to its __wrap_ name and leaves the
// original under __real_. The symbols are mangled C++ names, hence extern "C" below to keep them
// from being mangled again. They encode parameter types (j is the u32, t the unsigned short of
// setclientid), so a changed signature needs new names here.
#define WRAP(mangled) __wrap_##mangled

extern "C" {
int REAL(_Z21nfs4_proc_setclientidP10nfs_clientjtP8rpc_credP20nfs4_setclientid_res)(nfs_client *, u32, unsigned short, rpc_cred *, nfs4_setclientid_res *);
int WRAP(_Z21nfs4_proc_setclientidP10nfs_clientjtP8rpc_credP20nfs4_setclientid_res)(nfs_client *clp, u32 prog, unsigned short port, rpc_cred *cred, nfs4_setclientid_res *res)
{
	if (!scr.on)
		return REAL(_Z21nfs4_proc_setclientidP10nfs_clientjtP8rpc_credP20nfs4_setclientid_res)(clp, prog, port, cred, res);
	int r = take(SETCLIENTID);
	// On an error res stays untouched, as no reply was decoded.
	if (r == 0) {
		res->clientid = scr.setclientid_result;
		memset(res->confirm.data, 0xc5, sizeof(res->confirm.data));
	}
	return r;
}

int REAL(_Z29nfs4_proc_setclientid_confirmP10nfs_clientP20nfs4_setclientid_resP8rpc_cred)(nfs_client *, nfs4_setclientid_res *, rpc_cred *);
int WRAP(_Z29nfs4_proc_setclientid_confirmP10nfs_clientP20nfs4_setclientid_resP8rpc_cred)(nfs_client *clp, nfs4_setclientid_res *arg, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z29nfs4_proc_setclientid_confirmP10nfs_clientP20nfs4_setclientid_resP8rpc_cred)(clp, arg, cred);
	// Recorded before the result is taken, so a CONFIRM scripted to fail still shows which id it
	// carried.
	scr.confirmed_clientid = arg->clientid;
	int r = take(SETCLIENTID_CONFIRM);
	if (r == 0) {
		// A fixed 90 seconds; scr.lease_seconds affects GET_LEASE_TIME alone.
		clp->cl_lease_time = 90 * HZ;
		clp->cl_last_renewal = jiffies;
	}
	return r;
}

int REAL(_Z21nfs4_proc_exchange_idP10nfs_clientP8rpc_cred)(nfs_client *, rpc_cred *);
int WRAP(_Z21nfs4_proc_exchange_idP10nfs_clientP8rpc_cred)(nfs_client *clp, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z21nfs4_proc_exchange_idP10nfs_clientP8rpc_cred)(clp, cred);
	int r = take(EXCHANGE_ID);
	if (r == 0) {
		clp->cl_clientid = 0xabcdef;
		clp->cl_exchange_flags = EXCHGID4_FLAG_USE_NON_PNFS;
	}
	return r;
}

int REAL(_Z24nfs4_proc_create_sessionP10nfs_clientP8rpc_cred)(nfs_client *, rpc_cred *);
int WRAP(_Z24nfs4_proc_create_sessionP10nfs_clientP8rpc_cred)(nfs_client *clp, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z24nfs4_proc_create_sessionP10nfs_clientP8rpc_cred)(clp, cred);
	int r = take(CREATE_SESSION);
	if (r)
		return r;
	nfs4_session *ses = clp->cl_session;
	memset(ses->sess_id.data, 0x5e, sizeof(ses->sess_id.data));
	ses->fc_attrs = { 33792, 33792, 0, 8, 4 };
	ses->bc_attrs = { 4096, 4096, 0, 2, 1 };
	// The slot tables are sized from the attributes, so those are set first. A failure here
	// becomes the result of CREATE_SESSION even when the script answered 0.
	return nfs4_setup_session_slot_tables(ses);
}

int REAL(_Z25nfs4_proc_destroy_sessionP12nfs4_sessionP8rpc_cred)(nfs4_session *, rpc_cred *);
int WRAP(_Z25nfs4_proc_destroy_sessionP12nfs4_sessionP8rpc_cred)(nfs4_session *ses, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z25nfs4_proc_destroy_sessionP12nfs4_sessionP8rpc_cred)(ses, cred);
	return take(DESTROY_SESSION);
}

int REAL(_Z30nfs4_proc_bind_conn_to_sessionP10nfs_clientP8rpc_cred)(nfs_client *, rpc_cred *);
int WRAP(_Z30nfs4_proc_bind_conn_to_sessionP10nfs_clientP8rpc_cred)(nfs_client *clp, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z30nfs4_proc_bind_conn_to_sessionP10nfs_clientP8rpc_cred)(clp, cred);
	return take(BIND_CONN);
}

int REAL(_Z24nfs4_proc_get_lease_timeP10nfs_clientP10nfs_fsinfo)(nfs_client *, nfs_fsinfo *);
int WRAP(_Z24nfs4_proc_get_lease_timeP10nfs_clientP10nfs_fsinfo)(nfs_client *clp, nfs_fsinfo *fsinfo)
{
	if (!scr.on)
		return REAL(_Z24nfs4_proc_get_lease_timeP10nfs_clientP10nfs_fsinfo)(clp, fsinfo);
	int r = take(GET_LEASE_TIME);
	// Passed on in seconds, without the HZ factor that cl_lease_time carries.
	if (r == 0)
		fsinfo->lease_time = scr.lease_seconds;
	return r;
}

int REAL(_Z22nfs40_walk_client_listP10nfs_clientPS0_P8rpc_cred)(nfs_client *, nfs_client **, rpc_cred *);
int WRAP(_Z22nfs40_walk_client_listP10nfs_clientPS0_P8rpc_cred)(nfs_client *clp, nfs_client **result, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z22nfs40_walk_client_listP10nfs_clientPS0_P8rpc_cred)(clp, result, cred);
	*result = clp;
	// The client always finds itself, and result is set even when the queued answer is an error.
	// The 4.1 walk shares this queue and log name.
	return take(WALK_CLIENTS);
}

int REAL(_Z22nfs41_walk_client_listP10nfs_clientPS0_P8rpc_cred)(nfs_client *, nfs_client **, rpc_cred *);
int WRAP(_Z22nfs41_walk_client_listP10nfs_clientPS0_P8rpc_cred)(nfs_client *clp, nfs_client **result, rpc_cred *cred)
{
	if (!scr.on)
		return REAL(_Z22nfs41_walk_client_listP10nfs_clientPS0_P8rpc_cred)(clp, result, cred);
	*result = clp;
	return take(WALK_CLIENTS);
}

int REAL(_Z13nfs4_do_closeP10nfs4_stateji)(nfs4_state *, gfp_t, int);
int WRAP(_Z13nfs4_do_closeP10nfs4_stateji)(nfs4_state *state, gfp_t gfp, int wait)
{
	if (!scr.on)
		return REAL(_Z13nfs4_do_closeP10nfs4_stateji)(state, gfp, wait);
	/* answered here: the references the call would have held go */
	int r = take(CLOSE);
	// Fetched first because dropping the state's reference may free the state. Both references go
	// whatever result is returned.
	nfs4_state_owner *owner = state->owner;
	nfs4_put_open_state(state);
	nfs4_put_state_owner(owner);
	return r;
}

void REAL(_Z26nfs_expire_all_delegationsP10nfs_client)(nfs_client *);
void WRAP(_Z26nfs_expire_all_delegationsP10nfs_client)(nfs_client *clp)
{
	// Only logged: the real function runs in either case, and a queued result is consumed without
	// effect.
	if (scr.on)
		take(EXPIRE_DELEGATIONS);
	REAL(_Z26nfs_expire_all_delegationsP10nfs_client)(clp);
}

int REAL(_Z23nfs_delegations_presentP10nfs_client)(nfs_client *);
int WRAP(_Z23nfs_delegations_presentP10nfs_client)(nfs_client *clp)
{
	// A standing value, not a queued one; the query is neither logged nor counted.
	if (scr.on)
		return scr.delegations_present;
	return REAL(_Z23nfs_delegations_presentP10nfs_client)(clp);
}
}

extern "C" {
rpc_clnt *REAL(_Z25rpc_clone_client_set_authP8rpc_clntj)(rpc_clnt *, u32);
rpc_clnt *WRAP(_Z25rpc_clone_client_set_authP8rpc_clntj)(rpc_clnt *clnt, u32 flavor)
{
	if (!scr.on)
		return REAL(_Z25rpc_clone_client_set_authP8rpc_clntj)(clnt, flavor);
	// Failed clones use up an index too: with an error and then 0 queued, the successful clone
	// lands in entry 1 and entry 0 stays empty.
	unsigned k = scr.calls[CLONE_CLIENT];
	int r = take(CLONE_CLIENT);
	if (r)
		return static_cast<rpc_clnt *>(ERR_PTR(r));
	// There is room for four clones; a fifth is logged, then refused.
	if (k >= 4)
		return static_cast<rpc_clnt *>(ERR_PTR(-ENOMEM));
	scr.clone_flavors[k] = flavor;
	// The copy lives in scr and shares the parent's transport pointer. A later script_on()
	// overwrites it, so no clone may be used beyond that.
	scr.clones[k] = *clnt;
	// The clone gets its own auth record so that setting its flavour leaves the parent's
	// unchanged.
	if (clnt->cl_auth) {
		scr.clone_auths[k] = *clnt->cl_auth;
		scr.clone_auths[k].au_flavor = flavor;
		scr.clones[k].cl_auth = &scr.clone_auths[k];
	}
	return &scr.clones[k];
}

rpc_clnt *REAL(_Z16rpc_clone_clientP8rpc_clnt)(rpc_clnt *);
rpc_clnt *WRAP(_Z16rpc_clone_clientP8rpc_clnt)(rpc_clnt *clnt)
{
	if (!scr.on)
		return REAL(_Z16rpc_clone_clientP8rpc_clnt)(clnt);
	// Goes through the other wrap, so both kinds of clone share one queue, log name and set of
	// entries. The client must have a cl_auth here.
	return WRAP(_Z25rpc_clone_client_set_authP8rpc_clntj)(clnt, clnt->cl_auth->au_flavor);
}

void REAL(_Z19rpc_shutdown_clientP8rpc_clnt)(rpc_clnt *);
void WRAP(_Z19rpc_shutdown_clientP8rpc_clnt)(rpc_clnt *clnt)
{
	if (!scr.on)
		return REAL(_Z19rpc_shutdown_clientP8rpc_clnt)(clnt);
	// Nothing to release, as scripted clones are entries of scr.
	take(SHUTDOWN_CLIENT);
}
}

/*
 * The wraps of nfs4_deleg_script.h. Hosted only: this file includes the
 * simulation's header.
 */
#include "tests/fs/nfs/nfs4_deleg_script.h"
#include "sim/sim.h"
#include <qarno/bitops.h>
#include <qarno/string.h>

namespace nfs4dt {

constinit recorder rec;

void recorder_on()
{
	rec = {};
	rec.on = true;
}

namespace {

void note(const char *what)
{
	size_t n = strlen(rec.log);
	if (n + strlen(what) + 2 < sizeof(rec.log)) {
		if (n)
			rec.log[n++] = ' ';
		strcpy(rec.log + n, what);
	}
}

} // namespace
} // namespace nfs4dt

using nfs4dt::note;
using nfs4dt::rec;

#define REAL(mangled) __real_##mangled
#define WRAP(mangled) __wrap_##mangled

extern "C" {
int REAL(_Z21nfs4_proc_delegreturnP5inodeP8rpc_credPK12nfs4_stateidi)(inode *, rpc_cred *, const nfs4_stateid *, int);
int WRAP(_Z21nfs4_proc_delegreturnP5inodeP8rpc_credPK12nfs4_stateidi)(inode *i, rpc_cred *cred,
									  const nfs4_stateid *stateid, int issync)
{
	if (!rec.on)
		return REAL(_Z21nfs4_proc_delegreturnP5inodeP8rpc_credPK12nfs4_stateidi)(i, cred, stateid, issync);
	note(issync ? "DELEGRETURN" : "DELEGRETURN(async)");
	if (rec.nreturns < 8)
		rec.returns[rec.nreturns++] = { i, *stateid, issync, cred };
	return rec.delegreturn_result;
}

int REAL(_Z27nfs4_open_delegation_recallP16nfs_open_contextP10nfs4_statePK12nfs4_stateid)(nfs_open_context *,
											  nfs4_state *,
											  const nfs4_stateid *);
int WRAP(_Z27nfs4_open_delegation_recallP16nfs_open_contextP10nfs4_statePK12nfs4_stateid)(nfs_open_context *ctx,
											  nfs4_state *state,
											  const nfs4_stateid *stateid)
{
	if (!rec.on)
		return REAL(_Z27nfs4_open_delegation_recallP16nfs_open_contextP10nfs4_statePK12nfs4_stateid)(ctx, state,
													 stateid);
	note("OPEN");
	if (rec.reclaim_during_open) {
		rec.reclaim_during_open = false;
		state->owner->so_reclaim_seqcount += 2;
		return 0; /* the reclaim will have opened it: the state still looks delegated */
	}
	if (rec.open_result == 0) {
		/* as a CLAIM_DELEGATE_CUR open leaves it: a real open */
		clear_bit(NFS_DELEGATED_STATE, &state->flags);
		state->stateid = rec.open_stateid;
	}
	return rec.open_result;
}

int REAL(_Z27nfs4_lock_delegation_recallP10nfs4_stateP9file_lock)(nfs4_state *, file_lock *);
int WRAP(_Z27nfs4_lock_delegation_recallP10nfs4_stateP9file_lock)(nfs4_state *state, file_lock *fl)
{
	if (!rec.on)
		return REAL(_Z27nfs4_lock_delegation_recallP10nfs4_stateP9file_lock)(state, fl);
	note("LOCK");
	return rec.lock_result;
}

void REAL(_Z32nfs_inode_find_state_and_recoverP5inodePK12nfs4_stateid)(inode *, const nfs4_stateid *);
void WRAP(_Z32nfs_inode_find_state_and_recoverP5inodePK12nfs4_stateid)(inode *i, const nfs4_stateid *stateid)
{
	if (!rec.on)
		return REAL(_Z32nfs_inode_find_state_and_recoverP5inodePK12nfs4_stateid)(i, stateid);
	note("RECOVER");
	rec.recovered = *stateid;
}

void REAL(_Z27nfs4_schedule_state_managerP10nfs_client)(nfs_client *);
void WRAP(_Z27nfs4_schedule_state_managerP10nfs_client)(nfs_client *clp)
{
	if (!rec.on)
		return REAL(_Z27nfs4_schedule_state_managerP10nfs_client)(clp);
	rec.managers++;
}

int REAL(_Z22nfs4_wait_clnt_recoverP10nfs_client)(nfs_client *);
int WRAP(_Z22nfs4_wait_clnt_recoverP10nfs_client)(nfs_client *clp)
{
	if (!rec.on)
		return REAL(_Z22nfs4_wait_clnt_recoverP10nfs_client)(clp);
	note("WAIT");
	rec.waits++;
	return 0;
}

int REAL(_Z10nfs_wb_allP5inode)(inode *);
int WRAP(_Z10nfs_wb_allP5inode)(inode *i)
{
	if (!rec.on)
		return REAL(_Z10nfs_wb_allP5inode)(i);
	note("WRITEBACK");
	rec.writebacks++;
	return 0;
}

int REAL(_Z13filemap_flushP13address_space)(address_space *);
int WRAP(_Z13filemap_flushP13address_space)(address_space *mapping)
{
	if (!rec.on)
		return REAL(_Z13filemap_flushP13address_space)(mapping);
	rec.flushes++;
	return 0;
}
}


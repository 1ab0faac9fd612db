/*
 * Lease renewal: one delayed work item per client, run two thirds of a
 * lease after the last renewal (never sooner than 5 s), that renews
 * explicitly only when ordinary traffic has not done so for a third of a
 * lease, or always while the client holds delegations.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <net/sunrpc/auth.h>
#include <qarno/bitops.h>
#include <qarno/jiffies.h>
#include <qarno/workqueue.h>

namespace {

/* Well inside the timers' range, whatever lease the server names. */
constexpr s64 NFS4_MAX_RENEW_DELAY = 1ll << 30;

} // namespace

void nfs4_renew_state(work_item *work)
{
	delayed_work *dwork = container_of(work, delayed_work, work);
	nfs_client *clp = container_of(dwork, nfs_client, cl_renewd);
	const nfs4_renewal_ops *ops = clp->cl_mvops->state_renewal_ops;
	if (test_bit(NFS_CS_STOP_RENEW, &clp->cl_res_state))
		return;
	unsigned long lease = clp->cl_lease_time;
	unsigned long last = clp->cl_last_renewal;
	unsigned long now = jiffies;
	unsigned renew_flags = 0;
	if (time_after(now, last + lease / 3))
		renew_flags |= NFS4_RENEW_TIMEOUT;
	if (nfs_delegations_present(clp))
		renew_flags |= NFS4_RENEW_DELEGATION_CB;
	if (renew_flags) {
		rpc_cred *cred = ops->get_state_renewal_cred_locked(clp);
		if (!cred) {
			if (!(renew_flags & NFS4_RENEW_DELEGATION_CB)) {
				/* nobody to renew as: the next call that checks the lease recovers */
				set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
				return;
			}
			nfs_expire_all_delegations(clp);
			nfs4_schedule_state_renewal(clp);
		} else {
			/* its completion arms the next run */
			ops->sched_state_renewal(clp, cred, renew_flags);
			put_rpccred(cred);
		}
	} else
		nfs4_schedule_state_renewal(clp);
	nfs_expire_unreferenced_delegations(clp);
}

void nfs4_schedule_state_renewal(nfs_client *clp)
{
	/* in 64 bits: the lease is the server's number and 2 x lease may not fit */
	s64 timeout = static_cast<s64>(2 * static_cast<u64>(clp->cl_lease_time) / 3) +
		      static_cast<long>(clp->cl_last_renewal - jiffies);
	if (timeout < static_cast<s64>(5 * HZ))
		timeout = 5 * HZ;
	if (timeout > NFS4_MAX_RENEW_DELAY)
		timeout = NFS4_MAX_RENEW_DELAY;
	mod_delayed_work(system_wq, &clp->cl_renewd, static_cast<unsigned long>(timeout));
	set_bit(NFS_CS_RENEWD, &clp->cl_res_state);
}

void nfs4_kill_renewd(nfs_client *clp)
{
	cancel_delayed_work_sync(&clp->cl_renewd);
}

/*
 * The lock manager's client state: a mount's use of the service and its
 * server's host record, the waiters of blocked LOCK calls and the GRANTED
 * callbacks that wake them, and the reclaim of a host's granted locks
 * after its server rebooted ("%s-reclaim").
 *
 * Locks: nlm_blocked_mutex guards nlm_blocked; the reclaim thread holds
 * the host's h_rwsem for writing while it reclaims.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/lockd.h>
#include <qarno/mutex.h>
#include <qarno/nfs_fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/wait.h>

namespace {

LIST_HEAD(nlm_blocked);
DEFINE_MUTEX(nlm_blocked_mutex);

file_lock *nlm_lock_of(nfs_lock_info *info)
{
	return reinterpret_cast<file_lock *>(reinterpret_cast<char *>(info) - __builtin_offsetof(file_lock, fl_private));
}

/* Every waiter of the host gets status, and wakes to send its LOCK again. */
void nlmclnt_wake_host_waiters(nlm_host *host, __be32 status)
{
	guard<mutex_held> g(&nlm_blocked_mutex);
	nlm_wait *block;
	list_for_each_entry(block, &nlm_blocked, b_list) {
		if (block->b_host != host)
			continue;
		block->b_status = status;
		wake_up(&block->b_wait);
	}
}

/*
 * A reclaim that never ran must not leave the host marked: its callers
 * would wait out grace periods for good. Let them go and drop the
 * thread's reference.
 */
void nlmclnt_reclaim_abandoned(nlm_host *host)
{
	host->h_reclaiming = 0;
	wake_up_all(&host->h_gracewait);
	nlmclnt_wake_host_waiters(host, nlm_lck_denied_grace_period);
	nlmclnt_release_host(host);
}

int reclaimer(void *ptr)
{
	nlm_host *host = static_cast<nlm_host *>(ptr);
	::net *net = host->net;

	auto *req = static_cast<nlm_rqst *>(kmalloc(sizeof(nlm_rqst), GFP_KERNEL));
	if (!req) {
		printk(KERN_ERR "lockd: reclaimer unable to alloc memory. Locks for %s won't be reclaimed!\n",
		       host->h_name);
		nlmclnt_reclaim_abandoned(host);
		return 0;
	}

	allow_signal(SIGKILL);
	down_write(&host->h_rwsem);
	/* A use that failed is not given back. */
	int up = lockd_up(net);

restart:
	u32 nsmstate = host->h_nsmstate;
	/* The server may listen on a new port after its restart. */
	host->h_nextrebind = jiffies;
	nlm_rebind_host(host);

	list_splice_tail_init(&host->h_granted, &host->h_reclaim);
	nfs_lock_info *info, *next;
	list_for_each_entry_safe(info, next, &host->h_reclaim, list) {
		list_del_init(&info->list);
		/* Killed: the remaining locks are forgotten. */
		if (signal_pending(current))
			continue;
		if (nlmclnt_reclaim(host, nlm_lock_of(info), req) != 0)
			continue;
		list_add_tail(&info->list, &host->h_granted);
		if (host->h_nsmstate != nsmstate)
			goto restart; /* rebooted again */
	}

	host->h_reclaiming = 0;
	up_write(&host->h_rwsem);

	nlmclnt_wake_host_waiters(host, nlm_lck_denied_grace_period);

	nlmclnt_release_host(host);
	if (up == 0)
		lockd_down(net);
	kfree(req);
	return 0;
}

} // namespace

/* ---- A mount's lock manager ---- */

nlm_host *nlmclnt_init(const nlmclnt_initdata *nlm_init)
{
	u32 nlm_version = nlm_init->nfs_version == 2 ? 1 : 4;

	int status = lockd_up(nlm_init->net);
	if (status < 0)
		return ERR_PTR<nlm_host>(status);

	nlm_host *host = nlmclnt_lookup_host(nlm_init->address, nlm_init->addrlen, nlm_init->protocol, nlm_version,
					     nlm_init->hostname, nlm_init->noresvport, nlm_init->net);
	if (!host) {
		lockd_down(nlm_init->net);
		return ERR_PTR<nlm_host>(-ENOLCK);
	}
	return host;
}

void nlmclnt_done(nlm_host *host)
{
	::net *net = host->net;
	nlmclnt_release_host(host);
	lockd_down(net);
}

/* ---- Blocked LOCK calls ---- */

nlm_wait *nlmclnt_prepare_block(nlm_host *host, file_lock *fl)
{
	auto *block = static_cast<nlm_wait *>(kmalloc(sizeof(nlm_wait), GFP_KERNEL));
	if (!block)
		return nullptr;
	block->b_host = host;
	block->b_lock = fl;
	__init_waitqueue_head(&block->b_wait, "&block->b_wait", nullptr);
	block->b_status = nlm_lck_blocked;
	guard<mutex_held> g(&nlm_blocked_mutex);
	list_add(&block->b_list, &nlm_blocked);
	return block;
}

void nlmclnt_finish_block(nlm_wait *block)
{
	if (!block)
		return;
	{
		guard<mutex_held> g(&nlm_blocked_mutex);
		list_del(&block->b_list);
	}
	kfree(block);
}

int nlmclnt_block(nlm_wait *block, nlm_rqst *req, long timeout)
{
	if (!block)
		return -EAGAIN;

	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&block->b_wait, &wait, TASK_INTERRUPTIBLE);
		if (block->b_status != nlm_lck_blocked || timeout <= 0)
			break;
		if (signal_pending(current))
			break;
		timeout = schedule_timeout(timeout);
	}
	finish_wait(&block->b_wait, &wait);
	if (block->b_status == nlm_lck_blocked && signal_pending(current))
		return -ERESTARTSYS;

	/* A reclaim finished: the request is to be sent again. */
	if (block->b_status == nlm_lck_denied_grace_period)
		block->b_status = nlm_lck_blocked;
	req->a_res.status = block->b_status;
	return 0;
}

__be32 nlmclnt_grant(const sockaddr *addr, const nlm_lock *lock)
{
	const file_lock *fl = &lock->fl;
	__be32 res = nlm_lck_denied;

	guard<mutex_held> g(&nlm_blocked_mutex);
	nlm_wait *block;
	list_for_each_entry(block, &nlm_blocked, b_list) {
		file_lock *fl_blocked = block->b_lock;
		if (fl_blocked->fl_start != fl->fl_start || fl_blocked->fl_end != fl->fl_end)
			continue;
		nlm_lockowner *owner = nlm_lock_info(fl_blocked)->owner;
		if (!owner || owner->pid != lock->svid)
			continue;
		if (!nlm_cmp_addr(reinterpret_cast<const sockaddr *>(&block->b_host->h_addr), addr))
			continue;
		if (nfs_compare_fh(NFS_FH(file_inode(fl_blocked->fl_file)), &lock->fh) != 0)
			continue;
		block->b_status = nlm_granted;
		wake_up(&block->b_wait);
		res = nlm_granted;
	}
	return res;
}

/* ---- Server reboot ---- */

void nlmclnt_recovery(nlm_host *host)
{
	/* A running reclaim notices the new state itself. */
	if (host->h_reclaiming)
		return;
	host->h_reclaiming = 1;
	nlm_get_host(host);
	task_struct *task = kthread_create(reclaimer, host, "%s-reclaim", host->h_name);
	if (IS_ERR(task)) {
		printk(KERN_ERR "lockd: unable to spawn reclaimer thread. Locks for %s won't be reclaimed! (%ld)\n",
		       host->h_name, PTR_ERR(task));
		nlmclnt_reclaim_abandoned(host);
		return;
	}
	wake_up_process(task);
}

/*
 * The lock manager server's lock operations on a file, and its blocks: a
 * lock the client waits for stays queued behind its blocker in the local
 * lock code; when the blocker goes, the lockd thread takes the lock for
 * the client and sends GRANTED_MSG until the client confirms it.
 */
#include <net/sunrpc/sched.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/lockd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

#include "svcproc.h"

struct nlm_block {
	int b_count;                   /* [a] */
	list_head b_list;              /* [L] nlm_blocked; empty while not listed */
	list_head b_flist;             /* [f] the file's f_blocks */
	nlm_rqst *b_call;              /* the GRANTED_MSG arguments */
	svc_server *b_daemon;
	nlm_host *b_host;              /* the call record's reference */
	unsigned long b_when;          /* jiffies of the next retry, or NLM_NEVER */
	unsigned char b_granted;
	nlm_file *b_file;              /* a reference */
	cache_request_handle *b_cache_req;
	file_lock *b_fl;               /* TEST blocks: the conflicting lock */
	cache_deferred_handle *b_deferred_req;
	unsigned long b_flags;         /* [a] B_* bit numbers */
};

namespace {

constexpr unsigned long NLM_NEVER = ~0UL;
constexpr unsigned long B_QUEUED = 0, B_GOT_CALLBACK = 1, B_TIMED_OUT = 2;

LIST_HEAD(nlm_blocked);
/* The retry list is also changed from RPC completions: bottom halves off guard it on this uniprocessor build. */
inline void nlm_blocked_lock() { local_bh_disable(); }
inline void nlm_blocked_unlock() { local_bh_enable(); }

void nlmsvc_insert_block_locked(nlm_block *block, unsigned long when)
{
	if (list_empty(&block->b_list))
		__atomic_add_fetch(&block->b_count, 1, __ATOMIC_RELAXED);
	else
		list_del_init(&block->b_list);
	list_head *pos = &nlm_blocked;
	if (when != NLM_NEVER) {
		when += jiffies;
		if (when == NLM_NEVER)
			when = 0;
		list_for_each(pos, &nlm_blocked) {
			nlm_block *b = list_entry(pos, nlm_block, b_list);
			if (time_after(b->b_when, when) || b->b_when == NLM_NEVER)
				break;
		}
	}
	list_add_tail(&block->b_list, pos);
	block->b_when = when;
}

void nlmsvc_insert_block(nlm_block *block, unsigned long when)
{
	nlm_blocked_lock();
	nlmsvc_insert_block_locked(block, when);
	nlm_blocked_unlock();
}

void nlmsvc_free_block(nlm_block *block);
void nlmsvc_release_block(nlm_block *block)
{
	if (!block)
		return;
	/* only the last reference is dropped under the file's mutex: a walk of f_blocks never meets a freed block */
	int count = __atomic_load_n(&block->b_count, __ATOMIC_RELAXED);
	while (count > 1)
		if (__atomic_compare_exchange_n(&block->b_count, &count, count - 1, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			return;
	nlm_file *file = block->b_file;
	mutex_lock(&file->f_mutex);
	if (__atomic_sub_fetch(&block->b_count, 1, __ATOMIC_ACQ_REL)) {
		mutex_unlock(&file->f_mutex);
		return;
	}
	list_del_init(&block->b_flist);
	mutex_unlock(&file->f_mutex);
	nlmsvc_free_block(block);
}

void nlmsvc_free_block(nlm_block *block)
{
	nlm_rqst *call = block->b_call;
	if (call->a_args.lock.oh.data != call->a_owner)
		kfree(call->a_args.lock.oh.data);
	locks_release_private(&call->a_args.lock.fl);
	nlmsvc_release_call(call);
	nlm_release_file(block->b_file);
	kfree(block->b_fl);
	kfree(block);
}

int nlmsvc_unlink_block(nlm_block *block)
{
	int status = posix_unblock_lock(block->b_file->f_file, &block->b_call->a_args.lock.fl);
	nlm_blocked_lock();
	bool listed = !list_empty(&block->b_list);
	if (listed)
		list_del_init(&block->b_list);
	nlm_blocked_unlock();
	if (listed)
		nlmsvc_release_block(block);
	return status;
}

void nlmsvc_get_block(nlm_block *block) { __atomic_add_fetch(&block->b_count, 1, __ATOMIC_RELAXED); }

int nlm_match_locks(const file_lock *a, const file_lock *b)
{
	return a->fl_pid == b->fl_pid && a->fl_owner == b->fl_owner && a->fl_start == b->fl_start &&
	       a->fl_end == b->fl_end && (a->fl_type == b->fl_type || b->fl_type == F_UNLCK);
}

nlm_block *nlmsvc_lookup_block(nlm_file *file, nlm_lock *lock)
{
	nlm_block *found = nullptr;
	nlm_blocked_lock();
	nlm_block *block;
	list_for_each_entry(block, &nlm_blocked, b_list) {
		if (block->b_file == file && nlm_match_locks(&block->b_call->a_args.lock.fl, &lock->fl)) {
			nlmsvc_get_block(block);
			found = block;
			break;
		}
	}
	nlm_blocked_unlock();
	return found;
}

bool nlmsvc_fill_grant_args(nlm_rqst *call, nlm_lock *lock)
{
	nlm_lock *dst = &call->a_args.lock;
	locks_copy_lock(&dst->fl, &lock->fl);
	dst->fl.fl_flags |= FLK_SLEEP;
	dst->fl.fl_lm_ops = &nlmsvc_lock_operations;
	memcpy(&dst->fh, &lock->fh, sizeof(nfs_fh));
	dst->caller = utsname()->nodename;
	dst->len = (unsigned)strlen(dst->caller);
	dst->oh.data = call->a_owner;
	dst->oh.len = lock->oh.len;
	dst->svid = lock->fl.fl_pid;
	if (lock->oh.len > NLMCLNT_OHSIZE) {
		dst->oh.data = static_cast<u8 *>(kmalloc(lock->oh.len, GFP_KERNEL));
		if (!dst->oh.data)
			return false;
	}
	memcpy(dst->oh.data, lock->oh.data, lock->oh.len);
	nlmclnt_next_cookie(&call->a_args.cookie);
	return true;
}

nlm_block *nlmsvc_create_block(svc_rqst *rqstp, nlm_host *host, nlm_file *file, nlm_lock *lock)
{
	nlm_rqst *call = nlm_alloc_call(host);
	if (!call)
		return nullptr;
	auto *block = static_cast<nlm_block *>(kmalloc(sizeof(nlm_block), GFP_KERNEL | __GFP_ZERO));
	if (!block) {
		nlmsvc_release_call(call);
		return nullptr;
	}
	if (!nlmsvc_fill_grant_args(call, lock)) {
		locks_release_private(&call->a_args.lock.fl);
		nlmsvc_release_call(call);
		kfree(block);
		return nullptr;
	}
	block->b_count = 1;
	INIT_LIST_HEAD(&block->b_list);
	INIT_LIST_HEAD(&block->b_flist);
	block->b_daemon = rqstp->rq_server;
	block->b_host = host;
	block->b_file = file;
	block->b_fl = nullptr;
	/* no sleeping point between here and the table's own changes of the count */
	file->f_count++;
	mutex_lock(&file->f_mutex);
	list_add(&block->b_flist, &file->f_blocks);
	mutex_unlock(&file->f_mutex);
	block->b_call = call;
	call->a_block = block;
	return block;
}

__be32 nlmsvc_defer_request(svc_rqst *rqstp, nlm_block *block)
{
	set_bit(B_QUEUED, &block->b_flags);
	nlmsvc_insert_block(block, 7 * HZ);
	block->b_cache_req = &rqstp->rq_chandle;
	if (rqstp->rq_chandle.defer) {
		block->b_deferred_req = rqstp->rq_chandle.defer(block->b_cache_req);
		if (block->b_deferred_req)
			return nlm_drop_reply;
	}
	return nlm_lck_denied_nolocks;
}

/* The file's mutex is not held: the block list is changed under it. */
__be32 nlmsvc_queued_lock_status(nlm_block *block)
{
	if (test_bit(B_TIMED_OUT, &block->b_flags)) {
		nlmsvc_unlink_block(block);
		return nlm_lck_denied;
	}
	if (block->b_granted) {
		nlmsvc_unlink_block(block);
		return nlm_granted;
	}
	return nlm_drop_reply;
}

int nlmsvc_same_owner(file_lock *fl1, file_lock *fl2)
{
	return fl1->fl_owner == fl2->fl_owner && fl1->fl_pid == fl2->fl_pid;
}

void nlmsvc_notify_blocked(file_lock *fl)
{
	nlm_blocked_lock();
	nlm_block *block;
	list_for_each_entry(block, &nlm_blocked, b_list) {
		if (nlm_match_locks(&block->b_call->a_args.lock.fl, fl)) {
			nlmsvc_insert_block_locked(block, 0);
			nlm_blocked_unlock();
			svc_wake_up(block->b_daemon);
			return;
		}
	}
	nlm_blocked_unlock();
	printk(KERN_WARNING "lockd: notification for unknown block!\n");
}

int nlmsvc_grant_deferred(file_lock *fl, file_lock *conf, int result)
{
	nlm_blocked_lock();
	nlm_block *block;
	list_for_each_entry(block, &nlm_blocked, b_list) {
		if (!nlm_match_locks(&block->b_call->a_args.lock.fl, fl))
			continue;
		if (test_bit(B_QUEUED, &block->b_flags)) {
			if (test_bit(B_TIMED_OUT, &block->b_flags)) {
				nlm_blocked_unlock();
				return -ENOLCK;
			}
			set_bit(B_GOT_CALLBACK, &block->b_flags);
			if (result == 0)
				block->b_granted = 1;
			else
				set_bit(B_TIMED_OUT, &block->b_flags);
			if (conf && block->b_fl)
				__locks_copy_lock(block->b_fl, conf);
		} else if (result == 0) {
			block->b_granted = 1;
		}
		nlmsvc_insert_block_locked(block, 0);
		nlm_blocked_unlock();
		svc_wake_up(block->b_daemon);
		return 0;
	}
	nlm_blocked_unlock();
	printk(KERN_WARNING "lockd: grant for unknown block\n");
	return -ENOENT;
}

void nlmsvc_grant_callback(rpc_task *task, void *data)
{
	nlm_block *block = static_cast<nlm_rqst *>(data)->a_block;
	nlm_blocked_lock();
	/* cancelled or dropped meanwhile */
	if (list_empty(&block->b_list)) {
		nlm_blocked_unlock();
		return;
	}
	nlmsvc_insert_block_locked(block, task->tk_status < 0 ? 10 * HZ : 60 * HZ);
	nlm_blocked_unlock();
	svc_wake_up(block->b_daemon);
}

void nlmsvc_grant_release(void *data) { nlmsvc_release_block(static_cast<nlm_rqst *>(data)->a_block); }

const rpc_call_ops nlmsvc_grant_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmsvc_grant_callback,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmsvc_grant_release,
};

void nlmsvc_grant_blocked(nlm_block *block)
{
	nlmsvc_get_block(block);
	nlmsvc_unlink_block(block);
	if (block->b_granted) {
		/* a callback being retried */
		nlm_rebind_host(block->b_host);
	} else {
		file_lock *lock = &block->b_call->a_args.lock.fl;
		lock->fl_flags |= FLK_SLEEP;
		int error = vfs_lock_file(block->b_file->f_file, F_SETLK, lock, nullptr);
		lock->fl_flags &= ~FLK_SLEEP;
		if (error == FILE_LOCK_DEFERRED) {
			nlmsvc_insert_block(block, NLM_NEVER);
			nlmsvc_release_block(block);
			return;
		}
		if (error) {
			printk(KERN_WARNING "lockd: unexpected error %d in %s!\n", -error, "nlmsvc_grant_blocked");
			nlmsvc_insert_block(block, 10 * HZ);
			nlmsvc_release_block(block);
			return;
		}
		block->b_granted = 1;
	}
	/* listed but not retried until the call completes; the reference goes to the call */
	nlmsvc_insert_block(block, NLM_NEVER);
	if (nlm_async_call(block->b_call, NLMPROC_GRANTED_MSG, &nlmsvc_grant_ops) < 0)
		nlmsvc_insert_block(block, 10 * HZ);
}

} // namespace

const lock_manager_operations nlmsvc_lock_operations = {
	.compare_owner = nlmsvc_same_owner,
	.notify = nlmsvc_notify_blocked,
	.grant = nlmsvc_grant_deferred,
	.lm_break = nullptr,
	.change = nullptr,
};

__be32 nlmsvc_lock(svc_rqst *rqstp, nlm_file *file, nlm_host *host, nlm_lock *lock, int wait,
		   nlm_cookie_record *, int reclaim)
{
	__be32 ret;
	mutex_lock(&file->f_mutex);
	nlm_block *block = nlmsvc_lookup_block(file, lock);
	if (block) {
		/* the client re-sent a LOCK it is blocked on */
		lock->fl.fl_flags &= ~FLK_SLEEP;
	} else {
		mutex_unlock(&file->f_mutex);
		block = nlmsvc_create_block(rqstp, host, file, lock);
		mutex_lock(&file->f_mutex);
		if (!block) {
			mutex_unlock(&file->f_mutex);
			return nlm_lck_denied_nolocks;
		}
		lock = &block->b_call->a_args.lock;
	}

	if (test_bit(B_QUEUED, &block->b_flags)) {
		ret = nlmsvc_queued_lock_status(block);
		goto out;
	}
	if (locks_in_grace(rqstp->rq_xprt->xpt_net) ? !reclaim : reclaim) {
		ret = nlm_lck_denied_grace_period;
		goto out;
	}
	if (!wait)
		lock->fl.fl_flags &= ~FLK_SLEEP;
	{
		int error = vfs_lock_file(file->f_file, F_SETLK, &lock->fl, nullptr);
		lock->fl.fl_flags &= ~FLK_SLEEP;
		switch (error) {
		case 0:
			ret = nlm_granted;
			goto out;
		case -EAGAIN:
			if (!wait) {
				ret = nlm_lck_denied;
				goto out;
			}
			break;
		case FILE_LOCK_DEFERRED:
			if (!wait) {
				ret = nlmsvc_defer_request(rqstp, block);
				goto out;
			}
			break;
		case -EDEADLK:
			ret = nlm_deadlock;
			goto out;
		default:
			ret = nlm_lck_denied_nolocks;
			goto out;
		}
	}
	ret = nlm_lck_blocked;
	nlmsvc_insert_block(block, NLM_NEVER);
out:
	mutex_unlock(&file->f_mutex);
	nlmsvc_release_block(block);
	return ret;
}

__be32 nlmsvc_testlock(svc_rqst *rqstp, nlm_file *file, nlm_host *host, nlm_lock *lock, nlm_lock *conflock,
		       nlm_cookie_record *)
{
	__be32 ret;
	nlm_block *block = nlmsvc_lookup_block(file, lock);
	if (!block) {
		auto *conf = static_cast<file_lock *>(kmalloc(sizeof(file_lock), GFP_KERNEL | __GFP_ZERO));
		if (!conf)
			return nlm_lck_denied_nolocks;
		block = nlmsvc_create_block(rqstp, host, file, lock);
		if (!block) {
			kfree(conf);
			return nlm_lck_denied_nolocks;
		}
		block->b_fl = conf;
	}
	if (test_bit(B_QUEUED, &block->b_flags)) {
		if (test_bit(B_TIMED_OUT, &block->b_flags)) {
			nlmsvc_unlink_block(block);
			memset(conflock, 0, sizeof(*conflock));
			ret = nlm_lck_denied;
			goto out;
		}
		if (test_bit(B_GOT_CALLBACK, &block->b_flags)) {
			nlmsvc_unlink_block(block);
			if (block->b_fl && block->b_fl->fl_type != F_UNLCK) {
				lock->fl = *block->b_fl;
				goto conf_lock;
			}
			ret = nlm_granted;
			goto out;
		}
		ret = nlm_drop_reply;
		goto out;
	}
	if (locks_in_grace(rqstp->rq_xprt->xpt_net)) {
		ret = nlm_lck_denied_grace_period;
		goto out;
	}
	{
		int error = vfs_test_lock(file->f_file, &lock->fl);
		if (error == FILE_LOCK_DEFERRED) {
			ret = nlmsvc_defer_request(rqstp, block);
			goto out;
		}
		if (error) {
			ret = nlm_lck_denied_nolocks;
			goto out;
		}
		if (lock->fl.fl_type == F_UNLCK) {
			ret = nlm_granted;
			goto out;
		}
	}
conf_lock:
	conflock->caller = const_cast<char *>("somehost");
	conflock->len = 8;
	conflock->oh.len = 0;
	conflock->oh.data = nullptr;
	conflock->svid = lock->fl.fl_pid;
	conflock->fl.fl_type = lock->fl.fl_type;
	conflock->fl.fl_start = lock->fl.fl_start;
	conflock->fl.fl_end = lock->fl.fl_end;
	ret = nlm_lck_denied;
out:
	nlmsvc_release_block(block);
	return ret;
}

__be32 nlmsvc_cancel_blocked(::net *net, nlm_file *file, nlm_lock *lock)
{
	if (locks_in_grace(net))
		return nlm_lck_denied_grace_period;
	int status = 0;
	mutex_lock(&file->f_mutex);
	nlm_block *block = nlmsvc_lookup_block(file, lock);
	mutex_unlock(&file->f_mutex);
	if (block) {
		vfs_cancel_lock(block->b_file->f_file, &block->b_call->a_args.lock.fl);
		status = nlmsvc_unlink_block(block);
		nlmsvc_release_block(block);
	}
	return status ? nlm_lck_denied : nlm_granted;
}

__be32 nlmsvc_unlock(::net *net, nlm_file *file, nlm_lock *lock)
{
	nlmsvc_cancel_blocked(net, file, lock);
	lock->fl.fl_type = F_UNLCK;
	int error = vfs_lock_file(file->f_file, F_SETLK, &lock->fl, nullptr);
	return error < 0 ? nlm_lck_denied_nolocks : nlm_granted;
}

void nlmsvc_grant_reply(nlm_cookie_record *cookie, __be32 status)
{
	nlm_block *block = nullptr;
	nlm_blocked_lock();
	nlm_block *b;
	list_for_each_entry(b, &nlm_blocked, b_list) {
		const nlm_cookie_record *c = &b->b_call->a_args.cookie;
		if (c->len == cookie->len && memcmp(c->data, cookie->data, c->len) == 0) {
			nlmsvc_get_block(b);
			block = b;
			break;
		}
	}
	nlm_blocked_unlock();
	if (!block)
		return;
	if (status == nlm_lck_denied_grace_period)
		nlmsvc_insert_block(block, 10 * HZ); /* the client asks to try again */
	else
		nlmsvc_unlink_block(block);
	nlmsvc_release_block(block);
}

unsigned long nlmsvc_retry_blocked()
{
	unsigned long timeout = 0x7FFFFFFF;
	while (!list_empty(&nlm_blocked) && !kthread_should_stop()) {
		nlm_block *block = list_first_entry(&nlm_blocked, nlm_block, b_list);
		if (block->b_when == NLM_NEVER)
			break;
		if (time_after(block->b_when, jiffies)) {
			timeout = block->b_when - jiffies;
			break;
		}
		if (test_bit(B_QUEUED, &block->b_flags)) {
			if (!test_bit(B_GOT_CALLBACK, &block->b_flags))
				set_bit(B_TIMED_OUT, &block->b_flags);
			nlmsvc_insert_block(block, 7 * HZ);
			if (block->b_deferred_req) {
				block->b_deferred_req->revisit(block->b_deferred_req, 0);
				block->b_deferred_req = nullptr;
			}
			continue;
		}
		nlmsvc_grant_blocked(block);
	}
	return timeout;
}

void nlmsvc_traverse_blocks(void *host, nlm_file *file, nlm_host_match_fn_t match)
{
restart:
	mutex_lock(&file->f_mutex);
	nlm_block *block;
	list_for_each_entry(block, &file->f_blocks, b_flist) {
		if (!match(block->b_host, host) || list_empty(&block->b_list))
			continue;
		nlmsvc_get_block(block);
		mutex_unlock(&file->f_mutex);
		nlmsvc_unlink_block(block);
		nlmsvc_release_block(block);
		goto restart;
	}
	mutex_unlock(&file->f_mutex);
}

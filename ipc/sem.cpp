/*
 * System V semaphore arrays: lists of operations that take effect
 * together or not at all, sleepers queued until another change lets
 * their list complete, and per-process undo records applied at exit.
 */
#include <qarno/compiler.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <asm/processor.h>
#include "util.h"

struct sem {
	int semval;
	int sempid; /* of the last operation */
	list_head sem_pending; /* single-operation sleepers on this semaphore */
};
static_assert(sizeof(sem) == 16);

struct sem_array {
	ipc_object_perm sem_perm;
	u32 sem_otime, sem_ctime;
	sem *sem_base;
	list_head sem_pending; /* every sleeper */
	list_head list_id;     /* the undo records of this array */
	int sem_nsems;
	int complex_count; /* sleepers with more than one operation */
};

/* A sleeper, on its own stack. */
struct sem_queue {
	list_head list;
	list_head simple_list;
	task_struct *sleeper;
	struct sem_undo *undo;
	int pid; /* while waking: the result */
	int status;
	sembuf *sops;
	int nsops;
	int alter;
};

/* A waker has taken the sleeper off the queues and not yet stored the result. */
constexpr int IN_WAKEUP = 1;

/* A process's undo list, shared by the processes made with CLONE_SYSVSEM. */
struct sysv_sem_rec {
	int refcnt;
	list_head list_proc;
};

struct sem_undo {
	list_head list_proc;
	rcu_callback rcu;
	sysv_sem_rec *ulp;
	list_head list_id;
	int semid; /* -1 once the array is gone */
	short *semadj;
};
static_assert(sizeof(sem_undo) == 36);

/* Operation lists and value buffers up to these sizes stay on the stack. */
constexpr int SEMOPM_FAST = 64, SEMMSL_FAST = 256;

static u32 now() { return (u32)get_seconds(); }
static int my_tgid() { return get_current()->tgid; }

static sem_array *sem_of(ipc_object_perm *ipcp) { return container_of(ipcp, sem_array, sem_perm); }

static sem_array *sem_lock_check(ipc_namespace *ns, int id)
{
	ipc_object_perm *ipcp = ipc_lock_check(sem_ids(ns), id);
	return IS_ERR(ipcp) ? reinterpret_cast<sem_array *>(ipcp) : sem_of(ipcp);
}

/* Drops a reference taken across a sleep: whether the array was removed meanwhile. */
static bool sem_putref_gone(sem_array *sma)
{
	bool gone = sma->sem_perm.deleted;
	ipc_rcu_putref(sma);
	return gone;
}

static int newary(ipc_namespace *ns, ipc_params *params)
{
	int nsems = params->size;
	if (!nsems)
		return -EINVAL;
	if (ns->used_sems + nsems > ns->sem_ctls[1])
		return -ENOSPC;
	int size = (int)sizeof(sem_array) + nsems * (int)sizeof(sem);
	auto *sma = static_cast<sem_array *>(ipc_rcu_alloc(size));
	if (!sma)
		return -ENOMEM;
	memset(sma, 0, (size_t)size);
	sma->sem_perm.mode = (u16)(params->flg & 0777);
	sma->sem_perm.key = params->key;
	int id = ipc_addid(sem_ids(ns), &sma->sem_perm, ns->sem_ctls[3]);
	if (id < 0) {
		ipc_rcu_putref(sma);
		return id;
	}
	ns->used_sems += nsems;
	sma->sem_base = reinterpret_cast<sem *>(sma + 1);
	for (int i = 0; i < nsems; i++)
		INIT_LIST_HEAD(&sma->sem_base[i].sem_pending);
	INIT_LIST_HEAD(&sma->sem_pending);
	INIT_LIST_HEAD(&sma->list_id);
	sma->sem_nsems = nsems;
	sma->sem_ctime = now();
	return sma->sem_perm.id;
}

static int sem_security(ipc_object_perm *, int) { return 0; }

static int sem_more_checks(ipc_object_perm *ipcp, ipc_params *params)
{
	return params->size > sem_of(ipcp)->sem_nsems ? -EINVAL : 0;
}

static const ipc_ops sem_ops = { newary, sem_security, sem_more_checks };

long sys_semget(s32 key, int nsems, int semflg)
{
	ipc_namespace *ns = current_ipc_ns();
	if (nsems < 0 || nsems > ns->sem_ctls[0])
		return -EINVAL;
	ipc_params params = { key, semflg, nsems };
	return ipcget(ns, sem_ids(ns), &sem_ops, &params);
}

/* All of sops or none: 0 done, 1 must sleep, -EAGAIN or -ERANGE. */
static int try_atomic_semop(sem_array *sma, sembuf *sops, int nsops, sem_undo *un, int pid)
{
	int i, result = 0;
	for (i = 0; i < nsops; i++) {
		sembuf *sop = &sops[i];
		sem *curr = &sma->sem_base[sop->sem_num];
		int sem_op = sop->sem_op;
		result = curr->semval;
		if (!sem_op && result)
			goto would_block;
		result += sem_op;
		if (result < 0)
			goto would_block;
		if (result > SEMVMX)
			goto out_of_range;
		if (sop->sem_flg & SEM_UNDO) {
			int undo = un->semadj[sop->sem_num] - sem_op;
			if (undo < -SEMAEM - 1 || undo > SEMAEM)
				goto out_of_range;
		}
		curr->semval = result;
	}
	while (--i >= 0) {
		sma->sem_base[sops[i].sem_num].sempid = pid;
		if (sops[i].sem_flg & SEM_UNDO)
			un->semadj[sops[i].sem_num] = (short)(un->semadj[sops[i].sem_num] - sops[i].sem_op);
	}
	return 0;

out_of_range:
	result = -ERANGE;
	goto undo;
would_block:
	result = (sops[i].sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;
undo:
	while (--i >= 0)
		sma->sem_base[sops[i].sem_num].semval -= sops[i].sem_op;
	return result;
}

static void wake_up_sem_queue_prepare(list_head *pt, sem_queue *q, int error)
{
	q->status = IN_WAKEUP;
	q->pid = error;
	list_add_tail(&q->simple_list, pt);
}

static void wake_up_sem_queue_do(list_head *pt)
{
	sem_queue *q, *t;
	list_for_each_entry_safe(q, t, pt, simple_list) {
		wake_up_process(q->sleeper);
		/* The sleeper may return, and its record go, as soon as this is stored. */
		q->status = q->pid;
	}
}

static void unlink_queue(sem_array *sma, sem_queue *q)
{
	list_del(&q->list);
	if (q->nsops == 1)
		list_del(&q->simple_list);
	else
		sma->complex_count--;
}

/* Whether the completion of q may let entries already passed over complete too. */
static int check_restart(sem_array *sma, sem_queue *q)
{
	if (!q->alter)
		return 0;
	if (sma->complex_count || q->nsops > 1)
		return 1;
	sem *curr = &sma->sem_base[q->sops[0].sem_num];
	if (list_empty(&curr->sem_pending) || curr->semval)
		return 0;
	sem_queue *h = list_first_entry(&curr->sem_pending, sem_queue, simple_list);
	return h->sops[0].sem_op == 0;
}

/* Retries the sleepers of the whole array (semnum -1) or of one semaphore: whether any completed. */
static int update_queue(sem_array *sma, int semnum, list_head *pt)
{
	list_head *pending_list = semnum == -1 ? &sma->sem_pending : &sma->sem_base[semnum].sem_pending;
	int semop_completed = 0;
again:
	for (list_head *walk = pending_list->next; walk != pending_list;) {
		sem_queue *q = semnum == -1 ? list_entry(walk, sem_queue, list) : list_entry(walk, sem_queue, simple_list);
		walk = walk->next;
		/* At 0, nothing that alters this one semaphore can succeed. */
		if (semnum != -1 && sma->sem_base[semnum].semval == 0 && q->alter)
			break;
		int error = try_atomic_semop(sma, q->sops, q->nsops, q->undo, q->pid);
		if (error > 0)
			continue;
		unlink_queue(sma, q);
		int restart = 0;
		if (!error) {
			semop_completed = 1;
			restart = check_restart(sma, q);
		}
		wake_up_sem_queue_prepare(pt, q, error);
		if (restart)
			goto again;
	}
	return semop_completed;
}

/* After a change: sops NULL for a control command, which may have changed anything. */
static void do_smart_update(sem_array *sma, sembuf *sops, int nsops, int otime, list_head *pt)
{
	if (sma->complex_count || !sops) {
		if (update_queue(sma, -1, pt))
			otime = 1;
	} else {
		for (int i = 0; i < nsops; i++) {
			int num = sops[i].sem_num;
			if (sops[i].sem_op > 0 || (sops[i].sem_op < 0 && sma->sem_base[num].semval == 0))
				if (update_queue(sma, num, pt))
					otime = 1;
		}
	}
	if (otime)
		sma->sem_otime = now();
}

static void free_undo(rcu_callback *head) { kfree(container_of(head, sem_undo, rcu)); }

static int get_undo_list(sysv_sem_rec **ulp)
{
	task_struct *cur = get_current();
	if (!cur->sysvsem) {
		auto *list = static_cast<sysv_sem_rec *>(kmalloc(sizeof(sysv_sem_rec), GFP_KERNEL));
		if (!list)
			return -ENOMEM;
		list->refcnt = 1;
		INIT_LIST_HEAD(&list->list_proc);
		cur->sysvsem = list;
	}
	*ulp = cur->sysvsem;
	return 0;
}

static sem_undo *lookup_undo(sysv_sem_rec *ulp, int semid)
{
	sem_undo *un;
	list_for_each_entry(un, &ulp->list_proc, list_proc) {
		if (un->semid == semid) {
			list_del(&un->list_proc);
			list_add(&un->list_proc, &ulp->list_proc);
			return un;
		}
	}
	return nullptr;
}

static sem_undo *find_alloc_undo(ipc_namespace *ns, int semid)
{
	sysv_sem_rec *ulp;
	int error = get_undo_list(&ulp);
	if (error)
		return ERR_PTR<sem_undo>(error);
	sem_undo *un = lookup_undo(ulp, semid);
	if (un)
		return un;
	sem_array *sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma))
		return reinterpret_cast<sem_undo *>(sma);
	int nsems = sma->sem_nsems;
	ipc_rcu_getref(sma);
	auto *fresh = static_cast<sem_undo *>(kmalloc(sizeof(sem_undo) + sizeof(short) * (size_t)nsems,
						      GFP_KERNEL | __GFP_ZERO));
	if (sem_putref_gone(sma)) {
		kfree(fresh);
		return ERR_PTR<sem_undo>(-EIDRM);
	}
	if (!fresh)
		return ERR_PTR<sem_undo>(-ENOMEM);
	un = lookup_undo(ulp, semid);
	if (un) {
		kfree(fresh);
		return un;
	}
	fresh->semadj = reinterpret_cast<short *>(fresh + 1);
	fresh->ulp = ulp;
	fresh->semid = semid;
	list_add(&fresh->list_proc, &ulp->list_proc);
	list_add(&fresh->list_id, &sma->list_id);
	return fresh;
}

/* Copies the operation list into fast (or an allocated list): the list or an error. */
static sembuf *copy_sops(sembuf *fast, const sembuf *tsops, unsigned nsops)
{
	sembuf *sops = fast;
	if (nsops > (unsigned)SEMOPM_FAST) {
		sops = static_cast<sembuf *>(kmalloc(sizeof(sembuf) * nsops, GFP_KERNEL));
		if (!sops)
			return ERR_PTR<sembuf>(-ENOMEM);
	}
	if (user_read_block(sops, tsops, sizeof(sembuf) * nsops)) {
		if (sops != fast)
			kfree(sops);
		return ERR_PTR<sembuf>(-EFAULT);
	}
	return sops;
}

/* The time-out in ticks, or an error. */
static long read_timeout(const timespec *timeout)
{
	timespec t;
	if (user_read_block(&t, timeout, sizeof(t)))
		return -EFAULT;
	if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000L)
		return -EINVAL;
	return (long)timespec_to_jiffies(&t);
}

static int get_queue_result(sem_queue *q)
{
	int error = q->status;
	while (error == IN_WAKEUP) {
		cpu_relax();
		error = q->status;
	}
	return error;
}

static void queue_sleeper(sem_array *sma, sem_queue *q)
{
	if (q->alter)
		list_add_tail(&q->list, &sma->sem_pending);
	else
		list_add(&q->list, &sma->sem_pending);
	if (q->nsops == 1) {
		sem *curr = &sma->sem_base[q->sops[0].sem_num];
		if (q->alter)
			list_add_tail(&q->simple_list, &curr->sem_pending);
		else
			list_add(&q->simple_list, &curr->sem_pending);
	} else {
		INIT_LIST_HEAD(&q->simple_list);
		sma->complex_count++;
	}
}

/* Sleeps until a waker completes q, the array goes, the time-out ends or a signal comes. */
static int sleep_on_queue(ipc_namespace *ns, int semid, sem_queue *q, bool timed, long jiffies_left)
{
	for (;;) {
		get_current()->state = TASK_INTERRUPTIBLE;
		if (timed)
			jiffies_left = schedule_timeout(jiffies_left);
		else
			schedule();
		int error = get_queue_result(q);
		if (error != -EINTR)
			return error;
		ipc_object_perm *ipcp = ipc_lock(sem_ids(ns), semid);
		error = get_queue_result(q);
		if (IS_ERR(ipcp) || error != -EINTR)
			return error;
		if (timed && jiffies_left == 0)
			error = -EAGAIN;
		if (error == -EINTR && !signal_pending(get_current()))
			continue;
		unlink_queue(sem_of(ipcp), q);
		return error;
	}
}

long sys_semtimedop(int semid, sembuf *tsops, unsigned nsops, const timespec *timeout)
{
	ipc_namespace *ns = current_ipc_ns();
	if (nsops < 1 || semid < 0)
		return -EINVAL;
	if (nsops > (unsigned)ns->sem_ctls[2])
		return -E2BIG;
	sembuf fast_sops[SEMOPM_FAST];
	sembuf *sops = copy_sops(fast_sops, tsops, nsops);
	if (IS_ERR(sops))
		return PTR_ERR(sops);

	long error = 0, jiffies_left = 0;
	int max = 0, undos = 0, alter = 0;
	sem_undo *un = nullptr;
	sem_array *sma;
	list_head tasks;
	INIT_LIST_HEAD(&tasks);
	if (timeout) {
		jiffies_left = read_timeout(timeout);
		if (jiffies_left < 0) {
			error = jiffies_left;
			goto out_free;
		}
	}
	for (unsigned i = 0; i < nsops; i++) {
		if (sops[i].sem_num >= max)
			max = sops[i].sem_num;
		if (sops[i].sem_flg & SEM_UNDO)
			undos = 1;
		if (sops[i].sem_op != 0)
			alter = 1;
	}
	if (undos) {
		un = find_alloc_undo(ns, semid);
		if (IS_ERR(un)) {
			error = PTR_ERR(un);
			goto out_free;
		}
	}
	sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma)) {
		error = PTR_ERR(sma);
		goto out_free;
	}
	if (max >= sma->sem_nsems) {
		error = -EFBIG;
		goto out_free;
	}
	if (ipcperms(ns, &sma->sem_perm, alter ? S_IWUGO : S_IRUGO)) {
		error = -EACCES;
		goto out_free;
	}
	if (un && un->semid == -1) {
		error = -EIDRM;
		goto out_free;
	}
	error = try_atomic_semop(sma, sops, (int)nsops, un, my_tgid());
	if (error <= 0) {
		if (alter && error == 0)
			do_smart_update(sma, sops, (int)nsops, 1, &tasks);
	} else {
		sem_queue queue;
		queue.sops = sops;
		queue.nsops = (int)nsops;
		queue.undo = un;
		queue.pid = my_tgid();
		queue.alter = alter;
		queue.status = -EINTR;
		queue.sleeper = get_current();
		queue_sleeper(sma, &queue);
		error = sleep_on_queue(ns, semid, &queue, timeout != nullptr, jiffies_left);
	}
	wake_up_sem_queue_do(&tasks);
out_free:
	if (sops != fast_sops)
		kfree(sops);
	return error;
}

long sys_semop(int semid, sembuf *tsops, unsigned nsops) { return sys_semtimedop(semid, tsops, nsops, nullptr); }

/* Called with the table's semaphore held for writing. */
static void freeary(ipc_namespace *ns, sem_array *sma)
{
	sem_undo *un, *tu;
	list_for_each_entry_safe(un, tu, &sma->list_id, list_id) {
		list_del(&un->list_id);
		un->semid = -1;
		list_del(&un->list_proc);
		call_rcu_sched(&un->rcu, free_undo);
	}
	list_head tasks;
	INIT_LIST_HEAD(&tasks);
	sem_queue *q, *tq;
	list_for_each_entry_safe(q, tq, &sma->sem_pending, list) {
		unlink_queue(sma, q);
		wake_up_sem_queue_prepare(&tasks, q, -EIDRM);
	}
	ipc_rmid(sem_ids(ns), &sma->sem_perm);
	wake_up_sem_queue_do(&tasks);
	ns->used_sems -= sma->sem_nsems;
	ipc_rcu_putref(sma);
}

static long copy_semid_to_user(void *buf, semid64_ds *in, int version)
{
	if (version == IPC_64)
		return user_write_block(buf, in, sizeof(*in)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	semid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->sem_perm, &out.sem_perm);
	out.sem_otime = in->sem_otime;
	out.sem_ctime = in->sem_ctime;
	out.sem_nsems = (u16)in->sem_nsems;
	return user_write_block(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

static long copy_semid_from_user(semid64_ds *out, void *buf, int version)
{
	if (version == IPC_64)
		return user_read_block(out, buf, sizeof(*out)) ? -EFAULT : 0;
	if (version != IPC_OLD)
		return -EINVAL;
	semid_ds in;
	if (user_read_block(&in, buf, sizeof(in)))
		return -EFAULT;
	out->sem_perm.uid = in.sem_perm.uid;
	out->sem_perm.gid = in.sem_perm.gid;
	out->sem_perm.mode = in.sem_perm.mode;
	return 0;
}

static long semctl_info(ipc_namespace *ns, int cmd, void *p)
{
	seminfo info = {};
	info.semmni = ns->sem_ctls[3];
	info.semmns = ns->sem_ctls[1];
	info.semmsl = ns->sem_ctls[0];
	info.semopm = ns->sem_ctls[2];
	info.semvmx = SEMVMX;
	info.semmnu = SEMMNS;
	info.semmap = SEMMNS;
	info.semume = SEMOPM;
	down_read(&sem_ids(ns)->rw_mutex);
	if (cmd == SEM_INFO) {
		info.semusz = sem_ids(ns)->in_use;
		info.semaem = ns->used_sems;
	} else {
		info.semusz = 20;
		info.semaem = SEMAEM;
	}
	int max_id = ipc_get_maxid(sem_ids(ns));
	up_read(&sem_ids(ns)->rw_mutex);
	if (user_write_block(p, &info, sizeof(info)))
		return -EFAULT;
	return max_id < 0 ? 0 : max_id;
}

static long semctl_stat(ipc_namespace *ns, int semid, int cmd, int version, void *p)
{
	ipc_object_perm *ipcp = cmd == SEM_STAT ? ipc_lock(sem_ids(ns), semid) : ipc_lock_check(sem_ids(ns), semid);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	if (ipcperms(ns, ipcp, S_IRUGO))
		return -EACCES;
	sem_array *sma = sem_of(ipcp);
	semid64_ds tbuf = {};
	kernel_to_ipc64_perm(ipcp, &tbuf.sem_perm);
	tbuf.sem_otime = sma->sem_otime;
	tbuf.sem_ctime = sma->sem_ctime;
	tbuf.sem_nsems = (u32)sma->sem_nsems;
	long id = cmd == SEM_STAT ? ipcp->id : 0;
	long err = copy_semid_to_user(p, &tbuf, version);
	return err ? err : id;
}

/* Sleepers with an operation on semnum that subtracts (zero: that waits for zero) and may sleep. */
static int count_sleepers(sem_array *sma, int semnum, bool zero)
{
	int n = 0;
	sem_queue *q;
	list_for_each_entry(q, &sma->sem_pending, list) {
		for (int i = 0; i < q->nsops; i++) {
			sembuf *sop = &q->sops[i];
			if (sop->sem_num == semnum && (zero ? sop->sem_op == 0 : sop->sem_op < 0) &&
			    !(sop->sem_flg & IPC_NOWAIT)) {
				n++;
				break;
			}
		}
	}
	return n;
}

/* A whole-array change by a control command: undo adjustments go, the sleepers are retried. */
static void sem_control_changed(sem_array *sma, int semnum)
{
	sem_undo *un;
	list_for_each_entry(un, &sma->list_id, list_id) {
		for (int i = 0; i < sma->sem_nsems; i++)
			if (semnum < 0 || i == semnum)
				un->semadj[i] = 0;
	}
	sma->sem_ctime = now();
	list_head tasks;
	INIT_LIST_HEAD(&tasks);
	do_smart_update(sma, nullptr, 0, 0, &tasks);
	wake_up_sem_queue_do(&tasks);
}

static long semctl_getall(sem_array *sma, u16 *io, void *p)
{
	int nsems = sma->sem_nsems;
	for (int i = 0; i < nsems; i++)
		io[i] = (u16)sma->sem_base[i].semval;
	return user_write_block(p, io, sizeof(u16) * (size_t)nsems) ? -EFAULT : 0;
}

static long semctl_setall(sem_array *sma, u16 *io, void *p)
{
	int nsems = sma->sem_nsems;
	ipc_rcu_getref(sma);
	if (user_read_block(io, p, sizeof(u16) * (size_t)nsems)) {
		ipc_rcu_putref(sma);
		return -EFAULT;
	}
	for (int i = 0; i < nsems; i++) {
		if (io[i] > SEMVMX) {
			ipc_rcu_putref(sma);
			return -ERANGE;
		}
	}
	if (sem_putref_gone(sma))
		return -EIDRM;
	for (int i = 0; i < nsems; i++)
		sma->sem_base[i].semval = io[i];
	sem_control_changed(sma, -1);
	return 0;
}

static long semctl_one(sem_array *sma, int semnum, int cmd, unsigned long arg)
{
	if (semnum < 0 || semnum >= sma->sem_nsems)
		return -EINVAL;
	sem *curr = &sma->sem_base[semnum];
	switch (cmd) {
	case GETVAL:
		return curr->semval;
	case GETPID:
		return curr->sempid;
	case GETNCNT:
		return count_sleepers(sma, semnum, false);
	case GETZCNT:
		return count_sleepers(sma, semnum, true);
	}
	int val = (int)arg;
	if (val < 0 || val > SEMVMX)
		return -ERANGE;
	curr->semval = val;
	curr->sempid = my_tgid();
	sem_control_changed(sma, semnum);
	return 0;
}

static long semctl_main(ipc_namespace *ns, int semid, int semnum, int cmd, unsigned long arg)
{
	sem_array *sma = sem_lock_check(ns, semid);
	if (IS_ERR(sma))
		return PTR_ERR(sma);
	bool writes = cmd == SETVAL || cmd == SETALL;
	if (ipcperms(ns, &sma->sem_perm, writes ? S_IWUGO : S_IRUGO))
		return -EACCES;
	if (cmd != GETALL && cmd != SETALL)
		return semctl_one(sma, semnum, cmd, arg);

	void *p = reinterpret_cast<void *>(arg);
	int nsems = sma->sem_nsems;
	u16 fast[SEMMSL_FAST];
	u16 *io = fast;
	int size = (int)sizeof(u16) * nsems;
	if (nsems > SEMMSL_FAST) {
		ipc_rcu_getref(sma);
		io = static_cast<u16 *>(ipc_alloc(size));
		bool gone = sem_putref_gone(sma);
		if (!io)
			return -ENOMEM;
		if (gone) {
			ipc_free(io, size);
			return -EIDRM;
		}
	}
	long err = cmd == GETALL ? semctl_getall(sma, io, p) : semctl_setall(sma, io, p);
	if (io != fast)
		ipc_free(io, size);
	return err;
}

static long semctl_down(ipc_namespace *ns, int semid, int cmd, int version, void *p)
{
	semid64_ds semid64 = {};
	if (cmd == IPC_SET) {
		long err = copy_semid_from_user(&semid64, p, version);
		if (err)
			return err;
	}
	ipc_ids *ids = sem_ids(ns);
	ipc_object_perm *ipcp = ipcctl_pre_down(ns, ids, semid, cmd, &semid64.sem_perm, 0);
	if (IS_ERR(ipcp))
		return PTR_ERR(ipcp);
	long err = 0;
	if (cmd == IPC_RMID) {
		freeary(ns, sem_of(ipcp));
	} else if (!(err = ipc_update_perm(&semid64.sem_perm, ipcp))) {
		sem_of(ipcp)->sem_ctime = now();
	}
	up_write(&ids->rw_mutex);
	return err;
}

long sys_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	if (semid < 0)
		return -EINVAL;
	int version = ipc_parse_version(&cmd);
	ipc_namespace *ns = current_ipc_ns();
	void *p = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case IPC_INFO:
	case SEM_INFO:
		return semctl_info(ns, cmd, p);
	case IPC_STAT:
	case SEM_STAT:
		return semctl_stat(ns, semid, cmd, version, p);
	case GETALL:
	case GETVAL:
	case GETPID:
	case GETNCNT:
	case GETZCNT:
	case SETALL:
	case SETVAL:
		return semctl_main(ns, semid, semnum, cmd, arg);
	case IPC_RMID:
	case IPC_SET:
		return semctl_down(ns, semid, cmd, version, p);
	}
	return -EINVAL;
}

int copy_semundo(unsigned long clone_flags, task_struct *tsk)
{
	if (!(clone_flags & CLONE_SYSVSEM)) {
		tsk->sysvsem = nullptr;
		return 0;
	}
	sysv_sem_rec *ulp;
	int error = get_undo_list(&ulp);
	if (error)
		return error;
	ulp->refcnt++;
	tsk->sysvsem = ulp;
	return 0;
}

/* Gives one undo record's adjustments back to its array, clamped to the valid values. */
static void apply_undo(sem_array *sma, sem_undo *un, int pid)
{
	for (int i = 0; i < sma->sem_nsems; i++) {
		sem *s = &sma->sem_base[i];
		if (!un->semadj[i])
			continue;
		s->semval += un->semadj[i];
		if (s->semval < 0)
			s->semval = 0;
		if (s->semval > SEMVMX)
			s->semval = SEMVMX;
		s->sempid = pid;
	}
}

void exit_sem(task_struct *tsk)
{
	sysv_sem_rec *ulp = tsk->sysvsem;
	if (!ulp)
		return;
	tsk->sysvsem = nullptr;
	if (--ulp->refcnt)
		return;
	ipc_namespace *ns = current_ipc_ns();
	while (!list_empty(&ulp->list_proc)) {
		sem_undo *un = list_first_entry(&ulp->list_proc, sem_undo, list_proc);
		if (un->semid == -1)
			break;
		list_del(&un->list_proc);
		sem_array *sma = sem_lock_check(ns, un->semid);
		if (!IS_ERR(sma)) {
			list_del(&un->list_id);
			apply_undo(sma, un, tsk->tgid);
			list_head tasks;
			INIT_LIST_HEAD(&tasks);
			do_smart_update(sma, nullptr, 0, 1, &tasks);
			wake_up_sem_queue_do(&tasks);
		}
		call_rcu_sched(&un->rcu, free_undo);
	}
	kfree(ulp);
}

static int sysvipc_sem_proc_show(seq_file *s, void *it)
{
	auto *sma = static_cast<sem_array *>(it);
	return seq_printf(s, "%10d %10d  %4o %10u %5u %5u %5u %5u %10lu %10lu\n", sma->sem_perm.key, sma->sem_perm.id,
			  sma->sem_perm.mode, (unsigned)sma->sem_nsems, sma->sem_perm.uid, sma->sem_perm.gid,
			  sma->sem_perm.cuid, sma->sem_perm.cgid, (unsigned long)sma->sem_otime,
			  (unsigned long)sma->sem_ctime);
}

void sem_init()
{
	ipc_namespace *ns = &init_ipc_ns;
	ns->sem_ctls[0] = SEMMSL;
	ns->sem_ctls[1] = SEMMNS;
	ns->sem_ctls[2] = SEMOPM;
	ns->sem_ctls[3] = SEMMNI;
	ns->used_sems = 0;
	ipc_init_ids(sem_ids(ns));
	ipc_init_proc_interface("sysvipc/sem",
				"       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n",
				IPC_SEM_IDS, sysvipc_sem_proc_show);
}

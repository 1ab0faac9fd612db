/*
 * Namespace bundles: the boot task's, the copies fork and unshare make,
 * and the switch that installs one. Only the mount namespace can be new;
 * the bundle points at the single ones of the other kinds.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/ipc.h>
#include <qarno/mount.h>
#include <qarno/nsproxy.h>
#include <qarno/pid.h>
#include <qarno/proc_ns.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/utsname.h>
#include <net/net_namespace.h>

constinit nsproxy init_nsproxy = {
	.count = 1,
	.uts_ns = &init_uts_ns,
	.ipc_ns = &init_ipc_ns,
	.mnt_ns = nullptr,
	.pid_ns = &init_pid_ns,
	.net_ns = &init_net,
};

static constinit kmem_cache *nsproxy_cachep = nullptr;

static constexpr unsigned long NS_FLAGS = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET;

void __init nsproxy_cache_init()
{
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(nsproxy), 4, SLAB_PANIC, nullptr);
}

void free_nsproxy(nsproxy *ns)
{
	if (ns->mnt_ns)
		put_mnt_ns(ns->mnt_ns);
	kmem_cache_free(nsproxy_cachep, ns);
}

void put_nsproxy(nsproxy *ns)
{
	if (__atomic_sub_fetch(&ns->count, 1, __ATOMIC_ACQ_REL) == 0)
		free_nsproxy(ns);
}

nsproxy *create_new_namespaces(unsigned long flags, task_struct *tsk, ::user_ns *user_ns, fs_struct *new_fs)
{
	auto *ns = static_cast<nsproxy *>(kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL));
	if (!ns)
		return ERR_PTR<nsproxy>(-ENOMEM);
	ns->count = 1;
	ns->mnt_ns = copy_mnt_ns(flags, tsk->nsproxy->mnt_ns, user_ns, new_fs);
	if (IS_ERR(ns->mnt_ns)) {
		long err = PTR_ERR(ns->mnt_ns);
		kmem_cache_free(nsproxy_cachep, ns);
		return ERR_PTR<nsproxy>(err);
	}
	/* The other kinds have a single namespace each. */
	if (flags & (CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET)) {
		put_mnt_ns(ns->mnt_ns);
		kmem_cache_free(nsproxy_cachep, ns);
		return ERR_PTR<nsproxy>(-EINVAL);
	}
	const nsproxy *from = tsk->nsproxy;
	ns->uts_ns = from->uts_ns;
	ns->ipc_ns = from->ipc_ns;
	ns->pid_ns = from->pid_ns;
	ns->net_ns = from->net_ns;
	return ns;
}

int copy_namespaces(unsigned long flags, task_struct *tsk)
{
	nsproxy *old = tsk->nsproxy;
	if (!old)
		return 0;
	get_nsproxy(old);
	if (!(flags & NS_FLAGS))
		return 0;

	::user_ns *user_ns = tsk->real_cred->user_ns;
	int err = -EPERM;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		goto out;
	/* A new IPC namespace cannot keep the parent's semaphore undo list. */
	err = -EINVAL;
	if ((flags & CLONE_NEWIPC) && (flags & CLONE_SYSVSEM))
		goto out;
	{
		nsproxy *new_ns = create_new_namespaces(flags, tsk, user_ns, tsk->fs);
		if (IS_ERR(new_ns)) {
			err = (int)PTR_ERR(new_ns);
			goto out;
		}
		tsk->nsproxy = new_ns;
		err = 0;
	}
out:
	put_nsproxy(old);
	return err;
}

int unshare_nsproxy_namespaces(unsigned long flags, nsproxy **new_nsp, cred *new_cred, fs_struct *new_fs)
{
	if (!(flags & NS_FLAGS))
		return 0;
	::user_ns *user_ns = new_cred ? new_cred->user_ns : &init_user_ns;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	task_struct *me = get_current();
	*new_nsp = create_new_namespaces(flags, me, user_ns, new_fs ? new_fs : me->fs);
	return IS_ERR(*new_nsp) ? (int)PTR_ERR(*new_nsp) : 0;
}

void switch_task_namespaces(task_struct *p, nsproxy *new_ns)
{
	nsproxy *ns = p->nsproxy;
	rcu_assign_pointer(p->nsproxy, new_ns);
	/* Other tasks read the pointer without locks: free only after they are done. */
	if (ns && __atomic_sub_fetch(&ns->count, 1, __ATOMIC_ACQ_REL) == 0) {
		synchronize_sched();
		free_nsproxy(ns);
	}
}

long sys_setns(int fd, int nstype)
{
	file *f = proc_ns_fget(fd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long err = -EINVAL;
	proc_ns *ei = get_proc_ns(file_inode(f));
	if (nstype && ei->ns_ops->type != nstype)
		goto out;
	{
		task_struct *me = get_current();
		nsproxy *new_nsproxy = create_new_namespaces(0, me, &init_user_ns, me->fs);
		if (IS_ERR(new_nsproxy)) {
			err = PTR_ERR(new_nsproxy);
			goto out;
		}
		err = ei->ns_ops->install(new_nsproxy, ei->ns);
		if (err) {
			free_nsproxy(new_nsproxy);
			goto out;
		}
		switch_task_namespaces(me, new_nsproxy);
	}
out:
	fput(f);
	return err;
}

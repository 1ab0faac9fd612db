/*
 * unshare, until namespace bundles are counted per task: the caller can
 * only get a mount namespace and a filesystem context of its own.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs_struct.h>
#include <qarno/mount.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>

/* unshare: a mount namespace of the caller's own (and a context of its own); any other flag -EINVAL. */
long sys_unshare(unsigned long unshare_flags)
{
	if (unshare_flags & ~(CLONE_NEWNS | CLONE_FS))
		return -EINVAL;
	if ((unshare_flags & CLONE_NEWNS) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (current->fs->users > 1) {
		int err = unshare_fs_struct();
		if (err)
			return err;
	}
	if (!(unshare_flags & CLONE_NEWNS))
		return 0;
	auto *ns = static_cast<nsproxy *>(kmalloc(sizeof(nsproxy), GFP_KERNEL));
	if (!ns)
		return -ENOMEM;
	nsproxy *old = current->nsproxy;
	*ns = *old;
	ns->count = 1;
	ns->mnt_ns = copy_mnt_ns(CLONE_NEWNS, old->mnt_ns, current_cred()->user_ns, current->fs);
	if (IS_ERR(ns->mnt_ns)) {
		long err = PTR_ERR(ns->mnt_ns);
		kfree(ns);
		return err;
	}
	current->nsproxy = ns;
	if (old != &init_nsproxy && !--old->count) {
		put_mnt_ns(old->mnt_ns);
		kfree(old);
	}
	return 0;
}

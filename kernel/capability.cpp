/*
 * The capability tests and the capget/capset calls. What a capability
 * grants and what capset may change is the security module's decision.
 */
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/uaccess.h>

// Answers capability questions and carries out capget and capset, leaving each decision to
// cap_capable, cap_capget and cap_capset. The tests differ in whose credentials they use: the
// current task's, a file's or another task's. Both system calls first pass the header through
// cap_validate_magic, which sets how many 32-bit words per set are exchanged with the program.
static void check_cap(int cap)
{
	if (cap < 0 || cap > CAP_LAST_CAP) {
		printk(KERN_CRIT "capable() called with invalid cap=%u\n", cap);
		BUG();
	}
}

bool ns_capable(user_ns *ns, int cap)
{
	check_cap(cap);
	if (cap_capable(current_cred(), ns, cap, true) != 0)
		return false;
	// Set only when the capability was granted, so the flag records that the task has used
	// privilege, not that it asked.
	get_current()->flags |= PF_SUPERPRIV;
	return true;
}

bool capable(int cap) { return ns_capable(&init_user_ns, cap); }
bool nsown_capable(int cap) { return ns_capable(current_cred()->user_ns, cap); }

/* Every uid is mapped in the one user namespace, so the inode's owner needs no check of its own. */
bool inode_capable(const inode *, int cap) { return ns_capable(current_cred()->user_ns, cap); }

// Judges by the credentials stored in the file, not those of the task now using it. An invalid
// number is warned about once and refused here, where ns_capable would stop with BUG.
bool file_ns_capable(const file *f, user_ns *ns, int cap)
{
	if (WARN_ON_ONCE(cap < 0 || cap > CAP_LAST_CAP))
		return false;
	return cap_capable(f->f_cred, ns, cap, true) == 0;
}

bool has_ns_capability(task_struct *t, user_ns *ns, int cap)
{
	check_cap(cap);
	// Another task may replace its credentials at any moment; the read section keeps the set being
	// examined from being freed during the test.
	rcu_read_lock();
	int ret = cap_capable(t->real_cred, ns, cap, true);
	rcu_read_unlock();
	return ret == 0;
}

bool has_ns_capability_noaudit(task_struct *t, user_ns *ns, int cap)
{
	check_cap(cap);
	rcu_read_lock();
	int ret = cap_capable(t->real_cred, ns, cap, false);
	rcu_read_unlock();
	return ret == 0;
}

bool has_capability(task_struct *t, int cap) { return has_ns_capability(t, &init_user_ns, cap); }
bool has_capability_noaudit(task_struct *t, int cap) { return has_ns_capability_noaudit(t, &init_user_ns, cap); }

/* The number of words per set of the header's version, or a negative error. */
static int cap_validate_magic(cap_user_header *header, unsigned int *words)
{
	u32 version;
	if (user_read_block(&version, &header->version, sizeof(version)))
		return -EFAULT;
	switch (version) {
	case CAPABILITY_VERSION_1: {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_INFO "warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
			       get_current()->comm);
		}
		*words = 1;
		return 0;
	}
	case CAPABILITY_VERSION_2: {
		static bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_INFO "warning: `%s' uses deprecated v2 capabilities in a way that may be insecure.\n",
			       get_current()->comm);
		}
		*words = 2;
		return 0;
	}
	case CAPABILITY_VERSION_3:
		*words = 2;
		return 0;
	default:
		// An unknown version is answered by writing back the preferred one along with -EINVAL, so
		// a program can learn what to use.
		version = CAPABILITY_VERSION_3;
		if (user_write_block(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
}

long sys_capget(cap_user_header *header, cap_user_data *data)
{
	unsigned int words;
	int ret = cap_validate_magic(header, &words);
	// A null data pointer makes this a version probe: the -EINVAL for an unknown version becomes
	// 0, while a fault on the header is still reported.
	if (!data)
		return ret == -EINVAL ? 0 : ret;
	if (ret)
		return ret;
	int pid;
	if (user_read_block(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;
	task_struct *target = get_current();
	if (pid && pid != task_pid_vnr(target)) {
		rcu_read_lock();
		target = find_task_by_vpid(pid);
		rcu_read_unlock();
		if (!target)
			return -ESRCH;
	}
	kernel_cap_t eff, inh, perm;
	cap_capget(target, &eff, &inh, &perm);
	cap_user_data kdata[2];
	// Only the words of the caller's version are filled and copied. A version 1 caller gets one
	// element and does not see capabilities 32 and up.
	for (unsigned int i = 0; i < words; i++)
		kdata[i] = { eff.cap[i], perm.cap[i], inh.cap[i] };
	if (user_write_block(data, kdata, words * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

long sys_capset(cap_user_header *header, const cap_user_data *data)
{
	unsigned int words;
	int ret = cap_validate_magic(header, &words);
	if (ret)
		return ret;
	int pid;
	if (user_read_block(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	// A task can change only its own sets; zero and its own pid both name it.
	if (pid && pid != task_pid_vnr(get_current()))
		return -EPERM;
	// Zeroed because the loop below reads both elements: a version 1 caller supplies one, so
	// capabilities 32 and up are requested as clear in all three sets.
	cap_user_data kdata[2] = {};
	if (user_read_block(kdata, data, words * sizeof(kdata[0])))
		return -EFAULT;
	kernel_cap_t eff, inh, perm;
	for (unsigned int i = 0; i < 2; i++) {
		eff.cap[i] = kdata[i].effective;
		perm.cap[i] = kdata[i].permitted;
		inh.cap[i] = kdata[i].inheritable;
	}
	// The change is made on a private copy. A refusal discards it through abort_creds and leaves
	// the running credentials as they were; commit_creds installs it whole.
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	ret = cap_capset(n, current_cred(), &eff, &inh, &perm);
	if (ret < 0) {
		abort_creds(n);
		return ret;
	}
	return commit_creds(n);
}

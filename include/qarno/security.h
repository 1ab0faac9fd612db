/*
 * Security hooks: the capability checks (security/capability.cpp) and the
 * lowest address a user mapping may take (security/min_addr.cpp). Every
 * hook answers 0 to allow and -EPERM to refuse unless it says otherwise.
 */
#pragma once

#include <qarno/types.h>

struct task_struct;
struct timespec;
struct timezone;
struct cred;
struct user_ns;
struct kernel_cap_t;
struct dentry;
struct binprm;
struct mm_struct;
struct ctl_table;
struct file;
struct sock;
struct skbuff;

/* Secure bits of a credential: each switch has a lock bit above it that freezes it. */
constexpr u32 SECURE_NOROOT = 0, SECURE_NOROOT_LOCKED = 1, SECURE_NO_SETUID_FIXUP = 2,
	      SECURE_NO_SETUID_FIXUP_LOCKED = 3, SECURE_KEEP_CAPS = 4, SECURE_KEEP_CAPS_LOCKED = 5;
constexpr u32 SECURE_ALL_BITS = 0x15, SECURE_ALL_LOCKS = 0x2a;

/* Whether credentials c hold cap in ns. */
int cap_capable(const cred *c, user_ns *ns, int cap, bool audit);
/* The target's effective, inheritable and permitted sets. */
void cap_capget(task_struct *target, kernel_cap_t *eff, kernel_cap_t *inh, kernel_cap_t *perm);
/* Checks the new sets against old and stores them in n; n is untouched on refusal. */
int cap_capset(cred *n, const cred *old, const kernel_cap_t *eff, const kernel_cap_t *inh,
	       const kernel_cap_t *perm);
/* Whether the caller may trace or inspect child, and whether the caller may ask parent to trace it. */
int cap_ptrace_access_check(task_struct *child, unsigned int mode);
int cap_ptrace_traceme(task_struct *parent);

/* Kinds of set-id call, for the fix-up that moves capabilities with uid 0; another kind is -EINVAL. */
constexpr int LSM_SETID_ID = 1, LSM_SETID_RE = 2, LSM_SETID_RES = 4, LSM_SETID_FS = 8;
int cap_task_fix_setuid(cred *n, const cred *old, int flags);
/* Setting the time needs CAP_SYS_TIME. */
int cap_settime(const timespec *ts, const timezone *tz);
/* Changing another task's scheduling, I/O priority or nice value. */
int cap_task_setscheduler(task_struct *p);
int cap_task_setioprio(task_struct *p, int ioprio);
int cap_task_setnice(task_struct *p, int nice);
/*
 * prctl's capability options (7, 8, 23, 24, 27, 28): the option's result;
 * -ENOSYS for any other option, which prctl then handles itself.
 */
int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);

/* Whether a write must remove the file's capability attribute (1 or 0); and the removal. */
int cap_inode_need_killpriv(dentry *d);
int cap_inode_killpriv(dentry *d);
/* Changing "security.capability" needs CAP_SETFCAP, other "security." names CAP_SYS_ADMIN. */
int cap_inode_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
int cap_inode_removexattr(dentry *d, const char *name);

/* The file capabilities of an executable, decoded from its "security.capability" attribute. */
constexpr u32 VFS_CAP_REVISION_MASK = 0xff000000, VFS_CAP_REVISION_1 = 0x01000000,
	      VFS_CAP_REVISION_2 = 0x02000000, VFS_CAP_FLAGS_EFFECTIVE = 0x1;
struct cpu_vfs_cap_data {
	u32 magic_etc;
	u32 permitted[2], inheritable[2];
};
/* 0, -ENODATA (none), -EINVAL (malformed) or the attribute read's error. */
int get_vfs_caps_from_disk(const dentry *d, cpu_vfs_cap_data *caps);
/* Whether file capabilities are honoured (cleared by "no_file_caps"). */
extern int file_caps_enabled;

/* Exec: the new credentials' capabilities (0 or an error), and whether the program runs secure (1 or 0). */
int cap_bprm_set_creds(binprm *bprm);
int cap_bprm_secureexec(binprm *bprm);

/* Commit accounting: 0 when pages may be charged (and are), else -ENOMEM. */
int cap_vm_enough_memory(mm_struct *mm, long pages);
/* A mapping at addr: below dac_mmap_min_addr only with CAP_SYS_RAWIO. */
int cap_mmap_addr(unsigned long addr);
/* Mapping a file and sending on netlink need nothing more here. */
int cap_mmap_file(file *f, unsigned long reqprot, unsigned long prot, unsigned long flags);
int cap_netlink_send(sock *sk, skbuff *skb);

/*
 * The lowest address a task without CAP_SYS_RAWIO may map, and the copy
 * the memory code reads; equal after start-up and after each sysctl access.
 */
extern unsigned long dac_mmap_min_addr;
int mmap_min_addr_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* Security hooks: the capability checks. */
#pragma once

struct task_struct;
struct timespec;
struct timezone;
struct cred;
struct user_ns;
struct kernel_cap_t;
struct dentry;

/* Whether credentials c hold cap in ns: 0, else -EPERM. */
int cap_capable(const cred *c, user_ns *ns, int cap, bool audit);
/* The target's effective, inheritable and permitted sets. */
void cap_capget(task_struct *target, kernel_cap_t *eff, kernel_cap_t *inh, kernel_cap_t *perm);
/* Checks the new sets against old and stores them in n: 0 or -EPERM. */
int cap_capset(cred *n, const cred *old, const kernel_cap_t *eff, const kernel_cap_t *inh,
	       const kernel_cap_t *perm);
/* Kinds of set-id call, for the fix-up that moves capabilities with uid 0. */
constexpr int LSM_SETID_ID = 1, LSM_SETID_RE = 2, LSM_SETID_RES = 4, LSM_SETID_FS = 8;
int cap_task_fix_setuid(cred *n, const cred *old, int flags);
/* Setting the time: 0 when the caller holds CAP_SYS_TIME, else -EPERM. */
int cap_settime(const timespec *ts, const timezone *tz);
/* Changing a task's scheduling policy or priority: 0 when allowed, else a negative error. */
int cap_task_setscheduler(task_struct *p);
/* Whether a write must remove the file's capability attribute (1), 0, or an error; and the removal. */
int cap_inode_need_killpriv(dentry *d);
int cap_inode_killpriv(dentry *d);
struct binprm;
/* The new program's capabilities into bprm->cred: 0 or a negative error. */
int cap_bprm_set_creds(binprm *bprm);
/* Whether the new program must run in secure mode (the AT_SECURE word): 0 or 1. */
int cap_bprm_secure_exec(binprm *bprm);

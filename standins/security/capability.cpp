/*
 * The capability checks, until the security module exists: a capability
 * is held when it is in the effective set; capset keeps to the permitted
 * set; the set-uid fix-up drops and regains capabilities with uid 0;
 * setting the time needs CAP_SYS_TIME, and every scheduling policy change
 * is allowed.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/security.h>

int cap_capable(const cred *c, user_ns *, int cap, bool) { return cap_raised(c->cap_effective, cap) ? 0 : -EPERM; }

void cap_capget(task_struct *target, kernel_cap_t *eff, kernel_cap_t *inh, kernel_cap_t *perm)
{
	const cred *c = target->cred;
	*eff = c->cap_effective;
	*inh = c->cap_inheritable;
	*perm = c->cap_permitted;
}

static bool subset(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}

int cap_capset(cred *n, const cred *old, const kernel_cap_t *eff, const kernel_cap_t *inh,
	       const kernel_cap_t *perm)
{
	/* Inheritable may grow only within permitted, unless CAP_SETPCAP; never past the bounding set. */
	kernel_cap_t inh_limit = old->cap_inheritable;
	const kernel_cap_t &from = cap_raised(old->cap_effective, CAP_SETPCAP) ? old->cap_bset : old->cap_permitted;
	for (int i = 0; i < 2; i++)
		inh_limit.cap[i] |= from.cap[i];
	kernel_cap_t bset_limit = old->cap_inheritable;
	for (int i = 0; i < 2; i++)
		bset_limit.cap[i] |= old->cap_bset.cap[i];
	if (!subset(*inh, inh_limit) || !subset(*inh, bset_limit))
		return -EPERM;
	if (!subset(*perm, old->cap_permitted) || !subset(*eff, *perm))
		return -EPERM;
	n->cap_effective = *eff;
	n->cap_inheritable = *inh;
	n->cap_permitted = *perm;
	return 0;
}

int cap_task_fix_setuid(cred *n, const cred *old, int flags)
{
	constexpr kernel_cap_t none = { { 0, 0 } };
	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
		/* Leaving uid 0 in every one of the three ids gives up every capability. */
		if ((old->uid == 0 || old->euid == 0 || old->suid == 0) &&
		    (n->uid != 0 && n->euid != 0 && n->suid != 0)) {
			n->cap_permitted = none;
			n->cap_effective = none;
		}
		if (old->euid == 0 && n->euid != 0)
			n->cap_effective = none;
		if (old->euid != 0 && n->euid == 0)
			n->cap_effective = n->cap_permitted;
		return 0;
	case LSM_SETID_FS: {
		/* The filesystem capabilities follow fsuid 0. */
		constexpr u32 fs_mask = (1u << CAP_CHOWN) | (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
					(1u << CAP_FOWNER) | (1u << CAP_FSETID);
		if (old->fsuid == 0 && n->fsuid != 0)
			n->cap_effective.cap[0] &= ~fs_mask;
		if (old->fsuid != 0 && n->fsuid == 0)
			n->cap_effective.cap[0] |= n->cap_permitted.cap[0] & fs_mask;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

int cap_settime(const timespec *, const timezone *)
{
	return has_capability_noaudit(get_current(), CAP_SYS_TIME) ? 0 : -EPERM;
}

int cap_task_setscheduler(task_struct *) { return 0; }

/* File capabilities are not read, so a write has none to remove. */
int cap_inode_need_killpriv(dentry *) { return 0; }
int cap_inode_killpriv(dentry *) { return 0; }

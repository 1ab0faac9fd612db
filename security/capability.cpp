/*
 * The capability checks: POSIX.1e capability sets with file capabilities
 * and the secure bits that switch off uid 0's special treatment. The other
 * subsystems call these hooks directly wherever they decide a privilege.
 */
#include <qarno/binfmts.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/prctl.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/string.h>

// Decides whether a task may use a privilege, and works out how capability sets change on exec,
// capset, prctl and changes of user id. cap_capable is the basic test of a credential against a
// namespace. On exec, cap_bprm_set_creds takes the file's capabilities through get_file_caps, adds
// the uid 0 rules and leaves the result in bprm->cred and bprm->cap_effective, which
// cap_bprm_secureexec reads later. Changes go into a new credential, while another task's
// real_cred is read under RCU.
constinit int file_caps_enabled = 1;

static int __init file_caps_disable(char *)
{
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable, 043);

namespace {

constexpr kernel_cap_t CAP_EMPTY = { { 0, 0 } };
/* What fsuid 0 grants: chown, the DAC overrides, fowner, fsetid, immutable files, mknod, MAC override. */
constexpr kernel_cap_t CAP_FS_SET = { { 0x0800021f, 0x00000001 } };
constexpr const char XATTR_NAME_CAPS[] = "security.capability";
constexpr size_t XATTR_CAPS_SZ_1 = 12, XATTR_CAPS_SZ_2 = 20;

// True when a has no bit that b lacks, so an empty a fits in anything. With a 0x5 and b 0x4, 0x1
// is left over and the answer is false.
bool subset(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}
bool is_clear(const kernel_cap_t &a) { return !a.cap[0] && !a.cap[1]; }
kernel_cap_t combine(const kernel_cap_t &a, const kernel_cap_t &b) { return { { a.cap[0] | b.cap[0], a.cap[1] | b.cap[1] } }; }
kernel_cap_t intersect(const kernel_cap_t &a, const kernel_cap_t &b) { return { { a.cap[0] & b.cap[0], a.cap[1] & b.cap[1] } }; }
kernel_cap_t drop(const kernel_cap_t &a, const kernel_cap_t &b) { return { { a.cap[0] & ~b.cap[0], a.cap[1] & ~b.cap[1] } }; }
bool issecure(int bit) { return current_cred()->securebits & (1u << bit); }
bool cap_valid(unsigned long cap) { return cap <= CAP_LAST_CAP; }

u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

} // namespace

/* Only the initial namespace exists, but the walk is what a nested one would need. */
int cap_capable(const cred *c, user_ns *ns, int cap, bool)
{
	for (;;) {
		// This has to come before the init_user_ns test, so that a credential of the initial
		// namespace is judged by its effective set and not refused outright.
		if (ns == c->user_ns)
			return cap_raised(c->cap_effective, cap) ? 0 : -EPERM;
		if (ns == &init_user_ns)
			return -EPERM;
		// The owner of a namespace, acting from its parent, is granted the capability there and in
		// namespaces below, whatever its effective set says.
		if (ns->parent == c->user_ns && ns->owner == c->euid)
			return 0;
		ns = ns->parent;
	}
}

int cap_settime(const timespec *, const timezone *) { return capable(CAP_SYS_TIME) ? 0 : -EPERM; }

int cap_ptrace_access_check(task_struct *child, unsigned int)
{
	const cred *me = current_cred();
	rcu_read_lock();
	const cred *his = child->real_cred;
	bool ok = his->user_ns == me->user_ns && subset(his->cap_permitted, me->cap_permitted);
	user_ns *ns = his->user_ns;
	rcu_read_unlock();
	return ok || ns_capable(ns, CAP_SYS_PTRACE) ? 0 : -EPERM;
}

int cap_ptrace_traceme(task_struct *parent)
{
	const cred *me = current_cred();
	rcu_read_lock();
	const cred *his = parent->real_cred;
	// The roles are turned round here: the parent is the would-be tracer, so its set must cover
	// the caller's, or the parent itself must hold CAP_SYS_PTRACE.
	bool ok = his->user_ns == me->user_ns && subset(me->cap_permitted, his->cap_permitted);
	rcu_read_unlock();
	return ok || has_ns_capability(parent, me->user_ns, CAP_SYS_PTRACE) ? 0 : -EPERM;
}

void cap_capget(task_struct *target, kernel_cap_t *eff, kernel_cap_t *inh, kernel_cap_t *perm)
{
	rcu_read_lock();
	const cred *c = target->real_cred;
	*eff = c->cap_effective;
	*inh = c->cap_inheritable;
	*perm = c->cap_permitted;
	rcu_read_unlock();
}

int cap_capset(cred *n, const cred *old, const kernel_cap_t *eff, const kernel_cap_t *inh,
	       const kernel_cap_t *perm)
{
	// Without CAP_SETPCAP, new inheritable bits can come only from the old inheritable and
	// permitted sets; the next test binds everyone to the bounding set. With old inheritable 0,
	// permitted 0x6 and bounding 0x2, asking for 0x4 passes this test and fails the next.
	if (cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, true) != 0 &&
	    !subset(*inh, combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!subset(*inh, combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	// Permitted can only shrink, and effective must lie within the new permitted set, not the old
	// one. n is written after the last test, so a refusal leaves it unchanged.
	if (!subset(*perm, old->cap_permitted) || !subset(*eff, *perm))
		return -EPERM;
	n->cap_effective = *eff;
	n->cap_inheritable = *inh;
	n->cap_permitted = *perm;
	return 0;
}

int cap_inode_need_killpriv(dentry *d)
{
	inode *i = d->d_inode;
	if (!i || !i->i_op->getxattr)
		return 0;
	return i->i_op->getxattr(d, XATTR_NAME_CAPS, nullptr, 0) > 0;
}

int cap_inode_killpriv(dentry *d)
{
	inode *i = d->d_inode;
	if (!i || !i->i_op->removexattr)
		return 0;
	return i->i_op->removexattr(d, XATTR_NAME_CAPS);
}

static int xattr_rule(const char *name)
{
	// The exact name has to be tested first, because it also begins with the prefix below, which
	// asks for a different capability.
	if (!strcmp(name, XATTR_NAME_CAPS))
		return capable(CAP_SETFCAP) ? 0 : -EPERM;
	if (!strncmp(name, "security.", 9))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	return 0;
}

int cap_inode_setxattr(dentry *, const char *name, const void *, size_t, int) { return xattr_rule(name); }
int cap_inode_removexattr(dentry *, const char *name) { return xattr_rule(name); }

int get_vfs_caps_from_disk(const dentry *d, cpu_vfs_cap_data *caps)
{
	// Revision 1 stores a single word, so clearing first leaves word 1 at zero and callers can
	// read both words of either revision.
	memset(caps, 0, sizeof(*caps));
	inode *i = d->d_inode;
	if (!i || !i->i_op->getxattr)
		return -ENODATA;
	u8 raw[XATTR_CAPS_SZ_2];
	ssize_t size = i->i_op->getxattr(const_cast<dentry *>(d), XATTR_NAME_CAPS, raw, sizeof(raw));
	if (size == -ENODATA || size == -EOPNOTSUPP)
		return -ENODATA;
	if (size < 0)
		return size;
	if (size < 4)
		return -EINVAL;
	caps->magic_etc = le32(raw);
	int words;
	switch (caps->magic_etc & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		if (size != (ssize_t)XATTR_CAPS_SZ_1)
			return -EINVAL;
		words = 1;
		break;
	case VFS_CAP_REVISION_2:
		if (size != (ssize_t)XATTR_CAPS_SZ_2)
			return -EINVAL;
		words = 2;
		break;
	default:
		return -EINVAL;
	}
	for (int w = 0; w < words; w++) {
		// After the 4-byte header each word takes 8 bytes, permitted then inheritable. Word 1 is
		// read at 12 and 16 and ends at 20, the exact size demanded for revision 2.
		caps->permitted[w] = le32(raw + 4 + 8 * w);
		caps->inheritable[w] = le32(raw + 8 + 8 * w);
	}
	return 0;
}

static void bprm_clear_caps(binprm *bprm)
{
	bprm->cred->cap_permitted = CAP_EMPTY;
	bprm->cap_effective = false;
}

/*
 * The file's capabilities into the new permitted set. A program that asks
 * for them in force (the effective flag) must get every one it names, or
 * it would run believing itself privileged when it is not.
 */
static int get_file_caps(binprm *bprm, bool *effective, bool *has_cap)
{
	bprm_clear_caps(bprm);
	if (!file_caps_enabled || (bprm->file->f_path.mnt->mnt_flags & MNT_NOSUID))
		return 0;
	dentry *d = dget(bprm->file->f_path.dentry);
	cpu_vfs_cap_data vcaps;
	int rc = get_vfs_caps_from_disk(d, &vcaps);
	if (rc == 0) {
		cred *n = bprm->cred;
		*effective = vcaps.magic_etc & VFS_CAP_FLAGS_EFFECTIVE;
		*has_cap = (vcaps.magic_etc & VFS_CAP_REVISION_MASK) != 0;
		bool short_of = false;
		for (int w = 0; w < 2; w++) {
			// File permitted bits pass through the bounding set, file inheritable bits through the
			// task's own inheritable set. With bounding 0x3, file permitted 0x5 and nothing
			// inheritable, the result is 0x1; 0x4 is missing, so a file with the effective flag
			// fails with -EPERM.
			n->cap_permitted.cap[w] = (n->cap_bset.cap[w] & vcaps.permitted[w]) |
						  (n->cap_inheritable.cap[w] & vcaps.inheritable[w]);
			short_of |= (vcaps.permitted[w] & ~n->cap_permitted.cap[w]) != 0;
		}
		if (short_of && *effective)
			rc = -EPERM;
	} else if (rc == -ENODATA) {
		rc = 0;
	} else if (rc == -EINVAL) {
		printk(KERN_NOTICE "%s: get_vfs_caps_from_disk returned %d for %s\n", "get_file_caps", rc,
		       bprm->filename);
	}
	dput(d);
	if (rc)
		bprm_clear_caps(bprm);
	return rc;
}

int cap_bprm_set_creds(binprm *bprm)
{
	const cred *old = current_cred();
	cred *n = bprm->cred;
	bool effective = false, has_cap = false;
	int ret = get_file_caps(bprm, &effective, &has_cap);
	if (ret < 0)
		return ret;

	if (!issecure(SECURE_NOROOT)) {
		if (has_cap && n->uid != 0) {
			/* A set-uid-root program with file capabilities gets those, not all of root's. */
			if (n->euid == 0) {
				static bool warned;
				if (!warned) {
					warned = true;
					printk(KERN_INFO "warning: `%s' has both setuid-root and effective capabilities. "
							 "Therefore not raising all capabilities.\n",
					       bprm->filename);
				}
			}
		} else {
			// Either id being 0 fills the permitted set, but only an effective uid of 0 puts it in
			// force; for real uid 0 alone the file's own effective flag decides.
			if (n->euid == 0 || n->uid == 0)
				n->cap_permitted = combine(old->cap_bset, old->cap_inheritable);
			if (n->euid == 0)
				effective = true;
		}
	}

	bool gains = !subset(n->cap_permitted, old->cap_permitted);
	if (gains)
		bprm->per_clear |= PER_CLEAR_ON_SETID;

	/* Traced or otherwise unsafe: no new identity, and no capability the caller lacks. */
	if ((n->euid != old->uid || n->egid != old->gid || gains) && (bprm->unsafe & ~LSM_UNSAFE_PTRACE_CAP)) {
		// A caller with CAP_SETUID keeps the new ids unless no_new_privs is set; the permitted set
		// is cut to the old one in either case.
		if (!capable(CAP_SETUID) || (bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS)) {
			n->euid = n->uid;
			n->egid = n->gid;
		}
		n->cap_permitted = intersect(n->cap_permitted, old->cap_permitted);
	}

	// The saved and filesystem ids follow only now, because the step above may have put euid and
	// egid back. The effective set below likewise needs the reduced permitted set.
	n->suid = n->fsuid = n->euid;
	n->sgid = n->fsgid = n->egid;
	n->cap_effective = effective ? n->cap_permitted : CAP_EMPTY;
	bprm->cap_effective = effective;
	n->securebits &= ~(1u << SECURE_KEEP_CAPS);
	return 0;
}

int cap_bprm_secureexec(binprm *bprm)
{
	// Judges the credentials in force, not bprm->cred, so the answer fits the new program only
	// once those are installed. For real uid 0 only differing ids count.
	const cred *c = current_cred();
	if (c->uid != 0 && (bprm->cap_effective || !is_clear(c->cap_permitted)))
		return 1;
	return c->euid != c->uid || c->egid != c->gid;
}

int cap_task_fix_setuid(cred *n, const cred *old, int flags)
{
	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
		if (issecure(SECURE_NO_SETUID_FIXUP))
			return 0;
		/* Leaving uid 0 in every one of the three ids gives up every capability, unless kept. */
		if ((old->uid == 0 || old->euid == 0 || old->suid == 0) && n->uid != 0 && n->euid != 0 &&
		    n->suid != 0 && !issecure(SECURE_KEEP_CAPS)) {
			n->cap_permitted = CAP_EMPTY;
			n->cap_effective = CAP_EMPTY;
		}
		// With SECURE_KEEP_CAPS a change from ids 0, 0, 0 to 1000, 1000, 1000 leaves the permitted
		// set alone, but the effective set is still emptied here and the task must raise what it
		// needs.
		if (old->euid == 0 && n->euid != 0)
			n->cap_effective = CAP_EMPTY;
		if (old->euid != 0 && n->euid == 0)
			n->cap_effective = n->cap_permitted;
		return 0;
	case LSM_SETID_FS:
		if (issecure(SECURE_NO_SETUID_FIXUP))
			return 0;
		// Only the file-related bits follow fsuid, and only in the effective set; going back to
		// fsuid 0 raises just those still permitted.
		if (old->fsuid == 0 && n->fsuid != 0)
			n->cap_effective = drop(n->cap_effective, CAP_FS_SET);
		if (old->fsuid != 0 && n->fsuid == 0)
			n->cap_effective = combine(n->cap_effective, intersect(n->cap_permitted, CAP_FS_SET));
		return 0;
	default:
		return -EINVAL;
	}
}

/* Raising another task's priority past one's own privileges needs CAP_SYS_NICE. */
static int cap_safe_nice(task_struct *p)
{
	rcu_read_lock();
	bool within = subset(p->real_cred->cap_permitted, current_cred()->cap_permitted);
	rcu_read_unlock();
	return within || capable(CAP_SYS_NICE) ? 0 : -EPERM;
}

int cap_task_setscheduler(task_struct *p) { return cap_safe_nice(p); }
int cap_task_setioprio(task_struct *p, int) { return cap_safe_nice(p); }
int cap_task_setnice(task_struct *p, int) { return cap_safe_nice(p); }

int cap_task_prctl(int option, unsigned long arg2, unsigned long, unsigned long, unsigned long)
{
	// A copy is prepared even for options that only read. Each case either returns through
	// commit_creds, which takes the copy over, or breaks out to abort_creds; a plain return in
	// between would leak it.
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	long error;
	switch (option) {
	case PR_CAPBSET_READ:
		error = !cap_valid(arg2) ? -EINVAL : cap_raised(n->cap_bset, arg2);
		break;
	case PR_CAPBSET_DROP:
		if (!capable(CAP_SETPCAP)) {
			error = -EPERM;
			break;
		}
		if (!cap_valid(arg2)) {
			error = -EINVAL;
			break;
		}
		n->cap_bset.cap[arg2 / 32] &= ~(1u << (arg2 % 32));
		return commit_creds(n);
	case PR_SET_SECUREBITS: {
		u32 bits = n->securebits;
		// Each lock bit sits just above the setting it guards, so shifting the locks right by one
		// lines them up with the changed bits. With bits 0x3 and arg2 0x2 both sides give 0x1 and
		// the call is refused. Clearing a lock or setting an unknown bit is refused too.
		if ((((bits & SECURE_ALL_LOCKS) >> 1) & (bits ^ arg2)) || (bits & SECURE_ALL_LOCKS & ~arg2) ||
		    (arg2 & ~(unsigned long)(SECURE_ALL_LOCKS | SECURE_ALL_BITS)) ||
		    cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, true) != 0) {
			error = -EPERM;
			break;
		}
		n->securebits = arg2;
		return commit_creds(n);
	}
	case PR_GET_SECUREBITS:
		error = n->securebits;
		break;
	case PR_GET_KEEPCAPS:
		error = issecure(SECURE_KEEP_CAPS);
		break;
	case PR_SET_KEEPCAPS:
		if (arg2 > 1) {
			error = -EINVAL;
			break;
		}
		if (issecure(SECURE_KEEP_CAPS_LOCKED)) {
			error = -EPERM;
			break;
		}
		if (arg2)
			n->securebits |= 1u << SECURE_KEEP_CAPS;
		else
			n->securebits &= ~(1u << SECURE_KEEP_CAPS);
		return commit_creds(n);
	default:
		error = -ENOSYS;
		break;
	}
	abort_creds(n);
	return error;
}

int cap_vm_enough_memory(mm_struct *mm, long pages)
{
	// Lacking CAP_SYS_ADMIN is no error here; it only makes admin false for the accounting call.
	bool admin = cap_capable(current_cred(), &init_user_ns, CAP_SYS_ADMIN, false) == 0;
	return __vm_enough_memory(mm, pages, admin);
}

int cap_mmap_file(file *, unsigned long, unsigned long, unsigned long) { return 0; }
int cap_netlink_send(sock *, skbuff *) { return 0; }

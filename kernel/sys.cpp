/*
 * The identity calls: reading and changing the real, effective, saved and
 * filesystem user and group ids. Each change prepares new credentials,
 * checks, and commits or aborts.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/uaccess.h>

// Backs the system calls that read and change the user and group ids of the current task. The sys_
// wrappers pass UIDS or GIDS, whose member pointers let one body serve both families. A setter
// never writes the current credentials: it fills the copy from prepare_creds, and finish commits
// or aborts that copy, so a failed call leaves the old ids in force. setfs commits and aborts by
// itself, because it has no way to report an error.
constinit int overflowuid = 65534, overflowgid = 65534;
constinit int fs_overflowuid = 65534, fs_overflowgid = 65534;
constinit pid *cad_pid;

// As an argument, setre and setres take this as "leave this id alone", setid refuses it and setfs
// changes nothing. getres and the gid getters show a stored NO_ID as the overflow id.
constexpr u32 NO_ID = 0xffffffffu;

long sys_getuid() { return uid_out(current_cred()->uid); }
long sys_geteuid() { return uid_out(current_cred()->euid); }
long sys_getgid() { return current_cred()->gid == NO_ID ? overflowgid : current_cred()->gid; }
long sys_getegid() { return current_cred()->egid == NO_ID ? overflowgid : current_cred()->egid; }

/* A new real uid moves the task to that user's record. */
static int set_user(cred *n)
{
	// Taken before the old record is dropped, so a failure here leaves n->user as it was.
	user_record *u = alloc_uid(n->uid);
	if (!u)
		return -EAGAIN;
	task_struct *t = get_current();
	// Reaching the process limit only marks the task and does not fail the call; root_user is
	// exempt. With a limit of 100 the mark is set at 100 processes already.
	if ((unsigned long)__atomic_load_n(&u->processes, __ATOMIC_RELAXED) >= task_rlimit(t, RLIMIT_NPROC) &&
	    u != &root_user)
		t->flags |= PF_NPROC_EXCEEDED;
	else
		t->flags &= ~PF_NPROC_EXCEEDED;
	// n owns one reference to its user record: the old one is given back and the one from
	// alloc_uid takes its place.
	free_uid(n->user);
	n->user = u;
	return 0;
}

static bool one_of(u32 v, u32 a, u32 b, u32 c) { return v == a || v == b || v == c; }

/* Commits n after the set-uid fix-up of kind, or aborts it with the error. */
static long finish(cred *n, const cred *old, long ret, int kind)
{
	// Needs the final ids in n, so callers fill in all of them first. The gid calls pass kind 0,
	// which skips the fix-up.
	if (!ret && kind)
		ret = cap_task_fix_setuid(n, old, kind);
	if (ret) {
		abort_creds(n);
		return ret;
	}
	return commit_creds(n);
}

/* The uid and gid calls differ only in which ids, which capability, and the uid-only steps. */
struct id_kind {
	u32 cred::*real, cred::*eff, cred::*saved, cred::*fs;
	int cap;
	bool uids; /* set_user and the capability fix-up */
};
constexpr id_kind UIDS = { &cred::uid, &cred::euid, &cred::suid, &cred::fsuid, CAP_SETUID, true };
constexpr id_kind GIDS = { &cred::gid, &cred::egid, &cred::sgid, &cred::fsgid, CAP_SETGID, false };

static long setre(const id_kind &k, u32 r, u32 e)
{
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const cred *old = current_cred();
	bool cap = nsown_capable(k.cap);
	long ret = 0;
	// Without the capability the real id may become the old real or effective id, but not the
	// saved one; the effective id may take all three. From real 1000, effective 1000, saved 0,
	// asking for real 0 gives -EPERM, while asking for effective 0 alone works.
	if (r != NO_ID) {
		n->*k.real = r;
		if (old->*k.real != r && old->*k.eff != r && !cap)
			ret = -EPERM;
	}
	if (!ret && e != NO_ID) {
		n->*k.eff = e;
		if (!one_of(e, old->*k.real, old->*k.eff, old->*k.saved) && !cap)
			ret = -EPERM;
	}
	if (!ret && k.uids && n->uid != old->uid)
		ret = set_user(n);
	// The saved id follows unless only the effective id is given and it equals the old real id.
	// From real 1000, effective 0, saved 0, setting just effective 1000 keeps saved 0, so the
	// caller can switch back later.
	if (r != NO_ID || (e != NO_ID && e != old->*k.real))
		n->*k.saved = n->*k.eff;
	n->*k.fs = n->*k.eff;
	return finish(n, old, ret, k.uids ? LSM_SETID_RE : 0);
}

static long setid(const id_kind &k, u32 id)
{
	if (id == NO_ID)
		return -EINVAL;
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	const cred *old = current_cred();
	long ret = 0;
	// A capable caller changes all four ids. Others move only the effective and filesystem ids,
	// and only to their real or saved id.
	if (nsown_capable(k.cap)) {
		n->*k.saved = n->*k.real = id;
		if (k.uids && id != old->uid)
			ret = set_user(n);
	} else if (id != old->*k.real && id != old->*k.saved) {
		ret = -EPERM;
	}
	n->*k.fs = n->*k.eff = id;
	return finish(n, old, ret, k.uids ? LSM_SETID_ID : 0);
}

static long setres(const id_kind &k, u32 r, u32 e, u32 s)
{
	const cred *old = current_cred();
	// Checked before prepare_creds, so a refusal has no copy to abort.
	if (!nsown_capable(k.cap)) {
		u32 a = old->*k.real, b = old->*k.eff, c = old->*k.saved;
		if ((r != NO_ID && !one_of(r, a, b, c)) || (e != NO_ID && !one_of(e, a, b, c)) ||
		    (s != NO_ID && !one_of(s, a, b, c)))
			return -EPERM;
	}
	cred *n = prepare_creds();
	if (!n)
		return -ENOMEM;
	long ret = 0;
	if (r != NO_ID) {
		n->*k.real = r;
		if (k.uids && r != old->uid)
			ret = set_user(n);
	}
	if (e != NO_ID)
		n->*k.eff = e;
	if (s != NO_ID)
		n->*k.saved = s;
	n->*k.fs = n->*k.eff;
	return finish(n, old, ret, k.uids ? LSM_SETID_RES : 0);
}

static long getres(const id_kind &k, u32 *r, u32 *e, u32 *s)
{
	const cred *c = current_cred();
	u32 v[3] = { c->*k.real, c->*k.eff, c->*k.saved };
	u32 *to[3] = { r, e, s };
	for (int i = 0; i < 3; i++) {
		if (v[i] == NO_ID)
			v[i] = (u32)(k.uids ? overflowuid : overflowgid);
		// Values are copied out one by one: if a later address faults, the earlier ones stay
		// written.
		if (user_write_block(to[i], &v[i], sizeof(u32)))
			return -EFAULT;
	}
	return 0;
}

/* The old filesystem id in every case. */
static long setfs(const id_kind &k, u32 id)
{
	const cred *old = current_cred();
	long old_fs = old->*k.fs;
	cred *n = prepare_creds();
	if (!n)
		return old_fs;
	// A refusal looks like success to the caller, so passing NO_ID is a way to read the id without
	// changing it.
	if (id != NO_ID && id != old->*k.fs &&
	    (one_of(id, old->*k.real, old->*k.eff, old->*k.saved) || nsown_capable(k.cap))) {
		n->*k.fs = id;
		if (!k.uids || cap_task_fix_setuid(n, old, LSM_SETID_FS) == 0) {
			commit_creds(n);
			return old_fs;
		}
	}
	abort_creds(n);
	return old_fs;
}

long sys_setreuid(u32 ruid, u32 euid) { return setre(UIDS, ruid, euid); }
long sys_setregid(u32 rgid, u32 egid) { return setre(GIDS, rgid, egid); }
long sys_setuid(u32 uid) { return setid(UIDS, uid); }
long sys_setgid(u32 gid) { return setid(GIDS, gid); }
long sys_setresuid(u32 ruid, u32 euid, u32 suid) { return setres(UIDS, ruid, euid, suid); }
long sys_setresgid(u32 rgid, u32 egid, u32 sgid) { return setres(GIDS, rgid, egid, sgid); }
long sys_getresuid(u32 *ruid, u32 *euid, u32 *suid) { return getres(UIDS, ruid, euid, suid); }
long sys_getresgid(u32 *rgid, u32 *egid, u32 *sgid) { return getres(GIDS, rgid, egid, sgid); }
long sys_setfsuid(u32 uid) { return setfs(UIDS, uid); }
long sys_setfsgid(u32 gid) { return setfs(GIDS, gid); }

/*
 * The capability hooks: exec's credentials from uid 0 and from file
 * capabilities (a program file whose "security.capability" bytes the test
 * chooses), the set-uid fix-ups with the secure bits, prctl's options,
 * capset, and the priority and tracing checks.
 */
#include <qarno/binfmts.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/printk.h>
#include <qarno/prctl.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 ALL = 0xffffffffu;
// A set is two 32-bit words. The second holds capabilities 32 to 36, hence 0x1f; 37 is already out
// of range, as the prctl steps below check.
constexpr kernel_cap_t FULL = { { ALL, 0x1f } }, NONE = { { 0, 0 } };
constexpr u32 bit(int cap) { return 1u << (cap % 32); }
constexpr u32 UNCHANGED = 0xffffffffu; /* an id the set-id calls leave as it is */

/*
 * The task's credentials back as they were. The guard holds the two
 * references a commit drops, so the original record outlives any commit
 * and takes its place again afterwards.
 */
struct cred_guard {
	task_struct *t = get_current();
	const cred *orig = t->cred;
	// The contents are copied as well as the pointer, because now() and ids() write into the
	// record itself, and putting the pointer back would not undo that.
	cred saved = *orig;
	cred_guard()
	{
		get_cred(orig);
		get_cred(orig);
	}
	~cred_guard()
	{
		const cred *now = t->cred;
		if (now != orig) {
			// After a commit the task points at a new record. The guard's two references now
			// become those of t->cred and t->real_cred, so they are not dropped; the two puts
			// release the new record, one for each pointer.
			t->cred = t->real_cred = orig;
			put_cred(now);
			put_cred(now);
		} else {
			put_cred(orig);
			put_cred(orig);
		}
		cred *m = const_cast<cred *>(orig);
		// The count is live state that the saved copy knows only as it was at construction, so it
		// is carried across the assignment.
		int usage = m->usage;
		*m = saved;
		m->usage = usage;
	}
	/* Edits the current credentials in place: tests only. */
	static cred &now() { return *const_cast<cred *>(get_current()->cred); }
	// Writes the current record in place, so a cred_guard must be alive to undo it. Capabilities
	// and secure bits are left for the test to set.
	static void ids(u32 uid, u32 euid)
	{
		cred &c = now();
		c.uid = c.suid = uid;
		c.euid = c.fsuid = euid;
		c.gid = c.egid = c.sgid = c.fsgid = 0;
	}
};

/* A program file whose capability attribute reads as the chosen bytes (or error). */
u8 attr[24];
ssize_t attr_size;
ssize_t fake_getxattr(dentry *, const char *name, void *buf, size_t size)
{
	if (strcmp(name, "security.capability"))
		return -ENODATA;
	// A null buffer asks for the length alone. Errors must leave here too, before the cast below:
	// -EIO as a size_t would be huge and turn into -ERANGE.
	if (attr_size < 0 || !buf)
		return attr_size;
	if ((size_t)attr_size > size)
		return -ERANGE;
	memcpy(buf, attr, attr_size);
	return attr_size;
}
int removed;
int fake_removexattr(dentry *, const char *name)
{
	removed += !strcmp(name, "security.capability");
	return 0;
}
const inode_operations caps_iops = { .getxattr = fake_getxattr, .removexattr = fake_removexattr };

// The reported length is independent of the 20 bytes written, so a case can cut the attribute
// short (12 or 3), claim more (24, the whole of attr) or pass an errno.
void set_attr(u32 magic, u32 perm0, u32 inh0, u32 perm1, u32 inh1, ssize_t size)
{
	const u32 w[5] = { magic, perm0, inh0, perm1, inh1 };
	memcpy(attr, w, sizeof(w)); /* little-endian in both builds */
	attr_size = size;
}

struct program {
	inode *ino = static_cast<inode *>(kmalloc(sizeof(inode), GFP_KERNEL | __GFP_ZERO));
	dentry *d = static_cast<dentry *>(kmalloc(sizeof(dentry), GFP_KERNEL | __GFP_ZERO));
	vfsmount *mnt = static_cast<vfsmount *>(kmalloc(sizeof(vfsmount), GFP_KERNEL | __GFP_ZERO));
	file *f = static_cast<file *>(kmalloc(sizeof(file), GFP_KERNEL | __GFP_ZERO));
	binprm bprm = {};
	program()
	{
		ino->i_op = &caps_iops;
		d->d_inode = ino;
		d->d_count = 1;
		f->f_path.dentry = d;
		f->f_path.mnt = mnt;
		bprm.file = f;
		bprm.filename = "/bin/prog";
		// A new program starts without the attribute, so set_attr has to be called after the
		// constructor or its length is overwritten here.
		attr_size = -ENODATA;
	}
	~program()
	{
		if (bprm.cred)
			abort_creds(bprm.cred);
		kfree(f);
		kfree(mnt);
		kfree(d);
		kfree(ino);
	}
	/* The exec's new credentials as prepare_binprm leaves them: the caller's, with a set-uid effective id. */
	int exec(u32 new_euid)
	{
		// This copies the current record, so edits through cred_guard::now() must come first. Call
		// exec once per program: a second call would overwrite the pointer and the first copy
		// would never be released.
		bprm.cred = prepare_creds();
		bprm.cred->euid = new_euid;
		return cap_bprm_set_creds(&bprm);
	}
	const cred &n() const { return *bprm.cred; }
};

} // namespace

KTEST(security_caps, exec_by_root_gets_the_bounding_and_inheritable_sets_unless_noroot)
{
	cred_guard g;
	cred_guard::ids(0, 0);
	cred &c = cred_guard::now();
	// Root is granted bounding set | inheritable set, here all but CAP_SYS_BOOT. The caller's own
	// sets are emptied below, so nothing in the result can come from them.
	c.cap_bset = { { ALL & ~bit(CAP_SYS_BOOT), 0x1f } };
	c.cap_inheritable = NONE;
	c.cap_permitted = c.cap_effective = NONE;
	c.securebits = 1u << SECURE_KEEP_CAPS;
	{
		program p;
		KT_ASSERT_EQ(p.exec(0), 0);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], ALL & ~bit(CAP_SYS_BOOT));
		KT_EXPECT_EQ(p.n().cap_permitted.cap[1], 0x1fu);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0], ALL & ~bit(CAP_SYS_BOOT));
		KT_EXPECT_TRUE(p.bprm.cap_effective);
		/* Gaining capabilities clears the unsafe personality bits; keep-caps never survives an exec. */
		KT_EXPECT_EQ(p.bprm.per_clear, 0x740000u);
		KT_EXPECT_EQ(p.n().securebits, 0u);
	}
	/* The inheritable set counts too, past the bounding set. */
	c.cap_inheritable = { { bit(CAP_SYS_BOOT), 0 } };
	{
		program p;
		KT_ASSERT_EQ(p.exec(0), 0);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], ALL);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0], ALL);
	}
	c.cap_inheritable = NONE;
	c.securebits = 1u << SECURE_NOROOT;
	{
		program p;
		KT_ASSERT_EQ(p.exec(0), 0);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0] | p.n().cap_permitted.cap[1], 0u);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0] | p.n().cap_effective.cap[1], 0u);
		KT_EXPECT_FALSE(p.bprm.cap_effective);
		KT_EXPECT_EQ(p.bprm.per_clear, 0u);
	}
}

KTEST(security_caps, exec_with_file_capabilities)
{
	constexpr u32 REV1 = 0x01000000, REV2 = 0x02000000, EFF = 1;
	// The lengths follow the layout: the magic, then one pair of permitted and inheritable words
	// in revision 1 (4 + 8 = 12 bytes) or two pairs in revision 2 (4 + 16 = 20). A length that
	// does not fit its revision is -EINVAL, but 24 bytes overflow the reader's buffer and give
	// -ERANGE.
	static const struct {
		const char *what;
		u32 magic, perm0, inh0, perm1;
		ssize_t size;
		int ret;
		u32 perm_want0, perm_want1, eff_want0;
		bool logged;
	} cases[] = {
		{ "rev 2 in force, all granted", REV2 | EFF, bit(CAP_CHOWN), 0, bit(CAP_MAC_OVERRIDE), 20, 0, bit(CAP_CHOWN),
		  bit(CAP_MAC_OVERRIDE), bit(CAP_CHOWN), false },
		{ "rev 2 in force, one outside the bounding set", REV2 | EFF, bit(CAP_CHOWN) | bit(CAP_SYS_ADMIN), 0, 0, 20,
		  -EPERM, 0, 0, 0, false },
		{ "rev 2 not in force, a shortfall is accepted", REV2, bit(CAP_CHOWN) | bit(CAP_SYS_ADMIN), 0, 0, 20, 0,
		  bit(CAP_CHOWN), 0, 0, false },
		{ "inheritable meets the caller's inheritable", REV2, 0, bit(CAP_KILL) | bit(CAP_SETUID), 0, 20, 0, bit(CAP_KILL),
		  0, 0, false },
		{ "rev 1 of 12 bytes: one word", REV1 | EFF, bit(CAP_FOWNER), 0, ALL, 12, 0, bit(CAP_FOWNER), 0,
		  bit(CAP_FOWNER), false },
		{ "rev 1 of 20 bytes", REV1 | EFF, bit(CAP_CHOWN), 0, 0, 20, -EINVAL, 0, 0, 0, true },
		{ "rev 2 of 12 bytes", REV2 | EFF, bit(CAP_CHOWN), 0, 0, 12, -EINVAL, 0, 0, 0, true },
		{ "rev 3", 0x03000000 | EFF, bit(CAP_CHOWN), 0, 0, 20, -EINVAL, 0, 0, 0, true },
		{ "3 bytes", REV2 | EFF, 0, 0, 0, 3, -EINVAL, 0, 0, 0, true },
		{ "longer than rev 2", REV2, 0, 0, 0, 24, -ERANGE, 0, 0, 0, false },
		{ "read error", REV2, 0, 0, 0, -EIO, -EIO, 0, 0, 0, false },
		{ "no attribute support", REV2, 0, 0, 0, -EOPNOTSUPP, 0, 0, 0, 0, false },
	};
	cred_guard g;
	cred_guard::ids(1000, 1000);
	cred &c = cred_guard::now();
	// The new permitted set is (file permitted & bounding) | (file inheritable & caller's
	// inheritable). A file asking for CAP_CHOWN and CAP_SYS_ADMIN is thus left with CAP_CHOWN:
	// accepted with the effective bit off, -EPERM with it on. Of CAP_KILL and CAP_SETUID in the
	// file's inheritable set, CAP_KILL alone gets through.
	c.cap_bset = { { ALL & ~bit(CAP_SYS_ADMIN), 0x1f } };
	c.cap_inheritable = { { bit(CAP_KILL), 0 } };
	c.cap_permitted = c.cap_effective = NONE;
	for (const auto &k : cases) {
		printk(KERN_INFO "case: %s\n", k.what);
		program p;
		set_attr(k.magic, k.perm0, k.inh0, k.perm1, 0, k.size);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(p.exec(1000), k.ret);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], k.perm_want0);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[1], k.perm_want1);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0], k.ret ? 0u : k.eff_want0);
		KT_EXPECT_EQ((bool)p.bprm.cap_effective, k.ret == 0 && (k.magic & EFF) && k.perm_want0);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		// -22 is -EINVAL: a malformed attribute is logged, while -ERANGE, -EIO and a refused grant
		// return their error silently.
		KT_EXPECT_EQ(strstr(log, "get_file_caps: get_vfs_caps_from_disk returned -22 for /bin/prog\n") != nullptr,
			     k.logged);
	}
	/* On a no-set-uid mount, or with file capabilities switched off, the attribute is not read. */
	for (int off = 0; off < 2; off++) {
		program p;
		set_attr(REV2 | EFF, bit(CAP_CHOWN), 0, 0, 0, 20);
		if (off)
			file_caps_enabled = 0;
		else
			p.mnt->mnt_flags = MNT_NOSUID;
		KT_EXPECT_EQ(p.exec(1000), 0);
		file_caps_enabled = 1;
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], 0u);
		KT_EXPECT_FALSE(p.bprm.cap_effective);
	}
}

KTEST(security_caps, setuid_root_program_with_file_capabilities_warns_once_and_keeps_to_them)
{
	cred_guard g;
	cred_guard::ids(1000, 1000);
	cred &c = cred_guard::now();
	c.cap_bset = FULL;
	c.cap_permitted = c.cap_effective = c.cap_inheritable = NONE;
	const char *warning =
		"warning: `/bin/prog' has both setuid-root and effective capabilities. Therefore not raising all capabilities.\n";
	// The second pass has a new program and a new log mark, so its silence shows that the
	// warned-once state is kept outside the exec's own data.
	for (int run = 0; run < 2; run++) {
		program p;
		set_attr(0x02000001, bit(CAP_NET_RAW), 0, 0, 0, 20);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(p.exec(0), 0);
		size_t len;
		KT_EXPECT_EQ(strstr(ring_text_since(mark, &len), warning) != nullptr, run == 0);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], bit(CAP_NET_RAW));
		KT_EXPECT_EQ(p.n().cap_permitted.cap[1], 0u);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0], bit(CAP_NET_RAW));
		KT_EXPECT_EQ(p.n().euid, 0u);
		KT_EXPECT_EQ(p.n().suid, 0u);
		KT_EXPECT_EQ(p.n().fsuid, 0u);
	}
}

KTEST(security_caps, unsafe_exec_keeps_the_old_identity_and_capabilities)
{
	cred_guard g;
	cred_guard::ids(1000, 1000);
	cred &c = cred_guard::now();
	c.cap_bset = FULL;
	c.cap_inheritable = NONE;
	// This old permitted set is what an unsafe exec is cut down to: set-uid root would give ALL,
	// and ALL & CAP_CHOWN leaves CAP_CHOWN. The effective id falls back to the real uid, 1000,
	// because the caller lacks CAP_SETUID.
	c.cap_permitted = c.cap_effective = { { bit(CAP_CHOWN), 0 } };
	static const struct {
		unsigned unsafe;
		u32 euid, perm0;
	} cases[] = {
		{ 0, 0, ALL },                       /* a set-uid-root exec gets root's sets */
		{ LSM_UNSAFE_PTRACE_CAP, 0, ALL },   /* a tracer with the ptrace capability does not hold it back */
		{ LSM_UNSAFE_PTRACE, 1000, bit(CAP_CHOWN) },
		{ LSM_UNSAFE_SHARE, 1000, bit(CAP_CHOWN) },
	};
	for (const auto &k : cases) {
		program p;
		p.bprm.unsafe = k.unsafe;
		KT_ASSERT_EQ(p.exec(0), 0);
		KT_EXPECT_EQ(p.n().euid, k.euid);
		KT_EXPECT_EQ(p.n().suid, k.euid);
		KT_EXPECT_EQ(p.n().fsuid, k.euid);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], k.perm0);
		KT_EXPECT_EQ(p.n().cap_effective.cap[0], k.perm0);
	}
	/* With CAP_SETUID the identity may change, but never the capabilities; no-new-privileges forbids both. */
	c.cap_permitted = c.cap_effective = { { bit(CAP_SETUID), 0 } };
	static const unsigned unsafes[] = { LSM_UNSAFE_PTRACE, LSM_UNSAFE_PTRACE | LSM_UNSAFE_NO_NEW_PRIVS };
	for (unsigned unsafe : unsafes) {
		program p;
		p.bprm.unsafe = unsafe;
		KT_ASSERT_EQ(p.exec(0), 0);
		KT_EXPECT_EQ(p.n().euid, (unsafe & LSM_UNSAFE_NO_NEW_PRIVS) ? 1000u : 0u);
		KT_EXPECT_EQ(p.n().cap_permitted.cap[0], bit(CAP_SETUID));
	}
}

KTEST(security_caps, secure_exec_after_a_change_of_identity_or_capabilities)
{
	cred_guard g;
	cred &c = cred_guard::now();
	// No credentials go into this binprm: the hook judges the task's current ones, and
	// cap_effective is the one field the test fills in.
	binprm b = {};
	static const struct {
		u32 uid, euid, gid, egid, perm0;
		bool eff;
		int want;
	} cases[] = {
		{ 1000, 1000, 5, 5, 0, false, 0 }, { 1000, 0, 5, 5, 0, false, 1 }, { 1000, 1000, 5, 6, 0, false, 1 },
		{ 1000, 1000, 5, 5, 1, false, 1 }, { 1000, 1000, 5, 5, 0, true, 1 }, { 0, 0, 0, 0, ALL, true, 0 },
	};
	for (const auto &k : cases) {
		c.uid = k.uid;
		c.euid = k.euid;
		c.gid = k.gid;
		c.egid = k.egid;
		// For a real uid other than 0, a non-empty permitted set or the effective flag is enough
		// for a secure exec. The last row has both and still wants 0, because its real uid is 0.
		c.cap_permitted = { { k.perm0, 0 } };
		b.cap_effective = k.eff;
		KT_EXPECT_EQ(cap_bprm_secureexec(&b), k.want);
	}
}

KTEST(security_caps, setuid_from_root_with_and_without_keep_caps)
{
	for (int keep = 0; keep < 2; keep++) {
		// Declared inside the loop so that the original record is back before the next pass;
		// sys_setuid commits new credentials each time.
		cred_guard g;
		cred_guard::ids(0, 0);
		cred_guard::now().cap_permitted = cred_guard::now().cap_effective = FULL;
		cred_guard::now().securebits = 0;
		KT_ASSERT_EQ(cap_task_prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0), 0);
		KT_EXPECT_EQ(cap_task_prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), keep);
		// Root's setuid changes the real, effective and saved ids together, so no uid is 0 any
		// more. That empties the permitted set unless keep-caps is on; the effective set goes
		// either way.
		KT_ASSERT_EQ(sys_setuid(1000), 0);
		KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0], keep ? ALL : 0u);
		KT_EXPECT_EQ(current_cred()->cap_effective.cap[0] | current_cred()->cap_effective.cap[1], 0u);
	}
	/* Leaving euid 0 with the saved uid still 0 keeps the permitted set; coming back restores the effective one. */
	{
		cred_guard g;
		cred_guard::ids(0, 0);
		cred_guard::now().cap_permitted = cred_guard::now().cap_effective = FULL;
		cred_guard::now().securebits = 0;
		KT_ASSERT_EQ(sys_setresuid(UNCHANGED, 1000, UNCHANGED), 0);
		KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0], ALL);
		KT_EXPECT_EQ(current_cred()->cap_effective.cap[0] | current_cred()->cap_effective.cap[1], 0u);
		// The effective set is empty by now, so this call is allowed because the real and saved
		// uids are still 0, not by a capability. The permitted set then refills the effective one.
		KT_ASSERT_EQ(sys_setresuid(UNCHANGED, 0, UNCHANGED), 0);
		KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], ALL);
		KT_EXPECT_EQ(current_cred()->cap_effective.cap[1], 0x1fu);
	}
	/* No set-uid fix-up: the sets stay as they were. */
	cred_guard g;
	cred_guard::ids(0, 0);
	cred_guard::now().cap_permitted = cred_guard::now().cap_effective = FULL;
	cred_guard::now().securebits = 1u << SECURE_NO_SETUID_FIXUP;
	KT_ASSERT_EQ(sys_setuid(1000), 0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], ALL);
	cred n = *current_cred();
	KT_EXPECT_EQ(cap_task_fix_setuid(&n, current_cred(), 3), -EINVAL);
}

KTEST(security_caps, setfsuid_moves_the_filesystem_set)
{
	cred_guard g;
	cred_guard::ids(0, 0);
	cred_guard::now().cap_permitted = cred_guard::now().cap_effective = FULL;
	cred_guard::now().securebits = 0;
	sys_setfsuid(1000);
	// These are bits 0 to 4, 9 and 27 of the first word and bit 0 of the second. Taking them away
	// leaves 0xf7fffde0 and 0x1e.
	const u32 fs0 = 0x0800021f, fs1 = 0x1;
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], ALL & ~fs0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[1], 0x1fu & ~fs1);
	KT_EXPECT_TRUE(capable(CAP_SYS_ADMIN));
	KT_EXPECT_FALSE(capable(CAP_CHOWN));
	sys_setfsuid(0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], ALL);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[1], 0x1fu);
}

KTEST(security_caps, prctl_secure_bits_bounding_set_and_keep_caps)
{
	cred_guard g;
	cred_guard::now().cap_effective = FULL;
	cred_guard::now().cap_bset = FULL;
	cred_guard::now().securebits = 0;
	// The rows are one sequence, not separate cases: each runs against the state the earlier ones
	// left, so reordering them changes the results. 0x0f sets two bits with their locks, which is
	// why 0x0e and 0x07 then fail; 0x3f locks keep-caps, so the PR_SET_KEEPCAPS that worked before
	// gives -EPERM.
	static const struct {
		int option;
		unsigned long arg;
		int ret;
	} steps[] = {
		{ PR_SET_SECUREBITS, 0x40, -EPERM }, /* beyond the six bits */
		{ PR_SET_SECUREBITS, 0x0f, 0 },      /* no-root and no-fix-up, both locked */
		{ PR_GET_SECUREBITS, 0, 0x0f },
		{ PR_SET_SECUREBITS, 0x0e, -EPERM }, /* a locked bit cleared */
		{ PR_SET_SECUREBITS, 0x07, -EPERM }, /* a lock cleared */
		{ PR_SET_SECUREBITS, 0x1f, 0 },      /* keep-caps is still free */
		{ PR_SET_KEEPCAPS, 2, -EINVAL },
		{ PR_SET_KEEPCAPS, 0, 0 },
		{ PR_GET_SECUREBITS, 0, 0x0f },
		{ PR_SET_SECUREBITS, 0x3f, 0 },
		{ PR_SET_KEEPCAPS, 0, -EPERM }, /* keep-caps locked now */
		{ PR_CAPBSET_READ, 37, -EINVAL },
		{ PR_CAPBSET_READ, 36, 1 },
		{ PR_CAPBSET_DROP, 37, -EINVAL },
		{ PR_CAPBSET_DROP, 36, 0 },
		{ PR_CAPBSET_READ, 36, 0 },
		{ 99, 0, -ENOSYS },
	};
	for (const auto &s : steps)
		KT_EXPECT_EQ(cap_task_prctl(s.option, s.arg, 0, 0, 0), s.ret);
	// Dropping 36 clears bit 36 - 32 = 4 of the second word: 0x1f becomes 0x0f.
	KT_EXPECT_EQ(current_cred()->cap_bset.cap[1], 0x0fu);
	/* Without CAP_SETPCAP neither the secure bits nor the bounding set change. */
	cred_guard::now().cap_effective.cap[0] &= ~bit(CAP_SETPCAP);
	// 0x3f is the value already in force, so no lock stands in its way; the refusal comes from the
	// missing capability.
	KT_EXPECT_EQ(cap_task_prctl(PR_SET_SECUREBITS, 0x3f, 0, 0, 0), -EPERM);
	KT_EXPECT_EQ(cap_task_prctl(PR_CAPBSET_DROP, 0, 0, 0, 0), -EPERM);
	KT_EXPECT_EQ(current_cred()->cap_bset.cap[0], ALL);
}

KTEST(security_caps, capset_rules)
{
	// Without CAP_SETPCAP the new inheritable set must lie within old inheritable | old permitted;
	// with or without it, within old inheritable | bounding set. In the last row but one, 0x10 is
	// outside 0 | 0x0f and fails despite CAP_SETPCAP; in the last it was inheritable already and
	// passes.
	static const struct {
		u32 old_inh, old_perm, old_bset, setpcap;
		u32 eff, inh, perm;
		int ret;
	} cases[] = {
		{ 0, 0x0f, ALL, 0, 0x03, 0x01, 0x07, 0 },
		{ 0, 0x0f, ALL, 0, 0x10, 0, 0x0f, -EPERM },   /* effective outside the new permitted */
		{ 0, 0x0f, ALL, 0, 0, 0, 0x1f, -EPERM },      /* permitted grows */
		{ 0, 0x0f, ALL, 0, 0, 0x10, 0x0f, -EPERM },   /* inheritable outside old permitted */
		{ 0, 0x0f, ALL, 1, 0, 0x10, 0x0f, 0 },        /* ... unless the caller has CAP_SETPCAP */
		{ 0, 0x0f, 0x0f, 1, 0, 0x10, 0x0f, -EPERM },  /* never past the bounding set */
		{ 0x10, 0x0f, 0x0f, 0, 0, 0x10, 0x0f, 0 },    /* what was inheritable may stay */
	};
	cred_guard g;
	for (const auto &k : cases) {
		cred &c = cred_guard::now();
		c.cap_inheritable = { { k.old_inh, 0 } };
		c.cap_permitted = { { k.old_perm, 0 } };
		c.cap_bset = { { k.old_bset, 0 } };
		c.cap_effective = { { k.setpcap ? bit(CAP_SETPCAP) : 0, 0 } };
		// The hook writes into n, which begins as a copy of the old record. After an error the
		// checks below expect that copy's sets unchanged.
		cred n = c;
		const kernel_cap_t e = { { k.eff, 0 } }, i = { { k.inh, 0 } }, p = { { k.perm, 0 } };
		KT_EXPECT_EQ(cap_capset(&n, &c, &e, &i, &p), k.ret);
		KT_EXPECT_EQ(n.cap_permitted.cap[0], k.ret ? k.old_perm : k.perm);
		KT_EXPECT_EQ(n.cap_inheritable.cap[0], k.ret ? k.old_inh : k.inh);
	}
}

KTEST(security_caps, other_tasks_by_their_permitted_sets)
{
	cred_guard g;
	task_struct &other = *static_cast<task_struct *>(kmalloc(sizeof(task_struct), GFP_KERNEL | __GFP_ZERO));
	cred his = *current_cred();
	his.cap_effective = NONE;
	other.real_cred = other.cred = &his;
	cred &me = cred_guard::now();
	me.cap_permitted = { { bit(CAP_CHOWN) | bit(CAP_KILL), 0 } };
	me.cap_effective = NONE;
	his.cap_permitted = { { bit(CAP_CHOWN), 0 } };
	// Access needs our permitted set to contain his, or the matching capability in our effective
	// set. {CAP_CHOWN, CAP_KILL} contains {CAP_CHOWN}, so this passes with nothing effective;
	// {CAP_SYS_ADMIN} is not contained and fails.
	KT_EXPECT_EQ(cap_ptrace_access_check(&other, 0), 0);
	KT_EXPECT_EQ(cap_task_setnice(&other, 0), 0);
	KT_EXPECT_EQ(cap_ptrace_traceme(&other), -EPERM); /* the parent would gain CAP_KILL over us */
	his.cap_permitted = { { bit(CAP_SYS_ADMIN), 0 } };
	KT_EXPECT_EQ(cap_ptrace_access_check(&other, 0), -EPERM);
	KT_EXPECT_EQ(cap_task_setscheduler(&other), -EPERM);
	KT_EXPECT_EQ(cap_task_setioprio(&other, 0), -EPERM);
	me.cap_effective = { { bit(CAP_SYS_PTRACE) | bit(CAP_SYS_NICE), 0 } };
	KT_EXPECT_EQ(cap_ptrace_access_check(&other, 0), 0);
	KT_EXPECT_EQ(cap_task_setnice(&other, 0), 0);
	/* traceme asks whether the parent holds the ptrace capability. */
	me.cap_permitted = FULL;
	// Our own CAP_SYS_PTRACE, still effective here, does not count: the argument is the parent,
	// and the parent's effective set is asked.
	KT_EXPECT_EQ(cap_ptrace_traceme(&other), -EPERM);
	his.cap_effective = { { bit(CAP_SYS_PTRACE), 0 } };
	KT_EXPECT_EQ(cap_ptrace_traceme(&other), 0);
	kfree(&other);
}

KTEST(security_caps, a_write_removes_the_capability_attribute)
{
	program p;
	removed = 0;
	KT_EXPECT_EQ(cap_inode_need_killpriv(p.d), 0);
	// Both sets are zero, yet the answer becomes 1: the attribute's presence counts, not what it
	// grants.
	set_attr(0x02000000, 0, 0, 0, 0, 20);
	KT_EXPECT_EQ(cap_inode_need_killpriv(p.d), 1);
	KT_EXPECT_EQ(cap_inode_killpriv(p.d), 0);
	KT_EXPECT_EQ(removed, 1);
	static const inode_operations none = {};
	p.ino->i_op = &none;
	KT_EXPECT_EQ(cap_inode_need_killpriv(p.d), 0);
	KT_EXPECT_EQ(cap_inode_killpriv(p.d), 0);
}

KTEST(security_caps, capable_in_a_namespace_owned_by_the_caller)
{
	cred_guard g;
	cred &c = cred_guard::now();
	c.cap_effective = NONE;
	c.euid = 1000;
	user_ns child = {}, grandchild = {};
	child.parent = &init_user_ns;
	grandchild.parent = &child;
	static const struct {
		u32 owner;
		bool grand, have;
		int want;
	} cases[] = {
		{ 1000, false, false, 0 },     /* the caller owns a namespace below its own */
		{ 2000, false, false, -EPERM }, /* someone else's: the caller's own set decides */
		{ 2000, false, true, 0 },
		{ 1000, true, false, 0 },       /* owned one level up */
	};
	for (const auto &k : cases) {
		child.owner = k.owner;
		// 3000 is not the caller, so the last row can succeed only by going up from grandchild to
		// child, which uid 1000 owns and whose parent is the caller's own namespace. With owner
		// 2000 the walk reaches that namespace and the effective set decides.
		grandchild.owner = 3000;
		c.cap_effective = k.have ? kernel_cap_t{ { bit(CAP_SYS_ADMIN), 0 } } : NONE;
		KT_EXPECT_EQ(cap_capable(&c, k.grand ? &grandchild : &child, CAP_SYS_ADMIN, true), k.want);
	}
	/* Credentials of a namespace never reach up into the initial one. */
	cred inner = c;
	// The walk goes from the target towards its ancestors, so from the initial namespace it never
	// meets child, and a full effective set is no help. Against child itself that set decides.
	inner.user_ns = &child;
	inner.cap_effective = FULL;
	KT_EXPECT_EQ(cap_capable(&inner, &init_user_ns, CAP_SYS_ADMIN, true), -EPERM);
	KT_EXPECT_EQ(cap_capable(&inner, &child, CAP_SYS_ADMIN, true), 0);
}

KTEST(security_caps, commit_charges_may_use_the_reserve_only_for_the_administrator)
{
	cred_guard g;
	cred &c = cred_guard::now();
	int policy = sysctl_overcommit_memory;
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	/* A charge that fits only within the last 1/32 of the room, the administrator's. */
	long long room = (long long)totalram_pages * sysctl_overcommit_ratio / 100;
	// Brings the total to one page below the room. With a room of 3200 pages, 100 are the
	// administrator's: a total of 3199 passes with CAP_SYS_ADMIN, but is past 3100 and fails
	// without it.
	long pages = (long)(room - vm_committed_as - 1);
	long long before = vm_committed_as;
	c.cap_effective = FULL;
	KT_EXPECT_EQ(cap_vm_enough_memory(nullptr, pages), 0);
	KT_EXPECT_EQ(vm_committed_as, before + pages);
	vm_unacct_memory(pages);
	c.cap_effective.cap[0] &= ~bit(CAP_SYS_ADMIN);
	// Cleared beforehand, as an earlier use of a privilege may have left it set and spoiled the
	// check at the end.
	get_current()->flags &= ~PF_SUPERPRIV;
	KT_EXPECT_EQ(cap_vm_enough_memory(nullptr, pages), -ENOMEM);
	KT_EXPECT_EQ(vm_committed_as, before);
	KT_EXPECT_FALSE(get_current()->flags & PF_SUPERPRIV); /* asking is not using the privilege */
	sysctl_overcommit_memory = policy;
}

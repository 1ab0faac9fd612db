/*
 * Credentials: the boot record, copy-on-write changes (prepare, edit,
 * commit or abort) and the references tasks and holders keep. A record is
 * freed a grace period after its last reference, so readers of another
 * task's credentials under RCU never see it go.
 */
#include <qarno/bug.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/fs.h>
#include <qarno/errno.h>
#include <qarno/key.h>
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/atomic.h>

// Carries a task's credentials from the static boot record through copy, change and release. A
// change starts with prepare_creds, which returns a private copy holding one reference; the caller
// edits it and gives it to commit_creds or abort_creds, which use that reference up. A task has
// two pointers, real_cred and cred, each with a reference of its own, and override_creds replaces
// only the second for a while. cred_init has to run before the first copy, because copies come
// from cred_jar.
constinit supplementary_groups init_groups = { .usage = 2, .ngroups = 0, .nblocks = 0, .small_block = {} };

constinit user_ns init_user_ns = {
	.uid_map = { 1, { { 0, 0, 0xffffffffu } } },
	.gid_map = { 1, { { 0, 0, 0xffffffffu } } },
	.projid_map = { 1, { { 0, 0, 0xffffffffu } } },
	.kref = 3,
	.parent = nullptr,
	.owner = 0,
	.group = 0,
	.proc_inum = 0xEFFFFFFDu,
	.may_mount_sysfs = false,
	.may_mount_proc = false,
};

constinit cred init_cred = {
	.usage = 4,
	.uid = 0, .gid = 0, .suid = 0, .sgid = 0, .euid = 0, .egid = 0, .fsuid = 0, .fsgid = 0,
	.securebits = 0,
	.cap_inheritable = { { 0, 0 } },
	.cap_permitted = { { 0xffffffffu, 0xffffffffu } },
	.cap_effective = { { 0xffffffffu, 0xffffffffu } },
	.cap_bset = { { 0xffffffffu, 0xffffffffu } },
	.jit_keyring = 0,
	.session_keyring = nullptr, .process_keyring = nullptr, .thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.user = &root_user,
	.user_ns = &init_user_ns,
	.group_info = &init_groups,
	.rcu = {},
};

static constinit kmem_cache *cred_jar = nullptr;

// SLAB_PANIC makes a failed creation fatal, so cred_jar needs no check here.
void cred_init() { cred_jar = kmem_cache_create("cred_jar", sizeof(cred), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr); }

const cred *current_cred() { return get_current()->cred; }

static void put_cred_rcu(rcu_callback *rcu)
{
	cred *c = container_of(rcu, cred, rcu);
	// No reference may be taken once the count has reached zero; a nonzero count here means one
	// was taken during the grace period.
	if (c->usage != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", c, c->usage);
	key_put(c->session_keyring);
	key_put(c->process_keyring);
	key_put(c->thread_keyring);
	key_put(c->request_key_auth);
	// A record from cred_alloc_blank starts zeroed and may still have no group list.
	if (c->group_info)
		put_group_info(c->group_info);
	free_uid(c->user);
	kmem_cache_free(cred_jar, c);
}

void __put_cred(cred *c)
{
	BUG_ON(c->usage != 0);
	BUG_ON(c == get_current()->cred || c == get_current()->real_cred);
	/* The boot record is static and lives for ever. */
	BUG_ON(c == &init_cred);
	call_rcu_sched(&c->rcu, put_cred_rcu);
}

void exit_creds(task_struct *tsk)
{
	// The two pointers can name different records during an override, so each is cleared and put
	// separately.
	const cred *c = tsk->real_cred;
	tsk->real_cred = nullptr;
	put_cred(c);
	c = tsk->cred;
	tsk->cred = nullptr;
	put_cred(c);
}

const cred *get_task_cred(task_struct *task)
{
	rcu_read_lock();
	const cred *c;
	// The record may lose its last reference between the load and the increment. atomic_add_unless
	// then refuses to raise a zero count and the loop loads the pointer again; the RCU read lock
	// keeps the memory valid meanwhile.
	do {
		c = rcu_dereference(task->real_cred);
		BUG_ON(!c);
	} while (!atomic_add_unless(&const_cast<cred *>(c)->usage, 1, 0));
	rcu_read_unlock();
	return c;
}

static cred *copy_of(const cred *old)
{
	cred *n = static_cast<cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!n)
		return nullptr;
	// The copy brings the old pointers and count along. The count restarts at 1 for the caller,
	// and each shared object gains the reference that put_cred_rcu will later drop.
	memcpy(n, old, sizeof(*n));
	n->usage = 1;
	get_group_info(n->group_info);
	get_uid(n->user);
	key_get(n->session_keyring);
	key_get(n->process_keyring);
	key_get(n->thread_keyring);
	key_get(n->request_key_auth);
	return n;
}

cred *prepare_creds() { return copy_of(get_current()->cred); }

cred *prepare_exec_creds()
{
	cred *n = prepare_creds();
	if (!n)
		return nullptr;
	key_put(n->thread_keyring);
	n->thread_keyring = nullptr;
	key_put(n->process_keyring);
	n->process_keyring = nullptr;
	return n;
}

cred *prepare_kernel_cred(task_struct *daemon)
{
	// Both branches take a reference, so the put_cred below balances either one.
	const cred *old = daemon ? get_task_cred(daemon) : get_cred(&init_cred);
	cred *n = copy_of(old);
	if (n) {
		key_put(n->session_keyring);
		key_put(n->process_keyring);
		key_put(n->thread_keyring);
		key_put(n->request_key_auth);
		n->session_keyring = n->process_keyring = n->thread_keyring = n->request_key_auth = nullptr;
		n->jit_keyring = 1;
	}
	put_cred(old);
	return n;
}

cred *cred_alloc_blank()
{
	cred *n = static_cast<cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!n)
		return nullptr;
	memset(n, 0, sizeof(*n));
	n->usage = 1;
	return n;
}

int copy_creds(task_struct *p, unsigned long clone_flags)
{
	const cred *pc = p->cred;
	// p->cred already names pc here, so sharing needs only real_cred set and two references taken,
	// one for each pointer.
	if (!pc->thread_keyring && (clone_flags & CLONE_THREAD)) {
		p->real_cred = get_cred(pc);
		get_cred(pc);
		atomic_add_return(1, &pc->user->processes);
		return 0;
	}
	cred *n = copy_of(pc);
	if (!n)
		return -ENOMEM;
	if (clone_flags & CLONE_NEWUSER) {
		put_cred(n);
		return -EINVAL;
	}
	/* A thread keyring is the thread's own: a new thread gets a fresh one. */
	if (n->thread_keyring) {
		key_put(n->thread_keyring);
		n->thread_keyring = nullptr;
		if (clone_flags & CLONE_THREAD) {
			int ret = install_thread_keyring_to_cred(n);
			if (ret < 0) {
				put_cred(n);
				return ret;
			}
		}
	}
	// The process keyring is shared by the threads of one process, so a new process starts without
	// it.
	if (!(clone_flags & CLONE_THREAD)) {
		key_put(n->process_keyring);
		n->process_keyring = nullptr;
	}
	atomic_add_return(1, &n->user->processes);
	p->cred = p->real_cred = get_cred(n);
	return 0;
}

// True when a has no bit that b lacks: 0x5 against 0x7 leaves 0, while 0x8 against 0x7 leaves 0x8
// and fails.
static bool cap_subset(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}

int commit_creds(cred *n)
{
	task_struct *task = get_current();
	const cred *old = task->real_cred;
	// No commit may happen during an override: both pointers must name old, or the two puts at the
	// end would drop the wrong record.
	BUG_ON(task->cred != old);
	BUG_ON(n->usage < 1);
	// The caller's reference serves one task pointer and this one serves the other.
	get_cred(n);
	if (old->euid != n->euid || old->egid != n->egid || old->fsuid != n->fsuid || old->fsgid != n->fsgid ||
	    !cap_subset(n->cap_permitted, old->cap_permitted)) {
		if (task->mm)
			task->mm->flags = (task->mm->flags & ~3ul) | (unsigned long)suid_dumpable;
		task->pdeath_signal = 0;
		// The fence puts the dumpable change ahead of the new credentials becoming visible.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}
	if (n->user != old->user)
		atomic_add_return(1, &n->user->processes);
	rcu_assign_pointer(task->real_cred, n);
	rcu_assign_pointer(task->cred, n);
	/* Told once the new ids are stored: the thread keyring takes them from the task. */
	if (n->fsuid != old->fsuid)
		key_fsuid_changed(task);
	if (n->fsgid != old->fsgid)
		key_fsgid_changed(task);
	if (n->user != old->user)
		atomic_sub_return(1, &old->user->processes);
	put_cred(old);
	put_cred(old);
	return 0;
}

void abort_creds(cred *n)
{
	BUG_ON(n->usage < 1);
	put_cred(n);
}

// The reference the task held on the old record passes to the caller, who must hand it back
// through revert_creds in the same task.
const cred *override_creds(const cred *n)
{
	task_struct *task = get_current();
	const cred *old = task->cred;
	rcu_assign_pointer(task->cred, get_cred(n));
	return old;
}

void revert_creds(const cred *old)
{
	task_struct *task = get_current();
	const cred *over = task->cred;
	rcu_assign_pointer(task->cred, old);
	put_cred(over);
}

int set_security_override(cred *, u32) { return 0; }

int set_create_files_as(cred *c, inode *i)
{
	c->fsuid = i->i_uid;
	c->fsgid = i->i_gid;
	return 0;
}

int set_security_override_from_ctx(cred *, const char *ctx)
{
	(void)strlen(ctx);
	return -EOPNOTSUPP;
}

/*
 * Files for the execution tests, made by the calling task in its own root
 * (the namespace's "rootfs", or a walk fixture's tree): directories and
 * regular files with given bytes and mode.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include <qarno/task_work.h>

namespace execfx {

/* 0, or the error; an existing directory is fine. */
inline int mkdir(const char *name, u16 mode = 0755)
{
	path parent;
	dentry *d = kern_path_create(AT_FDCWD, name, &parent, WALK_DIRECTORY);
	if (IS_ERR(d))
		return PTR_ERR(d) == -EEXIST ? 0 : (int)PTR_ERR(d);
	int err = vfs_mkdir(parent.dentry->d_inode, d, mode);
	done_path_create(&parent, d);
	return err;
}

/* The file at name holding exactly len bytes of data; its writer is gone on return. */
inline int put_file(const char *name, const void *data, size_t len, u16 mode = 0755)
{
	file *f = filp_open(name, O_CREAT | O_WRONLY | O_TRUNC, mode);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	ssize_t n = kernel_write(f, static_cast<const char *>(data), len, 0);
	fput(f);
	task_work_run();
	flush_delayed_fput();
	return n == (ssize_t)len ? 0 : -EIO;
}

} // namespace execfx

#include <qarno/binfmts.h>
#include <qarno/cred.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>

namespace execfx {

/*
 * One exec by a child of the test task, and what the child saw after it:
 * the result, the signals pending, its registers, the first words
 * of its new stack and the bytes at peek_addr, then it exits.
 */
struct run {
	const char *path;
	const char *const *argv, *const *envp;
	bool randomize;          /* leave address randomisation on */
	unsigned long stack_rlim; /* 0: as inherited */
	u32 uid;                 /* not 0: the child's ids (all of them) and no capabilities */
	bool nproc_exceeded;     /* a set-user-ID call left the child over RLIMIT_NPROC, now 0 */
	unsigned long ptrace;    /* the child's PT_* flags during the exec alone (no tracer behind them) */
	unsigned long peek_addr[3]; /* 0: none */
	long (*then)(run &r);       /* called by the started program's task before the peeks; NULL: none */
	long then_result;
	int result;
	u32 pending; /* the first word of the signals pending for the child or its group */
	u32 epc, sp, regs[32];
	u32 stack[52];
	u8 peek[3][32];
	mm_struct mm;            /* the new address space's record as the exec left it */
	vm_area_struct stack_vma;
	char comm[16];
};

inline int run_child(void *arg)
{
	run *r = static_cast<run *>(arg);
	task_struct *me = get_current();
	if (!r->randomize)
		me->personality |= ADDR_NO_RANDOMIZE;
	if (r->stack_rlim)
		me->signal->rlim[RLIMIT_STACK].rlim_cur = r->stack_rlim;
	if (r->nproc_exceeded) {
		me->flags |= PF_NPROC_EXCEEDED;
		me->signal->rlim[RLIMIT_NPROC].rlim_cur = 0;
	}
	if (r->uid) {
		cred *n = prepare_creds();
		n->uid = n->euid = n->suid = n->fsuid = r->uid;
		n->gid = n->egid = n->sgid = n->fsgid = r->uid;
		n->cap_permitted = n->cap_effective = n->cap_inheritable = {};
		commit_creds(n);
	}
	/* Kernel vectors, as a kernel caller passes them. */
	set_addr_limit(KERNEL_ADDR_LIMIT);
	me->ptrace = r->ptrace;
	r->result = do_execve(r->path, r->argv, r->envp);
	me->ptrace = 0;
	r->pending = (u32)(me->pending.signal.sig[0] | me->signal->shared_pending.signal.sig[0]);
	if (!r->result) {
		if (r->then) {
			set_addr_limit(KERNEL_ADDR_LIMIT);
			r->then_result = r->then(*r);
			set_addr_limit(USER_ADDR_LIMIT);
		}
		ptregs *regs = task_user_frame(me);
		r->epc = regs->cp0_epc;
		r->sp = regs->regs[29];
		memcpy(r->regs, regs->regs, sizeof(r->regs));
		(void)user_read_block(r->stack, reinterpret_cast<void *>(r->sp), sizeof(r->stack));
		for (int i = 0; i < 3; i++)
			if (r->peek_addr[i])
				(void)user_read_block(r->peek[i], reinterpret_cast<void *>(r->peek_addr[i]), sizeof(r->peek[i]));
		r->mm = *me->mm;
		vm_area_struct *v = find_vma(me->mm, r->sp);
		if (v)
			r->stack_vma = *v;
		memcpy(r->comm, me->comm, sizeof(r->comm));
	}
	do_exit(0);
}

/* Runs r's exec in a child and reaps it; r holds what the child saw. */
inline run &exec_in_child(run &r)
{
	long pid = kernel_thread(run_child, &r, SIGCHLD);
	if (pid > 0)
		sys_wait4((int)pid, nullptr, 0, nullptr);
	else
		r.result = (int)pid;
	return r;
}

} // namespace execfx

/*
 * Execution domains: the registry that maps a personality number to a
 * handler record, the personality call, and /proc/execdomains. Kernel
 * code is not preempted on this processor, so the registry needs no lock.
 */
#include <qarno/init.h>
#include <qarno/errno.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/personality.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <asm/thread_info.h>

// Keeps a linked list of execution domains and ties each task to one of them. __set_personality
// looks up the domain for a number, stores it in the thread info and moves the module reference
// from the old domain to the new. The default domain is on the list from the start and is also the
// fallback, so a lookup always returns a record.
static constinit unsigned long ident_map[32] = {
	0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
	16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
};

constinit exec_domain default_exec_domain = {
	.name = "Qarno",
	.handler = default_handler,
	.pers_low = 0,
	.pers_high = 0,
	.signal_map = ident_map,
	.signal_invmap = ident_map,
	.err_map = nullptr,
	.socktype_map = nullptr,
	.sockopt_map = nullptr,
	.af_map = nullptr,
	.module = nullptr,
	.next = nullptr,
};

static constinit exec_domain *exec_domains = &default_exec_domain;

static exec_domain *current_domain() { return current_thread_info()->exec_domain; }

void default_handler(int segment, ptregs *regs)
{
	// Returning to personality 0 picks the domain afresh. Its handler is called only if it is not
	// this function, which would otherwise call itself without end.
	if (get_current()->personality != 0)
		__set_personality(0);
	exec_domain *ep = current_domain();
	if (ep && ep->handler != default_handler)
		ep->handler(segment, regs);
	else
		send_sig(SIGSEGV, get_current(), 1);
}

static exec_domain *lookup_exec_domain(unsigned int personality)
{
	unsigned int pers = personality & PER_MASK;
	// The first pass searches what is registered; a miss requests a module by number, such as
	// personality-4, and the second pass looks again. A match whose module cannot be pinned is
	// passed over.
	for (int tries = 0; tries < 2; tries++) {
		for (exec_domain *ep = exec_domains; ep; ep = ep->next)
			if (pers >= ep->pers_low && pers <= ep->pers_high && try_module_get(ep->module))
				return ep;
		if (!tries)
			(void)__request_module(true, "personality-%d", (int)pers);
	}
	return &default_exec_domain;
}

int register_exec_domain(exec_domain *ep)
{
	if (!ep)
		return -EINVAL;
	if (ep->next)
		return -EBUSY;
	// The last entry has a null next although it is registered, so the test above misses it and
	// the list must be walked.
	for (exec_domain *tmp = exec_domains; tmp; tmp = tmp->next)
		if (tmp == ep)
			return -EBUSY;
	ep->next = exec_domains;
	exec_domains = ep;
	return 0;
}

int unregister_exec_domain(exec_domain *ep)
{
	// epp points at the link itself, so removing the head needs no special case.
	for (exec_domain **epp = &exec_domains; *epp; epp = &(*epp)->next) {
		if (*epp == ep) {
			*epp = ep->next;
			ep->next = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

int __set_personality(unsigned int personality)
{
	// The new reference is taken before the old one is dropped, so choosing the same domain again
	// leaves its module count unchanged.
	exec_domain *ep = lookup_exec_domain(personality);
	exec_domain *old = current_domain();
	current_thread_info()->exec_domain = ep;
	get_current()->personality = personality;
	if (old)
		module_put(old->module);
	return 0;
}

long sys_personality(unsigned int personality)
{
	unsigned int old = get_current()->personality;
	if (personality != PER_QUERY && personality != old)
		__set_personality(personality);
	return (long)old;
}

static int execdomains_proc_show(seq_file *m, void *)
{
	for (exec_domain *ep = exec_domains; ep; ep = ep->next)
		seq_printf(m, "%d-%d\t%-16s\t[%s]\n", ep->pers_low, ep->pers_high, ep->name,
			   ep->module ? ep->module->name : "kernel");
	return 0;
}

static int execdomains_proc_open(inode *, file *f) { return single_open(f, execdomains_proc_show, nullptr); }

static constexpr file_operations execdomains_proc_fops = single_file_operations(execdomains_proc_open);

static int __init proc_execdomains_init()
{
	proc_create("execdomains", 0, nullptr, &execdomains_proc_fops);
	return 0;
}
device_initcall(proc_execdomains_init, 005);

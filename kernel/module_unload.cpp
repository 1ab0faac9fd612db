/*
 * Modules once loaded: their references and usage records, exported
 * symbols by name, addresses by module, removal (delete_module), freeing,
 * and /proc/modules.
 */
#include "module-internal.h"
#include <qarno/async.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleloader.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/bug.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/sort.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

constinit char last_unloaded_module[MODULE_NAME_LEN + 1];

namespace {

bool already_uses(module *a, module *b)
{
	list_head *p;
	list_for_each(p, &b->source_list) {
		if (container_of(p, module_usage, source_list)->source == a)
			return true;
	}
	return false;
}

int add_module_usage(module *a, module *b)
{
	auto *use = static_cast<module_usage *>(kmalloc(sizeof(module_usage), GFP_ATOMIC));
	if (!use) {
		printk(KERN_WARNING "%s: out of memory loading\n", a->name);
		return -ENOMEM;
	}
	use->source = a;
	use->target = b;
	list_add(&use->source_list, &b->source_list);
	list_add(&use->target_list, &a->target_list);
	return 0;
}

int cmp_ksym(const void *a, const void *b)
{
	return strcmp(static_cast<const kernel_symbol *>(a)->name, static_cast<const kernel_symbol *>(b)->name);
}

int cmp_name(const void *name, const void *sym)
{
	return strcmp(static_cast<const char *>(name), static_cast<const kernel_symbol *>(sym)->name);
}

struct symbol_search {
	const char *name;
	bool gplok, warn;
	module *owner;
	const kernel_symbol *sym;
};

bool find_symbol_in_section(const kernel_symbol *start, const kernel_symbol *stop, module *owner, void *data)
{
	auto *fsa = static_cast<symbol_search *>(data);
	auto *sym = static_cast<const kernel_symbol *>(
		bsearch(fsa->name, start, stop - start, sizeof(kernel_symbol), cmp_name));
	if (!sym)
		return false;
	fsa->owner = owner;
	fsa->sym = sym;
	return true;
}

} // namespace

void sort_ksymtab(kernel_symbol *syms, unsigned num)
{
	if (num > 1)
		sort(syms, num, sizeof(kernel_symbol), cmp_ksym, nullptr);
}

bool each_symbol_section(bool (*fn)(const kernel_symbol *start, const kernel_symbol *stop, module *owner,
				    void *data),
			 void *data)
{
	if (fn(__start___ksymtab, __stop___ksymtab, nullptr, data) ||
	    fn(__start___ksymtab_gpl, __stop___ksymtab_gpl, nullptr, data) ||
	    fn(__start___ksymtab_gpl_future, __stop___ksymtab_gpl_future, nullptr, data))
		return true;
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (fn(mod->syms, mod->syms + mod->num_syms, mod, data) ||
		    fn(mod->gpl_syms, mod->gpl_syms + mod->num_gpl_syms, mod, data) ||
		    fn(mod->gpl_future_syms, mod->gpl_future_syms + mod->num_gpl_future_syms, mod, data))
			return true;
	}
	return false;
}

const kernel_symbol *find_symbol(const char *name, module **owner, const unsigned long **crc, bool gplok,
				 bool warn)
{
	symbol_search fsa = { name, gplok, warn, nullptr, nullptr };
	if (!each_symbol_section(find_symbol_in_section, &fsa))
		return nullptr;
	if (owner)
		*owner = fsa.owner;
	if (crc)
		*crc = nullptr;
	return fsa.sym;
}

const kernel_symbol *resolve_symbol(module *mod, const char *name, char ownername[MODULE_NAME_LEN])
{
	mutex_lock(&module_mutex);
	module *owner;
	const kernel_symbol *sym = find_symbol(name, &owner, nullptr, true, true);
	if (sym) {
		int err = ref_module(mod, owner);
		if (err)
			sym = ERR_PTR<const kernel_symbol>(err);
		strlcpy(ownername, owner ? owner->name : "kernel", MODULE_NAME_LEN);
	}
	mutex_unlock(&module_mutex);
	return sym;
}

module *find_module_all(const char *name, bool even_unformed)
{
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (!even_unformed && mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (!strcmp(mod->name, name))
			return mod;
	}
	return nullptr;
}

module *find_module(const char *name) { return find_module_all(name, false); }

unsigned long module_refcount(module *m) { return m->refptr->incs - m->refptr->decs; }

void __module_get(module *m)
{
	if (m)
		__atomic_add_fetch(&m->refptr->incs, 1, __ATOMIC_RELAXED);
}

bool try_module_get(module *m)
{
	if (!m)
		return true;
	if (m->state == MODULE_STATE_GOING)
		return false;
	__module_get(m);
	return true;
}

void module_put(module *m)
{
	if (!m)
		return;
	__atomic_add_fetch(&m->refptr->decs, 1, __ATOMIC_RELAXED);
	if (m->state == MODULE_STATE_GOING && m->waiter)
		wake_up_process(m->waiter);
}

void __module_put_and_exit(module *m, long code)
{
	module_put(m);
	do_exit(code);
}

int ref_module(module *a, module *b)
{
	if (!b || already_uses(a, b))
		return 0;
	if (b->state == MODULE_STATE_COMING)
		return -EBUSY;
	if (b->state == MODULE_STATE_GOING)
		return -ENOENT;
	__module_get(b);
	int err = add_module_usage(a, b);
	if (err)
		module_put(b);
	return err;
}

int module_unload_init(module *mod)
{
	mod->refptr = static_cast<module_ref *>(kmalloc(sizeof(module_ref), GFP_KERNEL | __GFP_ZERO));
	if (!mod->refptr)
		return -ENOMEM;
	INIT_LIST_HEAD(&mod->source_list);
	INIT_LIST_HEAD(&mod->target_list);
	mod->refptr->incs = 1; /* the loader's, dropped when the initialisation ends */
	mod->waiter = current;
	return 0;
}

void module_unload_free(module *mod)
{
	while (!list_empty(&mod->target_list)) {
		auto *use = list_entry(mod->target_list.next, module_usage, target_list);
		module_put(use->target);
		list_del(&use->source_list);
		list_del(&use->target_list);
		kfree(use);
	}
	kfree(mod->refptr);
	mod->refptr = nullptr;
}

void *__symbol_get(const char *name)
{
	mutex_lock(&module_mutex);
	module *owner;
	const kernel_symbol *sym = find_symbol(name, &owner, nullptr, true, true);
	if (sym && owner && (owner->state != MODULE_STATE_LIVE || !try_module_get(owner)))
		sym = nullptr;
	mutex_unlock(&module_mutex);
	return sym ? reinterpret_cast<void *>(sym->value) : nullptr;
}

void __symbol_put(const char *name)
{
	mutex_lock(&module_mutex);
	module *owner;
	const kernel_symbol *sym = find_symbol(name, &owner, nullptr, true, false);
	BUG_ON(!sym);
	module_put(owner);
	mutex_unlock(&module_mutex);
}

void symbol_put_addr(void *addr)
{
	if (core_kernel_text((unsigned long)addr))
		return;
	module *mod = __module_text_address((unsigned long)addr);
	BUG_ON(!mod);
	module_put(mod);
}

module *__module_address(unsigned long addr)
{
	if (addr < module_addr_min || addr > module_addr_max)
		return nullptr;
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (within_region(addr, mod->module_core, mod->core_size) || within_region(addr, mod->module_init, mod->init_size))
			return mod;
	}
	return nullptr;
}

module *__module_text_address(unsigned long addr)
{
	module *mod = __module_address(addr);
	if (mod && !within_region(addr, mod->module_init, mod->init_text_size) &&
	    !within_region(addr, mod->module_core, mod->core_text_size))
		return nullptr;
	return mod;
}

bool is_module_address(unsigned long addr) { return __module_address(addr); }
bool is_module_text_address(unsigned long addr) { return __module_text_address(addr); }
bool is_module_percpu_address(unsigned long) { return false; }

/* The taint bits a module can carry, in the order they are shown. */
static char *module_taint_letters(module *m, char *buf)
{
	static constexpr struct {
		unsigned bit;
		char c;
	} letters[] = { { TAINT_PROPRIETARY_MODULE, 'P' }, { TAINT_OOT_MODULE, 'O' }, { TAINT_FORCED_MODULE, 'F' },
			{ TAINT_CRAP, 'C' } };
	for (const auto &l : letters)
		if (m->taints & (1ul << l.bit))
			*buf++ = l.c;
	return buf;
}

char *module_flags(module *m, char *buf)
{
	char *p = buf;
	if (m->taints || m->state == MODULE_STATE_GOING || m->state == MODULE_STATE_COMING) {
		*p++ = '(';
		p = module_taint_letters(m, p);
		if (m->state == MODULE_STATE_GOING)
			*p++ = '-';
		if (m->state == MODULE_STATE_COMING)
			*p++ = '+';
		*p++ = ')';
	}
	*p = 0;
	return buf;
}

/* "taint" of /sys/module/NAME: the letters alone. */
int module_taint_text(module *m, char *buf)
{
	char *end = module_taint_letters(m, buf);
	*end = 0;
	return end - buf;
}

void print_modules()
{
	char buf[8];
	printk(KERN_DEFAULT "Modules linked in:");
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		pr_cont(" %s%s", mod->name, module_flags(mod, buf));
	}
	if (last_unloaded_module[0])
		pr_cont(" [last unloaded: %s]", last_unloaded_module);
	pr_cont("\n");
}

void module_free(module *, void *region) { vfree(region); }

void free_module(module *mod)
{
	mod_sysfs_teardown(mod);
	mutex_lock(&module_mutex);
	mod->state = MODULE_STATE_UNFORMED;
	mutex_unlock(&module_mutex);
	module_arch_cleanup(mod);
	module_free_modinfo(mod);
	mutex_lock(&module_mutex);
	module_unload_free(mod);
	mutex_unlock(&module_mutex);
	destroy_params(mod->kp, mod->num_kp);
	mutex_lock(&module_mutex);
	{
		guard<irqsave> g;
		list_del(&mod->list);
	}
	mutex_unlock(&module_mutex);
	module_free(mod, mod->module_init);
	kfree(mod->args);
	module_free(mod, mod->module_core);
}

static int try_stop_module(module *mod, int flags)
{
	if (flags & O_NONBLOCK) {
		guard<irqsave> g;
		if (module_refcount(mod))
			return -EWOULDBLOCK;
		mod->state = MODULE_STATE_GOING;
		return 0;
	}
	mod->state = MODULE_STATE_GOING;
	synchronize_sched();
	return 0;
}

long sys_delete_module(const char *name_user, unsigned int flags)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	char name[MODULE_NAME_LEN];
	if (user_string_copy(name, name_user, MODULE_NAME_LEN - 1) < 0)
		return -EFAULT;
	name[MODULE_NAME_LEN - 1] = 0;
	if (mutex_lock_interruptible(&module_mutex))
		return -EINTR;
	module *mod = find_module(name);
	int ret = 0;
	if (!mod)
		ret = -ENOENT;
	else if (!list_empty(&mod->source_list))
		ret = -EWOULDBLOCK;
	else if (mod->state != MODULE_STATE_LIVE || (mod->init && !mod->exit))
		ret = -EBUSY;
	if (!ret) {
		mod->waiter = current;
		ret = try_stop_module(mod, flags);
	}
	if (ret) {
		mutex_unlock(&module_mutex);
		return ret;
	}
	/* Every put on a going module wakes the remover. */
	while (module_refcount(mod)) {
		mutex_unlock(&module_mutex);
		for (;;) {
			current->state = TASK_UNINTERRUPTIBLE;
			if (!module_refcount(mod))
				break;
			schedule();
		}
		current->state = TASK_RUNNING;
		mutex_lock(&module_mutex);
	}
	mutex_unlock(&module_mutex);
	if (mod->exit)
		mod->exit();
	module_notify(MODULE_EVENT_GOING, mod);
	async_synchronize_full();
	strlcpy(last_unloaded_module, mod->name, sizeof(last_unloaded_module));
	free_module(mod);
	return 0;
}

/* /proc/modules: one line per formed module, newest first, under module_mutex. */
static void *m_start(seq_file *, loff_t *pos)
{
	mutex_lock(&module_mutex);
	return seq_list_start(&modules, *pos);
}

static void *m_next(seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &modules, pos); }

static void m_stop(seq_file *, void *) { mutex_unlock(&module_mutex); }

static int m_show(seq_file *m, void *p)
{
	module *mod = list_entry(static_cast<list_head *>(p), module, list);
	if (mod->state == MODULE_STATE_UNFORMED)
		return 0;
	seq_printf(m, "%s %u", mod->name, mod->init_size + mod->core_size);
	seq_printf(m, " %lu ", module_refcount(mod));
	bool printed = false;
	list_head *u;
	list_for_each(u, &mod->source_list) {
		seq_printf(m, "%s,", list_entry(u, module_usage, source_list)->source->name);
		printed = true;
	}
	if (mod->init && !mod->exit) {
		seq_printf(m, "[permanent],");
		printed = true;
	}
	if (!printed)
		seq_printf(m, "-");
	seq_printf(m, " %s", mod->state == MODULE_STATE_GOING	 ? "Unloading"
			     : mod->state == MODULE_STATE_COMING ? "Loading"
								 : "Live");
	seq_printf(m, " 0x%pK", mod->module_core);
	char buf[8];
	if (mod->taints)
		seq_printf(m, " %s", module_flags(mod, buf));
	seq_printf(m, "\n");
	return 0;
}

static constinit const seq_operations modules_op = { m_start, m_stop, m_next, m_show };

static int modules_open(inode *, file *f) { return seq_open(f, &modules_op); }

static constinit const file_operations proc_modules_operations = seq_file_operations(modules_open);

static int __init proc_modules_init()
{
	proc_create("modules", 0, nullptr, &proc_modules_operations);
	return 0;
}
device_initcall(proc_modules_init, 055);

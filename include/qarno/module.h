/*
 * Loadable modules: ELF relocatable objects linked into the running kernel
 * (kernel/module.cpp loads them, kernel/module_unload.cpp keeps their
 * references and removes them).
 *
 * The record is the module object's own ".gnu.linkonce.this_module"
 * section, which <qarno/module.h> defines in a module's source (MODULE
 * set), copied into the module's core region when it loads.
 *
 * Locks: module_mutex guards the list, the usage records, symbol
 * resolution and removal. Address and symbol lookups walk the list without
 * it (oops context); a module is unlinked with interrupts masked and freed
 * after that.
 */
#pragma once

#include <qarno/elf.h>
#include <qarno/export.h>
#include <qarno/init.h>
#include <qarno/kallsyms.h>
#include <qarno/list.h>
#include <qarno/moduleparam.h>
#include <qarno/types.h>

struct extable_entry;
struct mips_hi16;
struct mutex;
struct notifier_block;
struct task_struct;

/* The processor layer's part of a module (arch/mips/cpu/module.cpp). */
struct mod_arch_specific {
	mips_hi16 *r_mips_hi16_list; /* HI16 relocations waiting for their LO16, newest first */
	list_head dbe_list;          /* in the list of bus-error tables, with interrupts off */
	const extable_entry *dbe_start, *dbe_end;
};

enum module_state {
	MODULE_STATE_LIVE = 0,
	MODULE_STATE_COMING = 1, /* the initialisation routine runs */
	MODULE_STATE_GOING = 2,  /* being removed, or its initialisation failed */
	MODULE_STATE_UNFORMED = 3, /* being loaded or freed: invisible to lookups */
};

/* Gets and puts are counted apart, so a get and a put never write the same word. */
struct module_ref {
	unsigned long incs, decs;
};

struct module_sect_attrs;
struct module_notes_attrs;

struct module {
	module_state state;
	list_head list; /* in modules, newest first */
	char name[MODULE_NAME_LEN];

	module_kobject mkobj;
	module_attribute *modinfo_attrs; /* the copies made for this module's /sys files */
	const char *version, *srcversion;
	kobject *holders_dir;

	const kernel_symbol *syms;
	const unsigned long *crcs;
	unsigned int num_syms;
	kernel_param *kp;
	unsigned int num_kp;
	unsigned int num_gpl_syms;
	const kernel_symbol *gpl_syms;
	const unsigned long *gpl_crcs;
	const kernel_symbol *gpl_future_syms;
	const unsigned long *gpl_future_crcs;
	unsigned int num_gpl_future_syms;

	unsigned int num_exentries;
	extable_entry *extable; /* sorted; entries in the init region go with it */

	int (*init)();

	void *module_init, *module_core; /* the two regions; module_init is null once freed */
	unsigned int init_size, core_size;
	unsigned int init_text_size, core_text_size;
	unsigned int init_ro_size, core_ro_size;

	mod_arch_specific arch;

	unsigned long taints; /* the kernel's taint bits this module set */

	/* Symbols for address lookups: all of them while loading, the core text ones once live. */
	elf32_sym *symtab, *core_symtab;
	unsigned int num_symtab, core_num_syms;
	char *strtab, *core_strtab;

	module_sect_attrs *sect_attrs;
	module_notes_attrs *notes_attrs;

	char *args;

	list_head source_list; /* usage records of the modules that use this one */
	list_head target_list; /* usage records of the modules this one uses */
	task_struct *waiter;   /* the loader, then the remover */
	void (*exit)();

	module_ref *refptr;
};

/* "3.9.6 mod_unload MIPS32_R2 32BIT ": the one compatibility test of a module. */
#define VERMAGIC_STRING "3.9.6 mod_unload MIPS32_R2 32BIT "

extern list_head modules;
extern mutex module_mutex;
/* Set by the sysctl and the boot parameter "nomodule": no loading or removal from then on. */
extern int modules_disabled;

/* The notifier chain's events; the data is the module. */
constexpr unsigned long MODULE_EVENT_LIVE = 0, MODULE_EVENT_COMING = 1, MODULE_EVENT_GOING = 2;
int register_module_notifier(notifier_block *nb);
int unregister_module_notifier(notifier_block *nb);

/*
 * Loads the image (len bytes; the caller's copy, which the load consumes
 * and frees with vfree) with the argument text uargs, a user address, and
 * the finit_module flags: 0 or the error. The image must be vmalloc memory.
 */
constexpr int MODULE_INIT_IGNORE_MODVERSIONS = 1, MODULE_INIT_IGNORE_VERMAGIC = 2;
int load_module(void *image, unsigned long len, const char *uargs, int flags);

/* References; a null module is built-in code and always succeeds. */
unsigned long module_refcount(module *m);
void __module_get(module *m);
bool try_module_get(module *m);
void module_put(module *m);
/* Drops the reference that kept m loaded while the calling kernel thread ran its code, and ends the thread. */
__attribute__((noreturn)) void __module_put_and_exit(module *m, long code);
/* Records that a uses b, with a reference on b: 0, -EBUSY (b coming), -ENOENT (b going) or -ENOMEM. */
int ref_module(module *a, module *b);

/*
 * An exported symbol by name: the kernel's tables, then every formed
 * module's, newest first. *owner (when given) is the module, or null for
 * the kernel; *crc is always set to null: no symbol versions here.
 */
const kernel_symbol *find_symbol(const char *name, module **owner, const unsigned long **crc, bool gplok,
				 bool warn);
/* The address of an exported symbol with a reference on its module, or 0. */
void *__symbol_get(const char *name);
void __symbol_put(const char *name);
void symbol_put_addr(void *addr);
/* Calls fn on each export table (kernel first, owner null) until it returns true. */
bool each_symbol_section(bool (*fn)(const kernel_symbol *start, const kernel_symbol *stop, module *owner,
				    void *data),
			 void *data);

/* By name, under module_mutex: unformed ones only with find_module_all's flag. */
module *find_module(const char *name);
module *find_module_all(const char *name, bool even_unformed);

/* The module whose region (text only, for the second) holds addr, or null. Lock-free. */
module *__module_address(unsigned long addr);
module *__module_text_address(unsigned long addr);
bool is_module_address(unsigned long addr);
bool is_module_text_address(unsigned long addr);
bool is_module_percpu_address(unsigned long addr);

/* The taint letters and state mark of /proc/modules: "", or "(OF+)" and the like. */
char *module_flags(module *m, char *buf);

/*
 * The exception-table entry for an instruction address, from the kernel's
 * table or a loaded module's; NULL when there is none. Lock-free.
 */
const extable_entry *search_exception_tables(unsigned long addr);
const extable_entry *search_module_extables(unsigned long addr);
/* Start-up: sorts the kernel's table by instruction address unless the link did. */
void sort_main_extable();

/* Kernel text: [_stext, _etext], and start-up text while booting. */
int core_kernel_text(unsigned long addr);
int core_kernel_data(unsigned long addr);
int kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);

/* "Modules linked in:" and the loaded modules on one line, with the last one removed. */
void print_modules();
extern char last_unloaded_module[MODULE_NAME_LEN + 1];

/* Module symbols for kernel/kallsyms.cpp: lock-free, formed modules only. */
const char *module_address_lookup(unsigned long addr, unsigned long *size, unsigned long *offset, char **modname,
				  char *namebuf);
int lookup_module_symbol_name(unsigned long addr, char *symname);
int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			       char *name);
int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
		       int *exported);
unsigned long module_kallsyms_lookup_name(const char *name);
int module_kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data);

#ifdef MODULE
/*
 * In a module's source: its record, found by the loader in the section of
 * this name. module_init and module_exit name the routines; a module
 * without them has none (the weak references stay null).
 */
extern "C" int init_module() __attribute__((weak));
extern "C" void cleanup_module() __attribute__((weak));
extern "C" {
__attribute__((section(".gnu.linkonce.this_module"), used)) module __this_module = {
	.state = MODULE_STATE_UNFORMED,
	.list = {},
	.name = KBUILD_MODNAME,
	.init = init_module,
	.exit = cleanup_module,
};
}
#define THIS_MODULE (&__this_module)
#define module_init(fn)                                                                              \
	extern "C" __attribute__((section(".init.text"))) int init_module() { return fn(); }
#define module_exit(fn) \
	extern "C" void cleanup_module() { fn(); }

#define QARNO_MODINFO_CAT2_(a, b) a##b
#define QARNO_MODINFO_CAT_(a, b) QARNO_MODINFO_CAT2_(a, b)
/* A "tag=value" entry of the ".modinfo" section, which the loader reads and does not keep. */
#define MODULE_INFO(tag, info)                                                                        \
	static const char QARNO_MODINFO_CAT_(__modinfo_, __COUNTER__)[] __attribute__((                 \
		section(".modinfo"), used, aligned(1))) = #tag "=" info
#define MODULE_VERSION(v) MODULE_INFO(version, v)
#define MODULE_LICENSE(l) MODULE_INFO(license, l)
MODULE_INFO(vermagic, VERMAGIC_STRING);

/* A parameter of this module: its /sys file is parameters/NAME with mode perm (0: none). */
#define module_param_named(name, var, type, perm)                                                     \
	static kernel_param __param_##name __attribute__((section("__param"), used, aligned(4))) = {     \
		#name, &param_ops_##type, (perm), -1, &(var)                                          \
	}
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#else
#define THIS_MODULE ((module *)nullptr)
#endif

/*
 * What the module loader's files share: the loader (module.cpp), the
 * references, removal and listings (module_unload.cpp), the /sys files
 * (module_sysfs.cpp) and the module symbols (module_kallsyms.cpp).
 */
#pragma once

#include <qarno/module.h>
#include <qarno/wait.h>

struct load_info;

/* A module source that uses module target. */
struct module_usage {
	list_head source_list; /* in the target's source list */
	list_head target_list; /* in the source's target list */
	module *source, *target;
};

inline bool within_region(unsigned long addr, void *start, unsigned long size)
{
	return addr >= (unsigned long)start && addr < (unsigned long)start + size;
}

/* Sorts an export table by name. */
void sort_ksymtab(kernel_symbol *syms, unsigned num);
void module_notify(unsigned long event, module *mod);
/* "taint" of /sys/module/NAME: the letters alone; their count. */
int module_taint_text(module *m, char *buf);

/* Loads waiting for another load of the same name, or for an owner still initialising. */
extern wait_queue_head module_wq;
extern unsigned long module_addr_min, module_addr_max;

/* The loader's own reference and the lists; -ENOMEM. */
int module_unload_init(module *mod);
/* Releases the usage records (with their references) and the reference record; under module_mutex. */
void module_unload_free(module *mod);
/* Tears the module down and frees it, the record last. */
void free_module(module *mod);
/* Executable kernel memory for a module's region, and its release. */
void *module_alloc(unsigned long size);
void module_free(module *mod, void *region);

/* The exported symbol name resolves to for mod, recording the use: the entry, null, or an ERR_PTR. */
const kernel_symbol *resolve_symbol(module *mod, const char *name, char ownername[MODULE_NAME_LEN]);

/* /sys/module/NAME: made after the parameters are parsed, removed first when the module goes. */
int mod_sysfs_setup(module *mod, const load_info *info, kernel_param *kparam, unsigned num_params);
void mod_sysfs_teardown(module *mod);
/* The "version" and "srcversion" texts from the ".modinfo" tags; freed by module_free_modinfo. */
void setup_modinfo(module *mod, const load_info *info);
void module_free_modinfo(module *mod);

/* What the loader knows of the object while it loads it. */
struct load_info {
	elf32_hdr *hdr;
	unsigned long len;
	elf32_shdr *sechdrs;
	char *secstrings, *strtab;
	unsigned long strtab_size;
	unsigned long symoffs, stroffs;
	unsigned num_debug;
	struct {
		unsigned sym, str, mod, vers, info, pcpu;
	} index;
};

/* The ".modinfo" value of tag, or null. */
const char *get_modinfo(const load_info *info, const char *tag);
/* Index of the first allocated section called name, or 0. */
unsigned find_sec(const load_info *info, const char *name);

/* The symbol tables' type letters, and the core symbol table once the init region goes. */
void add_kallsyms(module *mod, const load_info *info);
bool is_core_symbol(const elf32_sym *src, const elf32_shdr *sechdrs, unsigned shnum);

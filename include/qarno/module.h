/*
 * Loadable modules. Stand-in until the module loader exists: only the
 * fields of the module record that the exception-table code reads and
 * writes. The loader sorts a module's table with sort_extable after loading
 * and calls trim_init_extable when it frees the initialisation area.
 */
#pragma once

#include <qarno/kallsyms.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct extable_entry;
struct mips_hi16;

/* The processor layer's part of a module (arch/mips/cpu/module.cpp). */
struct mod_arch_specific {
	mips_hi16 *r_mips_hi16_list; /* HI16 relocations waiting for their LO16, newest first */
	list_head dbe_list;          /* in the list of bus-error tables, with interrupts off */
	const extable_entry *dbe_start, *dbe_end;
};

struct module {
	void *module_init;            /* start of the initialisation area */
	unsigned int init_size;       /* its size in bytes */
	unsigned int num_exentries;   /* entries in the exception table */
	extable_entry *extable;       /* the exception table, sorted */
	char name[MODULE_NAME_LEN];
	mod_arch_specific arch;
};

/*
 * The exception-table entry for an instruction address, from the kernel's
 * table or a loaded module's; NULL when there is none. Lock-free.
 */
const extable_entry *search_exception_tables(unsigned long addr);
/* Start-up: sorts the kernel's table by instruction address. */
void sort_main_extable();

/* "Modules linked in:" and the loaded modules on one line. */
void print_modules();

/* A reference on a module (null: the kernel itself, always granted): true when taken. */
bool try_module_get(module *m);
void module_put(module *m);

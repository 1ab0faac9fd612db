/*
 * Exception tables and kernel text: the fix-up of a faulting instruction,
 * from the image's table or a loaded module's, and whether an address is
 * code of the kernel or of a module.
 */
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/start_kernel.h>
#include <qarno/uaccess.h>

extern "C" char _text[], _etext[], _sinittext[], _einittext[], _sdata[], _edata[];

/* The link orders the table and clears this (scripts/sort-extable); a program linked otherwise sorts at start-up. */
constinit int main_extable_sort_needed = 1;

void sort_main_extable()
{
	if (main_extable_sort_needed) {
		sort_extable(__start___ex_table, __stop___ex_table);
		main_extable_sort_needed = 0;
	} else {
		printk(KERN_NOTICE "__ex_table already sorted, skipping sort\n");
	}
}

const extable_entry *search_module_extables(unsigned long addr)
{
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED || !mod->num_exentries)
			continue;
		const extable_entry *e = search_extable(mod->extable, mod->extable + mod->num_exentries - 1, addr);
		if (e)
			return e;
	}
	return nullptr;
}

const extable_entry *search_exception_tables(unsigned long addr)
{
	/* A fault before start-up sorted the table sorts it itself. */
	if (main_extable_sort_needed)
		sort_main_extable();
	long n = __stop___ex_table - __start___ex_table;
	const extable_entry *e = n ? search_extable(__start___ex_table, __start___ex_table + (n - 1), addr) : nullptr;
	return e ? e : search_module_extables(addr);
}

static bool in_init_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr <= (unsigned long)_einittext;
}

int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_text && addr <= (unsigned long)_etext)
		return 1;
	return system_state == SYSTEM_BOOTING && in_init_text(addr);
}

int core_kernel_data(unsigned long addr) { return addr >= (unsigned long)_sdata && addr < (unsigned long)_edata; }

int __kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr) || is_module_text_address(addr) || in_init_text(addr);
}

int kernel_text_address(unsigned long addr) { return core_kernel_text(addr) || is_module_text_address(addr); }

int func_ptr_is_kernel_text(void *ptr) { return kernel_text_address((unsigned long)ptr); }

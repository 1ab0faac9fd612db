/*
 * Exception tables and kernel text, until modules exist: only the image's
 * own. Kernel text is the image's text and its start-up text; the table
 * is sorted at start-up, or by the first search when that comes earlier.
 */
#include <qarno/kallsyms.h>
#include <qarno/module.h>
#include <qarno/uaccess.h>

extern "C" char _text[], _etext[], _sinittext[], _einittext[];

int __kernel_text_address(unsigned long addr)
{
	return (addr >= (unsigned long)_text && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

void sort_main_extable() { sort_extable(__start___ex_table, __stop___ex_table); }

const extable_entry *search_exception_tables(unsigned long addr)
{
	static constinit bool sorted;
	if (!sorted) {
		sort_extable(__start___ex_table, __stop___ex_table);
		sorted = true;
	}
	long n = __stop___ex_table - __start___ex_table;
	return search_extable(__start___ex_table, __start___ex_table + n - 1, addr);
}

/*
 * The kernel symbol table (kernel/kallsyms.cpp): the image's text symbols,
 * and those of loaded modules, by address and by name.
 */
#pragma once

#include <qarno/types.h>

struct module;

#define KSYM_NAME_LEN 128
#define MODULE_NAME_LEN 60
/* "name+0xoffset/0xsize [module]" with the longest name, numbers and module name */
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + KSYM_NAME_LEN + 2 * 10 + MODULE_NAME_LEN + 1)

/* Each writes at most KSYM_SYMBOL_LEN bytes with the NUL and returns the length; "0x%lx" without a symbol. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* For a return address: looks up address - 1, prints the offset of address. */
int sprint_backtrace(char *buffer, unsigned long address);
/* printk(fmt, the symbol text of address). */
void __print_symbol(const char *fmt, unsigned long address);

/*
 * The name of the symbol holding addr into namebuf (KSYM_NAME_LEN bytes),
 * its size and addr's offset in it, and *modname the module's name (null
 * for the kernel); null when no symbol holds addr.
 */
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset, char **modname,
			    char *namebuf);
/*
 * The size of the function holding addr and addr's offset in it; 0 when
 * no symbol holds addr.
 */
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
/* 0, or -ERANGE when no symbol holds addr. */
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname, char *name);
/* The address of the first symbol called name (a module's as "module:name" too), or 0. */
unsigned long kallsyms_lookup_name(const char *name);
/* fn(data, name, module or null, address) over every symbol until it returns non-zero. */
int kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data);

/* Non-zero when addr lies in kernel text (start-up text included) or module text. */
int __kernel_text_address(unsigned long addr);

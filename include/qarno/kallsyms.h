/*
 * Symbol lines of the kernel symbol table. Stand-in (standins/kernel/kallsyms.cpp)
 * until the symbol table exists: no address has a symbol, so every line is
 * the address as "0x%lx".
 */
#pragma once

#include <qarno/types.h>

#define KSYM_NAME_LEN 128
#define MODULE_NAME_LEN 60
/* "name+0xoffset/0xsize [module]" with the longest name, numbers and module name */
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + KSYM_NAME_LEN + 2 * 10 + MODULE_NAME_LEN + 1)

/* Each writes at most KSYM_SYMBOL_LEN bytes with the NUL and returns the length. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* For a return address: looks up address - 1, prints the offset of address. */
int sprint_backtrace(char *buffer, unsigned long address);

/*
 * The size of the function holding addr and addr's offset in it; 0 when
 * no symbol holds addr.
 */
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);

/* Non-zero when addr lies in kernel text (start-up text included) or module text. */
int __kernel_text_address(unsigned long addr);

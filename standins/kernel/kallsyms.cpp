/*
 * The kernel symbol table, until it exists: every address is one without
 * a symbol, so it prints as a plain address and the unwinder stops where
 * it needs a function's bounds.
 */
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>

int sprint_symbol(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
int sprint_symbol_no_offset(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
int sprint_backtrace(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
int kallsyms_lookup_size_offset(unsigned long, unsigned long *, unsigned long *) { return 0; }

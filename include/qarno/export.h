/*
 * Exported symbols: the names loaded modules may link against. An entry is
 * the symbol's address and its linker name (the mangled name for C++), so
 * that a module's undefined symbol finds it by the name it was compiled
 * with. The kernel's tables are laid out sorted by name by the link, a module's
 * when it is loaded; both are searched by binary search.
 */
#pragma once

#include <qarno/compiler.h>

struct kernel_symbol {
	unsigned long value;
	const char *name;
};
static_assert(sizeof(kernel_symbol) == 8 && __builtin_offsetof(kernel_symbol, name) == 4);

extern "C" kernel_symbol __start___ksymtab[], __stop___ksymtab[], __start___ksymtab_gpl[], __stop___ksymtab_gpl[],
	__start___ksymtab_gpl_future[], __stop___ksymtab_gpl_future[];

/*
 * The entry is written by the assembler, which knows the symbol's linker
 * name; the function holding the statement only carries it and is never
 * called.
 */
#ifdef __mips__
#define QARNO_KSYM_NAME_ "%0"
#else
#define QARNO_KSYM_NAME_ "%c0"
#endif
/*
 * The kernel's entries go to a section each, named after the symbol, so
 * that the link lays the tables out sorted by name; a module's stay in the
 * one section its loader looks for, and are sorted when it loads.
 */
#ifdef MODULE
#define QARNO_KSYM_SECTION_(sec) sec
#else
#define QARNO_KSYM_SECTION_(sec) sec "." QARNO_KSYM_NAME_
#endif
#define QARNO_EXPORT_(sym, sec, id)                                                                   \
	[[gnu::used]] static void id()                                                                \
	{                                                                                             \
		asm volatile(".pushsection __ksymtab_strings,\"aMS\",%%progbits,1\n"                  \
			     "1: .asciz \"" QARNO_KSYM_NAME_ "\"\n"                                   \
			     ".popsection\n"                                                          \
			     ".pushsection " QARNO_KSYM_SECTION_(sec) ",\"a\"\n"                      \
			     ".balign 4\n"                                                            \
			     ".long " QARNO_KSYM_NAME_ ", 1b\n"                                       \
			     ".popsection" ::"X"(&(sym)));                                            \
	}
#define QARNO_EXPORT_ID2_(a, b) a##_##b
#define QARNO_EXPORT_ID_(a, b) QARNO_EXPORT_ID2_(a, b)
/* sym must name one entity: an overloaded function cannot be exported by name. */
#define EXPORT_SYMBOL(sym) QARNO_EXPORT_(sym, "__ksymtab", QARNO_EXPORT_ID_(__ksym, __COUNTER__))
#define EXPORT_SYMBOL_GPL(sym) QARNO_EXPORT_(sym, "__ksymtab_gpl", QARNO_EXPORT_ID_(__ksym, __COUNTER__))
#define EXPORT_SYMBOL_GPL_FUTURE(sym) QARNO_EXPORT_(sym, "__ksymtab_gpl_future", QARNO_EXPORT_ID_(__ksym, __COUNTER__))

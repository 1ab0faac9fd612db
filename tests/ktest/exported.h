/*
 * What a module can link against: the kernel's plain export table, looked
 * up by address so that a table of functions needs no linker names.
 */
#pragma once

#include <qarno/export.h>
#include <qarno/string.h>

struct offered_symbol {
	const char *name;
	unsigned long addr;
};
#define OFFERED(sym) { #sym, (unsigned long)&(sym) }

/* The names of the table's symbols without a plain export, space-separated ("" when all are). */
inline const char *not_exported(const offered_symbol *syms, int n)
{
	static char missing[512];
	missing[0] = 0;
	for (int i = 0; i < n; i++) {
		bool found = false;
		for (const kernel_symbol *s = __start___ksymtab; s < __stop___ksymtab && !found; s++)
			found = s->value == syms[i].addr;
		if (!found) {
			strlcat(missing, " ", sizeof(missing));
			strlcat(missing, syms[i].name, sizeof(missing));
		}
	}
	return missing;
}

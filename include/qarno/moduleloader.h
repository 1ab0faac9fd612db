/*
 * The processor layer's steps of loading a module (arch/mips/cpu/module.cpp),
 * called by the module loader under the module mutex.
 */
#pragma once

#include <qarno/elf.h>

struct module;

/*
 * Applies the REL section relsec against the symbols of section symindex
 * (strtab: their names): 0, -ENOENT (an unknown symbol that is not weak),
 * -ENOEXEC (a type without a handler, a bad jump or LO16, a HI16 without
 * its LO16) or -ENOMEM.
 */
int apply_relocate(elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec, module *me);
/* The handlers by type (v: the symbol's value): 0 or the error apply_relocate returns. */
int apply_r_mips_none(module *me, u32 *location, u32 v);
int apply_r_mips_32_rel(module *me, u32 *location, u32 v);
int apply_r_mips_26_rel(module *me, u32 *location, u32 v);
int apply_r_mips_hi16_rel(module *me, u32 *location, u32 v);
int apply_r_mips_lo16_rel(module *me, u32 *location, u32 v);
/* After loading: registers the module's "__dbe_table" section, if any, for bus-error fix-ups. 0. */
int module_finalize(const elf32_hdr *hdr, const elf32_shdr *sechdrs, module *me);
/* When the module goes: its bus-error table is no longer searched. */
void module_arch_cleanup(module *me);

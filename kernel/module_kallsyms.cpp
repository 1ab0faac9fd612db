/*
 * The symbols of loaded modules: every symbol while a module loads, its
 * core text symbols once its init region is gone. Lookups walk the list
 * without the mutex (they serve oops reports).
 */
#include "module-internal.h"
#include <qarno/errno.h>
#include <qarno/string.h>

namespace {

constexpr u32 SHF_WRITE = 0x1, SHF_EXECINSTR = 0x4;
constexpr u16 SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1;
constexpr u8 STB_WEAK_ = 2, STT_OBJECT = 1;
constexpr u32 INIT_OFFSET_MASK = 1u << 31;

char elf_type(const elf32_sym *sym, const load_info *info)
{
	const elf32_shdr *sechdrs = info->sechdrs;
	if (ELF_ST_BIND(sym->st_info) == STB_WEAK_)
		return (sym->st_info & 0xf) == STT_OBJECT ? 'v' : 'w';
	if (sym->st_shndx == SHN_UNDEF)
		return 'U';
	if (sym->st_shndx == SHN_ABS)
		return 'a';
	if (sym->st_shndx >= SHN_LORESERVE || sym->st_shndx >= info->hdr->e_shnum)
		return '?';
	const elf32_shdr *s = &sechdrs[sym->st_shndx];
	if (s->sh_flags & SHF_EXECINSTR)
		return 't';
	if (s->sh_flags & SHF_ALLOC) {
		if (s->sh_type == SHT_NOBITS)
			return 'b';
		return s->sh_flags & SHF_WRITE ? 'd' : 'r';
	}
	if (s->sh_type == SHT_NOBITS)
		return 'b';
	if (!strncmp(info->secstrings + s->sh_name, ".debug", 6))
		return 'n';
	return '?';
}

/* "$a", "$t", "$d" and their "." forms mark code and data kinds, not functions. */
bool is_arm_mapping_symbol(const char *str)
{
	return str[0] == '$' && strchr("atd", str[1]) && (str[2] == 0 || str[2] == '.');
}

const char *get_ksymbol(module *mod, unsigned long addr, unsigned long *size, unsigned long *offset)
{
	unsigned long nextval;
	if (within_region(addr, mod->module_init, mod->init_size))
		nextval = (unsigned long)mod->module_init + mod->init_text_size;
	else
		nextval = (unsigned long)mod->module_core + mod->core_text_size;
	unsigned best = 0;
	for (unsigned i = 1; i < mod->num_symtab; i++) {
		const elf32_sym *s = &mod->symtab[i];
		if (s->st_shndx == SHN_UNDEF)
			continue;
		const char *name = mod->strtab + s->st_name;
		if (!*name || is_arm_mapping_symbol(name))
			continue;
		if (s->st_value <= addr && s->st_value > mod->symtab[best].st_value)
			best = i;
		if (s->st_value > addr && s->st_value < nextval)
			nextval = s->st_value;
	}
	if (!best)
		return nullptr;
	if (size)
		*size = nextval - mod->symtab[best].st_value;
	if (offset)
		*offset = addr - mod->symtab[best].st_value;
	return mod->strtab + mod->symtab[best].st_name;
}

template <typename F> module *find_module_holding(unsigned long addr, F fn)
{
	module *mod = __module_address(addr);
	return mod && fn(mod) ? mod : nullptr;
}

} // namespace

bool is_core_symbol(const elf32_sym *src, const elf32_shdr *sechdrs, unsigned shnum)
{
	if (src->st_shndx == SHN_UNDEF || src->st_shndx >= shnum || !src->st_name)
		return false;
	const elf32_shdr *sec = sechdrs + src->st_shndx;
	return (sec->sh_flags & SHF_ALLOC) && (sec->sh_flags & SHF_EXECINSTR) && !(sec->sh_entsize & INIT_OFFSET_MASK);
}

void add_kallsyms(module *mod, const load_info *info)
{
	const elf32_shdr *symsec = &info->sechdrs[info->index.sym];
	mod->symtab = reinterpret_cast<elf32_sym *>(symsec->sh_addr);
	mod->num_symtab = symsec->sh_size / sizeof(elf32_sym);
	mod->strtab = reinterpret_cast<char *>(info->sechdrs[info->index.str].sh_addr);
	/* The type letter, worked out while the section headers exist, replaces the info byte. */
	for (unsigned i = 0; i < mod->num_symtab; i++)
		mod->symtab[i].st_info = elf_type(&mod->symtab[i], info);

	mod->core_symtab = reinterpret_cast<elf32_sym *>(static_cast<char *>(mod->module_core) + info->symoffs);
	mod->core_strtab = static_cast<char *>(mod->module_core) + info->stroffs;
	elf32_sym *dst = mod->core_symtab;
	char *s = mod->core_strtab;
	unsigned ndst = 0;
	for (unsigned i = 0; i < mod->num_symtab; i++) {
		/* The entry was chosen by its section's placement, still in the headers. */
		if (i && !is_core_symbol(&mod->symtab[i], info->sechdrs, info->hdr->e_shnum))
			continue;
		dst[ndst] = mod->symtab[i];
		dst[ndst].st_name = s - mod->core_strtab;
		s += strlcpy(s, mod->strtab + mod->symtab[i].st_name, KSYM_NAME_LEN) + 1;
		ndst++;
	}
	mod->core_num_syms = ndst;
}

const char *module_address_lookup(unsigned long addr, unsigned long *size, unsigned long *offset, char **modname,
				  char *namebuf)
{
	const char *ret = nullptr;
	find_module_holding(addr, [&](module *mod) {
		if (modname)
			*modname = mod->name;
		ret = get_ksymbol(mod, addr, size, offset);
		return true;
	});
	if (ret) {
		strlcpy(namebuf, ret, KSYM_NAME_LEN);
		ret = namebuf;
	}
	return ret;
}

int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	bool found = find_module_holding(addr, [&](module *mod) {
		const char *sym = get_ksymbol(mod, addr, nullptr, nullptr);
		if (sym)
			strlcpy(symname, sym, KSYM_NAME_LEN);
		return sym != nullptr;
	});
	return found ? 0 : -ERANGE;
}

int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname,
			       char *name)
{
	bool found = find_module_holding(addr, [&](module *mod) {
		const char *sym = get_ksymbol(mod, addr, size, offset);
		if (!sym)
			return false;
		if (modname)
			strlcpy(modname, mod->name, MODULE_NAME_LEN);
		if (name)
			strlcpy(name, sym, KSYM_NAME_LEN);
		return true;
	});
	return found ? 0 : -ERANGE;
}

int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
		       int *exported)
{
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (symnum < mod->num_symtab) {
			const elf32_sym *s = &mod->symtab[symnum];
			*value = s->st_value;
			*type = (char)s->st_info;
			strlcpy(name, mod->strtab + s->st_name, KSYM_NAME_LEN);
			strlcpy(module_name, mod->name, MODULE_NAME_LEN);
			*exported = 0;
			for (unsigned i = 0; i < mod->num_syms; i++)
				if (!strcmp(mod->syms[i].name, name) && mod->syms[i].value == *value)
					*exported = 1;
			return 0;
		}
		symnum -= mod->num_symtab;
	}
	return -ERANGE;
}

static unsigned long mod_find_symname(module *mod, const char *name)
{
	for (unsigned i = 0; i < mod->num_symtab; i++)
		if (!strcmp(name, mod->strtab + mod->symtab[i].st_name) && mod->symtab[i].st_info != 'U')
			return mod->symtab[i].st_value;
	return 0;
}

unsigned long module_kallsyms_lookup_name(const char *name)
{
	const char *colon = strchr(name, ':');
	if (colon) {
		char modname[MODULE_NAME_LEN];
		size_t n = colon - name;
		if (n >= sizeof(modname))
			return 0;
		memcpy(modname, name, n);
		modname[n] = 0;
		module *mod = find_module_all(modname, false);
		return mod ? mod_find_symname(mod, colon + 1) : 0;
	}
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (unsigned long ret = mod_find_symname(mod, name))
			return ret;
	}
	return 0;
}

int module_kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data)
{
	list_head *p;
	list_for_each(p, &modules) {
		module *mod = list_entry(p, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		for (unsigned i = 0; i < mod->num_symtab; i++) {
			int ret = fn(data, mod->strtab + mod->symtab[i].st_name, mod, mod->symtab[i].st_value);
			if (ret)
				return ret;
		}
	}
	return 0;
}

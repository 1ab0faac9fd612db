/*
 * The processor's part of loading a module: its REL relocations (the
 * addend is in the word relocated), and its bus-error fix-up table.
 *
 * A HI16 relocation cannot be finished alone: the low half of the same
 * address, which a later LO16 holds, decides the carry into the high
 * half. HI16s are queued until their LO16 comes.
 */
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/moduleloader.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/traps.h>

struct mips_hi16 {
	mips_hi16 *next;
	u32 *addr;
	u32 value;
};

namespace {

constinit list_head dbe_list = LIST_HEAD_INIT(dbe_list);

void free_hi16_list(module *me)
{
	for (mips_hi16 *l = me->arch.r_mips_hi16_list, *next; l; l = next) {
		next = l->next;
		kfree(l);
	}
	me->arch.r_mips_hi16_list = nullptr;
}

} // namespace

int apply_r_mips_none(module *, u32 *, u32) { return 0; }

int apply_r_mips_32_rel(module *, u32 *location, u32 v)
{
	*location += v;
	return 0;
}

int apply_r_mips_26_rel(module *me, u32 *location, u32 v)
{
	if (v % 4) {
		printk(KERN_ERR "module %s: dangerous R_MIPS_26 REL relocation\n", me->name);
		return -ENOEXEC;
	}
	if ((v & 0xf0000000) != (((unsigned long)location + 4) & 0xf0000000)) {
		printk(KERN_ERR "module %s: relocation overflow\n", me->name);
		return -ENOEXEC;
	}
	*location = (*location & ~0x03ffffffu) | ((*location + (v >> 2)) & 0x03ffffff);
	return 0;
}

int apply_r_mips_hi16_rel(module *me, u32 *location, u32 v)
{
	auto *n = static_cast<mips_hi16 *>(kmalloc(sizeof(mips_hi16), GFP_KERNEL));
	if (!n)
		return -ENOMEM;
	*n = { me->arch.r_mips_hi16_list, location, v };
	me->arch.r_mips_hi16_list = n;
	return 0;
}

int apply_r_mips_lo16_rel(module *me, u32 *location, u32 v)
{
	u32 vallo = (u32)(s32)(s16)(*location & 0xffff);
	u32 s = v + vallo;
	/* Each waiting HI16 gets the carry of the address this LO16 completes. */
	for (mips_hi16 *l = me->arch.r_mips_hi16_list; l;) {
		if (l->value != v) {
			free_hi16_list(me);
			printk(KERN_ERR "module %s: dangerous R_MIPS_LO16 REL relocation\n", me->name);
			return -ENOEXEC;
		}
		u32 insn = *l->addr;
		*l->addr = (insn & 0xffff0000) | ((insn + (s >> 16) + ((s >> 15) & 1)) & 0xffff);
		mips_hi16 *next = l->next;
		kfree(l);
		l = next;
	}
	me->arch.r_mips_hi16_list = nullptr;
	*location = (*location & 0xffff0000) | (s & 0xffff);
	return 0;
}

namespace {

using reloc_handler = int (*)(module *me, u32 *location, u32 v);
/* By type: types without a handler (1, 3 and all above 6) are refused. */
constexpr reloc_handler reloc_handlers_rel[] = {
	apply_r_mips_none, nullptr, apply_r_mips_32_rel, nullptr, apply_r_mips_26_rel, apply_r_mips_hi16_rel,
	apply_r_mips_lo16_rel,
};

} // namespace

int apply_relocate(elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec, module *me)
{
	const elf32_shdr &rs = sechdrs[relsec];
	auto *rel = reinterpret_cast<const elf32_rel *>(rs.sh_addr);
	auto *symtab = reinterpret_cast<const elf32_sym *>(sechdrs[symindex].sh_addr);
	const elf32_shdr &target = sechdrs[rs.sh_info];
	u32 nsyms = sechdrs[symindex].sh_size / sizeof(elf32_sym);
	me->arch.r_mips_hi16_list = nullptr;
	/* Every way out frees the HI16s still waiting, or a failed load would leak them. */
	int res = 0;
	for (unsigned i = 0; i < rs.sh_size / sizeof(*rel) && !res; i++) {
		/*
		 * The object is the loader's input: a site or symbol outside its
		 * section is refused, not followed. A none entry writes nothing,
		 * so only its symbol must be in the table.
		 */
		bool writes = ELF32_R_TYPE(rel[i].r_info) != 0;
		if ((writes && (target.sh_size < 4 || rel[i].r_offset > target.sh_size - 4)) ||
		    ELF32_R_SYM(rel[i].r_info) >= nsyms) {
			printk(KERN_ERR "module %s: relocation %u out of its section\n", me->name, i);
			res = -ENOEXEC;
			break;
		}
		u32 *location = reinterpret_cast<u32 *>(target.sh_addr + rel[i].r_offset);
		const elf32_sym &sym = symtab[ELF32_R_SYM(rel[i].r_info)];
		if (IS_ERR_VALUE(sym.st_value)) {
			/* An undefined weak symbol leaves its sites as they are. */
			if (ELF_ST_BIND(sym.st_info) == STB_WEAK)
				continue;
			printk(KERN_WARNING "%s: Unknown symbol %s\n", me->name, strtab + sym.st_name);
			res = -ENOENT;
			break;
		}
		u32 type = ELF32_R_TYPE(rel[i].r_info);
		reloc_handler h = type < sizeof(reloc_handlers_rel) / sizeof(reloc_handlers_rel[0])
					  ? reloc_handlers_rel[type]
					  : nullptr;
		if (!h) {
			printk(KERN_ERR "module %s: unsupported relocation type %u\n", me->name, type);
			res = -ENOEXEC;
			break;
		}
		res = h(me, location, sym.st_value);
	}
	if (res) {
		free_hi16_list(me);
		return res;
	}
	/* A HI16 that no LO16 completed cannot be finished. */
	if (me->arch.r_mips_hi16_list) {
		free_hi16_list(me);
		return -ENOEXEC;
	}
	return 0;
}

int module_finalize(const elf32_hdr *hdr, const elf32_shdr *sechdrs, module *me)
{
	const char *secstrings = reinterpret_cast<const char *>(hdr) + sechdrs[hdr->e_shstrndx].sh_offset;
	INIT_LIST_HEAD(&me->arch.dbe_list);
	for (const elf32_shdr *s = sechdrs; s < sechdrs + hdr->e_shnum; s++) {
		if (strcmp("__dbe_table", secstrings + s->sh_name))
			continue;
		me->arch.dbe_start = reinterpret_cast<const extable_entry *>(s->sh_addr);
		me->arch.dbe_end = reinterpret_cast<const extable_entry *>(s->sh_addr + s->sh_size);
		guard<irqsave> g;
		list_add(&me->arch.dbe_list, &dbe_list);
	}
	return 0;
}

const extable_entry *search_module_dbetables(unsigned long addr)
{
	guard<irqsave> g;
	list_head *p;
	list_for_each(p, &dbe_list) {
		module *m = container_of(p, module, arch.dbe_list);
		if (m->arch.dbe_start == m->arch.dbe_end)
			continue;
		const extable_entry *e = search_extable(m->arch.dbe_start, m->arch.dbe_end - 1, addr);
		if (e)
			return e;
	}
	return nullptr;
}

void module_arch_cleanup(module *me)
{
	guard<irqsave> g;
	list_del(&me->arch.dbe_list);
}

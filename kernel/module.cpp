/*
 * The module loader: an ELF relocatable object from user space (or an open
 * file) is checked, laid out in a core region kept while the module lives
 * and an init region freed after its initialisation routine, linked
 * against the export tables, relocated by the processor layer, given its
 * parameters and /sys directory, and initialised.
 *
 * The object is outside input: every offset, size and index it holds is
 * checked before it is followed.
 */
#include "module-internal.h"
#include <qarno/async.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/binfmts.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleloader.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sort.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <asm/cacheflush.h>
#include <asm/traps.h>

constinit list_head modules = LIST_HEAD_INIT(modules);
DEFINE_MUTEX(module_mutex);
constinit int modules_disabled;
DECLARE_WAIT_QUEUE_HEAD(module_wq);
constinit unsigned long module_addr_min = ~0ul, module_addr_max;

static BLOCKING_NOTIFIER_HEAD(module_notify_list);

int register_module_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&module_notify_list, nb); }
int unregister_module_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}

void module_notify(unsigned long event, module *mod) { blocking_notifier_call_chain(&module_notify_list, event, mod); }

kernel_param_named("nomodule", modules_disabled, param_ops_bint, 0);

void *module_alloc(unsigned long size) { return size ? vmalloc_exec(size) : nullptr; }

/* Boards without section rules of their own take the object as it is. */
__attribute__((weak)) int module_frob_arch_sections(elf32_hdr *, elf32_shdr *, char *, module *) { return 0; }

namespace {

constexpr u32 SHF_WRITE = 0x1, SHF_EXECINSTR = 0x4, SHF_STRINGS = 0x20;
constexpr u32 SHT_RELA = 4, SHT_NOTE = 7;
constexpr u16 ET_REL = 1, SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2;
/* A section's placement, kept in its entry size while loading; the top bit marks the init region. */
constexpr u32 INIT_OFFSET_MASK = 1u << 31;
constexpr u32 UNPLACED = ~0u;
/* A region larger than this cannot be had: the sums below stay clear of the wrap. */
constexpr u64 MAX_REGION = 0x7fffffff;

bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

/* The header and the section table lie inside the image and describe an o32 relocatable object. */
int elf_header_check(const load_info *info)
{
	const elf32_hdr *hdr = info->hdr;
	if (info->len < sizeof(elf32_hdr))
		return -ENOEXEC;
	if (memcmp(hdr->e_ident, ELFMAG, sizeof(ELFMAG)) || hdr->e_type != ET_REL || hdr->e_ident[4] != ELFCLASS32 ||
	    hdr->e_machine != EM_MIPS || (hdr->e_flags & EF_MIPS_ABI2) ||
	    ((hdr->e_flags & EF_MIPS_ABI) && (hdr->e_flags & EF_MIPS_ABI) != EF_MIPS_ABI_O32) ||
	    hdr->e_shentsize != sizeof(elf32_shdr))
		return -ENOEXEC;
	/* Words are read in place: this processor faults on a misaligned one. */
	if (hdr->e_shoff >= info->len || hdr->e_shoff % 4 ||
	    (unsigned long)hdr->e_shnum * sizeof(elf32_shdr) > info->len - hdr->e_shoff)
		return -ENOEXEC;
	/* Section 0 and the section names are needed before anything else is read. */
	if (!hdr->e_shnum || hdr->e_shstrndx >= hdr->e_shnum)
		return -ENOEXEC;
	return 0;
}

/* A section's bytes in the file; the sum is taken so that it cannot wrap. */
bool in_file(const elf32_shdr *s, unsigned long len) { return s->sh_size <= len && s->sh_offset <= len - s->sh_size; }

/* The names of sections (or symbols) index a table that ends inside itself. */
bool name_ok(const char *table, unsigned long size, u32 name)
{
	return name < size && memchr(table + name, 0, size - name);
}

int rewrite_section_headers(load_info *info, int flags)
{
	elf32_shdr *sechdrs = info->sechdrs;
	unsigned shnum = info->hdr->e_shnum;
	/* Section 0 is where an absent section is looked up: it may have no bytes to follow from address 0. */
	if (sechdrs[0].sh_size)
		return -ENOEXEC;
	sechdrs[0].sh_addr = 0;
	for (unsigned i = 1; i < shnum; i++) {
		elf32_shdr *s = &sechdrs[i];
		if (s->sh_type != SHT_NOBITS && !in_file(s, info->len)) {
			printk(KERN_ERR "Module len %lu truncated\n", info->len);
			return -ENOEXEC;
		}
		/* Tables read in place are read by words. */
		if ((s->sh_type == SHT_SYMTAB || s->sh_type == SHT_REL || s->sh_type == SHT_RELA) && s->sh_offset % 4)
			return -ENOEXEC;
		s->sh_addr = (u32)(unsigned long)info->hdr + s->sh_offset;
	}
	const elf32_shdr *names = &sechdrs[info->hdr->e_shstrndx];
	if (names->sh_type == SHT_NOBITS || !names->sh_size)
		return -ENOEXEC;
	for (unsigned i = 0; i < shnum; i++)
		if (!name_ok(info->secstrings, names->sh_size, sechdrs[i].sh_name))
			return -ENOEXEC;
	if (!(flags & MODULE_INIT_IGNORE_MODVERSIONS))
		info->index.vers = find_sec(info, "__versions");
	info->index.info = find_sec(info, ".modinfo");
	sechdrs[info->index.vers].sh_flags &= ~SHF_ALLOC;
	sechdrs[info->index.info].sh_flags &= ~SHF_ALLOC;
	return 0;
}

/* The symbol table, its names and the module record, all inside the object. */
module *setup_load_info(load_info *info)
{
	elf32_shdr *sechdrs = info->sechdrs;
	unsigned shnum = info->hdr->e_shnum;
	for (unsigned i = 1; i < shnum; i++) {
		if (sechdrs[i].sh_type == SHT_SYMTAB) {
			info->index.sym = i;
			break;
		}
	}
	info->index.mod = find_sec(info, ".gnu.linkonce.this_module");
	if (!info->index.mod) {
		printk(KERN_WARNING "No module found in object\n");
		return ERR_PTR<module>(-ENOEXEC);
	}
	const elf32_shdr *ms = &sechdrs[info->index.mod];
	if (ms->sh_type == SHT_NOBITS || ms->sh_size != sizeof(module) || ms->sh_offset % 4) {
		printk(KERN_WARNING "Module record of %u bytes, not %u\n", ms->sh_size, (unsigned)sizeof(module));
		return ERR_PTR<module>(-ENOEXEC);
	}
	auto *mod = reinterpret_cast<module *>(ms->sh_addr);
	mod->name[MODULE_NAME_LEN - 1] = 0;
	if (!info->index.sym) {
		printk(KERN_WARNING "%s: module has no symbols (stripped?)\n", mod->name);
		return ERR_PTR<module>(-ENOEXEC);
	}
	elf32_shdr *symsec = &sechdrs[info->index.sym];
	info->index.str = symsec->sh_link;
	if (info->index.str == 0 || info->index.str >= shnum || sechdrs[info->index.str].sh_type == SHT_NOBITS ||
	    !sechdrs[info->index.str].sh_size) {
		printk(KERN_WARNING "%s: module has no symbol names\n", mod->name);
		return ERR_PTR<module>(-ENOEXEC);
	}
	info->strtab = reinterpret_cast<char *>(sechdrs[info->index.str].sh_addr);
	info->strtab_size = sechdrs[info->index.str].sh_size;
	auto *sym = reinterpret_cast<const elf32_sym *>(symsec->sh_addr);
	for (unsigned i = 0; i < symsec->sh_size / sizeof(elf32_sym); i++) {
		if (!name_ok(info->strtab, info->strtab_size, sym[i].st_name)) {
			printk(KERN_WARNING "%s: symbol %u has no name in the table\n", mod->name, i);
			return ERR_PTR<module>(-ENOEXEC);
		}
	}
	return mod;
}

void add_taint_module(module *mod, unsigned flag, int lockdep_ok)
{
	add_taint(flag, lockdep_ok);
	mod->taints |= 1ul << flag;
}

int check_modinfo(module *mod, const load_info *info, int flags)
{
	const char *modmagic = get_modinfo(info, "vermagic");
	if (flags & MODULE_INIT_IGNORE_VERMAGIC)
		modmagic = nullptr;
	if (!modmagic) {
		if (!test_taint(TAINT_FORCED_MODULE))
			printk(KERN_WARNING "%s: %s: kernel tainted.\n", mod->name, "bad vermagic");
		add_taint_module(mod, TAINT_FORCED_MODULE, LOCKDEP_NOW_UNRELIABLE);
	} else if (strcmp(modmagic, VERMAGIC_STRING)) {
		printk(KERN_ERR "%s: version magic '%s' should be '%s'\n", mod->name, modmagic, VERMAGIC_STRING);
		return -ENOEXEC;
	}
	if (!get_modinfo(info, "intree"))
		add_taint_module(mod, TAINT_OOT_MODULE, LOCKDEP_STILL_OK);
	if (get_modinfo(info, "staging")) {
		add_taint_module(mod, TAINT_CRAP, LOCKDEP_STILL_OK);
		printk(KERN_WARNING "%s: module is from the staging directory, the quality is unknown, you have been "
				    "warned.\n",
		       mod->name);
	}
	return 0;
}

/*
 * The section's place at the end of a region of *size bytes, which grows
 * by it. Every section but one of strings starts on a word: the kernel
 * reads records and tables from them by words.
 */
u32 get_offset(u64 *size, const elf32_shdr *s)
{
	u64 align = s->sh_addralign > 4 || (s->sh_flags & SHF_STRINGS) ? s->sh_addralign : 4;
	if (!align)
		align = 1;
	u64 at = (*size + align - 1) / align * align;
	*size = at + s->sh_size;
	return (u32)at;
}

/* Text, read-only data, data, then the rest, in each region; ".init" sections go to the init region. */
int layout_sections(module *mod, load_info *info)
{
	static constexpr u32 masks[4][2] = {
		{ SHF_EXECINSTR | SHF_ALLOC, 0 },
		{ SHF_ALLOC, SHF_WRITE },
		{ SHF_WRITE | SHF_ALLOC, 0 },
		{ SHF_ALLOC, 0 },
	};
	elf32_shdr *sechdrs = info->sechdrs;
	unsigned shnum = info->hdr->e_shnum;
	for (unsigned i = 0; i < shnum; i++)
		sechdrs[i].sh_entsize = UNPLACED;
	u64 size[2] = { 0, 0 }; /* core, init */
	unsigned *text_size[2] = { &mod->core_text_size, &mod->init_text_size };
	unsigned *ro_size[2] = { &mod->core_ro_size, &mod->init_ro_size };
	for (int region = 0; region < 2; region++) {
		for (int m = 0; m < 4; m++) {
			for (unsigned i = 0; i < shnum; i++) {
				elf32_shdr *s = &sechdrs[i];
				bool init = starts_with(info->secstrings + s->sh_name, ".init");
				if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
				    s->sh_entsize != UNPLACED || init != (region == 1))
					continue;
				s->sh_entsize = get_offset(&size[region], s) | (region ? INIT_OFFSET_MASK : 0);
				if (size[region] > MAX_REGION)
					return -ENOMEM;
			}
			if (m == 0)
				*text_size[region] = (unsigned)size[region];
			if (m == 1)
				*ro_size[region] = (unsigned)size[region];
		}
	}
	mod->core_size = (unsigned)size[0];
	mod->init_size = (unsigned)size[1];
	return 0;
}

/* Room for all symbols in the init region, and for the core text symbols at the end of the core region. */
int layout_symtab(module *mod, load_info *info)
{
	elf32_shdr *symsect = &info->sechdrs[info->index.sym];
	elf32_shdr *strsect = &info->sechdrs[info->index.str];
	u64 init = mod->init_size, core = mod->core_size;
	symsect->sh_flags |= SHF_ALLOC;
	symsect->sh_entsize = get_offset(&init, symsect) | INIT_OFFSET_MASK;
	strsect->sh_flags |= SHF_ALLOC;
	strsect->sh_entsize = get_offset(&init, strsect) | INIT_OFFSET_MASK;

	auto *src = reinterpret_cast<const elf32_sym *>(symsect->sh_addr);
	unsigned nsym = symsect->sh_size / sizeof(elf32_sym);
	/* Entry 0 is kept with the core symbols, its name with theirs. */
	u64 ndst = 0, nstr = 0;
	for (unsigned i = 0; i < nsym; i++) {
		if (i == 0 || is_core_symbol(&src[i], info->sechdrs, info->hdr->e_shnum)) {
			nstr += strlen(info->strtab + src[i].st_name) + 1;
			ndst++;
		}
	}
	u64 align = symsect->sh_addralign ? symsect->sh_addralign : 1;
	core = (core + align - 1) / align * align;
	info->symoffs = (unsigned long)core;
	core += ndst * sizeof(elf32_sym);
	info->stroffs = (unsigned long)core;
	core += nstr;
	if (init > MAX_REGION || core > MAX_REGION)
		return -ENOMEM;
	mod->init_size = (unsigned)init;
	mod->core_size = (unsigned)core;
	return 0;
}

void *module_alloc_update_bounds(unsigned long size)
{
	void *ret = module_alloc(size);
	if (ret) {
		mutex_lock(&module_mutex);
		if ((unsigned long)ret < module_addr_min)
			module_addr_min = (unsigned long)ret;
		if ((unsigned long)ret + size > module_addr_max)
			module_addr_max = (unsigned long)ret + size;
		mutex_unlock(&module_mutex);
	}
	return ret;
}

/* Both regions allocated and every allocated section copied in; the record is the copy from now on. */
int move_module(module *mod, load_info *info)
{
	void *core = module_alloc_update_bounds(mod->core_size);
	if (!core)
		return -ENOMEM;
	memset(core, 0, mod->core_size);
	void *init = nullptr;
	if (mod->init_size) {
		init = module_alloc_update_bounds(mod->init_size);
		if (!init) {
			module_free(mod, core);
			return -ENOMEM;
		}
		memset(init, 0, mod->init_size);
	}
	mod->module_core = core;
	mod->module_init = init;
	for (unsigned i = 0; i < info->hdr->e_shnum; i++) {
		elf32_shdr *s = &info->sechdrs[i];
		if (!(s->sh_flags & SHF_ALLOC))
			continue;
		char *dest = s->sh_entsize & INIT_OFFSET_MASK
				     ? static_cast<char *>(init) + (s->sh_entsize & ~INIT_OFFSET_MASK)
				     : static_cast<char *>(core) + s->sh_entsize;
		if (s->sh_type != SHT_NOBITS)
			memcpy(dest, reinterpret_cast<void *>(s->sh_addr), s->sh_size);
		s->sh_addr = (u32)(unsigned long)dest;
	}
	return 0;
}

module *layout_and_allocate(load_info *info, int flags)
{
	module *mod = setup_load_info(info);
	if (IS_ERR(mod))
		return mod;
	int err = check_modinfo(mod, info, flags);
	if (err)
		return ERR_PTR<module>(err);
	err = module_frob_arch_sections(info->hdr, info->sechdrs, info->secstrings, mod);
	if (err < 0)
		return ERR_PTR<module>(err);
	err = layout_sections(mod, info);
	if (!err)
		err = layout_symtab(mod, info);
	if (!err)
		err = move_module(mod, info);
	if (err)
		return ERR_PTR<module>(err);
	return reinterpret_cast<module *>(info->sechdrs[info->index.mod].sh_addr);
}

bool finished_loading(const char *name)
{
	mutex_lock(&module_mutex);
	module *mod = find_module_all(name, true);
	bool done = !mod || mod->state == MODULE_STATE_LIVE || mod->state == MODULE_STATE_GOING;
	mutex_unlock(&module_mutex);
	return done;
}

/* Sleeps on module_wq until done() holds, a signal comes (-ERESTARTSYS) or timeout jiffies pass (0 left). */
template <typename F> long wait_module_wq(F done, long timeout)
{
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&module_wq, &wait, TASK_INTERRUPTIBLE);
		if (done()) {
			finish_wait(&module_wq, &wait);
			return timeout ? timeout : 1;
		}
		if (signal_pending(current)) {
			finish_wait(&module_wq, &wait);
			return -ERESTARTSYS;
		}
		timeout = schedule_timeout(timeout);
		finish_wait(&module_wq, &wait);
		if (!timeout)
			return done() ? 1 : 0;
	}
}

/* The module enters the list unformed; a load of the same name still in progress is waited for. */
int add_unformed_module(module *mod)
{
	mod->state = MODULE_STATE_UNFORMED;
	for (;;) {
		mutex_lock(&module_mutex);
		module *old = find_module_all(mod->name, true);
		if (!old)
			break;
		if (old->state == MODULE_STATE_COMING || old->state == MODULE_STATE_UNFORMED) {
			mutex_unlock(&module_mutex);
			char name[MODULE_NAME_LEN];
			strlcpy(name, mod->name, sizeof(name));
			if (wait_module_wq([&] { return finished_loading(name); }, MAX_SCHEDULE_TIMEOUT) < 0)
				return -ERESTARTSYS;
			continue;
		}
		mutex_unlock(&module_mutex);
		return -EEXIST;
	}
	list_add(&mod->list, &modules);
	mutex_unlock(&module_mutex);
	return 0;
}

template <typename T> T *section_objs(const load_info *info, const char *name, unsigned *num)
{
	unsigned sec = find_sec(info, name);
	*num = info->sechdrs[sec].sh_size / sizeof(T);
	return reinterpret_cast<T *>(info->sechdrs[sec].sh_addr);
}

void find_module_sections(module *mod, const load_info *info)
{
	unsigned n;
	mod->kp = section_objs<kernel_param>(info, "__param", &mod->num_kp);
	mod->syms = section_objs<kernel_symbol>(info, "__ksymtab", &mod->num_syms);
	mod->crcs = section_objs<unsigned long>(info, "__kcrctab", &n);
	mod->gpl_syms = section_objs<kernel_symbol>(info, "__ksymtab_gpl", &mod->num_gpl_syms);
	mod->gpl_crcs = section_objs<unsigned long>(info, "__kcrctab_gpl", &n);
	mod->gpl_future_syms = section_objs<kernel_symbol>(info, "__ksymtab_gpl_future", &mod->num_gpl_future_syms);
	mod->gpl_future_crcs = section_objs<unsigned long>(info, "__kcrctab_gpl_future", &n);
	mod->extable = section_objs<extable_entry>(info, "__ex_table", &mod->num_exentries);
	section_objs<char[24]>(info, "__verbose", &n); /* counted, and otherwise ignored */
	if (find_sec(info, "__obsparm"))
		printk(KERN_WARNING "%s: Ignoring obsolete parameters\n", mod->name);
	/* No symbol versions here: a table's CRCs are neither kept nor compared. */
	mod->crcs = mod->gpl_crcs = mod->gpl_future_crcs = nullptr;
}

/* An owner still initialising makes the lookup wait for it, up to 30 seconds. */
const kernel_symbol *resolve_symbol_wait(module *mod, const load_info *info, const char *name)
{
	char owner[MODULE_NAME_LEN] = "";
	const kernel_symbol *ksym = nullptr;
	long left = wait_module_wq(
		[&] {
			ksym = resolve_symbol(mod, name, owner);
			return ksym != ERR_PTR<const kernel_symbol>(-EBUSY);
		},
		30 * HZ);
	if (left <= 0 && ksym == ERR_PTR<const kernel_symbol>(-EBUSY))
		printk(KERN_WARNING "%s: gave up waiting for init of module %s.\n", mod->name, owner);
	(void)info;
	return ksym;
}

/* Every symbol gets its final value: its section's address added, or the export it names. */
int simplify_symbols(module *mod, const load_info *info)
{
	const elf32_shdr *symsec = &info->sechdrs[info->index.sym];
	auto *sym = reinterpret_cast<elf32_sym *>(symsec->sh_addr);
	unsigned nsym = symsec->sh_size / sizeof(elf32_sym);
	unsigned shnum = info->hdr->e_shnum;
	for (unsigned i = 1; i < nsym; i++) {
		const char *name = info->strtab + sym[i].st_name;
		switch (sym[i].st_shndx) {
		case SHN_COMMON:
			printk(KERN_DEFAULT "%s: please compile with -fno-common\n", mod->name);
			return -ENOEXEC;
		case SHN_ABS:
			break;
		case SHN_UNDEF: {
			const kernel_symbol *ksym = resolve_symbol_wait(mod, info, name);
			if (ksym && !IS_ERR(ksym)) {
				sym[i].st_value = ksym->value;
				break;
			}
			if (!ksym && ELF_ST_BIND(sym[i].st_info) == STB_WEAK)
				break;
			long err = ksym ? PTR_ERR(ksym) : -ENOENT;
			printk(KERN_WARNING "%s: Unknown symbol %s (err %li)\n", mod->name, name, err);
			return (int)err;
		}
		default:
			if (sym[i].st_shndx >= shnum) {
				if (sym[i].st_shndx >= SHN_LORESERVE)
					break;
				printk(KERN_WARNING "%s: symbol %s in no section\n", mod->name, name);
				return -ENOEXEC;
			}
			sym[i].st_value += info->sechdrs[sym[i].st_shndx].sh_addr;
			break;
		}
	}
	return 0;
}

int apply_relocations(module *mod, const load_info *info)
{
	unsigned shnum = info->hdr->e_shnum;
	for (unsigned i = 1; i < shnum; i++) {
		unsigned target = info->sechdrs[i].sh_info;
		if (target >= shnum || !(info->sechdrs[target].sh_flags & SHF_ALLOC))
			continue;
		int err = 0;
		if (info->sechdrs[i].sh_type == SHT_REL) {
			err = apply_relocate(info->sechdrs, info->strtab, info->index.sym, i, mod);
		} else if (info->sechdrs[i].sh_type == SHT_RELA) {
			printk(KERN_ERR "module %s: RELA relocation unsupported\n", mod->name);
			err = -ENOEXEC;
		}
		if (err < 0)
			return err;
	}
	return 0;
}

int post_relocation(module *mod, const load_info *info)
{
	sort_extable(mod->extable, mod->extable + mod->num_exentries);
	add_kallsyms(mod, info);
	return module_finalize(info->hdr, info->sechdrs, mod);
}

void flush_module_icache(const module *mod)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	if (mod->module_init)
		flush_icache_range((unsigned long)mod->module_init,
				   (unsigned long)mod->module_init + mod->init_size);
	flush_icache_range((unsigned long)mod->module_core, (unsigned long)mod->module_core + mod->core_size);
	set_addr_limit(old);
}

bool exported_by_other(const kernel_symbol *syms, unsigned num, module *mod)
{
	for (unsigned i = 0; i < num; i++) {
		module *owner;
		if (find_symbol(syms[i].name, &owner, nullptr, true, false)) {
			printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", mod->name, syms[i].name,
			       owner ? owner->name : "kernel");
			return true;
		}
	}
	return false;
}

/* Under module_mutex: none of the module's exports may be someone else's already. */
int complete_formation(module *mod)
{
	mutex_lock(&module_mutex);
	int err = 0;
	if (exported_by_other(mod->syms, mod->num_syms, mod) ||
	    exported_by_other(mod->gpl_syms, mod->num_gpl_syms, mod) ||
	    exported_by_other(mod->gpl_future_syms, mod->num_gpl_future_syms, mod))
		err = -ENOEXEC;
	else
		mod->state = MODULE_STATE_COMING;
	mutex_unlock(&module_mutex);
	return err;
}

int unknown_module_param_cb(char *param, char *)
{
	if (strstr(param, "dyndbg")) {
		printk(KERN_WARNING "dyndbg param is supported only in CONFIG_DYNAMIC_DEBUG builds\n");
		return 0;
	}
	return -EINVAL;
}

/* The module's own tables are searched by name, as the kernel's are. */
void sort_module_exports(module *mod)
{
	sort_ksymtab(const_cast<kernel_symbol *>(mod->syms), mod->num_syms);
	sort_ksymtab(const_cast<kernel_symbol *>(mod->gpl_syms), mod->num_gpl_syms);
	sort_ksymtab(const_cast<kernel_symbol *>(mod->gpl_future_syms), mod->num_gpl_future_syms);
}

int do_init_module(module *mod)
{
	current->flags &= ~PF_USED_ASYNC;
	module_notify(MODULE_EVENT_COMING, mod);
	int ret = 0;
	if (mod->init)
		ret = do_one_initcall(mod->init);
	if (ret < 0) {
		mod->state = MODULE_STATE_GOING;
		synchronize_sched();
		module_put(mod);
		module_notify(MODULE_EVENT_GOING, mod);
		free_module(mod);
		wake_up_all(&module_wq);
		return ret;
	}
	if (ret > 0) {
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
				    "%s: loading module anyway...\n",
		       "do_init_module", mod->name, ret, "do_init_module");
		dump_stack();
	}
	mod->state = MODULE_STATE_LIVE;
	module_notify(MODULE_EVENT_LIVE, mod);
	if (current->flags & PF_USED_ASYNC)
		async_synchronize_full();

	mutex_lock(&module_mutex);
	module_put(mod);
	trim_init_extable(mod);
	mod->num_symtab = mod->core_num_syms;
	mod->symtab = mod->core_symtab;
	mod->strtab = mod->core_strtab;
	module_free(mod, mod->module_init);
	mod->module_init = nullptr;
	mod->init_size = mod->init_ro_size = mod->init_text_size = 0;
	mutex_unlock(&module_mutex);
	wake_up_all(&module_wq);
	return 0;
}

} // namespace

unsigned find_sec(const load_info *info, const char *name)
{
	for (unsigned i = 1; i < info->hdr->e_shnum; i++) {
		const elf32_shdr *s = &info->sechdrs[i];
		if ((s->sh_flags & SHF_ALLOC) && !strcmp(info->secstrings + s->sh_name, name))
			return i;
	}
	return 0;
}

const char *get_modinfo(const load_info *info, const char *tag)
{
	if (!info->index.info)
		return nullptr;
	const elf32_shdr *s = &info->sechdrs[info->index.info];
	const char *p = reinterpret_cast<const char *>(s->sh_addr), *end = p + s->sh_size;
	size_t taglen = strlen(tag);
	while (p < end) {
		if (!*p) {
			p++;
			continue;
		}
		const char *nul = static_cast<const char *>(memchr(p, 0, end - p));
		if (!nul)
			return nullptr; /* an unterminated last entry is not one */
		if ((size_t)(nul - p) > taglen && !strncmp(p, tag, taglen) && p[taglen] == '=')
			return p + taglen + 1;
		p = nul + 1;
	}
	return nullptr;
}

int load_module(void *image, unsigned long len, const char *uargs, int flags)
{
	load_info info = {};
	info.hdr = static_cast<elf32_hdr *>(image);
	info.len = len;
	int err = elf_header_check(&info);
	if (err)
		goto free_copy;
	info.sechdrs = reinterpret_cast<elf32_shdr *>(static_cast<char *>(image) + info.hdr->e_shoff);
	info.secstrings = static_cast<char *>(image) + info.sechdrs[info.hdr->e_shstrndx].sh_offset;
	err = rewrite_section_headers(&info, flags);
	if (err)
		goto free_copy;
	{
		module *mod = layout_and_allocate(&info, flags);
		if (IS_ERR(mod)) {
			err = (int)PTR_ERR(mod);
			goto free_copy;
		}
		err = add_unformed_module(mod);
		if (err)
			goto free_module;
		err = module_unload_init(mod);
		if (err)
			goto unlink_mod;
		find_module_sections(mod, &info);
		setup_modinfo(mod, &info);
		err = simplify_symbols(mod, &info);
		if (err < 0)
			goto free_modinfo;
		err = apply_relocations(mod, &info);
		if (err < 0)
			goto free_modinfo;
		sort_module_exports(mod);
		err = post_relocation(mod, &info);
		if (err < 0)
			goto free_modinfo;
		flush_module_icache(mod);
		mod->args = strndup_user(uargs, ~0u >> 1);
		if (IS_ERR(mod->args)) {
			err = (int)PTR_ERR(mod->args);
			mod->args = nullptr;
			goto free_arch_cleanup;
		}
		err = complete_formation(mod);
		if (err)
			goto free_arch_cleanup;
		err = parse_args(mod->name, mod->args, mod->kp, mod->num_kp, -32768, 32767, unknown_module_param_cb);
		if (err < 0)
			goto bug_cleanup;
		err = mod_sysfs_setup(mod, &info, mod->kp, mod->num_kp);
		if (err < 0)
			goto bug_cleanup;
		vfree(image);
		return do_init_module(mod);

	bug_cleanup:
		/* It was coming: loads waiting for it look again (module_wq is woken below). */
		mod->state = MODULE_STATE_GOING;
	free_arch_cleanup:
		synchronize_sched();
		kfree(mod->args);
		module_arch_cleanup(mod);
	free_modinfo:
		module_free_modinfo(mod);
		mutex_lock(&module_mutex);
		module_unload_free(mod);
		mutex_unlock(&module_mutex);
	unlink_mod:
		mutex_lock(&module_mutex);
		{
			/* Address lookups from interrupts walk the list without the mutex. */
			guard<irqsave> g;
			list_del(&mod->list);
		}
		wake_up_all(&module_wq);
		mutex_unlock(&module_mutex);
	free_module:
		module_free(mod, mod->module_init);
		module_free(mod, mod->module_core);
	}
free_copy:
	vfree(image);
	return err;
}

static int may_init_module()
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	return 0;
}

long sys_init_module(void *umod, unsigned long len, const char *uargs)
{
	int err = may_init_module();
	if (err)
		return err;
	if (len < sizeof(elf32_hdr))
		return -ENOEXEC;
	void *image = vmalloc(len);
	if (!image)
		return -ENOMEM;
	if (user_read_block(image, umod, len)) {
		vfree(image);
		return -EFAULT;
	}
	return load_module(image, len, uargs, 0);
}

long sys_finit_module(int fd, const char *uargs, int flags)
{
	int err = may_init_module();
	if (err)
		return err;
	if (flags & ~(MODULE_INIT_IGNORE_MODVERSIONS | MODULE_INIT_IGNORE_VERMAGIC))
		return -EINVAL;
	file *f = fget(fd);
	if (!f)
		return -ENOEXEC;
	loff_t size = i_size_read(f->f_inode);
	if (size > 0x7fffffff) {
		fput(f);
		return -EFBIG;
	}
	if (size == 0) {
		fput(f);
		return -EINVAL;
	}
	char *image = static_cast<char *>(vmalloc((unsigned long)size));
	if (!image) {
		fput(f);
		return -ENOMEM;
	}
	unsigned long len = 0;
	while (len < (unsigned long)size) {
		int n = kernel_read(f, len, image + len, (unsigned long)size - len);
		if (n < 0) {
			fput(f);
			vfree(image);
			return n;
		}
		if (n == 0)
			break;
		len += n;
	}
	fput(f);
	if (len < sizeof(elf32_hdr)) {
		vfree(image);
		return -ENOEXEC;
	}
	return load_module(image, len, uargs, flags);
}

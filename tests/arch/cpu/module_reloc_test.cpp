/*
 * Module relocation: an object the cross compiler made from
 * module_reloc_fixture.c, laid out and its symbols resolved as the loader
 * would, then relocated and its patched words checked; the HI16/LO16
 * pairing and the refusals on small relocation sections of the test's
 * own; the bus-error tables of modules.
 */
#include <qarno/elf.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/moduleloader.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/traps.h>
#include "tests/ktest/log_text.h"

extern const u8 module_reloc_fixture_o[];
extern const size_t module_reloc_fixture_o_size;

namespace {

constexpr u32 COUNTER = 0x81238000; /* low half 0x8000: the high half must carry */
constexpr u32 TABLE = 0x8040fff8;
constexpr u32 HOOK = 0x80123450;
constexpr u32 UNRESOLVED = (u32)-ENOENT;

u32 imm(u32 insn) { return insn & 0xffff; }

/* The object copied into kernel memory, each section at its place in the copy, its symbols resolved. */
struct loaded {
	u8 *image = static_cast<u8 *>(kmalloc(module_reloc_fixture_o_size, GFP_KERNEL));
	u8 *original = static_cast<u8 *>(kmalloc(module_reloc_fixture_o_size, GFP_KERNEL));
	elf32_hdr *hdr = reinterpret_cast<elf32_hdr *>(image);
	elf32_shdr *sec = nullptr;
	unsigned symindex = 0;
	const char *strtab = nullptr;
	module mod = {};

	loaded()
	{
		memcpy(image, module_reloc_fixture_o, module_reloc_fixture_o_size);
		memcpy(original, module_reloc_fixture_o, module_reloc_fixture_o_size);
		strcpy(mod.name, "fixture");
		sec = reinterpret_cast<elf32_shdr *>(image + hdr->e_shoff);
		for (unsigned i = 0; i < hdr->e_shnum; i++) {
			sec[i].sh_addr = (u32)(unsigned long)(image + sec[i].sh_offset);
			if (sec[i].sh_type == SHT_SYMTAB)
				symindex = i;
		}
		strtab = reinterpret_cast<const char *>(sec[sec[symindex].sh_link].sh_addr);
		auto *sym = reinterpret_cast<elf32_sym *>(sec[symindex].sh_addr);
		for (unsigned i = 1; i < sec[symindex].sh_size / sizeof(elf32_sym); i++) {
			const char *name = strtab + sym[i].st_name;
			if (sym[i].st_shndx)
				sym[i].st_value += sec[sym[i].st_shndx].sh_addr;
			else if (!strcmp(name, "counter"))
				sym[i].st_value = COUNTER;
			else if (!strcmp(name, "table"))
				sym[i].st_value = TABLE;
			else if (!strcmp(name, "hook"))
				sym[i].st_value = HOOK;
			else
				sym[i].st_value = UNRESOLVED; /* "maybe" is weak */
		}
	}
	~loaded()
	{
		kfree(original);
		kfree(image);
	}
	int section(const char *name) const
	{
		const char *names = reinterpret_cast<const char *>(image + sec[hdr->e_shstrndx].sh_offset);
		for (unsigned i = 0; i < hdr->e_shnum; i++)
			if (!strcmp(names + sec[i].sh_name, name))
				return i;
		return -1;
	}
	u32 word(int s, u32 off) const { return *reinterpret_cast<const u32 *>(image + sec[s].sh_offset + off); }
	u32 was(int s, u32 off) const { return *reinterpret_cast<const u32 *>(original + sec[s].sh_offset + off); }
};

} // namespace

KTEST(arch_module, relocates_what_the_cross_compiler_made)
{
	loaded l;
	int text = l.section(".text"), rodata = l.section(".rodata");
	KT_ASSERT_GE(text, 0);
	KT_ASSERT_GE(rodata, 0);
	static const char *const rels[] = { ".rel.text", ".rel.rodata" };
	for (const char *rel : rels) {
		int r = l.section(rel);
		KT_ASSERT_GE(r, 0);
		KT_ASSERT_EQ(apply_relocate(l.sec, l.strtab, l.symindex, r, &l.mod), 0);
	}
	KT_EXPECT_NULL(l.mod.arch.r_mips_hi16_list);

	/* Every instruction keeps its opcode and registers; only immediates change. */
	for (u32 off = 0; off < l.sec[text].sh_size; off += 4) {
		u32 mask = (l.was(text, off) >> 26) == 2 ? 0xfc000000 : 0xffff0000; /* j */
		KT_EXPECT_EQ(l.word(text, off) & mask, l.was(text, off) & mask);
	}
	/* bump: counter through a1 with the carry, table's address into v1 (its low half negative). */
	KT_EXPECT_EQ(imm(l.word(text, 0x00)), 0x8124u);
	KT_EXPECT_EQ(imm(l.word(text, 0x0c)), 0x8000u);
	KT_EXPECT_EQ(imm(l.word(text, 0x1c)), 0x8000u);
	KT_EXPECT_EQ(imm(l.word(text, 0x04)), 0x8041u);
	KT_EXPECT_EQ(imm(l.word(text, 0x08)), 0xfff8u);
	KT_EXPECT_EQ(imm(l.word(text, 0x10)), 12u); /* table[3]: relative to v1, not relocated */
	/* call_hook: the jump reaches hook in the jump's own 256 MB region. */
	u32 j = l.word(text, 0x2c);
	KT_EXPECT_EQ(((j & 0x03ffffff) << 2) | ((l.sec[text].sh_addr + 0x30) & 0xf0000000), HOOK);
	KT_EXPECT_EQ(imm(l.word(text, 0x28)), 0x8124u);
	KT_EXPECT_EQ(imm(l.word(text, 0x30)), 0x8000u);
	/* has_maybe: the weak symbol is undefined, so its sites stay as compiled. */
	KT_EXPECT_EQ(l.word(text, 0x34), l.was(text, 0x34));
	KT_EXPECT_EQ(l.word(text, 0x38), l.was(text, 0x38));
	/* where[]: words plus their addends. */
	KT_EXPECT_EQ(l.word(rodata, 0), COUNTER);
	KT_EXPECT_EQ(l.word(rodata, 4), TABLE + 8);
	KT_EXPECT_EQ(l.word(rodata, 8), 0u);
}

namespace {

/* A relocation section of the test's own over code[], against syms[]. */
struct small_module {
	u32 code[8];
	elf32_rel rels[8];
	elf32_sym syms[4] = {};
	char names[16] = "\0sym\0nope\0weak";
	elf32_shdr sec[3] = {};
	module mod = {};
	small_module(u32 sym1, u32 sym2)
	{
		strcpy(mod.name, "fixture");
		syms[1] = { 1, sym1, 0, 0, 0, 1 };
		syms[2] = { 5, sym2, 0, 0, 0, 1 };
		syms[3] = { 10, UNRESOLVED, 0, STB_WEAK << 4, 0, 0 };
		sec[0].sh_addr = (u32)(unsigned long)code;
		sec[0].sh_size = sizeof(code);
		sec[1].sh_addr = (u32)(unsigned long)syms;
		sec[1].sh_size = sizeof(syms);
		sec[2].sh_info = 0;
	}
	int apply(const elf32_rel *list, unsigned n)
	{
		memcpy(rels, list, n * sizeof(elf32_rel));
		sec[2].sh_addr = (u32)(unsigned long)rels;
		sec[2].sh_size = n * sizeof(elf32_rel);
		return apply_relocate(sec, names, 1, 2, &mod);
	}
};

constexpr u32 rel_info(u32 sym, u32 type) { return sym << 8 | type; }
constexpr u32 R_NONE = 0, R_32 = 2, R_26 = 4, R_HI16 = 5, R_LO16 = 6;

} // namespace

KTEST(arch_module, hi16_waits_for_its_lo16)
{
	/* Two HI16s then one LO16 of the same symbol: both get the carry of the whole address. */
	small_module m(0x1234fff0, 0x1234fff0);
	m.code[0] = 0x3c020000;               /* lui v0, 0 */
	m.code[1] = 0x3c030001;               /* lui v1, 1: an addend of 0x10000 */
	m.code[2] = 0x24420020;               /* addiu v0, v0, 0x20 */
	const elf32_rel pair[] = { { 0, rel_info(1, R_HI16) }, { 4, rel_info(1, R_HI16) }, { 8, rel_info(2, R_LO16) } };
	KT_ASSERT_EQ(m.apply(pair, 3), 0);
	/* 0x1234fff0 + 0x20 = 0x12350010: the low half 0x0010, the carry from bit 15 none, high 0x1235. */
	KT_EXPECT_EQ(m.code[0], 0x3c021235u);
	KT_EXPECT_EQ(m.code[1], 0x3c031236u);
	KT_EXPECT_EQ(m.code[2], 0x24420010u);
	KT_EXPECT_NULL(m.mod.arch.r_mips_hi16_list);

	/* A low half with bit 15 set adds one to the high half; a negative addend borrows. */
	small_module n(0x00017ff0, 0x00017ff0);
	n.code[0] = 0x3c020000;
	n.code[1] = 0x8c420010; /* lw v0, 0x10(v0) */
	n.code[2] = 0x3c030000;
	n.code[3] = 0x2463fff0; /* addiu v1, v1, -16 */
	const elf32_rel two[] = { { 0, rel_info(1, R_HI16) }, { 4, rel_info(1, R_LO16) }, { 8, rel_info(1, R_HI16) },
				  { 12, rel_info(1, R_LO16) } };
	KT_ASSERT_EQ(n.apply(two, 4), 0);
	KT_EXPECT_EQ(n.code[0], 0x3c020002u); /* 0x18000: 0x2 << 16 - 0x8000 */
	KT_EXPECT_EQ(n.code[1], 0x8c428000u);
	KT_EXPECT_EQ(n.code[2], 0x3c030001u); /* 0x17fe0 */
	KT_EXPECT_EQ(n.code[3], 0x24637fe0u);
}

KTEST(arch_module, words_jumps_and_the_weak_and_none_types)
{
	small_module m(0x80001000, 0);
	m.code[0] = 0x10;
	m.code[1] = 0x0c000004;      /* jal with an addend of 0x10 */
	m.code[2] = 0x3c020000;
	m.code[3] = 0x24420000;
	m.code[4] = 0xdeadbeef;
	const u32 region = (u32)(unsigned long)&m.code[2] & 0xf0000000;
	m.syms[1].st_value = region | 0x00123450;
	const elf32_rel rels[] = { { 0, rel_info(1, R_32) }, { 4, rel_info(1, R_26) }, { 8, rel_info(3, R_HI16) },
				   { 12, rel_info(3, R_LO16) }, { 16, rel_info(1, R_NONE) },
				   { 0x7ffffff0, rel_info(1, R_NONE) } /* writes nothing: its site may be anywhere */ };
	KT_ASSERT_EQ(m.apply(rels, 6), 0);
	KT_EXPECT_EQ(m.code[0], (region | 0x00123450) + 0x10);
	KT_EXPECT_EQ(m.code[1], 0x0c000000u | ((0x00123450 + 0x10) >> 2));
	KT_EXPECT_EQ(m.code[2], 0x3c020000u); /* weak and undefined: untouched */
	KT_EXPECT_EQ(m.code[3], 0x24420000u);
	KT_EXPECT_EQ(m.code[4], 0xdeadbeefu);
}

KTEST(arch_module, refusals_name_the_module)
{
	struct {
		const char *what;
		u32 sym1, sym2;
		elf32_rel rels[2];
		unsigned n;
		int ret;
		const char *log;
	} cases[] = {
		{ "LO16 of another value", 0x1000, 0x2000, { { 0, rel_info(1, R_HI16) }, { 4, rel_info(2, R_LO16) } }, 2,
		  -ENOEXEC, "module fixture: dangerous R_MIPS_LO16 REL relocation\n" },
		{ "HI16 without LO16", 0x1000, 0, { { 0, rel_info(1, R_HI16) } }, 1, -ENOEXEC, nullptr },
		{ "unknown symbol", 0x1000, UNRESOLVED, { { 0, rel_info(2, R_32) } }, 1, -ENOENT,
		  "fixture: Unknown symbol nope\n" },
		{ "jump to another 256 MB region", 0, 0, { { 4, rel_info(1, R_26) } }, 1, -ENOEXEC,
		  "module fixture: relocation overflow\n" },
		{ "jump to an odd target", 0, 0, { { 4, rel_info(2, R_26) } }, 1, -ENOEXEC,
		  "module fixture: dangerous R_MIPS_26 REL relocation\n" },
		{ "a waiting HI16, then an unknown symbol", 0x1000, UNRESOLVED,
		  { { 0, rel_info(1, R_HI16) }, { 4, rel_info(2, R_LO16) } }, 2, -ENOENT, "fixture: Unknown symbol nope\n" },
		{ "a site past the section", 0x1000, 0, { { 0, rel_info(1, R_HI16) }, { 29, rel_info(1, R_LO16) } }, 2,
		  -ENOEXEC, "module fixture: relocation 1 out of its section\n" },
		{ "a symbol past the table", 0x1000, 0, { { 0, rel_info(4, R_32) } }, 1, -ENOEXEC,
		  "module fixture: relocation 0 out of its section\n" },
		{ "type 1", 0x1000, 0, { { 0, rel_info(1, 1) } }, 1, -ENOEXEC, nullptr },
		{ "type 3", 0x1000, 0, { { 0, rel_info(1, 3) } }, 1, -ENOEXEC, nullptr },
		{ "type 7", 0x1000, 0, { { 0, rel_info(1, 7) } }, 1, -ENOEXEC, nullptr },
	};
	for (auto &c : cases) {
		small_module m(c.sym1, c.sym2);
		const u32 here = (u32)(unsigned long)&m.code[2] & 0xf0000000;
		if (c.rels[0].r_offset == 4) {
			m.syms[1].st_value = here ^ 0x10000000;
			m.syms[2].st_value = here | 0x102;
		}
		m.code[0] = 0x3c020000;
		m.code[1] = 0x0c000000;
		const u32 before[2] = { m.code[0], m.code[1] };
		u64 mark = ring_mark();
		KT_EXPECT_EQ(m.apply(c.rels, c.n), c.ret);
		KT_EXPECT_NULL(m.mod.arch.r_mips_hi16_list);
		KT_EXPECT_EQ(m.code[0], before[0]); /* a queued HI16 is never half applied */
		size_t len;
		const char *log = ring_text_since(mark, &len);
		if (c.log)
			KT_EXPECT_TRUE(strstr(log, c.log) != nullptr);
		if (ktest_current.failed) {
			printk(KERN_ERR "  case: %s\n", c.what);
			return;
		}
	}
}

KTEST(arch_module, bus_error_tables_of_loaded_modules)
{
	/* An object of three sections: the names, one other, and "__dbe_table" with two entries. */
	static char names[] = "\0.shstrtab\0.text\0__dbe_table";
	alignas(4) static u8 image[sizeof(elf32_hdr)];
	static extable_entry table[2] = { { 0xc0001000, 0xc0002000 }, { 0xc0001010, 0xc0002010 } };
	elf32_shdr sec[4] = {};
	auto *hdr = reinterpret_cast<elf32_hdr *>(image);
	hdr->e_shnum = 4;
	hdr->e_shstrndx = 1;
	sec[1].sh_name = 1;
	sec[1].sh_offset = (u32)((unsigned long)names - (unsigned long)image);
	sec[2].sh_name = 11;
	sec[3].sh_name = 17;
	sec[3].sh_addr = (u32)(unsigned long)table;
	sec[3].sh_size = sizeof(table);
	module a = {}, b = {};
	KT_ASSERT_EQ(module_finalize(hdr, sec, &a), 0);
	sec[3].sh_name = 11; /* b has no table */
	KT_ASSERT_EQ(module_finalize(hdr, sec, &b), 0);
	KT_EXPECT_EQ(search_module_dbetables(0xc0001010), &table[1]);
	KT_EXPECT_NULL(search_module_dbetables(0xc0001004));
	module_arch_cleanup(&b);
	module_arch_cleanup(&a);
	KT_EXPECT_NULL(search_module_dbetables(0xc0001010));
	KT_EXPECT_EQ((unsigned long)a.arch.dbe_list.next, 0x100100ul);
	KT_EXPECT_EQ((unsigned long)a.arch.dbe_list.prev, 0x200200ul);
}

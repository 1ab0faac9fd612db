/*
 * The module loader on the test modules the cross compiler built: objects
 * altered one field at a time and refused with their error and message; a
 * module of parameters loaded, shown in /proc/modules and /sys/module, its
 * parameters read and written there, and removed; a module of exports and
 * its user, and the users column, holders links and removal order.
 *
 * The hosted kernel cannot run a module's MIPS code, so the modules loaded
 * here have no routines, or fail before theirs would run.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/notifier.h>
#include <qarno/signal.h>
#include <qarno/vmalloc.h>
#include "kernel/module-internal.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/kernel/module_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/kernel/sysctl_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"
#include "tests/ktest/exported.h"

using namespace modt;

namespace {

constexpr u16 SHN_COMMON = 0xfff2;

/* One altered object and what loading it gives. */
struct refusal {
	const char *what;
	void (*alter)(object &o);
	long err;
	const char *message; /* logged, or null when no message is expected */
};

void truncate_to_40(object &o) { o.len = 40; }
void bad_magic(object &o) { o.hdr()->e_ident[1] = 'X'; }
void not_relocatable(object &o) { o.hdr()->e_type = ET_EXEC; }
void not_mips(object &o) { o.hdr()->e_machine = 3; }
void n32_object(object &o) { o.hdr()->e_flags |= EF_MIPS_ABI2; }
void eabi_object(object &o) { o.hdr()->e_flags = (o.hdr()->e_flags & ~EF_MIPS_ABI) | 0x3000; }
void small_section_headers(object &o) { o.hdr()->e_shentsize = 32; }
void headers_past_the_end(object &o) { o.hdr()->e_shoff = o.len; }
void headers_misaligned(object &o) { o.hdr()->e_shoff -= 2; }
void symbols_misaligned(object &o) { o.sec(".symtab")->sh_offset += 2; }

/* absent sections are looked up as section 0, at address 0 */
void section_0_sized(object &o) { o.shdrs()[0].sh_size = 64; }

void header_table_over_the_end(object &o) { o.hdr()->e_shoff = o.len - 40; }
void section_over_the_end(object &o) { o.sec(".modinfo")->sh_size = o.len; }
/* offset + size wraps to a small number inside the file */
void section_bounds_wrap(object &o)
{
	elf32_shdr *s = o.sec(".modinfo");
	s->sh_size = 0u - s->sh_offset + 0x10;
}
/* NOBITS sections take no file space, but their sizes still add up the region */
void bss_sizes_wrap(object &o)
{
	elf32_shdr *s = o.sec(".bss");
	s->sh_size = 0u - 0x20; /* placed past 0x20: the sum wraps */
}
void no_module_record(object &o) { memcpy(const_cast<char *>(o.sec_name(o.sec(".gnu.linkonce.this_module"))), ".gnu.linkonce.that", 18); }
void no_symbols(object &o) { o.sec(".symtab")->sh_type = SHT_STRTAB; }
void other_vermagic(object &o)
{
	elf32_shdr *s = o.sec(".modinfo");
	char *info = o.at<char>(s);
	char *v = static_cast<char *>(memchr(info, 'M', s->sh_size)); /* "3.9.6 mod_unload MIPS32_R2 32BIT " */
	v[4] = '6';
}
void rela_section(object &o) { o.sec(".rel__param")->sh_type = 4; }
void unknown_relocation(object &o)
{
	elf32_rel *r = o.at<elf32_rel>(o.sec(".rel__param"));
	r->r_info = (r->r_info & ~0xffu) | 3;
}
void common_symbol(object &o) { o.sym("_ZL5level")->st_shndx = SHN_COMMON; }
void symbol_name_outside(object &o) { o.sym("_ZL5level")->st_name = 0x7fffff00; }

const refusal refusals[] = {
	{ "40 bytes", truncate_to_40, -ENOEXEC, nullptr },
	{ "magic", bad_magic, -ENOEXEC, nullptr },
	{ "type", not_relocatable, -ENOEXEC, nullptr },
	{ "machine", not_mips, -ENOEXEC, nullptr },
	{ "n32", n32_object, -ENOEXEC, nullptr },
	{ "other ABI", eabi_object, -ENOEXEC, nullptr },
	{ "header size", small_section_headers, -ENOEXEC, nullptr },
	{ "headers at the end", headers_past_the_end, -ENOEXEC, nullptr },
	{ "headers over the end", header_table_over_the_end, -ENOEXEC, nullptr },
	{ "headers misaligned", headers_misaligned, -ENOEXEC, nullptr },
	{ "symbols misaligned", symbols_misaligned, -ENOEXEC, nullptr },
	{ "section 0 sized", section_0_sized, -ENOEXEC, nullptr },
	{ "section over the end", section_over_the_end, -ENOEXEC, "Module len 2572 truncated\n" },
	{ "section bounds wrap", section_bounds_wrap, -ENOEXEC, "Module len 2572 truncated\n" },
	{ "region sizes wrap", bss_sizes_wrap, -ENOMEM, nullptr },
	{ "no record", no_module_record, -ENOEXEC, "No module found in object\n" },
	{ "no symbols", no_symbols, -ENOEXEC, "qmod_param: module has no symbols (stripped?)\n" },
	{ "vermagic", other_vermagic, -ENOEXEC,
	  "qmod_param: version magic '3.9.6 mod_unload MIPS62_R2 32BIT ' should be '3.9.6 mod_unload MIPS32_R2 32BIT '\n" },
	{ "RELA", rela_section, -ENOEXEC, "module qmod_param: RELA relocation unsupported\n" },
	{ "relocation type", unknown_relocation, -ENOEXEC, "module qmod_param: unsupported relocation type 3\n" },
	{ "common", common_symbol, -ENOEXEC, "qmod_param: please compile with -fno-common\n" },
	{ "symbol name", symbol_name_outside, -ENOEXEC, "qmod_param: symbol 18 has no name in the table\n" },
};

} // namespace

KTEST(kernel_module, altered_objects_are_refused_and_leave_nothing)
{
	KT_ASSERT_EQ(qmod_param_ko_size, size_t(2572)); /* the messages name the length */
	for (const refusal &c : refusals) {
		object o(qmod_param_ko, qmod_param_ko_size);
		c.alter(o);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(o.load(), c.err);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_NULL(loaded("qmod_param"));
		if (c.err != -ENOEXEC || c.message || !c.alter)
			continue;
		/* The header checks print nothing. */
		size_t n;
		ring_text_since(mark, &n);
		KT_EXPECT_EQ(n, size_t(0));
	}
	KT_EXPECT_TRUE(list_empty(&modules));
	/* The same object unaltered loads. */
	object o(qmod_param_ko, qmod_param_ko_size);
	KT_EXPECT_EQ(o.load(), 0l);
	KT_EXPECT_EQ(unload("qmod_param"), 0l);
}

/* A record whose section asks for no alignment, after a section of odd size, still lands on a word. */
KTEST(kernel_module, sections_are_placed_on_words)
{
	object o(qmod_param_ko, qmod_param_ko_size);
	o.sec("__param")->sh_size += 1; /* the section before it in the data pass */
	o.sec(".gnu.linkonce.this_module")->sh_addralign = 1;
	KT_ASSERT_EQ(o.load(), 0l);
	module *m = loaded("qmod_param");
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ((unsigned long)m % 4, 0ul);
	KT_EXPECT_EQ(m->num_kp, 4u);
	KT_EXPECT_EQ(unload("qmod_param"), 0l);
}

KTEST(kernel_module, calls_need_the_capability_and_modules_enabled)
{
	object o(qmod_param_ko, qmod_param_ko_size);
	kernel_cap_t caps = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << 16); /* CAP_SYS_MODULE */
	KT_EXPECT_EQ(o.load(), long(-EPERM));
	KT_EXPECT_EQ(unload("qmod_param"), long(-EPERM));
	test_cred().cap_effective = caps;
	{
		/* The sysctl only ever turns loading off. */
		sysctlt::sysctl_user u;
		ctl_table *t = sysctlt::entry("kernel/modules_disabled");
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(sysctlt::write_at(t, "0\n"), -EINVAL);
		KT_EXPECT_EQ(modules_disabled, 0);
		KT_EXPECT_EQ(sysctlt::write_at(t, "1\n"), 0);
	}
	KT_EXPECT_EQ(modules_disabled, 1);
	KT_EXPECT_EQ(o.load(), long(-EPERM));
	KT_EXPECT_EQ(unload("qmod_param"), long(-EPERM));
	modules_disabled = 0;
	/* So does the boot option, a bare word. */
	char args[] = "nomodule";
	KT_EXPECT_EQ(parse_args("Booting kernel", args, __start___param, __stop___param - __start___param, -1, -1,
				nullptr),
		     0);
	KT_EXPECT_EQ(modules_disabled, 1);
	modules_disabled = 0;
	KT_EXPECT_EQ(unload("qmod_param"), long(-ENOENT));
	KT_EXPECT_EQ(sys_finit_module(0, "", 4), long(-EINVAL));
	KT_EXPECT_EQ(sys_finit_module(999, "", 0), long(-ENOEXEC));
}

KTEST(kernel_module, parameters_and_the_module_files)
{
	sysfst::mounted sys;
	proct::mounted proc;
	cleanup c = { { "qmod_param" } };
	object o(qmod_param_ko, qmod_param_ko_size);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(o.load("level=5 verbose greeting=\"two words\" dyndbg=+p"), 0l);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dyndbg param is supported only in CONFIG_DYNAMIC_DEBUG builds\n"));
	module *m = loaded("qmod_param");
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->state, MODULE_STATE_LIVE);
	KT_EXPECT_NULL(m->module_init);
	KT_EXPECT_EQ(m->init_size, 0u);

	char text[256], want[256];
	snprintf(want, sizeof(want), "qmod_param %u 0 - Live 0x%08lx\n", m->core_size, (unsigned long)m->module_core);
	KT_EXPECT_GT(proct::read_file("/proc/modules", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, want);

	struct {
		const char *path, *text;
	} files[] = {
		{ "/sys/module/qmod_param/parameters/level", "5\n" },
		{ "/sys/module/qmod_param/parameters/verbose", "Y\n" },
		{ "/sys/module/qmod_param/parameters/greeting", "two words\n" },
		{ "/sys/module/qmod_param/version", "1.2\n" },
		{ "/sys/module/qmod_param/initstate", "live\n" },
		{ "/sys/module/qmod_param/initsize", "0\n" },
		{ "/sys/module/qmod_param/refcnt", "0\n" },
		{ "/sys/module/qmod_param/taint", "\n" },
	};
	for (auto &f : files) {
		KT_EXPECT_GT(proct::read_file(f.path, text, sizeof(text)), 0l);
		KT_EXPECT_STREQ(text, f.text);
	}
	snprintf(want, sizeof(want), "%u\n", m->core_size);
	proct::read_file("/sys/module/qmod_param/coresize", text, sizeof(text));
	KT_EXPECT_STREQ(text, want);
	/* Sections show where they were placed. */
	snprintf(want, sizeof(want), "0x%08lx\n", (unsigned long)m->kp);
	proct::read_file("/sys/module/qmod_param/sections/__param", text, sizeof(text));
	KT_EXPECT_STREQ(text, want);

	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/parameters/level"), 0644);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/parameters/greeting"), 0444);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/parameters/hidden"), -ENOENT);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/srcversion"), -ENOENT);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/uevent"), 0200);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param/holders"), 0755);
	KT_EXPECT_EQ(sysfst::write_file("/sys/module/qmod_param/parameters/level", "12"), 2l);
	proct::read_file("/sys/module/qmod_param/parameters/level", text, sizeof(text));
	KT_EXPECT_STREQ(text, "12\n");
	KT_EXPECT_EQ(sysfst::write_file("/sys/module/qmod_param/parameters/level", "x"), long(-EINVAL));

	/* Loaded again while live: refused, the first untouched. */
	object again(qmod_param_ko, qmod_param_ko_size);
	KT_EXPECT_EQ(again.load(), long(-EEXIST));
	KT_EXPECT_EQ(loaded("qmod_param"), m);

	KT_EXPECT_EQ(unload("qmod_param"), 0l);
	KT_EXPECT_NULL(loaded("qmod_param"));
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_param"), -ENOENT);
	KT_EXPECT_EQ(proct::read_file("/proc/modules", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(last_unloaded_module, "qmod_param");
}

KTEST(kernel_module, argument_errors_fail_the_load)
{
	struct {
		const char *args;
		long err;
		const char *message;
	} cases[] = {
		{ "nosuch=1", -EINVAL, "qmod_param: `1' invalid for parameter `nosuch'\n" },
		{ "level", -EINVAL, "qmod_param: `' invalid for parameter `level'\n" },
		{ "level=seven", -EINVAL, "qmod_param: `seven' invalid for parameter `level'\n" },
	};
	for (auto &c : cases) {
		object o(qmod_param_ko, qmod_param_ko_size);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(o.load(c.args), c.err);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_NULL(loaded("qmod_param"));
	}
}

KTEST(kernel_module, vermagic_and_source_taint_the_kernel_and_the_module)
{
	kt_expect_taint(TAINT_FORCED_MODULE);
	kt_expect_taint(TAINT_OOT_MODULE);
	sysfst::mounted sys;
	proct::mounted proc;
	unsigned long old_taint = tainted_mask;
	tainted_mask = 0;
	{
		cleanup c = { { "qmod_param" } };
		object o(qmod_param_ko, qmod_param_ko_size);
		/* No vermagic tag, and no intree tag: "vermagic=" and "intree=" become other tags. */
		elf32_shdr *s = o.sec(".modinfo");
		char *info = o.at<char>(s);
		for (char *p = info; p < info + s->sh_size; p += strlen(p) + 1)
			if (!strncmp(p, "vermagic=", 9) || !strncmp(p, "intree=", 7))
				p[0] = 'x';
		u64 mark = ring_mark();
		KT_ASSERT_EQ(o.load(), 0l);
		KT_EXPECT_TRUE(ring_logged_since(mark, "qmod_param: bad vermagic: kernel tainted.\n"));
		KT_EXPECT_TRUE(test_taint(TAINT_FORCED_MODULE));
		KT_EXPECT_TRUE(test_taint(TAINT_OOT_MODULE));
		char text[128];
		proct::read_file("/sys/module/qmod_param/taint", text, sizeof(text));
		KT_EXPECT_STREQ(text, "OF\n");
		proct::read_file("/proc/modules", text, sizeof(text));
		KT_EXPECT_TRUE(strstr(text, " Live 0x") && strstr(text, " (OF)\n"));
		KT_EXPECT_EQ(unload("qmod_param"), 0l);
		/* The message comes once: the kernel is tainted already. */
		object again(qmod_param_ko, qmod_param_ko_size);
		s = again.sec(".modinfo");
		info = again.at<char>(s);
		for (char *p = info; p < info + s->sh_size; p += strlen(p) + 1)
			if (!strncmp(p, "vermagic=", 9))
				p[0] = 'x';
		mark = ring_mark();
		KT_ASSERT_EQ(again.load(), 0l);
		KT_EXPECT_FALSE(ring_logged_since(mark, "kernel tainted"));
	}
	tainted_mask = old_taint;
}

KTEST(kernel_module, exports_link_users_and_hold_their_owner)
{
	sysfst::mounted sys;
	proct::mounted proc;
	cleanup c = { { "qmod_user", "qmod_lib" } };
	/* Without its exporter, the user names what it lacks. */
	object user(qmod_user_ko, qmod_user_ko_size);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(user.load(), long(-ENOENT));
	KT_EXPECT_TRUE(ring_logged_since(mark, "qmod_user: Unknown symbol qmod_lib_add (err -2)\n"));

	object lib(qmod_lib_ko, qmod_lib_ko_size);
	KT_ASSERT_EQ(lib.load(), 0l);
	module *l = loaded("qmod_lib");
	KT_ASSERT_NOT_NULL(l);
	module *owner = nullptr;
	const kernel_symbol *sym = find_symbol("qmod_lib_twice", &owner, nullptr, true, false);
	KT_ASSERT_NOT_NULL(sym);
	KT_EXPECT_EQ(owner, l);
	KT_EXPECT_TRUE(is_module_text_address(sym->value));
	KT_EXPECT_EQ(l->num_syms, 1u);
	KT_EXPECT_EQ(l->num_gpl_syms, 1u);
	/* The kernel's own exports come first: no module can take a name the kernel exports. */
	KT_ASSERT_NOT_NULL(find_symbol("printk", &owner, nullptr, true, false));
	KT_EXPECT_NULL(owner);

	/* A second exporter of the same names is refused. */
	object dup(qmod_lib_ko, qmod_lib_ko_size);
	memcpy(dup.at<module>(dup.sec(".gnu.linkonce.this_module"))->name, "qmod_dup", 9);
	mark = ring_mark();
	KT_EXPECT_EQ(dup.load(), long(-ENOEXEC));
	KT_EXPECT_TRUE(ring_logged_since(mark, "qmod_dup: exports duplicate symbol qmod_lib_add (owned by qmod_lib)\n"));

	/* %pS names a module's text with the module. */
	char text[KSYM_SYMBOL_LEN];
	snprintf(text, sizeof(text), "%pS", (void *)(sym->value + 4));
	KT_EXPECT_STREQ(text, "qmod_lib_twice+0x4/0x8 [qmod_lib]"); /* two instructions */
	KT_EXPECT_EQ(kallsyms_lookup_name("qmod_lib:qmod_lib_add"), find_symbol("qmod_lib_add", nullptr, nullptr, true, false)->value);

	/* /proc/kallsyms: upper case only for the plain export; the GPL-only one stays lower case. */
	{
		constexpr size_t SIZE = 4 << 20;
		char *all = static_cast<char *>(vmalloc(SIZE));
		KT_ASSERT_NOT_NULL(all);
		long n = proct::read_file("/proc/kallsyms", all, SIZE);
		KT_EXPECT_GT(n, 0l);
		KT_EXPECT_LT(n, long(SIZE));
		char want[64];
		snprintf(want, sizeof(want), "\n%08lx T qmod_lib_add\t[qmod_lib]\n",
			 find_symbol("qmod_lib_add", nullptr, nullptr, true, false)->value);
		KT_EXPECT_NOT_NULL(strstr(all, want));
		snprintf(want, sizeof(want), "\n%08lx t qmod_lib_twice\t[qmod_lib]\n", sym->value);
		KT_EXPECT_NOT_NULL(strstr(all, want));
		vfree(all);
	}

	/* The user, with its routines unlinked (the hosted kernel cannot run them), holds the exporter. */
	object user2(qmod_user_ko, qmod_user_ko_size);
	elf32_rel *r = user2.at<elf32_rel>(user2.sec(".rel.gnu.linkonce.this_module"));
	r[0].r_info &= ~0xffu;
	r[1].r_info &= ~0xffu;
	KT_ASSERT_EQ(user2.load(), 0l);
	KT_ASSERT_NOT_NULL(loaded("qmod_user"));
	KT_EXPECT_EQ(module_refcount(l), 1ul);
	char want[128], line[256];
	snprintf(want, sizeof(want), "qmod_lib %u 1 qmod_user, Live 0x%08lx\n", l->core_size, (unsigned long)l->module_core);
	proct::read_file("/proc/modules", line, sizeof(line));
	KT_EXPECT_TRUE(strstr(line, want) != nullptr);
	/* The link leads to the user's own directory. */
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_lib/holders/qmod_user"), 0755);
	proct::read_file("/sys/module/qmod_lib/refcnt", line, sizeof(line));
	KT_EXPECT_STREQ(line, "1\n");
	KT_EXPECT_EQ(unload("qmod_lib"), long(-EWOULDBLOCK));
	KT_EXPECT_EQ(unload("qmod_user"), 0l);
	KT_EXPECT_EQ(module_refcount(l), 0ul);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/qmod_lib/holders/qmod_user"), -ENOENT);

	KT_EXPECT_EQ(unload("qmod_lib"), 0l);
	KT_EXPECT_NULL(find_symbol("qmod_lib_twice", nullptr, nullptr, true, false));
}

/*
 * Once the init region is gone, the module's symbols are entry 0, nameless,
 * and its text symbols, every name inside the core region.
 */
KTEST(kernel_module, a_live_modules_symbols_are_entry_0_and_its_text)
{
	struct {
		const u8 *ko;
		size_t size;
		const char *name;
		unsigned text_symbols;
	} const cases[] = {
		{ qmod_lib_ko, qmod_lib_ko_size, "qmod_lib", 4 }, /* its two exports and their markers */
		{ qmod_param_ko, qmod_param_ko_size, "qmod_param", 0 }, /* no text at all */
	};
	for (const auto &c : cases) {
		cleanup cl = { { c.name } };
		object o(c.ko, c.size);
		KT_ASSERT_EQ(o.load(), 0l);
		module *m = loaded(c.name);
		KT_ASSERT_NOT_NULL(m);
		KT_EXPECT_EQ(m->num_symtab, c.text_symbols + 1);
		for (unsigned i = 0; i < m->num_symtab; i++) {
			const char *name = m->strtab + m->symtab[i].st_name;
			const char *core = static_cast<const char *>(m->module_core);
			KT_EXPECT_TRUE(name >= core && name < core + m->core_size);
			if (i == 0) {
				KT_EXPECT_STREQ(name, "");
				continue;
			}
			KT_EXPECT_EQ(char(m->symtab[i].st_info), 't');
			KT_EXPECT_NE(name[0], 0);
		}
		/* The listing's first entry of the module is entry 0. */
		unsigned long value = 1;
		char type = 0, name[KSYM_NAME_LEN], modname[MODULE_NAME_LEN];
		int exported = -1;
		KT_ASSERT_EQ(module_get_kallsym(0, &value, &type, name, modname, &exported), 0);
		KT_EXPECT_STREQ(modname, c.name);
		KT_EXPECT_STREQ(name, "");
		KT_EXPECT_EQ(value, 0ul);
		KT_EXPECT_EQ(unload(c.name), 0l);
	}
}

namespace {

struct module_events {
	int n;
	unsigned long event[4];
	char name[4][MODULE_NAME_LEN];
	module_state state[4];
} events;

int record_event(notifier_block *, unsigned long event, void *data)
{
	auto *m = static_cast<module *>(data);
	if (events.n < 4) {
		events.event[events.n] = event;
		strlcpy(events.name[events.n], m->name, MODULE_NAME_LEN);
		events.state[events.n] = m->state;
	}
	events.n++;
	return 0;
}

} // namespace

KTEST(kernel_module, the_notifier_chain_hears_each_change)
{
	notifier_block nb = { record_event, nullptr, 0 };
	events = {};
	KT_ASSERT_EQ(register_module_notifier(&nb), 0);
	object o(qmod_param_ko, qmod_param_ko_size);
	KT_EXPECT_EQ(o.load(), 0l);
	KT_EXPECT_EQ(unload("qmod_param"), 0l);
	/* A load refused before its initialisation tells no one. */
	object bad(qmod_param_ko, qmod_param_ko_size);
	KT_EXPECT_EQ(bad.load("nosuch"), long(-EINVAL));
	unregister_module_notifier(&nb);
	KT_ASSERT_EQ(events.n, 3);
	static constexpr unsigned long want[] = { MODULE_EVENT_COMING, MODULE_EVENT_LIVE, MODULE_EVENT_GOING };
	static constexpr module_state states[] = { MODULE_STATE_COMING, MODULE_STATE_LIVE, MODULE_STATE_GOING };
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(events.event[i], want[i]);
		KT_EXPECT_EQ(events.state[i], states[i]);
		KT_EXPECT_STREQ(events.name[i], "qmod_param");
	}
}

namespace {

long remove_qmod_param(void *) { return sys_delete_module("qmod_param", 0); }

} // namespace

KTEST(kernel_module, a_removal_waits_for_the_last_reference)
{
	cleanup c = { { "qmod_param" } };
	object o(qmod_param_ko, qmod_param_ko_size);
	KT_ASSERT_EQ(o.load(), 0l);
	module *m = loaded("qmod_param");
	KT_ASSERT_NOT_NULL(m);
	__module_get(m);
	KT_EXPECT_TRUE(try_module_get(m));
	KT_EXPECT_EQ(module_refcount(m), 2ul);
	/* Without waiting: refused, and still live. */
	KT_EXPECT_EQ(unload("qmod_param"), long(-EWOULDBLOCK));
	KT_EXPECT_EQ(m->state, MODULE_STATE_LIVE);
	module_put(m);
	/* Waiting: the module goes at once, the remover sleeps until the last put. */
	sleept::thread *t = sleept::spawn(remove_qmod_param);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(m->state, MODULE_STATE_GOING);
	KT_EXPECT_FALSE(try_module_get(m));
	KT_EXPECT_EQ(module_refcount(m), 1ul);
	module_put(m);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0l);
	KT_EXPECT_NULL(loaded("qmod_param"));
}

namespace {

long load_object(void *o) { return static_cast<object *>(o)->load(); }

void other_goes_live(module *other) { other->state = MODULE_STATE_LIVE; }
void other_fails(module *other)
{
	mutex_lock(&module_mutex);
	list_del(&other->list);
	mutex_unlock(&module_mutex);
}

} // namespace

/* A load finds another of the same name still initialising: it sleeps until that one is live, gone, or a signal comes. */
KTEST(kernel_module, a_load_waits_for_a_load_of_the_same_name)
{
	struct {
		const char *what;
		void (*end)(module *other); /* null: a signal */
		long result;
	} const cases[] = {
		{ "the other goes live", other_goes_live, -EEXIST },
		{ "the other fails", other_fails, 0 },
		{ "a signal", nullptr, -ERESTARTSYS },
	};
	static ktmod::counted other;
	for (const auto &c : cases) {
		cleanup cl = { { "qmod_param" } };
		module *m = other.live();
		strlcpy(m->name, "qmod_param", sizeof(m->name));
		m->state = MODULE_STATE_COMING;
		INIT_LIST_HEAD(&m->source_list);
		INIT_LIST_HEAD(&m->target_list);
		mutex_lock(&module_mutex);
		list_add(&m->list, &modules);
		mutex_unlock(&module_mutex);

		object o(qmod_param_ko, qmod_param_ko_size);
		sleept::thread *t = sleept::spawn(load_object, &o);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_FALSE(t->done);
		if (c.end) {
			c.end(m);
			wake_up_all(&module_wq);
		} else {
			sleept::signal(t);
		}
		sleept::settle();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, c.result);
		module *l = loaded("qmod_param");
		KT_EXPECT_TRUE(c.result ? l == m || !l : l && l != m);
		if (c.end != other_fails)
			other_fails(m);
	}
}

/* A symbol whose owner is still initialising: the loader waits for it to go live, or gives up on a signal. */
KTEST(kernel_module, a_symbol_of_an_initialising_owner_is_waited_for)
{
	static int add, twice;
	static const kernel_symbol exports[] = {
		{ (unsigned long)&add, "qmod_lib_add" },
		{ (unsigned long)&twice, "qmod_lib_twice" },
	};
	static ktmod::counted owner;
	static constexpr bool lives[] = { true, false };
	for (bool live : lives) {
		cleanup cl = { { "qmod_user" } };
		module *m = owner.live();
		strlcpy(m->name, "qmod_lib", sizeof(m->name));
		m->state = MODULE_STATE_COMING;
		m->syms = exports;
		m->num_syms = 2;
		INIT_LIST_HEAD(&m->source_list);
		INIT_LIST_HEAD(&m->target_list);
		mutex_lock(&module_mutex);
		list_add(&m->list, &modules);
		mutex_unlock(&module_mutex);

		/* Its routines unlinked: the hosted kernel cannot run them. */
		object o(qmod_user_ko, qmod_user_ko_size);
		elf32_rel *r = o.at<elf32_rel>(o.sec(".rel.gnu.linkonce.this_module"));
		r[0].r_info &= ~0xffu;
		r[1].r_info &= ~0xffu;
		u64 mark = ring_mark();
		sleept::thread *t = sleept::spawn(load_object, &o);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_FALSE(t->done);
		if (live) {
			m->state = MODULE_STATE_LIVE;
			wake_up_all(&module_wq);
		} else {
			sleept::signal(t);
		}
		sleept::settle();
		KT_EXPECT_TRUE(t->done);
		if (live) {
			KT_EXPECT_EQ(t->result, 0l);
			KT_EXPECT_EQ(owner.refs(), 1);
			KT_EXPECT_EQ(unload("qmod_user"), 0l);
			KT_EXPECT_EQ(owner.refs(), 0);
		} else {
			KT_EXPECT_EQ(t->result, long(-EBUSY));
			KT_EXPECT_TRUE(ring_logged_since(mark, "qmod_user: gave up waiting for init of module qmod_lib.\n"));
			KT_EXPECT_TRUE(ring_logged_since(mark, "qmod_user: Unknown symbol qmod_lib_add (err -16)\n"));
			KT_EXPECT_NULL(loaded("qmod_user"));
		}
		other_fails(m);
	}
}

/* A module's kernel thread ends with the reference that kept the module while its code ran. */
KTEST(kernel_module, a_thread_ends_dropping_its_modules_reference)
{
	static ktmod::counted owner;
	module *m = owner.live();
	__module_get(m);
	long nr = kernel_thread([](void *arg) -> int { __module_put_and_exit(static_cast<module *>(arg), 5 << 8); }, m,
				SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	KT_EXPECT_EQ(owner.refs(), 0);
	int status = -1;
	KT_EXPECT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	KT_EXPECT_EQ(status, 0x500);
}

/* The binary search finds what a module asks for only in tables the link laid out in byte order. */
KTEST(kernel_module, the_kernels_export_tables_are_in_byte_order_of_their_names)
{
	struct {
		const kernel_symbol *start, *stop;
	} const tables[] = {
		{ __start___ksymtab, __stop___ksymtab },
		{ __start___ksymtab_gpl, __stop___ksymtab_gpl },
		{ __start___ksymtab_gpl_future, __stop___ksymtab_gpl_future },
	};
	for (const auto &t : tables)
		for (const kernel_symbol *s = t.start; s + 1 < t.stop; s++)
			if (strcmp(s[0].name, s[1].name) >= 0) {
				pr_err("export %s stands before %s\n", s[0].name, s[1].name);
				KT_ASSERT_LT(strcmp(s[0].name, s[1].name), 0);
			}
	KT_EXPECT_GT(__stop___ksymtab - __start___ksymtab, 800);
	KT_EXPECT_GT(__stop___ksymtab_gpl - __start___ksymtab_gpl, 0);
}

/* A module that takes another's symbol by name gives it back by address, and may ask its count. */
KTEST(kernel_module, taking_and_giving_back_a_symbol_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__symbol_get), OFFERED(symbol_put_addr), OFFERED(module_refcount),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

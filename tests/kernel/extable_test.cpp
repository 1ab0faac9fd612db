/*
 * Exception tables and kernel text: a loaded module's fix-up entry found
 * by the search, and gone with the module; start-up text counted as kernel
 * text only while the system boots, except for saved stack traces.
 */
#include <qarno/ktest.h>
#include <qarno/kallsyms.h>
#include <qarno/module.h>
#include <qarno/start_kernel.h>
#include <qarno/uaccess.h>
#include "tests/kernel/module_fixture.h"

using namespace modt;

extern "C" char _sinittext[], _einittext[], _text[], _etext[], _sdata[], _edata[];

KTEST(kernel_extable, a_module_fixup_is_found_while_the_module_lives)
{
	cleanup c = { { "qmod_fixup" } };
	object o(qmod_fixup_ko, qmod_fixup_ko_size);
	/* Its routines unlinked: the hosted kernel cannot run them. */
	elf32_rel *r = o.at<elf32_rel>(o.sec(".rel.gnu.linkonce.this_module"));
	for (u32 i = 0; i < o.sec(".rel.gnu.linkonce.this_module")->sh_size / sizeof(elf32_rel); i++)
		r[i].r_info &= ~0xffu;
	KT_ASSERT_EQ(o.load(), 0l);
	module *m = loaded("qmod_fixup");
	KT_ASSERT_NOT_NULL(m);
	KT_ASSERT_EQ(m->num_exentries, 1u);
	unsigned long insn = m->extable[0].insn, fixup = m->extable[0].fixup;
	/* The entry was relocated to the load in the probe function and its fix-up code. */
	char name[KSYM_NAME_LEN];
	KT_EXPECT_EQ(lookup_symbol_name(insn, name), 0);
	KT_EXPECT_STREQ(name, "qmod_fixup_probe");
	KT_EXPECT_TRUE(is_module_text_address(fixup));
	KT_EXPECT_EQ(search_exception_tables(insn), &m->extable[0]);
	KT_EXPECT_NULL(search_exception_tables(insn + 4));
	KT_EXPECT_TRUE(__kernel_text_address(insn));
	KT_EXPECT_TRUE(kernel_text_address(insn));
	KT_EXPECT_FALSE(core_kernel_text(insn));
	KT_EXPECT_EQ(unload("qmod_fixup"), 0l);
	KT_EXPECT_NULL(search_exception_tables(insn));
	KT_EXPECT_FALSE(__kernel_text_address(insn));
}

KTEST(kernel_extable, start_up_text_is_kernel_text_while_booting)
{
	unsigned long init = reinterpret_cast<unsigned long>(_sinittext);
	system_states old = system_state;
	system_state = SYSTEM_BOOTING;
	KT_EXPECT_TRUE(core_kernel_text(init));
	KT_EXPECT_TRUE(core_kernel_text(reinterpret_cast<unsigned long>(_einittext)));
	system_state = SYSTEM_RUNNING;
	KT_EXPECT_FALSE(core_kernel_text(init));
	KT_EXPECT_FALSE(kernel_text_address(init));
	KT_EXPECT_TRUE(__kernel_text_address(init));
	system_state = old;
	/* Text ends included, data's end excluded. */
	KT_EXPECT_TRUE(core_kernel_text(reinterpret_cast<unsigned long>(_text)));
	KT_EXPECT_TRUE(core_kernel_text(reinterpret_cast<unsigned long>(_etext)));
	KT_EXPECT_TRUE(core_kernel_data(reinterpret_cast<unsigned long>(_sdata)));
	KT_EXPECT_FALSE(core_kernel_data(reinterpret_cast<unsigned long>(_edata)));
}

/*
 * The kernel symbol table of this very program: functions of this file,
 * laid out by the compiler and the linker one after another at a known
 * spacing, looked up by address and by name, printed by %pS and in a
 * register dump, and listed in /proc/kallsyms.
 */
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/kallsyms.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/traps.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/console_text.h"

/* Each 64 bytes long to the symbol table: the next starts 64 bytes on. */
extern "C" __attribute__((noinline, aligned(64))) int kt_sym_first(int x) { return x * 3 + 1; }
extern "C" __attribute__((noinline, aligned(64))) int kt_sym_second(int x) { return x * 5 + 2; }
extern "C" __attribute__((noinline, aligned(64))) int kt_sym_third(int x) { return x * 7 + 3; }
extern "C" __attribute__((noinline, aligned(64))) int kt_sym_end(int x) { return x * 11 + 4; }
/* Another name for the second: the one first in name order is shown. */
extern "C" int kt_sym_a_second(int x) noexcept __attribute__((alias("kt_sym_second")));

extern "C" char _etext[];

namespace {

unsigned long addr(int (*fn)(int)) { return reinterpret_cast<unsigned long>(fn); }

const char *pS(const char *fmt, unsigned long a)
{
	static char buf[KSYM_SYMBOL_LEN];
	snprintf(buf, sizeof(buf), fmt, reinterpret_cast<void *>(a));
	return buf;
}

} // namespace

KTEST(kernel_kallsyms, functions_by_address_and_by_name)
{
	KT_ASSERT_EQ(addr(kt_sym_second) - addr(kt_sym_first), 64ul);
	KT_ASSERT_EQ(addr(kt_sym_third) - addr(kt_sym_second), 64ul);
	KT_ASSERT_EQ(addr(kt_sym_end) - addr(kt_sym_third), 64ul);
	KT_EXPECT_STREQ(pS("%pS", addr(kt_sym_first)), "kt_sym_first+0x0/0x40");
	KT_EXPECT_STREQ(pS("%pS", addr(kt_sym_first) + 0x3f), "kt_sym_first+0x3f/0x40");
	KT_EXPECT_STREQ(pS("%ps", addr(kt_sym_first) + 4), "kt_sym_first");
	/* A return address just past the end of a function is still its call. */
	KT_EXPECT_STREQ(pS("%pB", addr(kt_sym_second)), "kt_sym_first+0x40/0x40");
	KT_EXPECT_STREQ(pS("%pS", addr(kt_sym_second)), "kt_sym_a_second+0x0/0x40");
	KT_EXPECT_STREQ(pS("%pS", addr(kt_sym_third) + 8), "kt_sym_third+0x8/0x40");

	unsigned long size = 0, offset = 0;
	KT_EXPECT_EQ(kallsyms_lookup_size_offset(addr(kt_sym_second) + 12, &size, &offset), 1);
	KT_EXPECT_EQ(size, 64ul);
	KT_EXPECT_EQ(offset, 12ul);
	char name[KSYM_NAME_LEN];
	KT_EXPECT_EQ(lookup_symbol_name(addr(kt_sym_third) + 1, name), 0);
	KT_EXPECT_STREQ(name, "kt_sym_third");

	KT_EXPECT_EQ(kallsyms_lookup_name("kt_sym_third"), addr(kt_sym_third));
	KT_EXPECT_EQ(kallsyms_lookup_name("kt_sym_a_second"), addr(kt_sym_second));
	/* C++ names go in without their parameter lists. */
	KT_EXPECT_EQ(kallsyms_lookup_name("get_wchan"), reinterpret_cast<unsigned long>(&get_wchan));
	KT_EXPECT_EQ(kallsyms_lookup_name("no_such_function_here"), 0ul);
}

KTEST(kernel_kallsyms, the_end_of_text_is_the_last_kernel_address)
{
	unsigned long end = reinterpret_cast<unsigned long>(_etext);
	KT_EXPECT_EQ(kallsyms_lookup_size_offset(end, nullptr, nullptr), 1);
	/* One past it, no module holds it: the plain address. */
	KT_EXPECT_EQ(kallsyms_lookup_size_offset(end + 1, nullptr, nullptr), 0);
	char want[16];
	snprintf(want, sizeof(want), "0x%lx", end + 1);
	KT_EXPECT_STREQ(pS("%pS", end + 1), want);
}

KTEST(kernel_kallsyms, a_register_dump_names_epc_and_ra)
{
	ptregs regs = {};
	regs.cp0_epc = addr(kt_sym_second) + 0x10;
	regs.regs[31] = addr(kt_sym_third) + 0x20;
	size_t mark = log_mark();
	show_regs(&regs);
	char want[128];
	snprintf(want, sizeof(want), "epc   : %08lx kt_sym_a_second+0x10/0x40\n", (unsigned long)regs.cp0_epc);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), want));
	snprintf(want, sizeof(want), "ra    : %08lx kt_sym_third+0x20/0x40\n", (unsigned long)regs.regs[31]);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), want));
}

KTEST(kernel_kallsyms, proc_kallsyms_lists_every_text_symbol)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	constexpr size_t SIZE = 4 << 20;
	char *text = static_cast<char *>(vmalloc(SIZE));
	KT_ASSERT_NOT_NULL(text);
	long n = proct::read_file("/proc/kallsyms", text, SIZE);
	KT_ASSERT_GT(n, 0l);
	KT_ASSERT_LT(n, long(SIZE));
	char want[64];
	snprintf(want, sizeof(want), "\n%08lx T kt_sym_first\n", addr(kt_sym_first));
	KT_EXPECT_NOT_NULL(strstr(text, want));
	snprintf(want, sizeof(want), "\n%08lx T kt_sym_a_second\n%08lx T kt_sym_second\n", addr(kt_sym_second),
		 addr(kt_sym_second));
	KT_EXPECT_NOT_NULL(strstr(text, want));
	/* Ascending addresses: each line's address no lower than the one before. */
	unsigned long prev = 0, lines = 0;
	bool ordered = true;
	for (char *p = text; *p; lines++) {
		unsigned long a = simple_strtoul(p, nullptr, 16);
		ordered = ordered && a >= prev;
		prev = a;
		p = strchr(p, '\n');
		if (!p)
			break;
		p++;
	}
	KT_EXPECT_TRUE(ordered);
	KT_EXPECT_GT(lines, 1000ul);
	vfree(text);
}

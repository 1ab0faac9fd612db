/*
 * The command-line passes: the early pass, the general pass's prefix
 * lookup and what becomes of unclaimed words, and the start-up options.
 * Options named kt... are registered here, after the real ones, so that
 * the lookup rules can be seen without the options of later subsystems.
 */
#include <qarno/device.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "init/internal.h"
#include "tests/ktest/console_text.h"
#include "tests/init/first_program.h"

namespace {

struct option_calls {
	int n;
	const char *text[4]; /* what each handler got */
};
option_calls rootwait_calls, ro_calls, chain_calls, multi_calls;

void note(option_calls &c, char *text)
{
	if (c.n < 4)
		c.text[c.n] = text;
	c.n++;
}

/* Value-less, as the root options are: refuse a word with more after the name. */
int __init kt_rootwait(char *text)
{
	note(rootwait_calls, text);
	return *text == '\0';
}
int __init kt_ro(char *text)
{
	note(ro_calls, text);
	return *text == '\0';
}
/* Two entries of one name: the first refuses, the second claims. */
int __init kt_chain_refuse(char *text)
{
	note(chain_calls, text);
	return 0;
}
int __init kt_chain_claim(char *text)
{
	note(chain_calls, text);
	return 1;
}
/* Two early entries of one name: both run for one word. */
int __init kt_multi_a(char *text)
{
	note(multi_calls, text);
	return 0;
}
int __init kt_multi_b(char *text)
{
	note(multi_calls, text);
	return 1;
}

} // namespace

__setup("ktrootwait", kt_rootwait, 900);
__setup("ktro", kt_ro, 901);
__setup("ktchain", kt_chain_refuse, 902);
__setup("ktchain", kt_chain_claim, 903);
early_param("ktmulti", kt_multi_a, 904);
early_param("ktmulti", kt_multi_b, 905);
/* An obsolete option: no handler. */
static constinit const boot_option kt_obsolete __used __aligned(4) __section(".init.setup.906") = { "ktobsolete", nullptr, 0 };

namespace {

void fresh_state()
{
	reset_first_program();
	console_loglevel = 7;
	rootwait_calls = ro_calls = chain_calls = multi_calls = {};
}

/* The general pass over a copy of line; the copy lives on, as the vectors point into it. */
void general_pass(const char *line)
{
	static char buf[4][1024];
	static int next;
	char *copy = buf[next++ % 4];
	strlcpy(copy, line, sizeof(buf[0]));
	parse_args("Booting kernel", copy, __start___param, __stop___param - __start___param, -1, -1,
		   unknown_bootoption);
}

void early_pass(const char *line)
{
	static char buf[256];
	strlcpy(buf, line, sizeof(buf));
	parse_early_options(buf);
}

int count(const char *const *v)
{
	int n = 0;
	while (v[n])
		n++;
	return n;
}

} // namespace

KTEST(init_cmdline, a_prefix_option_refuses_longer_words)
{
	fresh_state();
	general_pass("ktrootwait ktro ktrootx");
	/* ktrootwait comes first in the table and claims its own word. */
	KT_EXPECT_EQ(rootwait_calls.n, 1);
	KT_ASSERT_EQ(ro_calls.n, 2);
	KT_EXPECT_STREQ(ro_calls.text[0], "");
	KT_EXPECT_STREQ(ro_calls.text[1], "otx");
	/* Only the word no option took reaches the first program. */
	KT_EXPECT_EQ(count(argv_init), 2);
	KT_EXPECT_STREQ(argv_init[1], "ktrootx");
	KT_EXPECT_EQ(count(envp_init), 2);
}

KTEST(init_cmdline, the_first_claiming_option_ends_the_lookup)
{
	fresh_state();
	general_pass("ktchain=x");
	KT_ASSERT_EQ(chain_calls.n, 2);
	KT_EXPECT_STREQ(chain_calls.text[0], "=x");
	KT_EXPECT_STREQ(chain_calls.text[1], "=x");
	KT_EXPECT_EQ(count(envp_init), 2);
}

KTEST(init_cmdline, every_early_option_of_the_name_runs)
{
	fresh_state();
	size_t mark = log_mark();
	early_pass("ktmulti=v ktmulti");
	KT_ASSERT_EQ(multi_calls.n, 4);
	KT_EXPECT_STREQ(multi_calls.text[0], "v");
	KT_EXPECT_STREQ(multi_calls.text[1], "v");
	KT_EXPECT_NULL(multi_calls.text[2]);
	KT_EXPECT_TRUE(logged_since(mark, "Malformed early option 'ktmulti'\n"));

	/* The general pass does not run them again, and the word is claimed. */
	general_pass("ktmulti=v ktmulti ktmultix");
	KT_EXPECT_EQ(multi_calls.n, 4);
	KT_EXPECT_EQ(count(envp_init), 2);
	KT_EXPECT_EQ(count(argv_init), 2);
	KT_EXPECT_STREQ(argv_init[1], "ktmultix");
}

KTEST(init_cmdline, an_obsolete_option_is_claimed_with_a_warning)
{
	fresh_state();
	size_t mark = log_mark();
	general_pass("ktobsolete=1");
	KT_EXPECT_TRUE(logged_since(mark, "Parameter ktobsolete is obsolete, ignored\n"));
	KT_EXPECT_EQ(count(envp_init), 2);
}

KTEST(init_cmdline, unclaimed_words_become_arguments_and_environment)
{
	fresh_state();
	/* D's name has no dot: the one its quoted value begins with does not make it a module's. */
	general_pass("single FOO=bar Q=\"a b\" FOO=baz usbcore.autosuspend=1 mod.flag two.words=x.y \"x y\" D=\".d\"");
	KT_ASSERT_EQ(count(argv_init), 3);
	KT_EXPECT_STREQ(argv_init[1], "single");
	KT_EXPECT_STREQ(argv_init[2], "x y");
	KT_ASSERT_EQ(count(envp_init), 5);
	KT_EXPECT_STREQ(envp_init[2], "FOO=baz");
	KT_EXPECT_STREQ(envp_init[3], "Q=a b");
	KT_EXPECT_STREQ(envp_init[4], "D=.d");
	KT_EXPECT_NULL(panic_later);
}

KTEST(init_cmdline, a_quoted_value_replaces_an_entry_of_the_same_name)
{
	fresh_state();
	general_pass("FOO=bar FOO=\"x y\" HOME=/root");
	KT_ASSERT_EQ(count(envp_init), 3);
	KT_EXPECT_STREQ(envp_init[0], "HOME=/root");
	KT_EXPECT_STREQ(envp_init[2], "FOO=x y");
}

KTEST(init_cmdline, init_and_rdinit_drop_the_arguments_so_far)
{
	fresh_state();
	general_pass("one two init=/bin/sh three");
	KT_EXPECT_STREQ(execute_command, "/bin/sh");
	KT_ASSERT_EQ(count(argv_init), 2);
	KT_EXPECT_STREQ(argv_init[1], "three");

	general_pass("four rdinit=/sbin/first");
	KT_EXPECT_STREQ(ramdisk_execute_command, "/sbin/first");
	KT_EXPECT_EQ(count(argv_init), 1);
}

KTEST(init_cmdline, the_33rd_plain_word_arms_the_deferred_panic)
{
	fresh_state();
	char line[400] = "";
	for (int i = 1; i <= 34; i++) {
		char word[8];
		snprintf(word, sizeof(word), "w%d ", i);
		strlcat(line, word, sizeof(line));
	}
	general_pass(line);
	KT_EXPECT_STREQ(panic_later, "Too many boot init vars at `%s'");
	KT_EXPECT_STREQ(panic_param, "w33");
	KT_EXPECT_STREQ(argv_init[32], "w32");
	/* The last slot; once armed, further words are dropped, so nothing is written past it. */
	KT_EXPECT_STREQ(argv_init[33], "w33");
}

KTEST(init_cmdline, an_environment_overflow_arms_the_deferred_panic)
{
	fresh_state();
	char line[600] = "";
	for (int i = 1; i <= 32; i++) {
		char word[12];
		snprintf(word, sizeof(word), "E%d=v ", i);
		strlcat(line, word, sizeof(line));
	}
	strlcat(line, "late", sizeof(line));
	general_pass(line);
	KT_EXPECT_STREQ(envp_init[32], "E31=v");
	KT_EXPECT_STREQ(panic_later, "Too many boot env vars at `%s'");
	KT_EXPECT_STREQ(panic_param, "E32=v");
	KT_EXPECT_STREQ(envp_init[33], "E32=v");
	KT_EXPECT_EQ(count(argv_init), 1);
}

KTEST(init_cmdline, the_log_level_options)
{
	struct {
		const char *line;
		int level;
		bool malformed;
	} cases[] = {
		{ "loglevel=3", 3, false },  { "loglevel=x", 7, true }, { "loglevel", 7, true },
		{ "quiet", 4, false },       { "debug", 10, false },    { "quiet debug loglevel=5", 5, false },
		{ "loglevelx=1", 7, false },
	};
	for (auto &c : cases) {
		fresh_state();
		size_t mark = log_mark();
		early_pass(c.line);
		KT_EXPECT_EQ(console_loglevel, c.level);
		KT_EXPECT_EQ(logged_since(mark, "Malformed early option 'loglevel'\n"), c.malformed);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", c.line);
			break;
		}
	}
	console_loglevel = 7;
}

KTEST(init_cmdline, reset_devices_and_lpj)
{
	fresh_state();
	general_pass("reset_devicesx reset_devices=1 lpj=0x1000");
	KT_EXPECT_EQ(reset_devices, 0);
	KT_EXPECT_EQ(preset_lpj, 4096ul);
	KT_EXPECT_STREQ(argv_init[1], "reset_devicesx");
	KT_EXPECT_STREQ(envp_init[2], "reset_devices=1");
	general_pass("reset-devices");
	KT_EXPECT_EQ(reset_devices, 1);
}

/*
 * The whole table in its order (a prefix lookup depends on it: "rootfstype="
 * must be offered a word before "ro"), with each option's early flag.
 */
KTEST(init_cmdline, the_option_table_in_order)
{
	static const struct {
		const char *text;
		int early;
	} table[] = {
		{ "rdinit=", 0 }, { "init=", 0 }, { "loglevel", 1 }, { "quiet", 1 }, { "debug", 1 },
		{ "reset_devices", 0 }, { "rootdelay=", 0 }, { "rootfstype=", 0 }, { "rootflags=", 0 },
		{ "rootwait", 0 }, { "root=", 0 }, { "rw", 0 }, { "ro", 0 }, { "load_ramdisk=", 0 },
		{ "noinitrd", 0 }, { "retain_initrd", 0 }, { "lpj=", 0 }, { "bmem", 1 }, { "nohash", 0 },
		{ "nopm", 0 }, { "nodsp", 0 }, { "nofpu", 0 }, { "nowait", 0 }, { "mem", 1 }, { "rd_size", 1 },
		{ "rd_start", 1 }, { "rdhwr_noopt", 0 }, { "noulri", 0 }, { "nol2par", 0 }, { "nol1par", 0 },
		{ "raw_show_trace", 0 }, { "coherentio", 1 }, { "cca", 1 }, { "ntlb=", 0 },
		{ "coredump_filter=", 0 }, { "oops", 1 }, { "keep_bootcon", 1 }, { "no_console_suspend", 0 },
		{ "console=", 0 }, { "ignore_loglevel", 1 }, { "log_buf_len", 1 }, { "iomem=", 0 },
		{ "reserve=", 0 }, { "no_file_caps", 0 }, { "print-fatal-signals=", 0 }, { "highres=", 0 },
		{ "ntp_tick_adj=", 0 }, { "clock=", 0 }, { "clocksource=", 0 }, { "skew_tick", 1 },
		{ "threadirqs", 1 }, { "irqpoll", 0 }, { "irqfixup", 0 }, { "noirqdebug", 0 },
		{ "movablecore", 1 }, { "kernelcore", 1 }, { "norandmaps", 0 }, { "bootmem_debug", 1 },
		{ "memblock", 1 }, { "slab_max_order=", 0 }, { "noaliencache", 0 }, { "dhash_entries=", 0 },
		{ "ihash_entries=", 0 }, { "nfsroot=", 0 }, { "elevator=", 0 }, { "gpt", 0 }, { "pci", 1 },
		{ "video=", 0 }, { "no-scroll", 0 }, { "nomodeset", 0 }, { "earlycon", 1 },
		{ "sysfs.deprecated", 1 }, { "devtmpfs.mount=", 0 }, { "max_loop=", 0 }, { "netdev=", 0 },
		{ "ether=", 0 }, { "thash_entries=", 0 }, { "tcpmhash_entries=", 0 }, { "uhash_entries=", 0 },
		{ "dhcpclass=", 0 }, { "nfsaddrs=", 0 }, { "ip=", 0 },
	};
	static_assert(ARRAY_SIZE(table) == 82);
	/*
	 * The emulated board's image lacks the product board's options; the
	 * ones it has keep their order. Tests' own options follow, named kt...
	 */
	size_t next = 0, found = 0;
	bool product_board = false;
	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		if (strncmp(p->text, "kt", 2) == 0)
			continue;
		size_t i = next;
		while (i < ARRAY_SIZE(table) && strcmp(table[i].text, p->text) != 0)
			i++;
		if (i == ARRAY_SIZE(table)) {
			/* Not in the table after the last one found: out of its place. */
			KT_EXPECT_STREQ(p->text, next < ARRAY_SIZE(table) ? table[next].text : "");
			break;
		}
		KT_EXPECT_EQ(p->early, table[i].early);
		product_board |= strcmp(p->text, "bmem") == 0;
		next = i + 1;
		found++;
	}
	if (product_board)
		KT_EXPECT_EQ(found, ARRAY_SIZE(table));
}

KTEST(init_cmdline, a_level_pass_leaves_every_word_as_it_was)
{
	static char line[] = "A=b C=\"d e\" plain";
	parse_args("core", line, __start___param, __stop___param - __start___param, 1, 1, repair_env_string);
	KT_EXPECT_STREQ(line, "A=b");
	KT_EXPECT_STREQ(line + 4, "C=d e");
	KT_EXPECT_STREQ(line + 12, "plain");
}

/*
 * Every option's name given as a bare word: an early option gets no value
 * at all and must cope, and one that needs a value leaves its setting.
 */
KTEST(init_bare_words, every_option_copes_with_its_name_alone)
{
	static char word[64];
	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		strlcpy(word, p->text, sizeof(word));
		size_t n = strlen(word);
		if (n && word[n - 1] == '=')
			word[n - 1] = '\0';
		printk("word: %s\n", word);
		if (p->early)
			early_pass(word);
		else
			general_pass(word);
		fresh_state();
	}
	console_loglevel = 7;

	struct {
		const char *line;
		int value;
		bool malformed;
	} cases[] = {
		{ "sysfs.deprecated=1", 1, false },
		{ "sysfs.deprecated", 1, true },
		{ "sysfs.deprecated=x", 1, true },
		{ "sysfs.deprecated=0", 0, false },
	};
	for (auto &c : cases) {
		size_t mark = log_mark();
		early_pass(c.line);
		KT_EXPECT_EQ(sysfs_deprecated, c.value);
		KT_EXPECT_EQ(logged_since(mark, "Malformed early option 'sysfs.deprecated'\n"), c.malformed);
	}
}

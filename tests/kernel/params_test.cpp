/*
 * The parameter tokeniser and dispatcher: word splitting and quoting, name
 * matching, level ranges, the error reports and the boolean types.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/irqflags.h>
#include "../ktest/console_text.h"

namespace {

constexpr int MAX_WORDS = 8;
struct word_log {
	int n;
	const char *param[MAX_WORDS];
	const char *val[MAX_WORDS];
	int result; /* what the handler returns */
};
word_log words;

int record_word(char *param, char *val)
{
	if (words.n < MAX_WORDS) {
		words.param[words.n] = param;
		words.val[words.n] = val;
	}
	words.n++;
	return words.result;
}

struct split_case {
	const char *line;
	int n;
	const char *param[4];
	const char *val[4]; /* nullptr: no '=' in the word */
};

const split_case split_cases[] = {
	{ "a b=c", 2, { "a", "b" }, { nullptr, "c" } },
	{ " \t lead \n trail  ", 2, { "lead", "trail" }, { nullptr, nullptr } },
	{ "x=\"two words\" next", 2, { "x", "next" }, { "two words", nullptr } },
	{ "\"a=b c\"", 1, { "a" }, { "b c" } },
	{ "\"two words\" next", 2, { "two words", "next" }, { nullptr, nullptr } },
	{ "k=", 1, { "k" }, { "" } },
	{ "a=b=c", 1, { "a" }, { "b=c" } },
	{ "=v", 1, { "" }, { "v" } },
	{ "q=\"\"", 1, { "q" }, { "" } },
	{ "", 0, {}, {} },
	{ "   ", 0, {}, {} },
};

} // namespace

KTEST(kernel_params, words_are_split_at_blanks_outside_quotes)
{
	for (const split_case &c : split_cases) {
		char buf[64];
		strlcpy(buf, c.line, sizeof(buf));
		words = {};
		KT_EXPECT_EQ(parse_args("test", buf, nullptr, 0, 0, 0, record_word), 0);
		KT_EXPECT_EQ(words.n, c.n);
		for (int i = 0; i < c.n && i < words.n; i++) {
			KT_EXPECT_STREQ(words.param[i], c.param[i]);
			KT_EXPECT_STREQ(words.val[i], c.val[i]);
		}
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", c.line);
			return;
		}
	}
}

KTEST(kernel_params, dashes_and_underscores_are_one_character)
{
	KT_EXPECT_TRUE(parameq("usb-storage.delay_use", "usb_storage.delay-use"));
	KT_EXPECT_FALSE(parameq("delay_use", "delay_user"));
	KT_EXPECT_FALSE(parameq("delay_user", "delay_use"));
	KT_EXPECT_TRUE(parameqn("ro-otx", "ro_", 3));
	KT_EXPECT_FALSE(parameqn("rw", "ro", 2));
}

namespace {

int int_var;
int int_set_calls;
int set_int(const char *val, const kernel_param *kp)
{
	int_set_calls++;
	*static_cast<int *>(kp->arg) = (int)simple_strtol(val, nullptr, 0);
	return 0;
}
int get_int(char *buffer, const kernel_param *kp) { return param_get_int(buffer, kp); }
const param_ops int_ops = { .set = set_int, .get = get_int, .free = nullptr };

int too_large(const char *, const kernel_param *) { return -ENOSPC; }
const param_ops too_large_ops = { .set = too_large, .get = nullptr, .free = nullptr };

bool flag_var, early_flag_var;
int bint_var;
char spare;

kernel_param test_params[] = {
	{ "usb_storage.delay_use", &int_ops, 0644, -1, &int_var },
	{ "flag", &param_ops_bool, 0644, -1, &flag_var },
	{ "early_flag", &param_ops_bool, 0644, 0, &early_flag_var },
	{ "bint", &param_ops_bint, 0644, -1, &bint_var },
	{ "big", &too_large_ops, 0644, -1, &spare },
};

int parse(const char *line, s16 min_level, s16 max_level, int (*unknown)(char *, char *))
{
	static char buf[128];
	strlcpy(buf, line, sizeof(buf));
	return parse_args("Testing", buf, test_params, ARRAY_SIZE(test_params), min_level, max_level, unknown);
}

} // namespace

KTEST(kernel_params, a_parameter_is_set_whatever_its_dashes)
{
	int_var = 0;
	words = {};
	KT_EXPECT_EQ(parse("usb-storage.delay_use=5 other", -1, -1, record_word), 0);
	KT_EXPECT_EQ(int_var, 5);
	KT_EXPECT_EQ(words.n, 1);
	KT_EXPECT_STREQ(words.param[0], "other");
}

KTEST(kernel_params, a_parameter_outside_the_levels_is_accepted_and_ignored)
{
	early_flag_var = false;
	flag_var = false;
	words = {};
	KT_EXPECT_EQ(parse("early_flag flag", -1, -1, record_word), 0);
	KT_EXPECT_FALSE(early_flag_var);
	KT_EXPECT_TRUE(flag_var);
	KT_EXPECT_EQ(words.n, 0);
	KT_EXPECT_EQ(parse("early_flag", 0, 0, nullptr), 0);
	KT_EXPECT_TRUE(early_flag_var);
}

KTEST(kernel_params, booleans_take_no_value_other_types_need_one)
{
	flag_var = false;
	bint_var = 7;
	KT_EXPECT_EQ(parse("flag bint", -1, -1, nullptr), 0);
	KT_EXPECT_TRUE(flag_var);
	KT_EXPECT_EQ(bint_var, 1);
	KT_EXPECT_EQ(parse("flag=N bint=n", -1, -1, nullptr), 0);
	KT_EXPECT_FALSE(flag_var);
	KT_EXPECT_EQ(bint_var, 0);

	size_t mark = log_mark();
	int_set_calls = 0;
	KT_EXPECT_EQ(parse("usb_storage.delay_use flag", -1, -1, nullptr), -EINVAL);
	KT_EXPECT_EQ(int_set_calls, 0);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `' invalid for parameter `usb_storage.delay_use'\n"));

	mark = log_mark();
	KT_EXPECT_EQ(parse("flag=maybe", -1, -1, nullptr), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `maybe' invalid for parameter `flag'\n"));
}

KTEST(kernel_params, an_error_stops_the_parse_and_is_reported)
{
	size_t mark = log_mark();
	flag_var = false;
	KT_EXPECT_EQ(parse("nosuch flag", -1, -1, nullptr), -ENOENT);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: Unknown parameter `nosuch'\n"));
	KT_EXPECT_FALSE(flag_var);

	mark = log_mark();
	KT_EXPECT_EQ(parse("big=12345", -1, -1, nullptr), -ENOSPC);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `12345' too large for parameter `big'\n"));

	/* The handler's error counts as the word's. */
	mark = log_mark();
	words = {};
	words.result = -EIO;
	KT_EXPECT_EQ(parse("w=1 flag", -1, -1, record_word), -EIO);
	KT_EXPECT_EQ(words.n, 1);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `1' invalid for parameter `w'\n"));
}

namespace {
int enable_irqs(char *, char *)
{
	arch_local_irq_enable();
	return 0;
}
} // namespace

KTEST(kernel_params, a_word_that_enables_interrupts_is_named)
{
	arch_local_irq_disable();
	size_t mark = log_mark();
	KT_EXPECT_EQ(parse("sneaky=1", -1, -1, enable_irqs), 0);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: option 'sneaky' enabled irq's!\n"));
	arch_local_irq_disable();
}

KTEST(kernel_params, bool_reads_back_as_y_or_n)
{
	char buf[8];
	flag_var = true;
	KT_EXPECT_EQ(param_get_bool(buf, &test_params[1]), 1);
	KT_EXPECT_STREQ(buf, "Y");
	flag_var = false;
	param_get_bool(buf, &test_params[1]);
	KT_EXPECT_STREQ(buf, "N");
}

KTEST(kernel_params, initcall_debug_is_a_built_in_kernel_parameter)
{
	const kernel_param *kp = nullptr;
	for (const kernel_param *p = __start___param; p < __stop___param; p++)
		if (strcmp(p->name, "initcall_debug") == 0)
			kp = p;
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(kp->ops, &param_ops_bool);
	KT_EXPECT_EQ(kp->perm, 0644);
	KT_EXPECT_EQ(kp->level, -1);

	static char line[] = "initcall-debug";
	KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
				nullptr),
		     0);
	KT_EXPECT_TRUE(initcall_debug);
	initcall_debug = false;
}

namespace {

struct int_case {
	const char *line;
	int result;
	int panic;         /* the value after the parse */
	const char *logged; /* nullptr: nothing */
};

const int_case int_cases[] = {
	{ "panic=180", 0, 180, nullptr },
	{ "panic=-1", 0, -1, nullptr },
	{ "panic=0x10", 0, 16, nullptr },
	{ "panic=010", 0, 8, nullptr },
	{ "panic=12x", -EINVAL, 7, "Booting kernel: `12x' invalid for parameter `panic'\n" },
	{ "panic=4294967296", -ERANGE, 7, "Booting kernel: `4294967296' invalid for parameter `panic'\n" },
	{ "panic", -EINVAL, 7, "Booting kernel: `' invalid for parameter `panic'\n" },
};

} // namespace

KTEST(kernel_params, int_parameters_take_any_base_and_refuse_junk)
{
	int saved = panic_timeout;
	for (const int_case &c : int_cases) {
		char line[32];
		strlcpy(line, c.line, sizeof(line));
		panic_timeout = 7;
		size_t mark = log_mark();
		KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1,
					-1, nullptr),
			     c.result);
		KT_EXPECT_EQ(panic_timeout, c.panic);
		if (c.logged)
			KT_EXPECT_TRUE(logged_since(mark, c.logged));
	}
	panic_timeout = saved;

	static char line[] = "pause_on_oops=3";
	int was = pause_on_oops;
	KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
				nullptr),
		     0);
	KT_EXPECT_EQ(pause_on_oops, 3);
	pause_on_oops = was;

	char buf[16];
	int v = -42;
	const kernel_param kp = { "x", &param_ops_int, 0644, -1, &v };
	KT_EXPECT_EQ(param_ops_int.get(buf, &kp), 3);
	KT_EXPECT_STREQ(buf, "-42");
}

/*
 * The parameter tokeniser and dispatcher: word splitting and quoting, name
 * matching, level ranges, the error reports; the standard types, arrays,
 * strings, and the parameter files' operations.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/bug.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"

namespace {

// Limits what is kept, not what is counted: record_word goes on counting beyond it, so a line
// split into too many words still fails on the number.
constexpr int MAX_WORDS = 8;
struct word_log {
	int n;
	// Pointers as the handler got them, not copies: the parsed buffer must still exist and be
	// unchanged when a test reads them.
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
	// Clearing the log with words = {} also resets this to 0, so a test that wants an error sets
	// result after the clearing.
	return words.result;
}

struct split_case {
	const char *line;
	int n;
	const char *param[4];
	const char *val[4]; /* nullptr: no '=' in the word */
};

// The rows with a null value and those with "" keep two cases apart: a word without '=' has no
// value, "k=" and a pair of quotes have an empty one. Quotes may enclose the value or the whole
// word, and go in both cases.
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
		// With an empty table no name is known, so every word reaches the handler and the
		// splitting is tested by itself.
		KT_EXPECT_EQ(parse_args("test", buf, nullptr, 0, 0, 0, record_word), 0);
		KT_EXPECT_EQ(words.n, c.n);
		// Bounded by both counts: when they differ, that has been reported above, and entries that
		// were not recorded are not read.
		for (int i = 0; i < c.n && i < words.n; i++) {
			KT_EXPECT_STREQ(words.param[i], c.param[i]);
			KT_EXPECT_STREQ(words.val[i], c.val[i]);
		}
		// Stops at the first bad line, so that the message names the line the failure belongs to.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", c.line);
			return;
		}
	}
}

KTEST(kernel_params, dashes_and_underscores_are_one_character)
{
	KT_EXPECT_TRUE(parameq("usb-storage.delay_use", "usb_storage.delay-use"));
	// A name that is the beginning of the other is no match, whichever of the two is the shorter;
	// hence both orders.
	KT_EXPECT_FALSE(parameq("delay_use", "delay_user"));
	KT_EXPECT_FALSE(parameq("delay_user", "delay_use"));
	// Only the first 3 characters take part: "ro-" equals "ro_", and the rest of the longer text
	// is ignored.
	KT_EXPECT_TRUE(parameqn("ro-otx", "ro_", 3));
	KT_EXPECT_FALSE(parameqn("rw", "ro", 2));
}

namespace {

int int_var;
int int_set_calls;
int set_int(const char *val, const kernel_param *kp)
{
	// Counted so that a test can tell a setter that was not called from one that stored the same
	// value.
	int_set_calls++;
	*static_cast<int *>(kp->arg) = (int)simple_strtol(val, nullptr, 0);
	return 0;
}
int get_int(char *buffer, const kernel_param *kp) { return param_get_int(buffer, kp); }
const param_ops int_ops = { .set = set_int, .get = get_int, .free = nullptr };

// Always fails with -ENOSPC, the error for which the report says "too large" instead of "invalid".
int too_large(const char *, const kernel_param *) { return -ENOSPC; }
const param_ops too_large_ops = { .set = too_large, .get = nullptr, .free = nullptr };

bool flag_var, early_flag_var;
int bint_var;
char spare;

// The order matters: bool_reads_back_as_y_or_n takes the entry at index 1 as the flag. All entries
// have level -1 but early_flag, which has 0 for the level tests.
kernel_param test_params[] = {
	{ "usb_storage.delay_use", &int_ops, 0644, -1, &int_var },
	{ "flag", &param_ops_bool, 0644, -1, &flag_var },
	{ "early_flag", &param_ops_bool, 0644, 0, &early_flag_var },
	{ "bint", &param_ops_bint, 0644, -1, &bint_var },
	{ "big", &too_large_ops, 0644, -1, &spare },
};

int parse(const char *line, s16 min_level, s16 max_level, int (*unknown)(char *, char *))
{
	// Static, because record_word keeps pointers that the tests read after parse has returned. The
	// next call overwrites them, so they must be checked before it. Lines are cut at 127
	// characters.
	static char buf[128];
	strlcpy(buf, line, sizeof(buf));
	return parse_args("Testing", buf, test_params, ARRAY_SIZE(test_params), min_level, max_level, unknown);
}

} // namespace

KTEST(kernel_params, a_parameter_is_set_whatever_its_dashes)
{
	int_var = 0;
	words = {};
	// The table spells the name with an underscore before "storage" and the line with a dash. The
	// second word is in no table and goes to the handler.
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
	// The skipped early_flag is a known name, so it is not handed on as an unknown one either.
	KT_EXPECT_EQ(words.n, 0);
	// The same word under levels 0 to 0 now sets the variable, which shows that the range alone
	// held it back before.
	KT_EXPECT_EQ(parse("early_flag", 0, 0, nullptr), 0);
	KT_EXPECT_TRUE(early_flag_var);
}

KTEST(kernel_params, booleans_take_no_value_other_types_need_one)
{
	flag_var = false;
	// Starts at 7, neither on nor off, so that the 1 below can only come from the setter.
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
	// The missing value is refused by the parser itself, before the setter is called; set_int
	// would have had a null text to read.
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
	// The flag stands behind the unknown word and is never reached.
	KT_EXPECT_FALSE(flag_var);

	mark = log_mark();
	KT_EXPECT_EQ(parse("big=12345", -1, -1, nullptr), -ENOSPC);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `12345' too large for parameter `big'\n"));

	/* The handler's error counts as the word's. */
	mark = log_mark();
	words = {};
	// Any error but -ENOSPC and the unknown name's -ENOENT is tried here: -EIO comes back
	// unchanged to the caller, and the report words it as an invalid value.
	words.result = -EIO;
	KT_EXPECT_EQ(parse("w=1 flag", -1, -1, record_word), -EIO);
	KT_EXPECT_EQ(words.n, 1);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `1' invalid for parameter `w'\n"));
}

namespace {
int enable_irqs(char *, char *)
{
	local_irq_enable();
	return 0;
}
} // namespace

KTEST(kernel_params, a_word_that_enables_interrupts_is_named)
{
	// Interrupts have to be off before the parse, since the report is about a word after which
	// they are on though they were off before it.
	local_irq_disable();
	size_t mark = log_mark();
	// Only a warning: the word still counts as accepted and the result is 0.
	KT_EXPECT_EQ(parse("sneaky=1", -1, -1, enable_irqs), 0);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: option 'sneaky' enabled irq's!\n"));
	local_irq_disable();
}

KTEST(kernel_params, bool_reads_back_as_y_or_n)
{
	char buf[8];
	flag_var = true;
	// The returned length leaves out the terminator, and no newline is written; param_attr_show
	// adds that for the files.
	KT_EXPECT_EQ(param_get_bool(buf, &test_params[1]), 1);
	KT_EXPECT_STREQ(buf, "Y");
	flag_var = false;
	param_get_bool(buf, &test_params[1]);
	KT_EXPECT_STREQ(buf, "N");
}

KTEST(kernel_params, initcall_debug_is_a_built_in_kernel_parameter)
{
	const kernel_param *kp = nullptr;
	// The two symbols are the bounds of the section that holds the built-in parameters, an array
	// with no terminating entry; its length is their difference.
	for (const kernel_param *p = __start___param; p < __stop___param; p++)
		if (strcmp(p->name, "initcall_debug") == 0)
			kp = p;
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(kp->ops, &param_ops_bool);
	KT_EXPECT_EQ(kp->perm, 0644);
	KT_EXPECT_EQ(kp->level, -1);

	// The dash is deliberate, as the parameter was found above under its name with an underscore.
	// An array and not a string literal, because parse_args takes a writable line.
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

// The prefix selects the base: 0x10 is 16 and 010 is octal, 8. The refused rows expect 7, the
// value the test stores before each parse, and the two errors differ: junk gives -EINVAL, a number
// beyond 32 bits -ERANGE.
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
	// This is the kernel's own setting and not a test variable, so it is put back after the table
	// has run.
	int saved = panic_timeout;
	for (const int_case &c : int_cases) {
		char line[32];
		strlcpy(line, c.line, sizeof(line));
		// None of the accepted rows gives 7, so a set that did nothing can't pass for a good one,
		// nor a store before a refusal go unseen.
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
	// The length of "-42", 3 characters, without the terminator.
	KT_EXPECT_EQ(param_ops_int.get(buf, &kp), 3);
	KT_EXPECT_STREQ(buf, "-42");
}

namespace {

/* One variable of every number type; the guard bytes show a set that writes too wide. */
union number_var {
	unsigned char b;
	short s;
	unsigned short us;
	int i;
	unsigned int u;
	long l;
	unsigned long ul;
	unsigned char bytes[sizeof(long)];
};

struct number_case {
	const param_ops *ops;
	// Bytes from here to the end of the union must keep their fill. It is 4 for the long types
	// too, which are held to 32 bits.
	unsigned width; /* bytes of the variable */
	const char *val;
	int result;
	const char *shown; /* after the set; "A"/"65" is the value before it */
};

// A value that fits 32 bits but not the type fails with -EINVAL, as 256 for a byte or 40000 for a
// short; one beyond 32 bits fails with -ERANGE. A single newline at the end is taken, as in
// "12\n", but other trailing text is not.
const number_case number_cases[] = {
	{ &param_ops_byte, 1, "255", 0, "\xff" },
	{ &param_ops_byte, 1, "0x42", 0, "B" },
	{ &param_ops_byte, 1, "256", -EINVAL, "A" },
	{ &param_ops_byte, 1, "-1", -EINVAL, "A" },
	{ &param_ops_short, 2, "-32768", 0, "-32768" },
	{ &param_ops_short, 2, "32767", 0, "32767" },
	{ &param_ops_short, 2, "40000", -EINVAL, "65" },
	{ &param_ops_short, 2, "-32769", -EINVAL, "65" },
	{ &param_ops_ushort, 2, "65535", 0, "65535" },
	{ &param_ops_ushort, 2, "65536", -EINVAL, "65" },
	{ &param_ops_ushort, 2, "-1", -EINVAL, "65" },
	{ &param_ops_uint, 4, "4294967295", 0, "4294967295" },
	{ &param_ops_uint, 4, "010", 0, "8" },
	{ &param_ops_uint, 4, "4294967296", -ERANGE, "65" },
	{ &param_ops_long, 4, "-2147483648", 0, "-2147483648" },
	{ &param_ops_long, 4, "2147483648", -ERANGE, "65" },
	{ &param_ops_ulong, 4, "0xffffffff", 0, "4294967295" },
	{ &param_ops_ulong, 4, "12\n", 0, "12" },
	{ &param_ops_ulong, 4, "12x", -EINVAL, "65" },
	{ &param_ops_int, 4, "", -EINVAL, "65" },
};

} // namespace

KTEST(kernel_params, number_types_check_their_range_and_width)
{
	for (const number_case &c : number_cases) {
		number_var v;
		// The fill must differ from what the setters leave, or a store that is too wide would go
		// unnoticed.
		memset(&v, 0xa5, sizeof(v));
		const kernel_param kp = { "n", c.ops, 0644, -1, &v };
		// Gives the variable a known value first: a refused text must leave 65, which the byte
		// type shows as "A" and the others as "65".
		KT_ASSERT_EQ(c.ops->set("65", &kp), 0);
		KT_EXPECT_EQ(c.ops->set(c.val, &kp), c.result);
		char buf[32];
		KT_EXPECT_EQ(c.ops->get(buf, &kp), (int)strlen(c.shown));
		KT_EXPECT_STREQ(buf, c.shown);
		// The loop has nothing to check where the variable is as wide as the union, as a 4-byte
		// type is when long has 4 bytes.
		for (unsigned i = c.width; i < sizeof(v); i++)
			KT_EXPECT_EQ(v.bytes[i], 0xa5);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case \"%s\" of width %u\n", c.val, c.width);
			return;
		}
	}
}

namespace {

unsigned char byte_var;
short short_var;
bool inv_var;
unsigned int arr_num;
int arr_elems[3];
const param_array_arg arr_arg = { 3, sizeof(int), &arr_num, &param_ops_int, arr_elems };
int fixed_elems[2];
// The null stands for the count variable: without one the number of elements given is not kept,
// and a get shows both.
const param_array_arg fixed_arg = { 2, sizeof(int), nullptr, &param_ops_int, fixed_elems };
char *words_elems[3];
unsigned int words_num;
// Each element is a text of its own kind, so the array code has to hand the pieces on to the charp
// type by element size and not treat them as numbers.
const param_array_arg words_arg = { 3, sizeof(char *), &words_num, &param_ops_charp, words_elems };
char str_buf[8];
const param_string_arg str_arg = { sizeof(str_buf), str_buf };
char *charp_var;

kernel_param typed_params[] = {
	{ "b", &param_ops_byte, 0644, -1, &byte_var },
	{ "s", &param_ops_short, 0644, -1, &short_var },
	{ "inv", &param_ops_invbool, 0644, -1, &inv_var },
	{ "arr", &param_array_ops, 0644, -1, const_cast<param_array_arg *>(&arr_arg) },
	{ "fixed", &param_array_ops, 0644, -1, const_cast<param_array_arg *>(&fixed_arg) },
	{ "words", &param_array_ops, 0644, -1, const_cast<param_array_arg *>(&words_arg) },
	{ "str", &param_ops_string, 0644, -1, const_cast<param_string_arg *>(&str_arg) },
	{ "cp", &param_ops_charp, 0644, -1, &charp_var },
};

// Looks the entry up by name, so the table may be reordered. A name it doesn't hold is a mistake
// in the test and ends in BUG.
const kernel_param &typed(const char *name)
{
	for (const kernel_param &kp : typed_params)
		if (strcmp(kp.name, name) == 0)
			return kp;
	BUG();
}

// At file scope, because the test of text copies compares addresses with its bounds. Every
// parse_typed call overwrites it.
char line_buf[2048];
int parse_typed(const char *line)
{
	strlcpy(line_buf, line, sizeof(line_buf));
	return parse_args("Testing", line_buf, typed_params, ARRAY_SIZE(typed_params), -1, -1, nullptr);
}

} // namespace

KTEST(kernel_params, out_of_range_numbers_are_refused_on_the_command_line)
{
	byte_var = 9;
	short_var = 9;
	// One mark serves both reports below, since each is searched for in everything logged after
	// it.
	size_t mark = log_mark();
	KT_EXPECT_EQ(parse_typed("b=256"), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `256' invalid for parameter `b'\n"));
	KT_EXPECT_EQ(parse_typed("s=40000"), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `40000' invalid for parameter `s'\n"));
	KT_EXPECT_EQ(byte_var, 9);
	KT_EXPECT_EQ(short_var, 9);
	// Octal 0377 is 255, the largest byte, and -0x10 is -16: sign and base prefix may stand
	// together.
	KT_EXPECT_EQ(parse_typed("b=0377 s=-0x10"), 0);
	KT_EXPECT_EQ(byte_var, 255);
	KT_EXPECT_EQ(short_var, -16);
}

KTEST(kernel_params, invbool_stores_and_shows_the_inverse)
{
	char buf[8];
	// "n" stores true, and the get inverts it again, so the file shows the "N" that was given
	// while the variable holds the opposite.
	KT_EXPECT_EQ(parse_typed("inv=n"), 0);
	KT_EXPECT_TRUE(inv_var);
	param_get_invbool(buf, &typed("inv"));
	KT_EXPECT_STREQ(buf, "N");
	KT_EXPECT_EQ(parse_typed("inv=Y"), 0);
	KT_EXPECT_FALSE(inv_var);
	KT_EXPECT_EQ(param_get_invbool(buf, &typed("inv")), 1);
	KT_EXPECT_STREQ(buf, "Y");
	/* Only bool and bint may go without a value. */
	KT_EXPECT_EQ(parse_typed("inv"), -EINVAL);
	KT_EXPECT_EQ(parse_typed("inv=maybe"), -EINVAL);
	KT_EXPECT_FALSE(inv_var);
}

KTEST(kernel_params, an_array_takes_at_most_its_maximum)
{
	size_t mark = log_mark();
	KT_EXPECT_EQ(parse_typed("arr=1,2,3,4"), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "arr: can only take 3 arguments\n"));
	// The fourth element is refused, but the set is not undone: the three before it are stored and
	// counted.
	KT_EXPECT_EQ(arr_num, 3u);
	KT_EXPECT_EQ(arr_elems[0], 1);
	KT_EXPECT_EQ(arr_elems[1], 2);
	KT_EXPECT_EQ(arr_elems[2], 3);

	/* A bad element stops the set; the ones before it stay counted. */
	KT_EXPECT_EQ(parse_typed("arr=7,x,9"), -EINVAL);
	KT_EXPECT_EQ(arr_num, 1u);
	KT_EXPECT_EQ(arr_elems[0], 7);

	char buf[64];
	KT_EXPECT_EQ(parse_typed("arr=4,-5"), 0);
	KT_EXPECT_EQ(arr_num, 2u);
	KT_EXPECT_EQ(param_array_ops.get(buf, &typed("arr")), 4);
	KT_EXPECT_STREQ(buf, "4,-5");
	// A shorter list replaces the count as well, so the get shows "16" alone although the second
	// element still holds -5.
	KT_EXPECT_EQ(parse_typed("arr=0x10"), 0);
	KT_EXPECT_EQ(arr_num, 1u);
	KT_EXPECT_EQ(param_array_ops.get(buf, &typed("arr")), 2);
	KT_EXPECT_STREQ(buf, "16");

	/* Without a count variable every element is shown. */
	fixed_elems[0] = 5;
	fixed_elems[1] = 6;
	// Only the first element is written; the 6 put into the second by hand must still be there
	// when both are shown.
	KT_EXPECT_EQ(parse_typed("fixed=8"), 0);
	KT_EXPECT_EQ(param_array_ops.get(buf, &typed("fixed")), 3);
	KT_EXPECT_STREQ(buf, "8,6");

	/* Text elements are the pieces between the commas. */
	KT_EXPECT_EQ(parse_typed("words=ab,,c"), 0);
	// Nothing between two commas is still an element, here an empty text.
	KT_EXPECT_EQ(words_num, 3u);
	KT_EXPECT_STREQ(words_elems[0], "ab");
	KT_EXPECT_STREQ(words_elems[1], "");
	KT_EXPECT_STREQ(words_elems[2], "c");
	KT_EXPECT_EQ(param_array_ops.get(buf, &typed("words")), 5);
	KT_EXPECT_STREQ(buf, "ab,,c");
}

KTEST(kernel_params, a_fixed_string_refuses_what_does_not_fit)
{
	char buf[16];
	// Seven characters and the terminator fill the 8 bytes exactly; one more is refused below, and
	// the old text stays.
	KT_EXPECT_EQ(parse_typed("str=1234567"), 0);
	KT_EXPECT_STREQ(str_buf, "1234567");
	size_t mark = log_mark();
	KT_EXPECT_EQ(parse_typed("str=12345678"), -ENOSPC);
	KT_EXPECT_TRUE(logged_since(mark, "str: string doesn't fit in 7 chars.\n"));
	KT_EXPECT_TRUE(logged_since(mark, "Testing: `12345678' too large for parameter `str'\n"));
	KT_EXPECT_EQ(param_ops_string.get(buf, &typed("str")), 7);
	KT_EXPECT_STREQ(buf, "1234567");
	KT_EXPECT_EQ(parse_typed("str=\"a b\""), 0);
	KT_EXPECT_EQ(param_ops_string.get(buf, &typed("str")), 3);
	KT_EXPECT_STREQ(buf, "a b");
}

KTEST(kernel_params, text_is_copied_and_the_old_copy_freed)
{
	const kernel_param &kp = typed("cp");
	KT_EXPECT_EQ(parse_typed("cp=first"), 0);
	// Kept as an address only: after the next set the block is freed, and the text must not be
	// read through it.
	char *first = charp_var;
	KT_EXPECT_STREQ(first, "first");
	/* A copy: the command line may be reused. */
	KT_EXPECT_TRUE(first < line_buf || first >= line_buf + sizeof(line_buf));

	KT_EXPECT_EQ(parse_typed("cp=second"), 0);
	KT_EXPECT_STREQ(charp_var, "second");
	/* The allocator hands a freed block of the size out again first: the first copy's. */
	void *again = kmalloc(16, GFP_KERNEL);
	// The stored text begins one list_head into its block, so that much is added to the block's
	// start. With 8-byte list heads, "first" needs 8 + 6 = 14 bytes and falls under the 16 asked
	// for here.
	KT_EXPECT_EQ(static_cast<char *>(again) + sizeof(list_head), first);
	kfree(again);

	char buf[16];
	KT_EXPECT_EQ(param_get_charp(buf, &kp), 6);
	KT_EXPECT_STREQ(buf, "second");

	/* 1024 characters are taken, 1025 refused and the variable kept. */
	char text[1026];
	memset(text, 'x', 1025);
	text[1025] = '\0';
	size_t mark = log_mark();
	KT_EXPECT_EQ(param_set_charp(text, &kp), -ENOSPC);
	KT_EXPECT_TRUE(logged_since(mark, "cp: string parameter too long\n"));
	KT_EXPECT_STREQ(charp_var, "second");
	// Cuts the same buffer by one character, to exactly the length that is still taken.
	text[1024] = '\0';
	KT_EXPECT_EQ(param_set_charp(text, &kp), 0);
	KT_EXPECT_EQ(strlen(charp_var), 1024u);
	KT_EXPECT_TRUE(charp_var != text);

}

namespace {

int freed_n;
void *freed[4];
void record_free(void *arg)
{
	// Calls beyond the fourth are counted but not stored, so a surplus free shows in the number
	// without writing past the array.
	if (freed_n < 4)
		freed[freed_n] = arg;
	freed_n++;
}
const param_ops freeing_ops = { .set = param_set_int, .get = param_get_int, .free = record_free };

bool saw_lock_held;
// Runs as a setter, the one place from which the lock can be seen while a parameter is being set;
// it reads neither of its arguments.
int check_lock(const char *, const kernel_param *)
{
	saw_lock_held = mutex_is_locked(&param_lock);
	return 0;
}
const param_ops lock_ops = { .set = check_lock, .get = nullptr, .free = nullptr };

} // namespace

KTEST(kernel_params, destroying_a_table_frees_what_its_types_free)
{
	int a = 0, b = 0, c = 0;
	int elems[3];
	// Two of the three elements count as set; elems[2] must not reach the free operation.
	unsigned int num = 2;
	const param_array_arg arr = { 3, sizeof(int), &num, &freeing_ops, elems };
	const kernel_param table[] = {
		{ "a", &freeing_ops, 0, -1, &a },
		{ "b", &param_ops_int, 0, -1, &b },
		{ "c", &freeing_ops, 0, -1, &c },
		{ "arr", &param_array_ops, 0, -1, const_cast<param_array_arg *>(&arr) },
	};
	freed_n = 0;
	destroy_params(table, ARRAY_SIZE(table));
	// One each for a and c and two for the array's elements. The type of b has nothing to free,
	// and the order checked below is that of the table.
	KT_ASSERT_EQ(freed_n, 4);
	KT_EXPECT_EQ(freed[0], &a);
	KT_EXPECT_EQ(freed[1], &c);
	/* Only the elements counted as set. */
	KT_EXPECT_EQ(freed[2], &elems[0]);
	KT_EXPECT_EQ(freed[3], &elems[1]);
}

KTEST(kernel_params, parameter_files_read_and_write_under_the_lock)
{
	char page[4096];
	bool flag = true;
	const kernel_param flag_kp = { "flag", &param_ops_bool, 0644, -1, &flag };
	param_attribute flag_attr = { { "flag", 0644, param_attr_show, param_attr_store }, &flag_kp };
	// "Y" and the newline the show appends make 2.
	KT_EXPECT_EQ(param_attr_show(&flag_attr.mattr, nullptr, page), 2);
	KT_EXPECT_STREQ(page, "Y\n");

	int n = 0;
	const kernel_param int_kp = { "n", &param_ops_int, 0644, -1, &n };
	param_attribute int_attr = { { "n", 0644, param_attr_show, param_attr_store }, &int_kp };
	// The newline that a write from a shell brings along is accepted, and the result covers it:
	// all 3 bytes count as consumed.
	KT_EXPECT_EQ(param_attr_store(&int_attr.mattr, nullptr, "42\n", 3), 3);
	KT_EXPECT_EQ(n, 42);
	// A refused value returns the type's error in place of a length and leaves the variable at 42.
	KT_EXPECT_EQ(param_attr_store(&int_attr.mattr, nullptr, "4x\n", 3), -EINVAL);
	KT_EXPECT_EQ(n, 42);
	KT_EXPECT_EQ(param_attr_show(&int_attr.mattr, nullptr, page), 3);
	KT_EXPECT_STREQ(page, "42\n");

	// The variable may be null, as check_lock doesn't touch it.
	const kernel_param lock_kp = { "l", &lock_ops, 0200, -1, nullptr };
	param_attribute lock_attr = { { "l", 0200, param_attr_show, param_attr_store }, &lock_kp };
	saw_lock_held = false;
	KT_EXPECT_EQ(param_attr_store(&lock_attr.mattr, nullptr, "x", 1), 1);
	KT_EXPECT_TRUE(saw_lock_held);
	// Released again after the store; a lock left held would block the next user of any parameter.
	KT_EXPECT_FALSE(mutex_is_locked(&param_lock));
	// A type without a get can't be shown, and below one without a set can't be stored: both give
	// -EPERM, whatever the file's mode says.
	KT_EXPECT_EQ(param_attr_show(&lock_attr.mattr, nullptr, page), -EPERM);
	const param_ops get_only = { .set = nullptr, .get = param_get_int, .free = nullptr };
	const kernel_param get_only_kp = { "r", &get_only, 0444, -1, &n };
	param_attribute get_only_attr = { { "r", 0444, param_attr_show, param_attr_store }, &get_only_kp };
	KT_EXPECT_EQ(param_attr_store(&get_only_attr.mattr, nullptr, "1", 1), -EPERM);
	KT_EXPECT_EQ(n, 42);

	/* The command line takes the same lock. */
	static char line[] = "l=1";
	// Reset, or the true left by the store above would pass for this parse's result.
	saw_lock_held = false;
	KT_EXPECT_EQ(parse_args("Testing", line, &lock_kp, 1, -1, -1, nullptr), 0);
	KT_EXPECT_TRUE(saw_lock_held);
	KT_EXPECT_FALSE(mutex_is_locked(&param_lock));

	module_version_attribute version = { { "version", 0444, __modver_version_show, nullptr }, "sg", "3.5.34" };
	// The six characters of "3.5.34" and a newline.
	KT_EXPECT_EQ(__modver_version_show(&version.mattr, nullptr, page), 7);
	KT_EXPECT_STREQ(page, "3.5.34\n");
}

/*
 * Kernel parameters with hostile text: argument lines of quotes, equals
 * signs, blanks and control bytes through parse_args, values through the
 * standard types' set operations, and what their get operations write,
 * each checked against a model of the promised behaviour.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"

namespace {

/* A page for a get, and what follows it: no operation may write there. */
struct guarded_page {
	static constexpr size_t GUARD = 2048; /* room for what an unbounded get would write */
	// The page proper ends at index PAGE_SIZE; whatever lies behind it is guard, so a get that
	// runs over lands in memory this object owns and can be seen.
	char bytes[PAGE_SIZE + GUARD];
	// The page part is filled too, not only the guard: stale text or a lucky zero byte can't then
	// pass for output or its terminator.
	guarded_page() { memset(bytes, 0xee, sizeof(bytes)); }
	bool guard_intact() const
	{
		for (size_t i = PAGE_SIZE; i < sizeof(bytes); i++)
			if ((u8)bytes[i] != 0xee)
				return false;
		return true;
	}
};

} // namespace

// Five texts of 1024 characters and four commas make 5124 characters, more than a 4096-byte page
// holds, yet within page and guard together, so even an uncut get would stay inside the object.
KTEST(kernel_params_fuzz, an_array_of_long_texts_is_cut_at_the_page)
{
	static char texts[5][1025];
	static char *elems[5];
	for (int i = 0; i < 5; i++) {
		memset(texts[i], 'a' + i, 1024);
		texts[i][1024] = '\0';
		elems[i] = texts[i];
	}
	unsigned int num = 5;
	const param_array_arg arr = { 5, sizeof(char *), &num, &param_ops_charp, elems };
	const kernel_param kp = { "words", &param_array_ops, 0444, -1, const_cast<param_array_arg *>(&arr) };
	param_attribute attr = { { "words", 0444, param_attr_show, nullptr }, &kp };

	static guarded_page page;
	int n = param_array_ops.get(page.bytes, &kp);
	KT_EXPECT_TRUE(page.guard_intact());
	// One byte is needed for the terminator, which gives the upper limit; the get may stop one
	// short of that, but no earlier.
	KT_ASSERT_GE(n, (int)PAGE_SIZE - 2);
	KT_ASSERT_LE(n, (int)PAGE_SIZE - 1);
	KT_EXPECT_EQ(page.bytes[n], '\0');
	/* what fits: the elements as they are, one comma between two */
	for (int i = 0; i < n; i++) {
		// Each element takes 1025 places, 1024 letters and a comma: index 1024 is the first comma,
		// and index 1025 gives 1025 / 1025 = 1, the first 'b'.
		char want = i % 1025 == 1024 ? ',' : (char)('a' + i / 1025);
		// Compared first and expected only on a difference, so that one wrong offset is reported
		// once with its position, not thousands of times.
		if (page.bytes[i] != want) {
			KT_EXPECT_EQ(page.bytes[i], want);
			printk(KERN_ERR "  at %d\n", i);
			break;
		}
	}

	// Filled afresh, or the direct get's output could stand in for what the attribute's show has
	// to write.
	page = guarded_page();
	// The show adds a newline to the get's text, so a text that already fills the page is the case
	// where that extra byte could cross the end.
	ssize_t shown = param_attr_show(&attr.mattr, nullptr, page.bytes);
	KT_EXPECT_TRUE(page.guard_intact());
	KT_EXPECT_LE(shown, (ssize_t)PAGE_SIZE - 1);
	KT_EXPECT_GE(shown, (ssize_t)PAGE_SIZE - 2);
}

namespace {

using namespace number_model;

/* The variables of the table under test, and the model's copy of them. */
struct vars {
	u8 byte;
	short shrt;
	unsigned short ushrt;
	int i;
	unsigned int ui;
	long l;
	unsigned long ul;
	bool b, inv;
	int bint;
	char str[8];
	int arr[3];
	unsigned int arr_num;
	char charp[1100]; /* the text the charp variable points to */
};

vars live;
// The charp type stores a pointer and not the characters, so its variable stands outside the
// struct; vars_match compares the text behind it with the model's charp buffer.
char *live_charp;
// The size counts the terminator: 8 bytes take at most 7 characters.
const param_string_arg str_arg = { sizeof(live.str), live.str };
const param_array_arg arr_arg = { 3, sizeof(int), &live.arr_num, &param_ops_int, live.arr };

// Picks the rule in model_set and the expected format in the get test; a new type needs a case in
// both.
enum kind { K_BYTE, K_SHORT, K_USHORT, K_INT, K_UINT, K_LONG, K_ULONG, K_BOOL, K_INVBOOL, K_BINT, K_CHARP, K_STRING, K_ARRAY };

struct entry {
	kind k;
	kernel_param kp;
};

// Names mix dashes, underscores and dotted prefixes, since line_text spells several of them the
// other way round and both spellings must find the same entry.
const entry table[] = {
	{ K_BYTE, { "byte", &param_ops_byte, 0644, -1, &live.byte } },
	{ K_SHORT, { "m.short", &param_ops_short, 0644, -1, &live.shrt } },
	{ K_USHORT, { "u_short", &param_ops_ushort, 0644, -1, &live.ushrt } },
	{ K_INT, { "int", &param_ops_int, 0644, -1, &live.i } },
	{ K_UINT, { "m.uint", &param_ops_uint, 0644, 0, &live.ui } }, /* the only one of level 0 */
	{ K_LONG, { "long", &param_ops_long, 0644, -1, &live.l } },
	{ K_ULONG, { "ulong", &param_ops_ulong, 0644, -1, &live.ul } },
	{ K_BOOL, { "flag", &param_ops_bool, 0644, -1, &live.b } },
	{ K_INVBOOL, { "no-flag", &param_ops_invbool, 0644, -1, &live.inv } },
	{ K_BINT, { "bint", &param_ops_bint, 0644, -1, &live.bint } },
	{ K_CHARP, { "text", &param_ops_charp, 0644, -1, &live_charp } },
	{ K_STRING, { "str", &param_ops_string, 0644, -1, const_cast<param_string_arg *>(&str_arg) } },
	{ K_ARRAY, { "arr", &param_array_ops, 0644, -1, const_cast<param_array_arg *>(&arr_arg) } },
};
// parse_args wants the kernel_params side by side, so they are copied out of the table's entries
// before use.
kernel_param params[ARRAY_SIZE(table)];

bool model_parameq(const char *a, const char *b)
{
	for (;; a++, b++) {
		char x = *a == '-' ? '_' : *a, y = *b == '-' ? '_' : *b;
		if (x != y)
			return false;
		// Here x equals y, so a zero means that both names ended together; a name that is only the
		// start of the other has already failed above.
		if (!x)
			return true;
	}
}

// Codes 9 to 13 are tab to carriage return, and 0xa0 is the no-break space of Latin-1. The cast
// matters where char is signed, as 0xa0 would be negative there.
bool model_space(char c) { return (c >= 9 && c <= 13) || c == ' ' || (u8)c == 0xa0; }

/* What a setter does with the text: 0 and the model's variables updated, or the error. */
int model_number(const char *val, bool is_signed, s64 lo, u64 hi, s64 *v)
{
	return model_strict_value(val, 0, is_signed, lo, hi, v);
}

// A null val may come only with K_BOOL and K_BINT; the caller refuses it for the others, whose
// cases read the text directly. On an error the variable keeps its value, except for the array.
int model_set(kind k, const char *val, vars *m)
{
	s64 v = 0;
	int err;
	switch (k) {
	case K_BYTE:
		// Two checks in this order, because the errors differ: 256 is a good 32-bit number and
		// fails below with -EINVAL, while 4294967296 is refused here with the parser's own error.
		if ((err = model_number(val, false, 0, 0xffffffffull, &v)))
			return err;
		if (v > 255)
			return -EINVAL;
		m->byte = (u8)v;
		return 0;
	case K_SHORT:
		if ((err = model_number(val, true, -0x80000000ll, 0x7fffffffull, &v)))
			return err;
		if (v < -32768 || v > 32767)
			return -EINVAL;
		m->shrt = (short)v;
		return 0;
	case K_USHORT:
		if ((err = model_number(val, false, 0, 0xffffffffull, &v)))
			return err;
		if (v > 65535)
			return -EINVAL;
		m->ushrt = (unsigned short)v;
		return 0;
	case K_INT:
	case K_LONG:
		// Long has the limits of int here and is stored through an int pointer, so where long is
		// wider its other bytes stay as they were.
		if ((err = model_number(val, true, -0x80000000ll, 0x7fffffffull, &v)))
			return err;
		*(k == K_INT ? &m->i : (int *)&m->l) = (int)v;
		return 0;
	case K_UINT:
	case K_ULONG:
		if ((err = model_number(val, false, 0, 0xffffffffull, &v)))
			return err;
		*(k == K_UINT ? &m->ui : (unsigned *)&m->ul) = (unsigned)v;
		return 0;
	case K_BOOL:
	case K_INVBOOL:
	case K_BINT: {
		const char *t = val ? val : "1";
		// Only the first character counts: "yes" and "1x" are on, "no" is off, and an empty text
		// matches neither set and is refused.
		bool on = t[0] == 'y' || t[0] == 'Y' || t[0] == '1';
		if (!on && t[0] != 'n' && t[0] != 'N' && t[0] != '0')
			return -EINVAL;
		if (k == K_BOOL)
			m->b = on;
		else if (k == K_INVBOOL)
			m->inv = !on;
		else
			m->bint = on;
		return 0;
	}
	case K_CHARP:
		// 1024 characters are the most that is taken; with the terminator they fit the model's
		// 1100 bytes.
		if (strlen(val) > 1024)
			return -ENOSPC;
		strcpy(m->charp, val);
		return 0;
	case K_STRING:
		if (strlen(val) + 1 > sizeof(m->str))
			return -ENOSPC;
		strcpy(m->str, val);
		return 0;
	case K_ARRAY: {
		// The count goes to 0 before anything is parsed and grows with each good element, so a
		// failed set leaves a partial result: "7,x,9" ends with arr_num 1 and arr[0] 7.
		m->arr_num = 0;
		for (const char *piece = val;;) {
			// Tested before the piece is parsed: a fourth element fails whatever its text, with
			// the first three stored and counted.
			if (m->arr_num >= 3)
				return -EINVAL;
			static char one[1300];
			size_t n = strcspn(piece, ",");
			strlcpy(one, piece, n + 1);
			if ((err = model_number(one, true, -0x80000000ll, 0x7fffffffull, &v)))
				return err;
			m->arr[m->arr_num++] = (int)v;
			// Only the end of the text finishes the list. After a trailing comma, as in "1,", the
			// loop goes round once more with an empty piece, which is no number.
			if (!piece[n])
				return 0;
			piece += n + 1;
		}
	}
	}
	return -EINVAL;
}

/* The words of a line as the tokeniser promises to cut them: name, and value or none. */
struct model_word {
	char name[1300], val[1300];
	// Tells "k" from "k=": both leave no text, but only the second has a value, an empty one.
	bool has_val;
};

// Expects p at a word's first character, not at a blank, and returns the start of the next word or
// the line's end.
const char *model_next_word(const char *p, model_word *w)
{
	// A quote at the front is dropped and counts as open, so blanks belong to the word until the
	// next quote.
	bool quoted = *p == '"', in_quote = quoted;
	if (quoted)
		p++;
	size_t i = 0, eq = 0;
	bool has_eq = false;
	for (; p[i] && (in_quote || !model_space(p[i])); i++) {
		// Only the first '=' separates, inside quotes as well: "a=b=c" gives a and "b=c".
		if (!has_eq && p[i] == '=') {
			has_eq = true;
			eq = i;
		}
		if (p[i] == '"')
			in_quote = !in_quote;
	}
	char arg[1300];
	memcpy(arg, p, i);
	arg[i] = '\0';
	// Must come before the value is looked at, as it may take away the last quote, which the
	// value's own check below then no longer finds.
	if (quoted && i && arg[i - 1] == '"')
		arg[i - 1] = '\0';
	w->has_val = has_eq;
	if (has_eq) {
		arg[eq] = '\0';
		const char *v = arg + eq + 1;
		// For x="two words" the argument is 13 characters long: v steps over the quote at index 2
		// and the one at index 12 becomes the terminator. With k=" alone both are the same
		// character, and v is left at the end, an empty value.
		if (*v == '"') {
			v++;
			/* the argument's last character, unless the quote of a quoted argument took it */
			if (arg[i - 1] == '"')
				arg[i - 1] = '\0';
		}
		strcpy(w->val, v);
	}
	strcpy(w->name, arg);
	p += i;
	// Blanks behind the word are eaten here, so the caller can test for the end of the line alone
	// and trailing blanks make no empty word.
	while (model_space(*p))
		p++;
	return p;
}

/* What the handler for other names saw. */
struct unknown_record {
	int calls;
	char last_name[1300], last_val[1300];
	bool last_has_val;
};
unknown_record unknown;

int record_unknown(char *param, char *val)
{
	unknown.calls++;
	// Copied, as the strings passed in need not outlast the call, and the test line is rewritten
	// in the next round.
	strlcpy(unknown.last_name, param, sizeof(unknown.last_name));
	unknown.last_has_val = val;
	strlcpy(unknown.last_val, val ? val : "", sizeof(unknown.last_val));
	return 0;
}

void line_text(fuzz_rng &r, char *line, size_t size)
{
	// Besides the table's names in either spelling there are some that match nothing: an unknown
	// name, an empty one, and "Int", which differs from "int" only in case.
	static const char *const names[] = { "byte", "m.short", "m-short", "u_short", "u-short", "int", "m.uint",
					      "long", "ulong", "flag", "no-flag", "no_flag", "bint", "text", "str",
					      "arr", "other", "m.other", "", "Int" };
	static const char *const blanks[] = { " ", " ", "  ", "\t", "\n", " \xa0" };
	size_t len = 0;
	int words = 1 + r.below(5);
	// The 80 bytes in reserve hold any word but the long text. They matter because snprintf
	// returns the length it wanted: a cut word would push len past size, and size - len would
	// wrap.
	for (int k = 0; k < words && len + 80 < size; k++) {
		char val[1100];
		switch (r.below(8)) {
		case 0: fuzz_text(r, val, r.below(10), "yYnN01 \"=,abc"); break;
		case 1: snprintf(val, sizeof(val), "%d,%d%s", (int)r.below(300) - 30, (int)r.below(70000), r.one_in(2) ? ",7" : ""); break;
		case 2: snprintf(val, sizeof(val), "\"%s %s\"", r.one_in(2) ? "two" : "", r.one_in(2) ? "words" : "=");
			break;
		case 3: {
			/* the types' limits and one past them */
			static const long long limits[] = { 255, 256, 32767, 32768, -32768, -32769, 65535, 65536,
							    2147483647, 2147483648ll, -2147483647ll - 1, -2147483649ll,
							    4294967295ll, 4294967296ll, -1, 0 };
			snprintf(val, sizeof(val), "%lld", limits[r.below(ARRAY_SIZE(limits))]);
			break;
		}
		case 4:
			if (len + 1100 < size && r.one_in(8)) {
				// Lengths from 1020 to 1027, on both sides of the 1024 characters the charp type
				// takes.
				size_t n = 1020 + r.below(8);
				memset(val, 'w', n);
				val[n] = '\0';
				break;
			}
			[[fallthrough]];
		default: fuzz_number_text(r, val, 28); break;
		}
		// This quote is not closed here, so the word runs on over the following blanks until some
		// later quote or the end of the line.
		const char *open = r.one_in(10) ? "\"" : "";
		switch (r.below(4)) {
		case 0: len += snprintf(line + len, size - len, "%s%s", open, names[r.below(ARRAY_SIZE(names))]); break;
		default:
			len += snprintf(line + len, size - len, "%s%s=%s", open, names[r.below(ARRAY_SIZE(names))], val);
			break;
		}
		len += snprintf(line + len, size - len, "%s", blanks[r.below(ARRAY_SIZE(blanks))]);
	}
	// The new byte is a quote or 1 to 255, never 0, so the line keeps its length and only its
	// splitting or text changes.
	if (len && r.one_in(6))
		line[r.below((u32)len)] = r.one_in(2) ? '"' : (char)(1 + r.below(255));
}

/* The live variables against the model's. */
bool vars_match(const vars &m, const char *line)
{
	// The fixed string is compared up to its terminator, as bytes behind it may be left from a
	// longer value. The array is compared whole, so an element beyond the count must be untouched
	// too.
	bool ok = live.byte == m.byte && live.shrt == m.shrt && live.ushrt == m.ushrt && live.i == m.i &&
		  live.ui == m.ui && live.l == m.l && live.ul == m.ul && live.b == m.b && live.inv == m.inv &&
		  live.bint == m.bint && !strcmp(live.str, m.str) && live.arr_num == m.arr_num &&
		  !memcmp(live.arr, m.arr, sizeof(m.arr)) && !strcmp(live_charp ? live_charp : "", m.charp);
	if (!ok)
		printk(KERN_ERR "  variables differ after \"%s\"\n", fuzz_show(line));
	return ok;
}

} // namespace

KTEST(kernel_params_fuzz, argument_lines_match_the_model)
{
	for (size_t k = 0; k < ARRAY_SIZE(table); k++)
		params[k] = table[k].kp;
	fuzz_rng r(0x70617273);
	fuzz_quiet quiet;
	static char line[1400], copy[1400];
	static vars model;
	// Cleared once and not in each round: values pile up over all lines, so a wrong store also
	// shows in the rounds after it.
	live = {};
	model = {};
	for (int iter = 0; iter < 8000; iter++) {
		line_text(r, line, sizeof(line));
		// Both the model and the messages need the line as it was, and parse_args gets a writable
		// one that it may cut up.
		strcpy(copy, line);
		// The first range reaches everything but m.uint, the second only m.uint, the third all
		// entries.
		static const s16 levels[][2] = { { -1, -1 }, { 0, 0 }, { -1, 0 } };
		const s16 *lv = levels[r.below(3)];
		bool with_handler = r.one_in(2);
		unknown = {};

		/* the model's run */
		int want = 0, want_unknown = 0;
		model_word w;
		static model_word last_unknown;
		const char *p = copy;
		while (model_space(*p))
			p++;
		// The first error ends the run, but what earlier words have set stays set.
		while (*p && !want) {
			p = model_next_word(p, &w);
			const entry *e = nullptr;
			for (const entry &t : table)
				if (model_parameq(w.name, t.kp.name)) {
					e = &t;
					break;
				}
			if (!e) {
				if (!with_handler) {
					want = -ENOENT;
				} else {
					want_unknown++;
					last_unknown = w;
				}
				continue;
			}
			// A known name outside the range is skipped before its value is looked at: "byte=junk"
			// is no error at levels 0 to 0, and the handler doesn't hear of it.
			if (e->kp.level < lv[0] || e->kp.level > lv[1])
				continue;
			// The inverted boolean isn't among the exceptions: "no-flag" without a value is
			// refused.
			if (!w.has_val && e->k != K_BOOL && e->k != K_BINT)
				want = -EINVAL;
			else
				want = model_set(e->k, w.has_val ? w.val : nullptr, &model);
		}

		int got = parse_args("Fuzzing", line, params, ARRAY_SIZE(params), lv[0], lv[1],
				     with_handler ? record_unknown : nullptr);
		FUZZ_EXPECT_EQ(got, want, "parse_args(\"%s\")\n", fuzz_show(copy));
		// Checked after failed lines as well, since the words before the error and an array's good
		// elements must have arrived.
		FUZZ_EXPECT_TRUE(vars_match(model, copy), "\n");
		FUZZ_EXPECT_EQ(unknown.calls, want_unknown, "parse_args(\"%s\")\n", fuzz_show(copy));
		// The record keeps one word, the last, so names and values are compared for that one and
		// the others only by number.
		if (want_unknown) {
			FUZZ_EXPECT_TRUE(!strcmp(unknown.last_name, last_unknown.name) &&
						 unknown.last_has_val == last_unknown.has_val &&
						 (!last_unknown.has_val || !strcmp(unknown.last_val, last_unknown.val)),
					 "other name \"%s\" of \"%s\"\n", fuzz_show(unknown.last_name), fuzz_show(copy));
		}
	}
	param_ops_charp.free(&live_charp);
}

/* What each type's get writes, for the values the setters leave. */
KTEST(kernel_params_fuzz, gets_print_what_was_set)
{
	for (size_t k = 0; k < ARRAY_SIZE(table); k++)
		params[k] = table[k].kp;
	fuzz_rng r(0x67657473);
	fuzz_quiet quiet;
	static guarded_page page;
	static char want[1200], val[1100]; /* static: the board's kernel stack is 8 KB */
	live = {};
	for (int iter = 0; iter < 8000; iter++) {
		const entry &e = table[r.below(ARRAY_SIZE(table))];
		if (r.one_in(2))
			fuzz_number_text(r, val, 28);
		else
			snprintf(val, sizeof(val), "%d,%d", (int)r.next(), (int)r.below(9));
		// A refused value leaves nothing to predict, so the round ends without a get.
		if (e.kp.ops->set(val, &e.kp))
			continue;
		switch (e.k) {
		// A byte is shown as a character, not a number: 66 gives "B".
		case K_BYTE: snprintf(want, sizeof(want), "%c", live.byte); break;
		case K_SHORT: snprintf(want, sizeof(want), "%d", live.shrt); break;
		case K_USHORT: snprintf(want, sizeof(want), "%u", live.ushrt); break;
		case K_INT: case K_BINT: snprintf(want, sizeof(want), "%d", e.k == K_INT ? live.i : live.bint); break;
		case K_UINT: snprintf(want, sizeof(want), "%u", live.ui); break;
		case K_LONG: snprintf(want, sizeof(want), "%ld", live.l); break;
		case K_ULONG: snprintf(want, sizeof(want), "%lu", live.ul); break;
		case K_BOOL: snprintf(want, sizeof(want), "%c", live.b ? 'Y' : 'N'); break;
		// The variable holds the opposite of what was given, and the get turns it back: stored
		// false shows 'Y'.
		case K_INVBOOL: snprintf(want, sizeof(want), "%c", live.inv ? 'N' : 'Y'); break;
		case K_CHARP: snprintf(want, sizeof(want), "%s", val); break;
		case K_STRING: snprintf(want, sizeof(want), "%s", val); break;
		case K_ARRAY: {
			size_t n = 0;
			for (unsigned k = 0; k < live.arr_num; k++)
				n += snprintf(want + n, sizeof(want) - n, k ? ",%d" : "%d", live.arr[k]);
			break;
		}
		}
		page = guarded_page();
		int n = e.kp.ops->get(page.bytes, &e.kp);
		/* a byte of 0 prints as the NUL it is */
		FUZZ_EXPECT_EQ(n, (int)(e.k == K_BYTE ? 1 : strlen(want)), "%s get after \"%s\"\n", e.kp.name, fuzz_show(val));
		// Comparing n bytes and not strings lets a byte of 0 count: both buffers must hold that
		// NUL.
		FUZZ_EXPECT_TRUE(!memcmp(page.bytes, want, n) && page.guard_intact(), "%s get after \"%s\"\n", e.kp.name,
				 fuzz_show(val));
	}
	param_ops_charp.free(&live_charp);
}

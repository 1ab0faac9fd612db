/*
 * The sysctl value handlers with hostile writes and reads, through a user
 * window that faults at a random word: numbers of any length, base and
 * sign, separators and stray bytes, requests past a page, reads of any
 * room and position; checked against a model of the handlers' promises.
 */
#include <qarno/bitmap.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "tests/ktest/usermem_window.h"
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"

namespace {

using namespace number_model;

// Requests sit at USER_BASE plus an offset into user_mem, and the fault addresses are built on the
// same base. The model can therefore work on user_mem directly while the handler gets the user
// address of the same bytes.
constexpr unsigned long USER_BASE = 0x10000000;
// Large enough for the worst request: a text below 4300 bytes, an offset below 64 and up to 7
// bytes of length beyond the text.
constexpr size_t WINDOW = 8192;
alignas(8) char user_mem[WINDOW];

// Each test keeps one for its whole body, since the handlers reach user_mem only through the
// addresses it maps.
struct user_window : usermem_window {
	user_window() : usermem_window(USER_BASE, user_mem, sizeof(user_mem)) {}
};

// The cast is needed where char is signed: 0xa0 would be negative there and never match.
// request_text() can plant that byte as its stray character.
bool model_space(char c) { return (c >= 9 && c <= 13) || c == ' ' || (u8)c == 0xa0; }

/*
 * One number of a request: an optional '-' (with more than one character
 * left), a digit, any base, at most 20 characters, then the end or one of
 * the separators in seps (NUL-terminated list; NUL itself when nul_ok).
 * 0 with the magnitude (32 bits), the sign, and the characters taken.
 */
int model_get_long(const char *p, size_t left, u32 *val, bool *neg, const char *seps, bool nul_ok, size_t *taken)
{
	if (!left)
		return -EINVAL;
	*neg = *p == '-' && left > 1;
	// A lone '-' is not counted as a sign. It then fails the digit test below, as the second '-'
	// of "--1" does.
	const char *q = p + *neg;
	if (!(*q >= '0' && *q <= '9'))
		return -EINVAL;
	int used;
	/* the copy the parser reads is cut at 21 characters */
	char cut[24];
	// Sign and leading zeros count towards the 21 characters. A number that still fills the whole
	// cut is refused below, so 19 zeros and a 7 pass with 20 characters, and one more zero fails.
	size_t n = min(left, (size_t)21);
	memcpy(cut, p, n);
	cut[n] = '\0';
	*val = (u32)model_lenient(cut + *neg, 0, &used);
	size_t len = *neg + used;
	if (len >= 21)
		return -EINVAL;
	// strchr() also finds the terminator of seps, so a NUL in the request would pass as a
	// separator without the second condition. Only the end of a bit range asks for that with
	// nul_ok.
	if (len < left && !(strchr(seps, p[len]) && (p[len] || nul_ok)))
		return -EINVAL;
	*taken = len;
	return 0;
}

/* Blanks at *p, within left bytes, passed over. */
void model_skip_blanks(const char **p, size_t *left)
{
	while (*left && model_space(**p))
		++*p, --*left;
}

/* The next number of a vector write: 1 at the end of the text, 0 with the number, or the error. */
int model_next_number(const char **p, size_t *left, u32 *val, bool *neg)
{
	model_skip_blanks(p, left);
	// The 1 is neither success nor an errno. model_vector_end() turns it into 0 or -EINVAL,
	// depending on whether a number came before.
	if (!*left)
		return 1;
	size_t used;
	// NUL is no separator here. When place() asks for more bytes than the text has, "42" followed
	// by two NULs is therefore -EINVAL, not 42.
	int err = model_get_long(*p, *left, val, neg, " \t\n", false, &used);
	if (err)
		return err;
	*p += used;
	*left -= used;
	return 0;
}

/* The end of a vector write: the text's end is no error, trailing blanks are taken, a write that set nothing fails. */
int model_vector_end(int err, bool first, const char **p, size_t *left)
{
	if (err == 1)
		err = 0;
	if (!err)
		model_skip_blanks(p, left);
	// A text of blanks alone gets here with first still set and becomes -EINVAL. An earlier error
	// passes through unchanged.
	return first && !err ? -EINVAL : err;
}

enum conv { C_PLAIN, C_MINMAX, C_SECONDS, C_HUNDREDTHS, C_MS };

/* Write direction of a conversion: 0 and the value, or nonzero to refuse. */
int model_conv_write(conv c, bool neg, u32 lval, int *v, const int *lo, const int *hi)
{
	// Negating in unsigned arithmetic keeps every magnitude defined: 2147483648 with a sign stays
	// 0x80000000, the smallest int.
	u32 signed_bits = neg ? 0u - lval : lval;
	switch (c) {
	case C_PLAIN: *v = (int)signed_bits; return 0;
	case C_MINMAX:
		// The bounds are compared after the conversion to int, so "4294967295" is tested as -1 and
		// fails a lower bound of 0.
		if ((lo && (int)signed_bits < *lo) || (hi && (int)signed_bits > *hi))
			return -EINVAL;
		*v = (int)signed_bits;
		return 0;
	case C_SECONDS:
		// The magnitude is tested before the sign is applied, so both directions have the same
		// limit: 2147483 gives 2147483000, while 2147484 would pass the largest int.
		if (lval > 0x7fffffffu / 1000)
			return 1;
		*v = (int)(neg ? 0u - lval * 1000 : lval * 1000);
		return 0;
	case C_HUNDREDTHS:
		// The limit is 214748300, which gives 2147483000. A positive number that passes stays
		// below the 429496729 tested next, so that branch catches just the negative ones: -5 is
		// 4294967291 as unsigned and is stored as -1.
		if (lval > 0x7fffffffu / 1000 * 100)
			return 1;
		*v = (int)(signed_bits >= 429496729u ? 0xffffffffu : signed_bits * 10);
		return 0;
	case C_MS: *v = (int)((s32)signed_bits < 0 ? 0x3ffffffeu : signed_bits); return 0;
	}
	return 1;
}

/* Read direction: the magnitude shown and its sign. */
u32 model_conv_read(conv c, int v, bool *neg)
{
	*neg = v < 0;
	// Taking the magnitude in unsigned arithmetic covers the smallest int. The sign is kept apart
	// from the division, so -1999 in the seconds form reads "-1" and -500 reads "-0".
	u32 mag = *neg ? 0u - (u32)v : (u32)v;
	switch (c) {
	case C_SECONDS: return mag / 1000;
	case C_HUNDREDTHS: return mag / 10;
	default: return mag;
	}
}

/* A request's text: numbers and separators mostly, now and then anything. */
void request_text(fuzz_rng &r, char *buf, size_t size, bool list)
{
	size_t len = 0;
	if (r.one_in(8)) {
		fuzz_text(r, buf, r.below((u32)min(size, (size_t)40)), list ? "0123456789,-\n x" : "0123456789 \t\n-x\r");
		return;
	}
	// The numbers start at byte 4090, so the cut at 4095 falls inside the first item or shortly
	// after it. Just five bytes of items are left to parse.
	if (r.one_in(40) && size > 4200) {
		/* a request longer than a page: what lies past 4095 bytes is dropped */
		memset(buf, ' ', 4090);
		len = 4090;
	}
	int items = 1 + r.below(5);
	// An item takes at most 31 characters and its separator 2, so with 40 bytes free snprintf()
	// never truncates, and adding its result keeps len inside buf.
	for (int k = 0; k < items && len + 40 < size; k++) {
		char num[32];
		if (list) {
			// Most numbers lie below 110 for a map of 100 bits, so both sides of the upper bound
			// come up. One range in six draws its end independently and may run backwards.
			u32 a = r.one_in(8) ? r.next() : r.below(110);
			if (r.one_in(3))
				snprintf(num, sizeof(num), "%u-%u", a, r.one_in(6) ? r.below(110) : a + r.below(20));
			else
				snprintf(num, sizeof(num), r.one_in(6) ? "0x%x" : "%u", a);
		} else if (r.below(3)) {
			snprintf(num, sizeof(num), "%d", r.one_in(2) ? (int)r.below(3000) - 1000 : (int)r.edgy());
		} else {
			fuzz_number_text(r, num, 26);
		}
		// Repeated entries make a separator more likely. The empty one joins two numbers, so "12"
		// and "-5" become "12-5", which a vector has to refuse.
		static const char *const seps[] = { " ", " ", " ", "\t", "\n", "  ", "\n\n", " \r", ",", "", "\r" };
		static const char *const list_seps[] = { ",", ",", "\n", ",\n", "\n\n", ",,", " ", "" };
		len += snprintf(buf + len, size - len, "%s%s", num,
				list ? list_seps[r.below(ARRAY_SIZE(list_seps))] : seps[r.below(ARRAY_SIZE(seps))]);
	}
	// The stray byte is never NUL, so strlen() in place() still measures the whole text.
	if (len && r.one_in(6))
		buf[r.below((u32)len)] = (char)(1 + r.below(255));
}

/*
 * Where the request goes: its text at an offset in the window, what the
 * bytes after it are, the length asked and the first faulting address.
 */
struct request {
	// The same bytes as ubuf(), seen from the test's side. A fault of ~0ul means that no byte of
	// the window faults.
	char *text;
	size_t off, len;
	unsigned long fault;
	void *ubuf() const { return reinterpret_cast<void *>(USER_BASE + off); }
	/* whether the first n bytes of the request reach the fault */
	bool faults(size_t n) const { return n && USER_BASE + off + n > fault; }
};

request place(fuzz_rng &r, const char *text, bool no_nul)
{
	request q;
	size_t n = strlen(text);
	// Offsets below 64 give the handlers unaligned buffers and move the request against the
	// word-aligned fault.
	q.off = r.below(64);
	memset(user_mem, no_nul ? ' ' : 0, sizeof(user_mem));
	memcpy(user_mem + q.off, text, n);
	q.text = user_mem + q.off;
	// One request in six is cut to between 0 and n bytes, which also yields empty requests. With
	// no_nul the length never passes the text; otherwise one in eight of the rest takes up to 7
	// NULs along.
	q.len = r.one_in(6) ? r.below((u32)n + 1) : (no_nul || !r.one_in(8) ? n : n + r.below(8));
	/* mostly inside or just past the request when there is one */
	q.fault = r.one_in(4) ? ((USER_BASE + q.off + r.below((u32)q.len + 8)) & ~3ul) : ~0ul;
	usermem_set_fault(USER_BASE, q.fault);
	return q;
}

/*
 * A single-shot read of room bytes at pos, the window faulting from fault
 * on, against the text a read from 0 gives (full, fl bytes): that text cut
 * at the room, nothing behind it, or -EFAULT when it reaches the fault.
 */
bool read_matches(ctl_table *t, const char *full, size_t fl, size_t room, loff_t pos, unsigned long fault)
{
	// The fill covers more than the longest possible output, so the byte behind the produced text
	// must still be 0xee if the handler stopped in time.
	memset(user_mem, 0xee, fl + 8);
	usermem_set_fault(USER_BASE, fault);
	// Single-shot: any position but 0 produces nothing, even inside the text. With no bytes
	// produced, no fault can be reached either, so the expected result is 0.
	size_t produced = pos ? 0 : min(fl, room), len = room;
	int want_err = produced && USER_BASE + produced > fault ? -EFAULT : 0;
	loff_t got_pos = pos;
	int got = t->proc_handler(t, 0, reinterpret_cast<void *>(USER_BASE), &len, &got_pos);
	// After an expected error only the code is compared. Length, bytes, the guard byte and the
	// position count just for a successful read.
	if (got == want_err && (got || (len == produced && !memcmp(user_mem, full, produced) &&
					(u8)user_mem[produced] == 0xee && got_pos == pos + (loff_t)produced)))
		return true;
	fuzz_quiet::speak();
	printk(KERN_ERR "  read of %u at %d (fault at +%ld): %d, \"%s\"", (unsigned)room, (int)pos,
	       (long)(fault - USER_BASE), got, fuzz_show(user_mem, min(len, (size_t)200)));
	printk(KERN_CONT " for \"%s\"\n", fuzz_show(full, fl));
	return false;
}

struct int_case {
	const char *name;
	conv c;
	proc_handler_fn *handler;
};

// Pairs each handler with the conversion that models it. A handler with a new unit needs its own
// case in model_conv_write(), and in model_conv_read() if it scales.
const int_case int_cases[] = {
	{ "plain", C_PLAIN, proc_dointvec },
	{ "minmax", C_MINMAX, proc_dointvec_minmax },
	{ "seconds", C_SECONDS, proc_dointvec_jiffies },
	{ "hundredths", C_HUNDREDTHS, proc_dointvec_userhz_jiffies },
	{ "ms", C_MS, proc_dointvec_ms_jiffies },
};

} // namespace

KTEST(kernel_sysctl_fuzz, integer_vectors_match_the_model)
{
	user_window w;
	fuzz_quiet quiet;
	fuzz_rng r(0x73797369);
	static char text[4300];
	// All four elements are compared although the table may cover fewer, so a store past nints
	// shows up as a difference.
	int data[4], want[4];
	for (int iter = 0; iter < 12000; iter++) {
		const int_case &ic = int_cases[r.below(ARRAY_SIZE(int_cases))];
		int nints = 1 + r.below(4);
		int lo = (int)r.edgy() % 1000 - 100, hi = lo + (int)r.below(100000);
		// The bounds are set for every handler, but the model applies them for C_MINMAX alone. The
		// other handlers are thus expected to ignore them.
		bool has_lo = r.below(4), has_hi = r.below(4);
		ctl_table t = { "v", data, (int)(nints * sizeof(int)), 0644, nullptr, ic.handler, nullptr,
				has_lo ? &lo : nullptr, has_hi ? &hi : nullptr };
		for (int k = 0; k < 4; k++)
			data[k] = want[k] = (int)r.edgy();
		bool write = r.below(3);
		loff_t pos = r.one_in(6) ? 1 + r.below(10) : 0;

		if (write) {
			request_text(r, text, sizeof(text), false);
			request q = place(r, text, false);
			// Bytes past 4095 are not parsed, and a fault among them does not matter.
			size_t take = min(q.len, (size_t)4095);
			int want_err = 0;
			size_t left = take, consumed = 0;
			bool first = true;
			if (!q.len) {
				consumed = 0;
			} else if (q.faults(take)) {
				want_err = -EFAULT;
			} else {
				const char *p = q.text;
				char saved = q.text[take];
				// The model and the handler read the same memory, so the byte replaced here must
				// be put back before the handler is called.
				q.text[take] = '\0'; /* the handler's copy ends there */
				for (int k = 0; k < nints && left; k++) {
					u32 lval;
					bool neg;
					want_err = model_next_number(&p, &left, &lval, &neg);
					if (want_err)
						break;
					// The value goes straight into want, so elements stored before a later error
					// stay changed, as the handler's must.
					if (model_conv_write(ic.c, neg, lval, &want[k], has_lo ? &lo : nullptr,
							     has_hi ? &hi : nullptr)) {
						want_err = -EINVAL;
						break;
					}
					first = false;
				}
				want_err = model_vector_end(want_err, first, &p, &left);
				// left started from take, not q.len. The bytes dropped past 4095 therefore count
				// as consumed: a request of 4100 bytes that is parsed to its cut reports 4100.
				consumed = q.len - left;
				q.text[take] = saved;
			}
			size_t len = q.len;
			loff_t got_pos = pos;
			int got = ic.handler(&t, 1, q.ubuf(), &len, &got_pos);
			FUZZ_EXPECT_EQ(got, want_err, "%s[%d] write \"%s\" (%u bytes) fault at +%ld\n", ic.name, nints,
				       fuzz_show(q.text, min(q.len, (size_t)80)), (unsigned)q.len, (long)(q.fault - USER_BASE - q.off));
			FUZZ_EXPECT_TRUE(!memcmp(data, want, sizeof(data)), "%s[%d] values after \"%s\"\n", ic.name, nints,
					 fuzz_show(q.text, min(q.len, (size_t)80)));
			if (!got && q.len) {
				FUZZ_EXPECT_EQ(len, consumed, "%s write \"%s\"\n", ic.name, fuzz_show(q.text, min(q.len, (size_t)80)));
				FUZZ_EXPECT_EQ(got_pos, pos + (loff_t)consumed, "%s write\n", ic.name);
			}
			continue;
		}

		/* a read: the elements, tabs between, a newline; cut at the room; single-shot */
		char full[120];
		size_t fl = 0;
		for (int k = 0; k < nints; k++) {
			bool neg;
			u32 mag = model_conv_read(ic.c, data[k], &neg);
			fl += snprintf(full + fl, sizeof(full) - fl, "%s%s%u", k ? "\t" : "", neg ? "-" : "", mag);
		}
		full[fl++] = '\n';
		// A third of the reads get between 0 and fl + 2 bytes, on both sides of an exact fit. 100
		// holds any vector of four ints, which needs at most 48.
		size_t room = r.one_in(3) ? r.below((u32)fl + 3) : 100;
		unsigned long fault = r.one_in(5) ? USER_BASE + 4 * r.below(40) : ~0ul;
		FUZZ_EXPECT_TRUE(read_matches(&t, full, fl, room, pos, fault), "%s[%d]\n", ic.name, nints);
	}
}

KTEST(kernel_sysctl_fuzz, unsigned_long_vectors_match_the_model)
{
	user_window w;
	fuzz_quiet quiet;
	fuzz_rng r(0x756c6f6e);
	static char text[4300];
	unsigned long data[3], want[3];
	for (int iter = 0; iter < 6000; iter++) {
		bool ms = r.one_in(3);
		int n = 1 + r.below(3);
		unsigned long lo = r.below(50), hi = lo + r.below(r.one_in(2) ? 100 : 0x7fffffff);
		bool has_lo = r.below(3), has_hi = r.below(3);
		ctl_table t = { "ul", data, (int)(n * sizeof(long)), 0644, nullptr,
				ms ? proc_doulongvec_ms_jiffies_minmax : proc_doulongvec_minmax, nullptr,
				has_lo ? &lo : nullptr, has_hi ? &hi : nullptr };
		for (int k = 0; k < 3; k++)
			data[k] = want[k] = r.one_in(2) ? r.below(1000) : (unsigned long)r.edgy();
		if (r.one_in(3)) {
			/* a read */
			char full[64];
			size_t fl = 0;
			// The millisecond form multiplies in 32 bits before it divides, so large values come
			// out smaller: 5000000 is shown as 705032.
			for (int k = 0; k < n; k++)
				fl += snprintf(full + fl, sizeof(full) - fl, "%s%lu", k ? "\t" : "",
					       ms ? (unsigned long)(u32)(data[k] * 1000) / 1000 : data[k]);
			full[fl++] = '\n';
			size_t room = r.one_in(3) ? r.below((u32)fl + 2) : 64;
			unsigned long fault = r.one_in(5) ? USER_BASE + 4 * r.below(16) : ~0ul;
			FUZZ_EXPECT_TRUE(read_matches(&t, full, fl, room, 0, fault), "%s\n", ms ? "ms" : "plain");
			continue;
		}
		request_text(r, text, sizeof(text), false);
		request q = place(r, text, false);
		size_t take = min(q.len, (size_t)4095), left = take;
		int want_err = 0;
		bool first = true;
		if (q.len && q.faults(take)) {
			want_err = -EFAULT;
		} else if (q.len) {
			const char *p = q.text;
			char saved = q.text[take];
			q.text[take] = '\0';
			for (int k = 0; k < n && left; k++) {
				u32 val;
				bool neg;
				if ((want_err = model_next_number(&p, &left, &val, &neg)))
					break;
				// Cleared before the bounds test, unlike in the int vectors: a write whose only
				// number is refused succeeds and changes nothing.
				first = false;
				/* a refused number still takes its element's turn */
				if (neg || (has_lo && val < lo) || (has_hi && val > hi))
					continue;
				// The bounds apply to the number as written; the 32-bit wrap comes after them.
				want[k] = ms ? (u32)(val * 1000) / 1000 : val;
			}
			want_err = model_vector_end(want_err, first, &p, &left);
			q.text[take] = saved;
		}
		size_t len = q.len;
		loff_t pos = 0;
		int got = t.proc_handler(&t, 1, q.ubuf(), &len, &pos);
		FUZZ_EXPECT_EQ(got, want_err, "write \"%s\" (%u bytes)\n", fuzz_show(q.text, min(q.len, (size_t)80)),
			       (unsigned)q.len);
		FUZZ_EXPECT_TRUE(!memcmp(data, want, sizeof(data)), "values after \"%s\"\n",
				 fuzz_show(q.text, min(q.len, (size_t)80)));
		if (!got && q.len)
			FUZZ_EXPECT_TRUE(len == q.len - left && pos == (loff_t)len, "length after \"%s\"\n",
					 fuzz_show(q.text, min(q.len, (size_t)80)));
	}
}

KTEST(kernel_sysctl_fuzz, bit_map_lists_match_the_model)
{
	user_window w;
	fuzz_quiet quiet;
	fuzz_rng r(0x6c626d70);
	static char text[4300];
	// 100 bits leave the fourth word with 4 in use, so the end of the map falls inside a word. The
	// word behind it is a guard that must keep its pattern.
	constexpr int NBITS = 100, WORDS = 4;
	static unsigned long bits[WORDS + 1];
	// The table's data is the address of this pointer, not of the words themselves.
	static unsigned long *map = bits;
	unsigned long want[WORDS + 1];
	for (int iter = 0; iter < 8000; iter++) {
		ctl_table t = { "b", &map, NBITS, 0644, nullptr, proc_do_large_bitmap, nullptr, nullptr, nullptr };
		for (int k = 0; k < WORDS; k++)
			bits[k] = r.one_in(3) ? 0 : r.next() & r.next();
		// Clears the bits from 100 on, which the model never sets and a read never shows.
		bits[WORDS - 1] &= (1ul << (NBITS % 32)) - 1;
		bits[WORDS] = 0xa5a5a5a5ul;
		memcpy(want, bits, sizeof(want));
		loff_t pos = r.one_in(4) ? 1 + r.below(100) : 0;

		if (r.one_in(3)) {
			char full[400];
			size_t fl = 0;
			for (int k = 0; k < NBITS; k++) {
				// Only the first bit of a run starts an item; the other bits of the run are
				// skipped here.
				if (!test_bit(k, bits) || (k && test_bit(k - 1, bits)))
					continue;
				int end = k;
				while (end + 1 < NBITS && test_bit(end + 1, bits))
					end++;
				fl += snprintf(full + fl, sizeof(full) - fl, end > k ? "%s%d-%d" : "%s%d", fl ? "," : "", k, end);
			}
			full[fl++] = '\n';
			size_t room = r.one_in(2) ? r.below((u32)fl + 2) : 400;
			unsigned long fault = r.one_in(5) ? USER_BASE + 4 * r.below(64) : ~0ul;
			FUZZ_EXPECT_TRUE(read_matches(&t, full, fl, room, pos, fault), "bit map\n");
			continue;
		}

		request_text(r, text, sizeof(text), true);
		request q = place(r, text, true);
		size_t take = min(q.len, (size_t)4095), left = take;
		int want_err = 0;
		// The new bits are gathered aside, so an error in a late item leaves the whole map as it
		// was. This differs from the vectors, which keep what came before the error.
		unsigned long fresh[WORDS] = {};
		if (q.len && q.faults(take)) {
			want_err = -EFAULT;
		} else if (q.len) {
			const char *p = q.text;
			while (left && *p == '\n')
				p++, left--;
			while (!want_err && left) {
				u32 a, b;
				bool neg;
				size_t used;
				// A '-' may follow the first number but not the second, so "1-2-3" is refused.
				// "5-" at the end fails too, as no characters are left for the second number.
				if ((want_err = model_get_long(p, left, &a, &neg, "-,\n", false, &used)))
					break;
				if (neg || a >= (u32)NBITS) {
					want_err = -EINVAL;
					break;
				}
				p += used;
				left -= used;
				char c = left ? *p : 0;
				if (left)
					p++, left--;
				b = a;
				if (c == '-') {
					if ((want_err = model_get_long(p, left, &b, &neg, ",\n", true, &used)))
						break;
					if (neg || b >= (u32)NBITS || a > b) {
						want_err = -EINVAL;
						break;
					}
					p += used;
					left -= used;
					if (left)
						p++, left--;
				}
				for (u32 k = a; k <= b; k++)
					fresh[k / 32] |= 1ul << (k % 32);
				// Newlines may pile up after an item but commas may not: in "1,,2" the second
				// comma stands where a digit is due.
				while (left && *p == '\n')
					p++, left--;
			}
			if (!want_err)
				for (int k = 0; k < WORDS; k++)
					want[k] = pos ? want[k] | fresh[k] : fresh[k];
		}
		size_t len = q.len;
		loff_t got_pos = pos;
		int got = t.proc_handler(&t, 1, q.ubuf(), &len, &got_pos);
		FUZZ_EXPECT_EQ(got, want_err, "write \"%s\" (%u bytes) at %d\n", fuzz_show(q.text, min(q.len, (size_t)80)),
			       (unsigned)q.len, (int)pos);
		FUZZ_EXPECT_TRUE(!memcmp(bits, want, sizeof(want)), "map after \"%s\"\n", fuzz_show(q.text, min(q.len, (size_t)80)));
		if (!got && q.len)
			FUZZ_EXPECT_TRUE(len == q.len && got_pos == pos + (loff_t)len, "length after \"%s\"\n",
					 fuzz_show(q.text, min(q.len, (size_t)80)));
	}
}

KTEST(kernel_sysctl_fuzz, strings_match_the_model)
{
	user_window w;
	fuzz_quiet quiet;
	fuzz_rng r(0x73747269);
	char text[80], value[24], want[24];
	for (int iter = 0; iter < 8000; iter++) {
		// The table covers at most 20 of the 24 bytes, so a store past maxlen is seen. The value
		// may lack a NUL within maxlen, hence strnlen() for its length.
		int maxlen = 1 + r.below(20);
		for (int k = 0; k < 24; k++)
			value[k] = r.one_in(8) ? '\0' : r.pick("abc/|%");
		memcpy(want, value, sizeof(want));
		ctl_table t = { "s", value, maxlen, 0644, nullptr, proc_dostring, nullptr, nullptr, nullptr };
		if (r.one_in(2)) {
			size_t slen = strnlen(value, maxlen);
			loff_t pos = r.below((u32)slen + 3);
			size_t room = r.below(24);
			unsigned long fault = r.one_in(5) ? USER_BASE + 4 * r.below(8) : ~0ul;
			memset(user_mem, 0xee, 64);
			usermem_set_fault(USER_BASE, fault);
			size_t produced = 0;
			char full[32];
			// A position equal to the length still yields the newline; one further yields nothing.
			// The newline is added only if the value leaves room for it.
			if (room && (size_t)pos <= slen) {
				produced = min(slen - (size_t)pos, room);
				memcpy(full, value + pos, produced);
				if (produced < room)
					full[produced++] = '\n';
			}
			int want_err = produced && USER_BASE + produced > fault ? -EFAULT : 0;
			size_t len = room;
			loff_t got_pos = pos;
			int got = proc_dostring(&t, 0, reinterpret_cast<void *>(USER_BASE), &len, &got_pos);
			FUZZ_EXPECT_EQ(got, want_err, "read of %u at %d from \"%s\"\n", (unsigned)room, (int)pos,
				       fuzz_show(value, slen));
			if (!got)
				FUZZ_EXPECT_TRUE(len == produced && !memcmp(user_mem, full, produced) &&
							 (u8)user_mem[produced] == 0xee && got_pos == pos + (loff_t)produced,
						 "read of %u at %d from \"%s\"\n", (unsigned)room, (int)pos, fuzz_show(value, slen));
			continue;
		}
		fuzz_text(r, text, r.below(40), "abcdef/\n");
		request q = place(r, text, false);
		loff_t pos = r.one_in(4) ? r.below(30) : 0;
		int want_err = 0;
		if (q.len) {
			size_t k = 0;
			while (k < q.len && q.text[k] && q.text[k] != '\n')
				k++;
			// The handler may read up to and including the NUL or newline that ends the text. A
			// fault behind that byte must not fail the write.
			if (q.faults(min(k + 1, q.len))) {
				want_err = -EFAULT;
			} else {
				// One byte is kept for the NUL, so a maxlen of 1 always stores the empty string.
				// pos plays no part: a write replaces the value from its start.
				size_t n = min(k, (size_t)maxlen - 1);
				memcpy(want, q.text, n);
				want[n] = '\0';
			}
		}
		size_t len = q.len;
		loff_t got_pos = pos;
		int got = proc_dostring(&t, 1, q.ubuf(), &len, &got_pos);
		FUZZ_EXPECT_EQ(got, want_err, "write \"%s\" (%u bytes) into %d\n", fuzz_show(q.text, q.len), (unsigned)q.len,
			       maxlen);
		FUZZ_EXPECT_TRUE(!memcmp(value, want, sizeof(want)), "value after \"%s\" into %d\n", fuzz_show(q.text, q.len),
				 maxlen);
		if (!got && q.len)
			FUZZ_EXPECT_TRUE(len == q.len && got_pos == pos + (loff_t)q.len, "position after \"%s\"\n",
					 fuzz_show(q.text, q.len));
	}
}

/*
 * Sysctl handlers and the base tables, driven as /proc/sys reads and
 * writes would drive them: through a user window (sysctl_fixture.h).
 */
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/inotify.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kobject.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/reboot.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "kernel/sched/sched.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/console_text.h"
#include "sysctl_fixture.h"
#include "tests/ktest/log_text.h"

using namespace sysctlt;

// Feeds single texts to a vector of three ints and checks the result, the first element, and the
// length and position reported. Texts with one number are valid writes: the elements without a
// number keep their values.
KTEST(kernel_sysctl, number_syntax)
{
	sysctl_user u;
	struct syntax_case {
		const char *text;
		int err;
		int value;     /* of the first element, when err is 0 */
		size_t consumed;
	};
	// The base comes from the prefix: "010" is octal 8, and "019" ends at the 9, which is no
	// separator. Values wrap in 32 bits, so 4294967295 is stored as -1. Blanks around a number
	// count as consumed, hence 7 for the blank-padded 7.
	static const syntax_case cases[] = {
		{ "42", 0, 42, 2 },
		{ "0x10", 0, 16, 4 },
		{ "010", 0, 8, 3 },
		{ "-5\n", 0, -5, 3 },
		{ " \t\n7  \n", 0, 7, 7 },
		{ "4294967295", 0, -1, 10 },
		{ "-2147483648", 0, (int)0x80000000u, 11 },
		{ "00000000000000000007", 0, 7, 20 }, /* 20 characters (octal) */
		{ "000000000000000000007", -EINVAL, 0, 0 }, /* 21 */
		{ "019", -EINVAL, 0, 0 },                 /* not an octal digit */
		{ "12abc", -EINVAL, 0, 0 },
		{ "12,3", -EINVAL, 0, 0 },
		{ "abc", -EINVAL, 0, 0 },
		{ "-", -EINVAL, 0, 0 },
		{ "--1", -EINVAL, 0, 0 },
		{ "+1", -EINVAL, 0, 0 },
		{ "   ", -EINVAL, 0, 0 }, /* nothing written */
	};
	for (const syntax_case &c : cases) {
		// A value that no case writes, so a refused text that stored something would be noticed.
		ints[0] = 1234;
		size_t len;
		loff_t pos;
		int err = write_at(&int_table, c.text, 0, &len, &pos);
		KT_EXPECT_EQ(err, c.err);
		if (!c.err) {
			KT_EXPECT_EQ(ints[0], c.value);
			KT_EXPECT_EQ(len, c.consumed);
			KT_EXPECT_EQ(pos, (loff_t)c.consumed);
		} else {
			KT_EXPECT_EQ(ints[0], 1234);
		}
		if (err != c.err || (!c.err && ints[0] != c.value))
			printk(KERN_ERR "  text \"%s\"\n", c.text);
	}
	/* an empty request is no write at all */
	size_t zero = 0;
	// Called directly with a length of 0: unlike "   ", which is refused because it holds no
	// number, an empty request succeeds.
	loff_t pos = 0;
	KT_EXPECT_EQ(int_table.proc_handler(&int_table, 1, ubuf(), &zero, &pos), 0);
	KT_EXPECT_EQ(zero, 0u);
}

// Runs against the live console_printk, so its four values are saved first and put back at the
// end. The steps build on each other: each one expects what the step before it left in the vector.
KTEST(kernel_sysctl, printk_vector_partial_write_and_single_shot_read)
{
	sysctl_user u;
	ctl_table *t = entry("kernel/printk");
	KT_ASSERT_NOT_NULL(t);
	int saved[4];
	memcpy(saved, console_printk, sizeof(saved));
	KT_EXPECT_STREQ(read_all(t), "7\t4\t1\t7\n");

	size_t len;
	// Two numbers for four elements are enough; the last two keep 1 and 7.
	KT_EXPECT_EQ(write_at(t, "10 20", 0, &len), 0);
	KT_EXPECT_EQ(len, 5u);
	KT_EXPECT_EQ(console_printk[0], 10);
	KT_EXPECT_EQ(console_printk[1], 20);
	KT_EXPECT_EQ(console_printk[2], 1);
	KT_EXPECT_EQ(console_printk[3], 7);

	char out[64];
	loff_t pos = 0;
	// The text is 10 bytes with its tabs and newline, so pos moves to 10. The next read starts
	// there and returns nothing, which is how a reader finds the end.
	KT_EXPECT_EQ(read_at(t, out, 60, &pos), 0);
	KT_EXPECT_STREQ(out, "10\t20\t1\t7\n");
	KT_EXPECT_EQ(pos, 10);
	/* the second read() at the end */
	KT_EXPECT_EQ(read_at(t, out, 60, &pos), 0);
	KT_EXPECT_STREQ(out, "");
	KT_EXPECT_EQ(pos, 10);

	/* a full buffer ends the output */
	pos = 0;
	// The output is cut inside the second number, and the position counts just the 4 bytes
	// delivered.
	KT_EXPECT_EQ(read_at(t, out, 4, &pos), 0);
	KT_EXPECT_STREQ(out, "10\t2");
	KT_EXPECT_EQ(pos, 4);

	/* more numbers than elements: the rest is not consumed */
	KT_EXPECT_EQ(write_at(t, "1 2 3 4 55", 0, &len), 0);
	KT_EXPECT_EQ(len, 8u);
	KT_EXPECT_STREQ(read_all(t), "1\t2\t3\t4\n");

	/* an error ends the write; the elements before it stay stored */
	KT_EXPECT_EQ(write_at(t, "6 7x 8", 0, &len), -EINVAL);
	KT_EXPECT_STREQ(read_all(t), "6\t2\t3\t4\n");

	/* a write at a later position starts again at the first element */
	KT_EXPECT_EQ(write_at(t, "9", 100, &len), 0);
	KT_EXPECT_EQ(console_printk[0], 9);
	memcpy(console_printk, saved, sizeof(saved));
}

// Writes values at and just past the limits of real entries. A refused value must leave the
// variable as it was, and an accepted one must be stored exactly.
KTEST(kernel_sysctl, bounded_entries_refuse_out_of_range)
{
	sysctl_user u;
	struct bound_case {
		const char *path;
		const char *text;
		int err;
	};
	// Rows run in order, and an accepted value stays until a later row or the end of the test
	// replaces it. The last row sets overcommit_memory back to 0, so a row added after it must not
	// leave another value there.
	static const bound_case cases[] = {
		{ "kernel/pid_max", "300", -EINVAL }, { "kernel/pid_max", "301", 0 },
		{ "kernel/pid_max", "400", 0 },       { "kernel/pid_max", "32768", 0 },
		{ "kernel/pid_max", "32769", -EINVAL }, { "kernel/pid_max", "-1", -EINVAL },
		{ "kernel/pid_max", "4294967295", -EINVAL }, /* -1 as an int */
		{ "kernel/printk_delay", "10000", 0 }, { "kernel/printk_delay", "10001", -EINVAL },
		{ "kernel/printk_delay", "-1", -EINVAL }, { "kernel/kptr_restrict", "2", 0 },
		{ "kernel/kptr_restrict", "3", -EINVAL }, { "fs/suid_dumpable", "3", -EINVAL },
		{ "fs/protected_symlinks", "1", 0 }, { "fs/protected_symlinks", "2", -EINVAL },
		{ "fs/protected_hardlinks", "1", 0 }, { "fs/protected_hardlinks", "-1", -EINVAL },
		{ "fs/nr_open", "31", -EINVAL },      { "fs/nr_open", "32", 0 },
		{ "fs/nr_open", "1073741793", -EINVAL }, { "fs/pipe-max-size", "4095", -EINVAL },
		{ "fs/pipe-max-size", "8192", 0 },
		{ "fs/inotify/max_user_watches", "-1", -EINVAL }, { "fs/inotify/max_queued_events", "0", 0 },
		{ "vm/overcommit_memory", "3", -EINVAL }, { "vm/overcommit_memory", "-1", -EINVAL },
		{ "vm/overcommit_memory", "2", 0 },   { "vm/overcommit_memory", "0", 0 },
	};
	// Saved because accepted rows change both. The other changed variables are reset below to
	// fixed start values, which base_tables partly expects to read.
	int nr_open = sysctl_nr_open;
	unsigned pipe_max = pipe_max_size;
	for (const bound_case &c : cases) {
		ctl_table *t = entry(c.path);
		KT_ASSERT_NOT_NULL(t);
		int *v = static_cast<int *>(t->data);
		// Read again for each row, since an earlier row may have changed the same entry.
		int before = *v;
		KT_EXPECT_EQ(write_at(t, c.text), c.err);
		if (c.err)
			KT_EXPECT_EQ(*v, before);
		else
			KT_EXPECT_EQ(*v, (int)simple_strtoul(c.text, nullptr, 0));
		if (c.err && *v != before)
			printk(KERN_ERR "  %s \"%s\"\n", c.path, c.text);
	}
	// These are set directly, not through the handlers. An entry with only refused rows, such as
	// suid_dumpable, needs no reset.
	pid_max = PID_MAX_DEFAULT;
	printk_delay_msec = 0;
	kptr_restrict = 0;
	sysctl_protected_symlinks = sysctl_protected_hardlinks = 0;
	sysctl_nr_open = nr_open;
	pipe_max_size = pipe_max;
	inotify_max_queued_events = 16384;
}

// Writes a number in the user's unit, checks the ticks stored, and reads it back. A second table
// then stores ticks directly, for values that a write in that unit cannot produce.
KTEST(kernel_sysctl, unit_conversions)
{
	sysctl_user u;
	static int ticks;
	// The handler is left empty because each case puts its own in before the table is used.
	static ctl_table t = { "t", &ticks, sizeof(int), 0644, nullptr, nullptr, nullptr, nullptr, nullptr };
	struct conv_case {
		proc_handler_fn *handler;
		const char *text;
		int err;
		int ticks;
		const char *shown;
	};
	// A second is 1000 ticks and a hundredth is 10. The largest accepted numbers both store
	// 2147483000; one more second would need 2147484000, which passes the largest int.
	static const conv_case cases[] = {
		{ proc_dointvec_jiffies, "3", 0, 3000, "3\n" },
		{ proc_dointvec_jiffies, "-2", 0, -2000, "-2\n" },
		{ proc_dointvec_jiffies, "2147483", 0, 2147483000, "2147483\n" },
		{ proc_dointvec_jiffies, "2147484", -EINVAL, 0, nullptr },
		{ proc_dointvec_userhz_jiffies, "5", 0, 50, "5\n" },
		{ proc_dointvec_userhz_jiffies, "214748300", 0, 2147483000, "214748300\n" },
		{ proc_dointvec_userhz_jiffies, "214748301", -EINVAL, 0, nullptr },
		{ proc_dointvec_ms_jiffies, "250", 0, 250, "250\n" },
		{ proc_dointvec_ms_jiffies, "-250", 0, 0x3ffffffe, "1073741822\n" }, /* a negative time is "for ever" */
	};
	for (const conv_case &c : cases) {
		t.proc_handler = c.handler;
		// The marker shows whether a refused number touched the variable: it must still be 77
		// afterwards.
		ticks = 77;
		KT_EXPECT_EQ(write_at(&t, c.text), c.err);
		KT_EXPECT_EQ(ticks, c.err ? 77 : c.ticks);
		if (c.shown)
			KT_EXPECT_STREQ(read_all(&t), c.shown);
	}
	/* reads round the magnitude down */
	struct read_case {
		proc_handler_fn *handler;
		int ticks;
		const char *shown;
	};
	// The magnitude is divided and the sign put in front, so -1999 shows -1 and not -2. The
	// smallest int has the magnitude 2147483648 and shows -2147483.
	static const read_case reads[] = {
		{ proc_dointvec_jiffies, 1999, "1\n" },      { proc_dointvec_jiffies, -1999, "-1\n" },
		{ proc_dointvec_userhz_jiffies, 59, "5\n" }, { proc_dointvec_userhz_jiffies, -59, "-5\n" },
		{ proc_dointvec_jiffies, (int)0x80000000u, "-2147483\n" },
	};
	for (const read_case &c : reads) {
		t.proc_handler = c.handler;
		ticks = c.ticks;
		KT_EXPECT_STREQ(read_all(&t), c.shown);
	}

	ctl_table *rl = entry("kernel/printk_ratelimit");
	KT_ASSERT_NOT_NULL(rl);
	KT_EXPECT_STREQ(read_all(rl), "5\n");
	// A real entry with the seconds handler: 3 with a trailing newline is stored as 3000 ticks and
	// read back as 3.
	KT_EXPECT_EQ(write_at(rl, "3\n"), 0);
	KT_EXPECT_EQ(printk_ratelimit_state.interval, 3000);
	KT_EXPECT_STREQ(read_all(rl), "3\n");
	printk_ratelimit_state.interval = DEFAULT_RATELIMIT_INTERVAL;
}

// A number out of bounds does not end the write, as it would for an int vector: it uses up its
// element and parsing goes on. Text that is no number still fails.
KTEST(kernel_sysctl, unsigned_long_vectors_skip_refused_numbers)
{
	sysctl_user u;
	static unsigned long vals[3];
	static unsigned long lo = 10, hi = 100;
	static ctl_table t = { "ul", vals, sizeof(vals), 0644, nullptr, proc_doulongvec_minmax, nullptr, &lo, &hi };

	vals[0] = vals[1] = vals[2] = 1;
	size_t len;
	/* 5 and -3 are refused: their elements keep their values, 70 finds no element left */
	KT_EXPECT_EQ(write_at(&t, "5 50 -3 70", 0, &len), 0);
	// 8 bytes cover "5 50 -3 " with its last blank. 70 is left unconsumed, so the caller can tell
	// that it was not taken.
	KT_EXPECT_EQ(len, 8u);
	KT_EXPECT_EQ(vals[0], 1u);
	KT_EXPECT_EQ(vals[1], 50u);
	KT_EXPECT_EQ(vals[2], 1u);
	KT_EXPECT_STREQ(read_all(&t), "1\t50\t1\n");
	// The third element has no number in the text and keeps its 1; the newline counts as the sixth
	// byte consumed.
	KT_EXPECT_EQ(write_at(&t, "20 30\n", 0, &len), 0);
	KT_EXPECT_EQ(len, 6u);
	KT_EXPECT_STREQ(read_all(&t), "20\t30\t1\n");
	KT_EXPECT_EQ(write_at(&t, "20 y"), -EINVAL);
	// Blanks alone hold no number and fail, whereas a refused number would have counted as one.
	KT_EXPECT_EQ(write_at(&t, "\n"), -EINVAL);

	/* the millisecond form multiplies in 32 bits */
	t.proc_handler = proc_doulongvec_ms_jiffies_minmax;
	// The bounds 10 and 100 would refuse 1500, so they are removed for the rest of the test.
	t.extra1 = t.extra2 = nullptr;
	KT_EXPECT_EQ(write_at(&t, "1500"), 0);
	KT_EXPECT_EQ(vals[0], 1500u);
	// 5000000 * 1000 wraps to 705032704, which is shown as 705032. 4294967 is the largest value
	// whose product still fits in 32 bits, so it is shown unchanged.
	vals[0] = 5000000;
	vals[1] = 4294967;
	KT_EXPECT_STREQ(read_all(&t), "705032\t4294967\t1\n");
}

// Uses an 8-byte buffer to check where a written string ends, what is cut off, and how reads at
// different positions and sizes add the newline.
KTEST(kernel_sysctl, strings)
{
	sysctl_user u;
	static char str[8];
	static ctl_table t = { "s", str, sizeof(str), 0644, nullptr, proc_dostring, nullptr, nullptr, nullptr };

	size_t len;
	loff_t pos;
	KT_EXPECT_EQ(write_at(&t, "hello\nworld", 0, &len, &pos), 0);
	KT_EXPECT_STREQ(str, "hello");
	KT_EXPECT_EQ(len, 11u); /* the whole request is consumed */
	KT_EXPECT_EQ(pos, 11);
	// Seven characters and the NUL fill the buffer. The rest is dropped without an error, and the
	// request still counts as fully consumed.
	KT_EXPECT_EQ(write_at(&t, "abcdefghij", 0, &len), 0);
	KT_EXPECT_STREQ(str, "abcdefg");
	/* a later position still replaces the whole string */
	KT_EXPECT_EQ(write_at(&t, "xy", 5, &len, &pos), 0);
	KT_EXPECT_STREQ(str, "xy");
	KT_EXPECT_EQ(pos, 7);
	// write_at() measures its text with strlen() and could not carry the inner NUL, so the bytes
	// are placed by hand and the handler is called directly. The string ends at that NUL.
	memcpy(user_mem, "ab\0cd", 5);
	len = 5;
	pos = 0;
	KT_EXPECT_EQ(proc_dostring(&t, 1, ubuf(), &len, &pos), 0);
	KT_EXPECT_STREQ(str, "ab");

	strcpy(str, "abcdefg");
	struct read_case {
		loff_t pos;
		size_t room;
		const char *out;
	};
	// Position 7 is the end of the value and still gives the newline; position 8 gives nothing. A
	// room of exactly 7 has no space left for the newline.
	static const read_case reads[] = {
		{ 0, 100, "abcdefg\n" }, { 3, 100, "defg\n" }, { 7, 100, "\n" },
		{ 8, 100, "" },          { 0, 4, "abcd" },     { 0, 7, "abcdefg" },
	};
	for (const read_case &c : reads) {
		char out[128];
		loff_t p = c.pos;
		KT_EXPECT_EQ(read_at(&t, out, c.room, &p), 0);
		KT_EXPECT_STREQ(out, c.out);
		KT_EXPECT_EQ(p, c.pos + (loff_t)strlen(c.out));
	}
	/* a value that fills its buffer has no terminator: it is shown within it */
	memcpy(str, "12345678", 8);
	// The 8 digits fill str without a NUL. The read has to stop at maxlen and must not run into
	// what lies behind the buffer.
	KT_EXPECT_STREQ(read_all(&t), "12345678\n");

	ctl_table *cp = entry("kernel/core_pattern");
	KT_ASSERT_NOT_NULL(cp);
	KT_EXPECT_STREQ(read_all(cp), "core\n");
	char long_text[201];
	for (int i = 0; i < 200; i++)
		long_text[i] = 'a' + i % 26;
	long_text[200] = 0;
	// Of the 200 characters 127 are kept, and the write still succeeds.
	KT_EXPECT_EQ(write_at(cp, long_text, 0, &len), 0);
	KT_EXPECT_EQ(strlen(core_pattern), 127u);
	KT_EXPECT_EQ(memcmp(core_pattern, long_text, 127), 0);
	// Put back because other tests read this live variable and expect "core".
	strcpy(core_pattern, "core");
}

// Lists of bits and ranges on a map of 64 bits. For these tables maxlen counts bits, and data is
// the address of a pointer to the words.
KTEST(kernel_sysctl, bit_maps)
{
	sysctl_user u;
	static unsigned long bits[2];
	static unsigned long *map = bits;
	static ctl_table t = { "b", &map, 64, 0644, nullptr, proc_do_large_bitmap, nullptr, nullptr, nullptr };

	// Bits 20 and 32 are set beforehand to show that a write at position 0 replaces the map, in
	// the second word too.
	bits[0] = 1ul << 20;
	bits[1] = 1;
	size_t len;
	KT_EXPECT_EQ(write_at(&t, "1-3,7", 0, &len), 0);
	KT_EXPECT_EQ(len, 5u);
	// Bits 1, 2, 3 and 7 are 2 + 4 + 8 + 128 = 0x8e.
	KT_EXPECT_EQ(bits[0], 0x8eul);
	KT_EXPECT_EQ(bits[1], 0ul);
	KT_EXPECT_STREQ(read_all(&t), "1-3,7\n");
	char out[32];
	loff_t pos = 6;
	KT_EXPECT_EQ(read_at(&t, out, 30, &pos), 0);
	KT_EXPECT_STREQ(out, "");

	/* a later position adds */
	KT_EXPECT_EQ(write_at(&t, "40-63\n", 6), 0);
	KT_EXPECT_STREQ(read_all(&t), "1-3,7,40-63\n");

	struct bad_case {
		const char *text;
	};
	// "2,63-70" starts with a valid item, yet bit 2 must not appear: one bad item refuses the
	// whole list. "3--4" fails because its second number is negative.
	static const bad_case bad[] = { { "64" }, { "5-64" }, { "5-2" }, { "-1" }, { "3--4" },
					{ "1,,2" }, { "3-x" }, { "1;2" }, { "2,63-70" } };
	for (const bad_case &c : bad) {
		KT_EXPECT_EQ(write_at(&t, c.text), -EINVAL);
		KT_EXPECT_EQ(bits[0], 0x8eul);
		KT_EXPECT_EQ(bits[1], 0xffffff00ul);
	}

	struct good_case {
		const char *text;
		const char *shown;
	};
	// A newline separates items as a comma does, and a comma at the end is allowed. Reading sorts
	// the bits and joins neighbours, so 1 and 2 come back as "1-2".
	static const good_case good[] = {
		{ "5", "5\n" },                 /* a lone number ends the input */
		{ "\n\n1\n2,", "1-2\n" },
		{ "0-63", "0-63\n" },
		{ "63,0,31-32", "0,31-32,63\n" },
		{ "\n", "\n" },                 /* nothing: an empty map */
	};
	for (const good_case &c : good) {
		KT_EXPECT_EQ(write_at(&t, c.text), 0);
		KT_EXPECT_STREQ(read_all(&t), c.shown);
	}
	bits[0] = 0x8e;
	bits[1] = 0;
	pos = 0;
	KT_EXPECT_EQ(read_at(&t, out, 3, &pos), 0);
	KT_EXPECT_STREQ(out, "1-3");

	/* no room for the new map (2^30 bits): refused, the map untouched */
	t.maxlen = 0x40000000;
	// A new map of that size would take 128 MiB. The write has to get its memory before it changes
	// the current map, which is why bit 1 alone does not replace 0x8e.
	KT_EXPECT_EQ(write_at(&t, "1"), -ENOMEM);
	KT_EXPECT_EQ(bits[0], 0x8eul);
	// The table is static and would keep the enlarged size.
	t.maxlen = 64;
}

KTEST(kernel_sysctl, taint_only_adds_and_needs_sys_admin)
{
	// The three bits that the writes below add to the mask are announced before any of them is
	// set.
	kt_expect_taint(TAINT_FORCED_RMMOD);
	kt_expect_taint(TAINT_PROPRIETARY_MODULE);
	kt_expect_taint(31);
	sysctl_user u;
	ctl_table *t = entry("kernel/tainted");
	KT_ASSERT_NOT_NULL(t);
	unsigned long saved = tainted_mask;
	// Starting from one known bit makes the expected masks exact; the mask found here is put back
	// at the end.
	tainted_mask = 1ul << TAINT_WARN;
	KT_EXPECT_STREQ(read_all(t), "512\n");
	KT_EXPECT_EQ(write_at(t, "8"), 0);
	KT_EXPECT_EQ(tainted_mask, (1ul << TAINT_WARN) | (1ul << TAINT_FORCED_RMMOD));
	// A mask of 0 adds nothing and clears nothing: 0x208 is still the 512 and the 8 from before.
	KT_EXPECT_EQ(write_at(t, "0"), 0);
	KT_EXPECT_EQ(tainted_mask, 0x208ul);
	// Bit 31 must survive the parsing and be shown unsigned: 0x208 with 0x80000001 is 0x80000209,
	// read as 2147484169 and not as a negative number.
	KT_EXPECT_EQ(write_at(t, "0x80000001"), 0);
	KT_EXPECT_EQ(tainted_mask, 0x80000209ul);
	KT_EXPECT_STREQ(read_all(t), "2147484169\n");

	// From here on writes fail with -EPERM while reads still work. The fixture's destructor gives
	// the capability back.
	sysctl_user::drop_sys_admin();
	KT_EXPECT_EQ(write_at(t, "16"), -EPERM);
	KT_EXPECT_EQ(tainted_mask, 0x80000209ul);
	KT_EXPECT_STREQ(read_all(t), "2147484169\n");
	ctl_table *kr = entry("kernel/kptr_restrict");
	KT_ASSERT_NOT_NULL(kr);
	// 1 lies within the entry's bounds, so the refusal can come only from the missing capability.
	KT_EXPECT_EQ(write_at(kr, "1"), -EPERM);
	KT_EXPECT_EQ(kptr_restrict, 0);
	KT_EXPECT_STREQ(read_all(kr), "0\n");
	tainted_mask = saved;
}

// The warning depends on two variables, so writing either one must check the pair. suid_dumpable
// is set to 2 first and stays there while the patterns change.
KTEST(kernel_sysctl, unsafe_core_pattern_warning)
{
	sysctl_user u;
	static const char warning[] = "Unsafe core_pattern used with suid_dumpable=2. Pipe handler or fully "
				      "qualified core dump path required.\n";
	ctl_table *cp = entry("kernel/core_pattern");
	ctl_table *sd = entry("fs/suid_dumpable");
	KT_ASSERT_NOT_NULL(cp);
	KT_ASSERT_NOT_NULL(sd);

	// The mark is taken before the write, so that only text logged by this step is searched.
	size_t mark = log_mark();
	// Warns at once, because core_pattern still holds "core", which starts with neither '/' nor
	// '|'.
	KT_EXPECT_EQ(write_at(sd, "2"), 0);
	KT_EXPECT_EQ(suid_dumpable, 2);
	KT_EXPECT_TRUE(logged_since(mark, warning));

	struct pattern_case {
		const char *text;
		const char *stored;
		bool warns;
	};
	// The first character decides: a path from the root or a pipe is quiet, anything else warns,
	// the empty string included. The pattern is stored in both cases.
	static const pattern_case cases[] = {
		{ "core.%p", "core.%p", true },
		{ "/var/core\n", "/var/core", false },
		{ "|/bin/dumper %p", "|/bin/dumper %p", false },
		{ "\n", "", true },
	};
	for (const pattern_case &c : cases) {
		mark = log_mark();
		KT_EXPECT_EQ(write_at(cp, c.text), 0);
		KT_EXPECT_STREQ(core_pattern, c.stored);
		KT_EXPECT_EQ(logged_since(mark, warning), c.warns);
	}
	/* a read changes nothing and says nothing; nor does a safe setting */
	strcpy(core_pattern, "core");
	mark = log_mark();
	KT_EXPECT_STREQ(read_all(cp), "core\n");
	KT_EXPECT_EQ(write_at(sd, "1"), 0);
	// The refused 3 leaves the value at 1 and must not log the warning either.
	KT_EXPECT_EQ(write_at(sd, "3"), -EINVAL);
	KT_EXPECT_FALSE(logged_since(mark, "Unsafe core_pattern"));
	suid_dumpable = 0;
}

// Walks the top level of the tables, then compares the mode, handler and text of many entries. The
// texts are start-up values, so a test that changes one of these variables has to restore it.
KTEST(kernel_sysctl, base_tables)
{
	sysctl_user u;
	static const char *const dirs[] = { "kernel", "vm", "fs", "debug", "dev" };
	int i = 0;
	for (ctl_table *e = sysctl_base_table; e->procname; e++, i++) {
		// Checked before dirs is indexed, so a sixth directory stops the test instead of reading
		// past the array. The count after the loop catches a missing one.
		KT_ASSERT_LT(i, 5);
		KT_EXPECT_STREQ(e->procname, dirs[i]);
		KT_EXPECT_EQ(e->mode, 0555);
		KT_EXPECT_NOT_NULL(e->child);
		KT_EXPECT_TRUE(e->proc_handler == nullptr);
	}
	KT_EXPECT_EQ(i, 5);

	struct entry_case {
		const char *path;
		umode_t mode;
		proc_handler_fn *handler;
		const char *shown;
	};
	char panic_text[16], threads_text[16];
	// These two values are printed from the variables, not written into the table as constants.
	// That is also why cases cannot be a static constant table.
	snprintf(panic_text, sizeof(panic_text), "%d\n", panic_timeout);
	snprintf(threads_text, sizeof(threads_text), "%d\n", max_threads);
	const entry_case cases[] = {
		{ "kernel/sched_child_runs_first", 0644, proc_dointvec, "0\n" },
		{ "kernel/sched_rt_period_us", 0644, sched_rt_handler, "1000000\n" },
		{ "kernel/sched_rt_runtime_us", 0644, sched_rt_handler, "950000\n" },
		{ "kernel/sched_rr_timeslice_ms", 0644, sched_rr_handler, "100\n" },
		{ "kernel/panic", 0644, proc_dointvec, panic_text },
		{ "kernel/core_uses_pid", 0644, proc_dointvec, "0\n" },
		{ "kernel/core_pattern", 0644, proc_dostring_coredump, "core\n" },
		{ "kernel/core_pipe_limit", 0644, proc_dointvec, "0\n" },
		{ "kernel/tainted", 0644, proc_taint, nullptr },
		{ "kernel/real-root-dev", 0644, proc_dointvec, "0\n" },
		{ "kernel/print-fatal-signals", 0644, proc_dointvec, "0\n" },
		{ "kernel/ctrl-alt-del", 0644, proc_dointvec, "1\n" },
		{ "kernel/sg-big-buff", 0444, proc_dointvec, "32768\n" },
		{ "kernel/threads-max", 0644, proc_dointvec, threads_text },
		{ "kernel/poweroff_cmd", 0644, proc_dostring, "/sbin/poweroff\n" },
		{ "kernel/pid_max", 0644, proc_dointvec_minmax, "32768\n" },
		{ "kernel/panic_on_oops", 0644, proc_dointvec, "0\n" },
		{ "kernel/printk", 0644, proc_dointvec, "7\t4\t1\t7\n" },
		{ "kernel/printk_ratelimit", 0644, proc_dointvec_jiffies, "5\n" },
		{ "kernel/printk_ratelimit_burst", 0644, proc_dointvec, "10\n" },
		{ "kernel/printk_delay", 0644, proc_dointvec_minmax, "0\n" },
		{ "kernel/kptr_restrict", 0644, proc_dointvec_minmax_sysadmin, "0\n" },
		{ "kernel/ngroups_max", 0444, proc_dointvec, "65536\n" },
		{ "kernel/cap_last_cap", 0444, proc_dointvec, "36\n" },
		{ "kernel/randomize_va_space", 0644, proc_dointvec, "1\n" },
		{ "kernel/blk_iopoll", 0644, proc_dointvec, "1\n" },
		{ "vm/legacy_va_layout", 0644, proc_dointvec, "0\n" },
		{ "vm/block_dump", 0644, proc_dointvec, "0\n" },
		{ "vm/overcommit_memory", 0644, proc_dointvec_minmax, "0\n" },
		{ "fs/leases-enable", 0644, proc_dointvec, "1\n" },
		{ "fs/lease-break-time", 0644, proc_dointvec, "45\n" },
		{ "fs/suid_dumpable", 0644, proc_dointvec_minmax_coredump, "0\n" },
	};
	for (const entry_case &c : cases) {
		ctl_table *t = entry(c.path);
		KT_EXPECT_NOT_NULL(t);
		// A missing entry is named and skipped, so one run reports all of them.
		if (!t) {
			printk(KERN_ERR "  missing %s\n", c.path);
			continue;
		}
		KT_EXPECT_EQ(t->mode, c.mode);
		KT_EXPECT_TRUE(t->proc_handler == c.handler);
		if (c.shown)
			KT_EXPECT_STREQ(read_all(t), c.shown);
	}

	/* the scheduler's entries write their variables */
	ctl_table *rr = entry("kernel/sched_rr_timeslice_ms");
	KT_ASSERT_NOT_NULL(rr);
	KT_EXPECT_EQ(write_at(rr, "50"), 0);
	KT_EXPECT_EQ(sched_rr_timeslice, 50);
	sched_rr_timeslice = 100;

	/* Start-up registered the base tables: a second registration is refused as a duplicate. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysctl_init(), -ENOMEM);
	KT_EXPECT_TRUE(ring_logged_since(mark, "sysctl duplicate entry: /kernel//"));
}

/*
 * The helpers' capability masks: two words each, files of mode 0600 in a
 * directory of 0555; a write needs CAP_SETPCAP and CAP_SYS_MODULE and can
 * only take bits away, so that 0 clears a mask for good.
 */
KTEST(kernel_sysctl, usermodehelper_masks_only_lose_bits)
{
	sysctl_user u;
	// The masks have to be saved and assigned back directly. Writing the old value through the
	// entry could not restore a cleared bit.
	const kernel_cap_t saved_bset = usermodehelper_bset, saved_inh = usermodehelper_inheritable;
	ctl_table *dir = entry("kernel/usermodehelper"), *bset = entry("kernel/usermodehelper/bset"),
		  *inh = entry("kernel/usermodehelper/inheritable");
	KT_ASSERT_NOT_NULL(dir);
	KT_ASSERT_NOT_NULL(bset);
	KT_ASSERT_NOT_NULL(inh);
	KT_EXPECT_EQ(dir->mode, 0555u);
	KT_EXPECT_EQ(bset->mode, 0600u);
	KT_EXPECT_EQ(inh->mode, 0600u);
	KT_EXPECT_STREQ(read_all(bset), "4294967295\t4294967295\n");
	KT_EXPECT_EQ(write_at(bset, "0xffff00ff 7"), 0);
	KT_EXPECT_EQ(usermodehelper_bset.cap[0], 0xffff00ffu);
	KT_EXPECT_EQ(usermodehelper_bset.cap[1], 7u);
	/* More bits than are left: only those left stay. */
	KT_EXPECT_EQ(write_at(bset, "0xffffffff 5"), 0);
	KT_EXPECT_STREQ(read_all(bset), "4294902015\t5\n");
	KT_EXPECT_EQ(write_at(bset, "0 0"), 0);
	KT_EXPECT_EQ(write_at(bset, "0xffffffff 0xffffffff"), 0);
	KT_EXPECT_STREQ(read_all(bset), "0\t0\n");
	/* The other file is the other mask. */
	KT_EXPECT_EQ(write_at(inh, "1 2"), 0);
	KT_EXPECT_EQ(usermodehelper_inheritable.cap[0], 1u);
	KT_EXPECT_EQ(usermodehelper_inheritable.cap[1], 2u);
	/* Either capability missing: -EPERM and nothing changes; reading still works. */
	static const int needed[] = { CAP_SETPCAP, CAP_SYS_MODULE };
	// Each round starts again from the full set, so exactly one of the two capabilities is missing
	// at a time. The fixture restores the set after the last round.
	const kernel_cap_t caps = test_cred().cap_effective;
	for (int cap : needed) {
		test_cred().cap_effective = caps;
		test_cred().cap_effective.cap[0] &= ~(1u << cap);
		KT_EXPECT_EQ(write_at(inh, "0 0"), -EPERM);
		KT_EXPECT_STREQ(read_all(inh), "1\t2\n");
	}
	usermodehelper_bset = saved_bset;
	usermodehelper_inheritable = saved_inh;
}

/* The process told of Ctrl-Alt-Del: process 1 from start-up; a new number must name a process. */
KTEST(kernel_sysctl, cad_pid_is_process_1_and_takes_only_a_live_process)
{
	sysctl_user u;
	ctl_table *t = entry("kernel/cad_pid");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(t->mode, 0600u);
	KT_EXPECT_STREQ(read_all(t), "1\n");
	// The lookup fails before anything is stored, so the entry still names process 1.
	KT_EXPECT_EQ(write_at(t, "30000"), -ESRCH);
	KT_EXPECT_STREQ(read_all(t), "1\n");
	KT_EXPECT_EQ(write_at(t, "2"), 0);
	KT_EXPECT_EQ(cad_pid, kthreadd_task->pids[PIDTYPE_PID].pid);
	KT_EXPECT_STREQ(read_all(t), "2\n");
	KT_EXPECT_EQ(write_at(t, "1"), 0);
	KT_EXPECT_EQ(cad_pid, get_current()->pids[PIDTYPE_PID].pid);

	/* An empty write names nothing: a record whose number no longer finds it stays. */
	pid gone = {};
	gone.count = 1;
	gone.numbers[0].nr = 30000;
	gone.numbers[0].ns = &init_pid_ns;
	pid *saved = cad_pid;
	cad_pid = &gone;
	KT_EXPECT_EQ(write_at(t, ""), 0);
	KT_EXPECT_EQ(cad_pid, &gone);
	// gone lives on this function's stack, so the global must stop pointing at it before the test
	// returns.
	cad_pid = saved;
}

/* The module loader's and the uevent helper's paths, and the ids the old 16-bit calls and filesystems of 16-bit ids give for ids they cannot hold. */
KTEST(kernel_sysctl, modprobe_and_hotplug_paths_and_the_overflow_ids)
{
	sysctl_user u;
	ctl_table *m = entry("kernel/modprobe");
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->maxlen, 256);
	KT_EXPECT_STREQ(read_all(m), "/sbin/modprobe\n");
	// The newline ends the string and is not stored.
	KT_EXPECT_EQ(write_at(m, "/bin/loader\n"), 0);
	KT_EXPECT_STREQ(modprobe_path, "/bin/loader");
	strlcpy(modprobe_path, "/sbin/modprobe", sizeof(modprobe_path));

	/* The uevent helper: empty at start. */
	ctl_table *h = entry("kernel/hotplug");
	KT_ASSERT_NOT_NULL(h);
	KT_EXPECT_EQ(h->maxlen, 256);
	KT_EXPECT_STREQ(read_all(h), "\n");
	KT_EXPECT_EQ(write_at(h, "/sbin/hotplug\n"), 0);
	KT_EXPECT_STREQ(uevent_helper, "/sbin/hotplug");
	// Empties the path again, as it was at the start of the test.
	uevent_helper[0] = '\0';

	// Matched by index with paths below, so both lists must keep the same order.
	int *const ids[] = { &overflowuid, &overflowgid, &fs_overflowuid, &fs_overflowgid };
	const char *const paths[] = { "kernel/overflowuid", "kernel/overflowgid", "fs/overflowuid", "fs/overflowgid" };
	for (int i = 0; i < 4; i++) {
		ctl_table *t = entry(paths[i]);
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_STREQ(read_all(t), "65534\n");
		// The largest accepted id is 65535, the most that 16 bits hold. Both refused values must
		// leave the 65534 in place.
		KT_EXPECT_EQ(write_at(t, "65536"), -EINVAL);
		KT_EXPECT_EQ(write_at(t, "-1"), -EINVAL);
		KT_EXPECT_EQ(*ids[i], 65534);
		KT_EXPECT_EQ(write_at(t, "65535"), 0);
		KT_EXPECT_EQ(*ids[i], 65535);
		*ids[i] = 65534;
	}
}

/* Modules with tables of their own (added below "dev" or "net") register them and use the value handlers. */
KTEST(kernel_sysctl, value_handlers_are_exported)
{
	static const offered_symbol handlers[] = {
		OFFERED(proc_dostring),          OFFERED(proc_dointvec),
		OFFERED(proc_dointvec_minmax),   OFFERED(proc_dointvec_jiffies),
		OFFERED(proc_dointvec_userhz_jiffies), OFFERED(proc_dointvec_ms_jiffies),
		OFFERED(proc_doulongvec_minmax), OFFERED(proc_doulongvec_ms_jiffies_minmax),
		OFFERED(proc_do_large_bitmap),   OFFERED(register_sysctl),
		OFFERED(register_sysctl_paths),  OFFERED(register_sysctl_table),
		OFFERED(unregister_sysctl_table),
	};
	// An empty string means that no symbol of the list was found missing. A handler that modules
	// are to use needs a line in the list above to be covered.
	KT_EXPECT_STREQ(not_exported(handlers, ARRAY_SIZE(handlers)), "");
}

/* Hex dump lines, hexadecimal text to bytes and size texts. */
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"

namespace {

// Compares hex dump lines, logged dumps, parsed hex text and size texts with exact expected
// strings. Each line_case holds the input, the layout and the full line it must give; dump_line
// runs a case into one static buffer of a chosen room, first filled with 0xee. The same cases thus
// serve both for whole lines and for lines cut short, where the fill shows any write past the
// room. The dump tests take a log mark before printing and look only at the text logged after it.
struct line_case {
	const char *name;
	u8 bytes[32];
	size_t len;
	int rowsize, groupsize;
	bool ascii;
	const char *line;
};

// Other tests pick entries by position: 0 must stay the full row of single bytes and 5 the groups
// of 4. Add new cases after those.
const line_case line_cases[] = {
	{ "a full row of single bytes: 47 hex, two blanks, 16 characters",
	  { '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f' }, 16, 16, 1, true,
	  "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef" },
	{ "a short last row keeps the column of a full row",
	  { 'A', 'B', 'C', 'D', 'E' }, 5, 16, 1, true,
	  "41 42 43 44 45                                   ABCDE" },
	{ "a short row of 32", { 0xff }, 1, 32, 1, true,
	  "ff                                                                                               ." },
	{ "no ASCII column", { 0xde, 0xad }, 2, 16, 1, false, "de ad" },
	{ "non-printing bytes show as dots, a blank as itself",
	  { 0x7f, 0x80, 0x0a, ' ', 0x00, '~' }, 6, 16, 1, true,
	  "7f 80 0a 20 00 7e                                ... .~" },
	{ "groups of 4 read little-endian", { 1, 2, 3, 4, 5, 6, 7, 8 }, 8, 16, 4, true,
	  "04030201 08070605  ........" },
	{ "groups of 2", { 0x34, 0x12, 0x78, 0x56 }, 4, 16, 2, true, "1234 5678  4.xV" },
	{ "groups of 8", { 8, 7, 6, 5, 4, 3, 2, 1, 0x41, 0, 0, 0, 0, 0, 0, 0 }, 16, 16, 8, false,
	  "0102030405060708 0000000000000041" },
	{ "a length that is no multiple of the group falls back to bytes", { 1, 2, 3, 4, 5, 6 }, 6, 16, 4,
	  false, "01 02 03 04 05 06" },
	{ "an odd group size means bytes", { 1, 2, 3 }, 3, 16, 3, false, "01 02 03" },
	{ "a group size of 0 means bytes, it does not divide", { 1, 2 }, 2, 16, 0, false, "01 02" },
	{ "another row size means 16, and the row is cut to it",
	  { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 }, 18, 20, 1, false,
	  "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f" },
	{ "nothing to dump", { 1 }, 0, 16, 1, true, "" },
};

/* The line that each case makes in a buffer of n bytes (0xee marks the untouched rest). */
const char *dump_line(const line_case &c, size_t n)
{
	// Each call overwrites the buffer, so a returned line is good only until the next call.
	// Callers that look at line[n] need n below 160.
	static char buf[160];
	memset(buf, 0xee, sizeof(buf));
	hex_dump_to_buffer(c.bytes, c.len, c.rowsize, c.groupsize, buf, n, c.ascii);
	return buf;
}

} // namespace

KTEST(lib_hexdump, lines_exactly)
{
	for (const line_case &c : line_cases) {
		// The least room that shows a full row of 32 with its characters: they start at index 97
		// and end at 129, then come the terminator and the byte that the character column leaves
		// unused.
		const char *line = dump_line(c, 131);
		KT_EXPECT_STREQ(line, c.line);
		// Returning at once ties the printed name to the failing case.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case: %s\n", c.name);
			return;
		}
	}
	/* The ASCII column of a full row starts at index 49. */
	const char *full = dump_line(line_cases[0], 131);
	// 47 hex characters, 2 blanks and 16 characters make 65.
	KT_EXPECT_EQ(strlen(full), 65u);
	KT_EXPECT_STREQ(full + 47, "  0123456789abcdef");
}

KTEST(lib_hexdump, small_line_buffers_cut_and_terminate)
{
	const line_case &bytes = line_cases[0];
	/* Whole byte cells only: three fit in 10 with the ASCII padding's one blank. */
	KT_EXPECT_STREQ(dump_line(bytes, 10), "30 31 32 ");
	// One cell fits and loses its trailing blank. With a room of 2 no cell fits, and the single
	// blank comes from the padding before the character column.
	KT_EXPECT_STREQ(dump_line(bytes, 3), "30");
	KT_EXPECT_STREQ(dump_line(bytes, 2), " ");
	KT_EXPECT_STREQ(dump_line(bytes, 1), "");
	/* Groups are cut as scnprintf cuts. */
	KT_EXPECT_STREQ(dump_line(line_cases[5], 12), "04030201 08");
	/* The ASCII column stops while two bytes are left: one unused, the terminator. */
	const char *l = dump_line(bytes, 52);
	KT_EXPECT_EQ(strlen(l), 50u);
	KT_EXPECT_STREQ(l + 47, "  0");
	/* With no room at all nothing is written, not even the terminator. */
	KT_EXPECT_EQ((u8)dump_line(bytes, 0)[0], 0xeeu);
	// Whatever the room, the terminator must fall inside it and the byte just after it must keep
	// its fill.
	for (size_t n = 1; n < 80; n++) {
		const char *line = dump_line(bytes, n);
		KT_EXPECT_LT(strlen(line), n);
		KT_EXPECT_EQ((u8)line[n], 0xeeu);
	}
}

KTEST(lib_hexdump, groups_read_unaligned_buffers)
{
	// The alignment makes the offsets below certain: buf + 1 is misaligned for a group of 8, and
	// buf + 3 for groups of 2.
	alignas(8) u8 buf[12] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
	char line[64];
	hex_dump_to_buffer(buf + 1, 8, 16, 8, line, sizeof(line), false);
	KT_EXPECT_STREQ(line, "0807060504030201");
	hex_dump_to_buffer(buf + 3, 4, 16, 2, line, sizeof(line), false);
	KT_EXPECT_STREQ(line, "0403 0605");
}

KTEST(lib_hexdump, dumps_print_one_line_per_row_with_its_prefix)
{
	u8 buf[40];
	for (int i = 0; i < 40; i++)
		buf[i] = (u8)('a' + i % 26);

	size_t mark = log_mark();
	// 40 bytes in rows of 32 make a full row and one of 8, so the second offset is 0x20.
	print_hex_dump(KERN_ERR, "dump: ", DUMP_PREFIX_OFFSET, 32, 1, buf, sizeof(buf), false);
	KT_EXPECT_TRUE(logged_since(mark,
		"dump: 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 77 78 79 7a 61 62 63 64 65 66\n"
		"dump: 00000020: 67 68 69 6a 6b 6c 6d 6e\n"));

	mark = log_mark();
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_NONE, 16, 4, buf, 8, true);
	KT_EXPECT_TRUE(logged_since(mark, "64636261 68676665  abcdefgh\n"));

	char want[64];
	// The address differs between runs, so the expected text is built with %p here. The bytes at
	// index 10 are 'k' and 'l', 6b 6c.
	snprintf(want, sizeof(want), "at %p: 6b 6c\n", buf + 10);
	mark = log_mark();
	print_hex_dump(KERN_ERR, "at ", DUMP_PREFIX_ADDRESS, 16, 1, buf + 10, 2, false);
	KT_EXPECT_TRUE(logged_since(mark, want));

	/* Nothing to dump prints nothing. */
	mark = log_mark();
	print_hex_dump(KERN_ERR, "empty: ", DUMP_PREFIX_OFFSET, 16, 1, buf, 0, false);
	KT_EXPECT_FALSE(logged_since(mark, "empty: "));
}

KTEST(lib_hexdump, hex_text_to_bytes)
{
	static const char digits[] = "0123456789abcdefABCDEF";
	static const int values[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15 };
	for (size_t i = 0; i < sizeof(digits) - 1; i++)
		KT_EXPECT_EQ(hex_to_bin(digits[i]), values[i]);
	// The neighbours of the three digit ranges, where a wrong bound would show, then a blank and
	// the terminator. The last two are 'A' and 'a' with the top bit set, which must not pass as
	// digits where char is signed or where that bit is masked off.
	static const char others[] = { 'g', 'G', '/', ':', '@', '`', ' ', '\0', (char)0xc1, (char)0xe1 };
	for (char c : others)
		KT_EXPECT_EQ(hex_to_bin(c), -1);

	u8 out[4] = { 0xee, 0xee, 0xee, 0xee };
	KT_EXPECT_EQ(hex2bin(out, "1A2b", 2), 0);
	KT_EXPECT_EQ(out[0], 0x1au);
	KT_EXPECT_EQ(out[1], 0x2bu);
	KT_EXPECT_EQ(out[2], 0xeeu);

	/* A bad digit stops the conversion; the bytes before it stay written. */
	memset(out, 0xee, sizeof(out));
	// The pair "1G" has one good digit, yet its byte must stay untouched: half a pair is not
	// stored.
	KT_EXPECT_EQ(hex2bin(out, "ff1G", 2), -1);
	KT_EXPECT_EQ(out[0], 0xffu);
	KT_EXPECT_EQ(out[1], 0xeeu);
	KT_EXPECT_EQ(hex2bin(out, "G1", 1), -1);
	/* A text shorter than the count ends at its terminator: nothing past it is read. */
	static const char shortext[] = { '1', '2', '\0', '3', '4' };
	memset(out, 0xee, sizeof(out));
	KT_EXPECT_EQ(hex2bin(out, shortext, 2), -1);
	KT_EXPECT_EQ(out[0], 0x12u);
	KT_EXPECT_EQ(out[1], 0xeeu);
	KT_EXPECT_EQ(hex2bin(out, "", 0), 0);
}

KTEST(lib_hexdump, size_texts)
{
	struct size_case {
		u64 size;
		string_size_units units;
		const char *text;
	};
	// The pairs 999 and 1000, 1023 and 1024 sit on either side of a change of unit. 1048575 is
	// 1023 KiB and 1023 bytes; it stays 1023 KiB because the fraction is dropped at three whole
	// digits. The largest u64 gives 18.4 EB or 15.9 EiB, again cut.
	static const size_case cases[] = {
		{ 0, STRING_UNITS_10, "0 B" },
		{ 999, STRING_UNITS_10, "999 B" },
		{ 1000, STRING_UNITS_10, "1.00 kB" },
		{ 1234567, STRING_UNITS_10, "1.23 MB" },
		{ 1999999, STRING_UNITS_10, "1.99 MB" }, /* cut, not rounded */
		{ 12345678, STRING_UNITS_10, "12.3 MB" },
		{ 123456789, STRING_UNITS_10, "123 MB" },
		{ 1023, STRING_UNITS_2, "1023 B" },
		{ 1024, STRING_UNITS_2, "1.00 KiB" },
		{ 1536, STRING_UNITS_2, "1.50 KiB" },
		{ 1048575, STRING_UNITS_2, "1023 KiB" },
		{ 1048576ull * 1024 * 10, STRING_UNITS_2, "10.0 GiB" },
		{ ~0ull, STRING_UNITS_10, "18.4 EB" },
		{ ~0ull, STRING_UNITS_2, "15.9 EiB" },
	};
	for (const size_case &c : cases) {
		char buf[16];
		KT_EXPECT_EQ(string_get_size(c.size, c.units, buf, sizeof(buf)), 0);
		KT_EXPECT_STREQ(buf, c.text);
	}
	// Five bytes hold four characters and the terminator, so "1.23 MB" loses its unit but is still
	// terminated.
	char small[5];
	string_get_size(1234567, STRING_UNITS_10, small, sizeof(small));
	KT_EXPECT_STREQ(small, "1.23");
}

/* Drivers dump their buffers and print sizes through these. */
KTEST(lib_hexdump, routines_offered_to_modules)
{
	// Only routines entered here are checked, so one newly offered to modules needs its own entry.
	const offered_symbol calls[] = {
		OFFERED(hex_to_bin), OFFERED(hex2bin), OFFERED(hex_dump_to_buffer),
		OFFERED(print_hex_dump), OFFERED(print_hex_dump_bytes), OFFERED(string_get_size),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

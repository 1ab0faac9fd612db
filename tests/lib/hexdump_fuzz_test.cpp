/*
 * The hex helpers with hostile values: every byte through hex_to_bin,
 * text of any bytes through hex2bin, lines of any length, row size,
 * group size and line-buffer room through hex_dump_to_buffer, and sizes
 * of any magnitude through string_get_size; checked against a model of
 * their promises, guards after every buffer.
 */
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

using number_model::model_digit;

/* One hex line, as the rules build it into room bytes. */
void model_hex_line(const u8 *p, size_t len, int rowsize, int groupsize, char *out, size_t room, bool ascii)
{
	static const char hex[] = "0123456789abcdef";
	size_t lx = 0;
	// The row size is settled before the length is cut to it, so a row size of 17 with 20 bytes
	// gives 16 bytes.
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	len = min(len, (size_t)rowsize);
	if (len == 0) {
		out[0] = '\0';
		return;
	}
	// The list of valid sizes is tested first, so a group size of 0 never reaches the division.
	if ((groupsize != 2 && groupsize != 4 && groupsize != 8) || len % groupsize)
		groupsize = 1;
	size_t column;
	if (groupsize > 1) {
		/* each group little-endian, as many digits as its bytes need; the text cut to the room */
		char full[128];
		size_t fl = 0;
		for (size_t g = 0; g < len / groupsize; g++) {
			if (g)
				full[fl++] = ' ';
			// The highest byte comes first: 01 02 03 04 in a group of 4 prints as 04030201.
			for (int b = groupsize - 1; b >= 0; b--) {
				full[fl++] = hex[p[g * groupsize + b] >> 4];
				full[fl++] = hex[p[g * groupsize + b] & 15];
			}
		}
		lx = min(fl, room - 1);
		memcpy(out, full, lx);
		// Grouped rows take their column from the bytes present, byte rows from the full row size.
		// Two groups of 2 give 12, so the characters start at index 11, two blanks after the 9 hex
		// characters.
		column = (2 * groupsize + 1) * (len / groupsize) + 2;
	} else {
		size_t j = 0;
		// A byte cell is written only if its two digits and blank all fit: a room of 10 takes
		// three cells.
		for (; j < len && lx + 3 <= room; j++) {
			out[lx++] = hex[p[j] >> 4];
			out[lx++] = hex[p[j] & 15];
			out[lx++] = ' ';
		}
		// Drops the blank after the last cell. With no cell written lx is 0, and taking one off
		// would wrap it round.
		if (j)
			lx--;
		column = 3 * rowsize + 2;
	}
	if (ascii) {
		while (lx < room - 1 && lx < column - 1)
			out[lx++] = ' ';
		// Stops while two bytes are left, so a cut character column leaves one byte unused besides
		// the terminator.
		for (size_t j = 0; j < len && lx + 2 < room; j++)
			out[lx++] = p[j] >= 0x20 && p[j] < 0x7f ? (char)p[j] : '.';
	}
	out[lx] = '\0';
}

void model_size(u64 size, int kind, char *out, size_t room)
{
	static const char *const units[2][9] = {
		{ "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" },
		{ "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" },
	};
	const u64 div = kind ? 1024 : 1000;
	int unit = 0;
	u64 rem = 0;
	char frac[8] = "";
	if (size >= div) {
		// Only the last remainder counts: 1234567 becomes 1234 and then 1 with 234 left over,
		// which gives 1.23 MB.
		while (size >= div && unit < 8) {
			rem = size % div;
			size /= div;
			unit++;
		}
		// The text keeps three significant digits, so a value of 100 or more has no fraction.
		int decimals = size < 10 ? 2 : size < 100 ? 1 : 0;
		if (decimals) {
			char three[8];
			// The leading zeros matter: a remainder of 50 out of 1024 is 48 thousandths and must
			// give .04, not .48. Copying a prefix of the digits cuts instead of rounding.
			snprintf(three, sizeof(three), "%03u", (unsigned)(rem * 1000 / div));
			frac[0] = '.';
			memcpy(frac + 1, three, decimals);
			frac[decimals + 1] = '\0';
		}
	}
	snprintf(out, room, "%llu%s %s", size, frac, units[kind][unit]);
}

} // namespace

KTEST(lib_hexdump_fuzz, hex_digits_and_hex2bin_match_the_model)
{
	for (int c = 0; c < 256; c++)
		FUZZ_EXPECT_EQ(hex_to_bin((char)c), model_digit((u8)c), "hex_to_bin(0x%02x)\n", c);

	fuzz_rng r(0x68657832);
	char src[72];
	u8 want[40], got[40];
	for (int iter = 0; iter < 20000; iter++) {
		size_t count = r.below(33);
		/* hex digits mostly, so that conversions run long before a bad one */
		for (size_t i = 0; i < 2 * count; i++)
			src[i] = r.one_in(40) ? (char)r.next() : r.pick("0123456789abcdefABCDEF");
		src[2 * count] = '\0';
		memset(want, 0xee, sizeof(want));
		memset(got, 0xee, sizeof(got));
		int want_ret = 0;
		for (size_t i = 0; i < count; i++) {
			int hi = model_digit((u8)src[2 * i]), lo = hi < 0 ? -1 : model_digit((u8)src[2 * i + 1]);
			// The first bad pair ends the conversion. Its own byte and those after it keep 0xee,
			// which the comparison of all 40 bytes checks along with the guard.
			if (hi < 0 || lo < 0) {
				want_ret = -1;
				break;
			}
			want[i] = (u8)(hi << 4 | lo);
		}
		FUZZ_EXPECT_EQ(hex2bin(got, src, count), want_ret, "hex2bin(\"%s\", %u)\n", fuzz_show(src), (unsigned)count);
		FUZZ_EXPECT_TRUE(memcmp(got, want, sizeof(got)) == 0, "hex2bin(\"%s\", %u) bytes\n", fuzz_show(src),
				 (unsigned)count);
	}
}

KTEST(lib_hexdump_fuzz, lines_match_the_model_within_their_room)
{
	fuzz_rng r(0x6c696e65);
	u8 data[48];
	char want[200], got[200 + 8];
	for (int iter = 0; iter < 20000; iter++) {
		for (u8 &b : data)
			b = r.one_in(3) ? (u8)r.pick("Az09 ~.") : (u8)r.next();
		// One length in ten may be far larger than data; the cut to a row of 16 or 32 keeps the
		// model's reads inside its 48 bytes.
		size_t len = r.one_in(10) ? r.next() : r.below(40);
		static const int rows[] = { 16, 32, 16, 32, 0, 8, 17, -1 };
		static const int groups[] = { 1, 2, 4, 8, 1, 2, 4, 8, 0, 3, 16, -2 };
		int rowsize = rows[r.below(ARRAY_SIZE(rows))], groupsize = groups[r.below(ARRAY_SIZE(groups))];
		// The room is at least 1, as the model needs, because it computes room - 1. It is at most
		// 200, so got[room] always falls inside the 8 spare bytes or earlier.
		size_t room = r.one_in(3) ? 1 + r.below(200) : 1 + r.below(40);
		bool ascii = r.one_in(2);
		memset(got, 0xee, sizeof(got));
		model_hex_line(data, len, rowsize, groupsize, want, room, ascii);
		hex_dump_to_buffer(data, len, rowsize, groupsize, got, room, ascii);
		FUZZ_EXPECT_TRUE(strcmp(got, want) == 0 && (u8)got[room] == 0xee,
				 "len %u row %d group %d room %u ascii %d: \"%s\"\n", (unsigned)len, rowsize, groupsize,
				 (unsigned)room, ascii, fuzz_show(got, strnlen(got, room)));
	}
	/* no room at all: nothing written */
	got[0] = 'x';
	hex_dump_to_buffer(data, 16, 16, 1, got, 0, true);
	KT_EXPECT_EQ(got[0], 'x');
}

KTEST(lib_hexdump_fuzz, size_texts_match_the_model)
{
	fuzz_rng r(0x73697a65);
	char want[40], got[40 + 4];
	for (int iter = 0; iter < 20000; iter++) {
		u64 size = r.edgy();
		int kind = r.below(2);
		size_t room = r.one_in(4) ? r.below(12) : sizeof(want);
		memset(got, 0xee, sizeof(got));
		model_size(size, kind, want, room);
		KT_ASSERT_EQ(string_get_size(size, kind ? STRING_UNITS_2 : STRING_UNITS_10, got, room), 0);
		// With no room the model writes nothing and want still holds an earlier text, so only the
		// guard at got[0] is checked.
		FUZZ_EXPECT_TRUE((!room || strcmp(got, want) == 0) && (u8)got[room] == 0xee, "size %llu kind %d room %u\n",
				 size, kind, (unsigned)room);
	}
}

/*
 * Checks the character set tables and the UTF-8 and UTF-16 conversions against known values. The
 * first test walks every table of the host's codecs, taking bytes to units and back and then
 * trying the units the set lacks. The middle tests feed the conversions good, malformed and cut
 * sequences and buffers that are too small. The rest cover registration and the request for a
 * module when a name is unknown. Sets obtained from load_nls are given back with unload_nls once a
 * test is through with them.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/nls.h>
#include <qarno/string.h>
#include "tests/fs/exec_recorder.h"
#include "tests/fs/nls/nls_tables.h"
#include "tests/kernel/sleep_fixture.h"

using nls_test::host_charsets;

KTEST(fs_nls, single_byte_sets_are_the_host_codecs_both_ways_and_nothing_more)
{
	for (unsigned i = 0; i < nls_test::host_charset_count; i++) {
		const nls_test::host_charset &h = host_charsets[i];
		nls_charset_table *t = load_nls(h.name);
		KT_ASSERT_NOT_NULL(t);
		// Static because 64 KiB would not fit on a kernel stack; being shared by all rounds, it
		// has to be cleared for each set.
		static bool has_char[65536];
		memset(has_char, 0, sizeof(has_char));
		int mismatches = 0;
		for (int b = 0; b < 256; b++) {
			u8 raw = u8(b), back = 0;
			u16 uni = 0;
			int n = t->char2uni(&raw, 1, &uni);
			// A byte without a character must be refused, and it has no case pair to compare, so
			// the rest of the round is skipped.
			if (!h.unit[b]) {
				mismatches += n != -EINVAL;
				continue;
			}
			has_char[h.unit[b]] = true;
			mismatches += n != 1 || uni != h.unit[b];
			mismatches += t->uni2char(u16(h.unit[b]), &back, 1) != 1 || back != b;
			/* Case pairs are those of the host, and every pair the host knows in the set is there. */
			u8 lo = t->charset2lower[b], up = t->charset2upper[b];
			// Tested in both directions: a pair in the table must be the host's, and a pair of the
			// host's must be in the table. A 0 in the table or -1 from the host means no
			// counterpart, and a byte mapped to itself is no pair.
			if (lo && lo != b)
				mismatches += lo != h.lower[b];
			if (up && up != b)
				mismatches += up != h.upper[b];
			if (h.lower[b] >= 0 && h.lower[b] != b)
				mismatches += lo != h.lower[b];
			if (h.upper[b] >= 0 && h.upper[b] != b)
				mismatches += up != h.upper[b];
		}
		// The reverse map may hold nothing extra: a unit that no byte decoded to must give
		// -EINVAL. Unit 0 is left out, since 0 marks a missing character in the host's table.
		for (unsigned u = 1; u < 65536; u++) {
			u8 c;
			if (!has_char[u])
				mismatches += t->uni2char(u16(u), &c, 1) != -EINVAL;
		}
		KT_EXPECT_EQ(mismatches, 0);
		unload_nls(t);
	}

	/* Letters of one case only have 0 in the other map; no room is its own error. */
	nls_charset_table *cp = load_nls("cp437"), *ascii = load_nls("ascii"), *l15 = load_nls("iso8859-15");
	KT_ASSERT_TRUE(cp && ascii && l15);
	KT_EXPECT_EQ(cp->charset2upper[0x83], 0);
	KT_EXPECT_EQ(cp->charset2lower[0xe2], 0);
	KT_EXPECT_EQ(cp->charset2lower[0x80], 0x87);
	KT_EXPECT_EQ(ascii->charset2lower[0xc0], 0);
	KT_EXPECT_EQ(l15->charset2upper[0xff], 0xbe);
	KT_EXPECT_EQ(l15->charset2upper[0xb5], 0);
	u8 c = 0x80, out;
	u16 uni;
	KT_EXPECT_EQ(ascii->char2uni(&c, 1, &uni), -EINVAL);
	KT_EXPECT_EQ(ascii->uni2char(0x80, &out, 1), -EINVAL);
	KT_EXPECT_EQ(cp->uni2char(0x41, &out, 0), -ENAMETOOLONG);
	c = 'A';
	KT_EXPECT_EQ(cp->char2uni(&c, 0, &uni), -EINVAL); /* no byte: no character, not a room error */
	unload_nls(cp);
	unload_nls(ascii);
	unload_nls(l15);
}

KTEST(fs_nls, utf8_sequences_decode_only_in_their_shortest_form_below_the_surrogates_and_the_top)
{
	static const struct {
		const char *bytes;
		int len;
		int result;
		unicode_t value;
	} cases[] = {
		{ "A", 1, 1, 'A' },
		{ "\xc3\xa9", 2, 2, 0xe9 },
		{ "\xe2\x82\xac", 3, 3, 0x20ac },
		{ "\xf0\x9f\x98\x80", 4, 4, 0x1f600 },
		{ "\xc0\x80", 2, -1, 0 },           /* an overlong NUL */
		{ "\xed\xa0\x80", 3, -1, 0 },       /* a surrogate */
		{ "\xf4\x90\x80\x80", 4, -1, 0 },   /* beyond U+10FFFF */
		{ "\xe2\x82", 2, -1, 0 },           /* cut short */
		{ "\xe2\x41\xac", 3, -1, 0 },       /* not a continuation byte */
		{ "A", 0, -1, 0 },                  /* nothing to read, not even the lead byte */
	};
	for (const auto &c : cases) {
		unicode_t u = 0;
		KT_EXPECT_EQ(utf8_to_utf32(reinterpret_cast<const u8 *>(c.bytes), c.len, &u), c.result);
		// A refused sequence promises nothing about u, so only the result is compared then.
		if (c.result > 0)
			KT_EXPECT_EQ(u, c.value);
	}
	u8 out[6];
	KT_EXPECT_EQ(utf32_to_utf8(0x1f600, out, 6), 4);
	KT_EXPECT_MEMEQ(out, "\xf0\x9f\x98\x80", 4);
	KT_EXPECT_EQ(utf32_to_utf8(0x1f600, out, 3), -1);
	KT_EXPECT_EQ(utf32_to_utf8(0xd800, out, 6), -1);
	KT_EXPECT_EQ(utf32_to_utf8(0x110000, out, 6), -1);
	KT_EXPECT_EQ(utf32_to_utf8(0x41, nullptr, 6), 0);
}

KTEST(fs_nls, utf16_pairs_round_trip_and_broken_halves_are_dropped)
{
	const u8 *smile = reinterpret_cast<const u8 *>("a\xf0\x9f\x98\x80");
	u16 units[4] = {};
	// Five bytes become three units. For U+1F600, subtracting 0x10000 leaves 0xf600; its upper ten
	// bits, 0x3d, give 0xd83d and its lower ten, 0x200, give 0xde00.
	KT_EXPECT_EQ(utf8s_to_utf16s(smile, 5, UTF16_HOST_ENDIAN, units, 4), 3);
	KT_EXPECT_EQ(units[0], 'a');
	KT_EXPECT_EQ(units[1], 0xd83d);
	KT_EXPECT_EQ(units[2], 0xde00);
	KT_EXPECT_EQ(utf8s_to_utf16s(smile, 5, UTF16_HOST_ENDIAN, units, 2), 1); /* no room for the pair */
	KT_EXPECT_EQ(utf8s_to_utf16s(smile, 5, UTF16_BIG_ENDIAN, units, 4), 3);
	// The unit 0xd83d stored high byte first reads as 0x3dd8 on a little-endian host.
	KT_EXPECT_EQ(units[1], 0x3dd8);
	KT_EXPECT_EQ(utf8s_to_utf16s(reinterpret_cast<const u8 *>("\xc0\x80"), 2, UTF16_HOST_ENDIAN, units, 4), -EINVAL);

	static const struct {
		u16 in[4];
		int n;
		const char *out;
	} cases[] = {
		{ { 0xd83d, 0xde00 }, 2, "\xf0\x9f\x98\x80" },
		{ { 0x0062, 0xdc00, 0x0063 }, 3, "bc" },  /* a low half alone */
		{ { 0xd800, 0x0041 }, 2, "A" },          /* a high half not followed by a low one */
		{ { 0x0041, 0xd800 }, 2, "A" },          /* a high half last */
		{ { 0x00e9, 0x0000, 0x0041 }, 3, "\xc3\xa9" }, /* ends at a 0 unit */
	};
	for (const auto &c : cases) {
		u8 out[16] = {};
		int n = utf16s_to_utf8s(c.in, c.n, UTF16_HOST_ENDIAN, out, sizeof(out));
		KT_EXPECT_EQ(n, int(strlen(c.out)));
		KT_EXPECT_MEMEQ(out, c.out, strlen(c.out));
	}
	// U+0041 and U+00E9 in big-endian byte order, as a little-endian host sees them; they take one
	// and two bytes in UTF-8.
	const u16 be[] = { 0x4100, 0xe900 };
	u8 out[4];
	KT_EXPECT_EQ(utf16s_to_utf8s(be, 2, UTF16_BIG_ENDIAN, out, sizeof(out)), 3);
	KT_EXPECT_MEMEQ(out, "A\xc3\xa9", 3);
	KT_EXPECT_EQ(utf16s_to_utf8s(be, 2, UTF16_BIG_ENDIAN, out, 2), 1); /* é does not fit: dropped */
}

KTEST(fs_nls, utf8_as_a_set_takes_the_basic_plane)
{
	nls_charset_table *t = load_nls_default();
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_STREQ(t->charset, "utf8");
	u16 uni;
	KT_EXPECT_EQ(t->char2uni(reinterpret_cast<const u8 *>("\xe2\x82\xac"), 3, &uni), 3);
	KT_EXPECT_EQ(uni, 0x20ac);
	// A table's unit has 16 bits, so a character above U+FFFF is refused, yet the output still
	// receives a question mark.
	KT_EXPECT_EQ(t->char2uni(reinterpret_cast<const u8 *>("\xf0\x9f\x98\x80"), 4, &uni), -EINVAL);
	KT_EXPECT_EQ(uni, '?');
	u8 out[4];
	KT_EXPECT_EQ(t->uni2char(0x20ac, out, 4), 3);
	KT_EXPECT_EQ(t->uni2char(0xd800, out, 4), -EINVAL);
	KT_EXPECT_EQ(out[0], '?');
	KT_EXPECT_EQ(t->charset2upper['a'], 'a');
	unload_nls(t);
}

KTEST(fs_nls, registration_refuses_a_table_twice)
{
	static nls_charset_table extra = { "qtest", "qtest-alias", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
	KT_ASSERT_EQ(register_nls(&extra), 0);
	KT_EXPECT_EQ(register_nls(&extra), -EBUSY);
	nls_charset_table *t = load_nls("qtest-alias");
	KT_EXPECT_EQ(t, &extra);
	unload_nls(t);
	KT_EXPECT_EQ(unregister_nls(&extra), 0);
	KT_EXPECT_EQ(unregister_nls(&extra), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_nls, an_unknown_set_asks_for_its_module)
{
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	exec_exit_code = 1;
	// The recorder's count may not start at 0, so the difference is compared.
	int before = exec_calls;
	KT_EXPECT_NULL(load_nls("cp850"));
	KT_EXPECT_EQ(exec_calls - before, 1);
	KT_EXPECT_STREQ(exec_last.argv[3], "nls_cp850");
}

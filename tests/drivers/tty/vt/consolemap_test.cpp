/*
 * Console maps: the start-up translation tables, lookups and inverses in
 * the built-in font's map, the user-table requests, user Unicode maps set
 * and read back, and the sharing of maps between consoles.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/vt/consolemap_fixture.h"
#include "tests/ktest/exported.h"

using namespace cmapt;

KTEST(consolemap, start_up_tables_hold_latin1_line_drawing_pc_and_direct_font_positions)
{
	static const struct {
		int table, byte;
		u16 ucs;
	} cases[] = {
		{ LAT1_MAP, 0x00, 0x0000 }, { LAT1_MAP, 0xe9, 0x00e9 },	 { GRAF_MAP, 0x2a, 0x002a },
		{ GRAF_MAP, 0x2b, 0x2192 }, { GRAF_MAP, 0x5f, 0x00a0 },	 { GRAF_MAP, 0x60, 0x25c6 },
		{ GRAF_MAP, 0x71, 0x2500 }, { GRAF_MAP, 0x7e, 0x00b7 },	 { GRAF_MAP, 0x7f, 0x007f },
		{ GRAF_MAP, 0x80, 0x0080 }, { IBMPC_MAP, 0x00, 0x0000 }, { IBMPC_MAP, 0x01, 0x263a },
		{ IBMPC_MAP, 0x1f, 0x25bc }, { IBMPC_MAP, 0x41, 0x0041 }, { IBMPC_MAP, 0x7f, 0x2302 },
		{ IBMPC_MAP, 0x80, 0x00c7 }, { IBMPC_MAP, 0x9e, 0x20a7 }, { IBMPC_MAP, 0xb0, 0x2591 },
		{ IBMPC_MAP, 0xc4, 0x2500 }, { IBMPC_MAP, 0xe1, 0x00df }, { IBMPC_MAP, 0xfe, 0x25a0 },
		{ IBMPC_MAP, 0xff, 0x00a0 }, { USER_MAP, 0x00, 0xf000 },	 { USER_MAP, 0xff, 0xf0ff },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(translations[c.table][c.byte], c.ucs);
	int differ = 0;
	for (int i = 0; i < 256; i++)
		differ += translations[GRAF_MAP][i] != i;
	KT_EXPECT_EQ(differ, 37);

	consoles k;
	KT_EXPECT_EQ(set_translate(GRAF_MAP, &k.vc[0]), translations[GRAF_MAP]);
	KT_EXPECT_EQ(set_translate(LAT1_MAP, &k.vc[0]), translations[LAT1_MAP]);
}

KTEST(consolemap, the_font_table_lists_303_points_with_each_glyphs_own_first)
{
	int total = 0;
	for (u8 n : dfont_unicount)
		total += n;
	KT_EXPECT_EQ(total, 303);
	KT_EXPECT_EQ(dfont_unicount[0x41], 5);
	KT_EXPECT_EQ(dfont_unicount[0xe1], 2);
	int at = 0;
	for (int g = 0; g < 0xe1; g++)
		at += dfont_unicount[g];
	KT_EXPECT_EQ(dfont_unitable[at], 0x03b2);
	KT_EXPECT_EQ(dfont_unitable[at + 1], 0x00df);
	KT_EXPECT_EQ(dfont_unitable[302], 0x00a0);
	KT_EXPECT_EQ(dfont_unitable[301], 0xfffd);
}

KTEST(consolemap, lookups_in_the_default_map)
{
	consoles k;
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x41), -3);
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0xf041), 0x41);
	console_unlock();
	k.set_default(0);
	KT_ASSERT_NOT_NULL(k.map(0));
	KT_EXPECT_EQ(k.map(0), dflt);
	static const struct {
		long ucs;
		int glyph;
	} cases[] = {
		{ 0x41, 65 },	   { 0xc1, 65 },      { 0xc3, 65 },	  { 0xfffd, 254 },   { 0x25a0, 254 },
		{ 0xf041, 0x41 },  { 0xf1ff, 0x1ff }, { 0xf200, -4 },	  { 0x200b, -2 },    { 0x200f, -2 },
		{ 0xfeff, -2 },	   { 0x2010, -4 },    { 0x1f600, -4 },	  { 0x1f, -1 },	     { -1, -1 },
		{ 0x20, 32 },	   { 0x263a, 1 },     { 0x2302, 0x7f },	  { 0x3b2, 0xe1 },   { 0xdf, 0xe1 },
		{ 0x2500, 0xc4 },  { 0xa0, 0xff },    { 0x23bd, 95 },	  { 0xf804, 95 },    { 0x212b, 143 },
		{ 0x4e00, -4 },	   { 0x0100, -4 },
	};
	console_lock();
	for (const auto &c : cases)
		KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], c.ucs), c.glyph);
	console_unlock();
}

KTEST(consolemap, inverses_prefer_the_first_printable_character)
{
	consoles k;
	console_lock();
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 65, 1), 65); /* no map: the glyph itself */
	console_unlock();
	k.set_default(0);
	vc_record *vc = &k.vc[0];
	static const struct {
		int table, glyph, use_unicode;
		u16 ch;
	} cases[] = {
		{ LAT1_MAP, 65, 1, 0x41 },   { LAT1_MAP, 0xe1, 1, 0xdf },   { LAT1_MAP, 254, 1, 0x25a0 },
		{ LAT1_MAP, 1, 1, 0x263a },  { LAT1_MAP, 0, 1, 0 },	     { LAT1_MAP, 65, 0, 0x41 },
		{ LAT1_MAP, 0xe1, 0, 0xdf }, { LAT1_MAP, 1, 0, 0 },	     { LAT1_MAP, 15, 0, 0xa4 },
		{ IBMPC_MAP, 1, 0, 1 },	     { IBMPC_MAP, 0xc4, 0, 0xc4 }, { IBMPC_MAP, 0xe1, 0, 0xe1 },
		{ GRAF_MAP, 4, 0, 0x60 },    { GRAF_MAP, 0xc4, 0, 0x71 },   { LAT1_MAP, 512, 1, 0 },
		{ LAT1_MAP, -1, 0, 0 },
	};
	console_lock();
	for (const auto &c : cases) {
		set_translate(c.table, vc);
		KT_EXPECT_EQ(inverse_translate(vc, c.glyph, c.use_unicode), c.ch);
	}
	set_translate(LAT1_MAP, vc);
	console_unlock();
}

KTEST(consolemap, user_table_requests_copy_exact_bytes_and_refresh_the_user_inverse)
{
	consoles k;
	k.set_default(0);
	u8 bytes[256];
	for (int i = 0; i < 256; i++)
		bytes[i] = i;
	bytes[0x80] = 0x41;
	KT_ASSERT_EQ(con_set_trans_old(bytes), 0);
	KT_EXPECT_EQ(translations[USER_MAP][0x80], 0xf041);
	KT_EXPECT_EQ(translations[USER_MAP][0x81], 0xf081);
	KT_EXPECT_EQ(conv_8bit_to_uni(0x80), 0xf041u);
	KT_EXPECT_EQ(conv_8bit_to_uni(0x81), 0x81u);
	KT_EXPECT_EQ(conv_uni_to_8bit(0xf041), 0x41);
	KT_EXPECT_EQ(conv_uni_to_8bit(0x41), 0x41);
	KT_EXPECT_EQ(conv_uni_to_8bit(0x80), -1);
	KT_EXPECT_EQ(conv_uni_to_8bit(0x263a), -1);
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], conv_8bit_to_uni(0x80)), 0x41);
	console_unlock();

	/* Byte 5 yields to byte 0x41 for glyph 0x41; byte 0x90 comes too late. */
	u16 table[256], back[256];
	for (int i = 0; i < 256; i++)
		table[i] = 0xf000 | i;
	table[5] = table[0x90] = 0xf041;
	table[0x10] = 0xf1ff;
	table[0x11] = 0x00c1;
	table[0x12] = 0x4e00;
	table[0x13] = 0x263a;
	table[0x14] = 0xfffd;
	KT_ASSERT_EQ(con_set_trans_new(table), 0);
	KT_ASSERT_EQ(con_get_trans_new(back), 0);
	KT_EXPECT_MEMEQ(back, table, sizeof(table));
	KT_EXPECT_EQ(conv_uni_to_8bit(0x263a), 0x13);
	console_lock();
	set_translate(USER_MAP, &k.vc[0]);
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 0x41, 0), 0x41);
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 254, 0), 0xfe); /* byte 0x14 gives way */
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 1, 0), 0x13);
	set_translate(LAT1_MAP, &k.vc[0]);
	console_unlock();

	int saved_fg = fg_console;
	fg_console = FIRST;
	u8 glyphs[256];
	KT_EXPECT_EQ(con_get_trans_old(glyphs), 0);
	fg_console = saved_fg;
	KT_EXPECT_EQ(glyphs[0x05], 0x41);
	KT_EXPECT_EQ(glyphs[0x10], 0); /* glyph 0x1ff is not below 256 */
	KT_EXPECT_EQ(glyphs[0x11], 65);
	KT_EXPECT_EQ(glyphs[0x12], 0);
	KT_EXPECT_EQ(glyphs[0x13], 1);
	KT_EXPECT_EQ(glyphs[0x14], 254);
	KT_EXPECT_EQ(glyphs[0xff], 0xff);
}

KTEST(consolemap, unreadable_or_unwritable_user_buffers_fail_before_any_change)
{
	consoles k;
	k.set_default(0);
	u16 before[256];
	memcpy(before, translations[USER_MAP], sizeof(before));
	void *bad = bad_user();
	u16 count = 0x7777;
	KT_EXPECT_EQ(as_user([&] { return con_set_trans_old((u8 *)bad); }), -EFAULT);
	KT_EXPECT_EQ(as_user([&] { return con_set_trans_new((u16 *)bad); }), -EFAULT);
	KT_EXPECT_EQ(as_user([&] { return con_get_trans_old((u8 *)bad); }), -EFAULT);
	KT_EXPECT_EQ(as_user([&] { return con_get_trans_new((u16 *)bad); }), -EFAULT);
	KT_EXPECT_MEMEQ(translations[USER_MAP], before, sizeof(before));
	uni_pagedir *was = k.map(0);
	unsigned long users = was->refcount;
	KT_EXPECT_EQ(as_user([&] { return con_set_unimap(&k.vc[0], 2, (unipair *)bad); }), -EFAULT);
	KT_EXPECT_EQ(k.map(0), was);
	KT_EXPECT_EQ(was->refcount, users);
	KT_EXPECT_EQ(as_user([&] { return con_get_unimap(&k.vc[0], 2, (u16 *)bad, nullptr); }), -EFAULT);
	KT_EXPECT_EQ(as_user([&] { return con_get_unimap(&k.vc[0], 2, &count, (unipair *)bad); }), -EFAULT);
	KT_EXPECT_EQ(count, 0x7777);
}

KTEST(consolemap, a_user_map_is_set_and_read_back_in_code_point_order)
{
	consoles k;
	const unipair pairs[] = { { 0x263a, 1 }, { 0x41, 65 }, { 0x1000, 300 }, { 0x41, 66 }, { 0x42, 0x300 } };
	KT_ASSERT_EQ(con_set_unimap(&k.vc[0], 5, (unipair *)pairs), 0);
	KT_ASSERT_NOT_NULL(k.map(0));
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x41), 66);
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x1000), 300);
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x42), -4); /* glyph beyond the font */
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x43), -4);
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 300, 1), 0x1000);
	KT_EXPECT_EQ(inverse_translate(&k.vc[0], 66, 0), 0x41);
	console_unlock();

	unipair out[4];
	memset(out, 0xee, sizeof(out));
	u16 count = 0;
	KT_EXPECT_EQ(con_get_unimap(&k.vc[0], 4, &count, out), 0);
	KT_EXPECT_EQ(count, 3);
	const unipair want[4] = { { 0x41, 66 }, { 0x1000, 300 }, { 0x263a, 1 }, { 0xeeee, 0xeeee } };
	KT_EXPECT_MEMEQ(out, want, sizeof(want));

	memset(out, 0xee, sizeof(out));
	KT_EXPECT_EQ(con_get_unimap(&k.vc[0], 2, &count, out), -ENOMEM);
	KT_EXPECT_EQ(count, 3);
	const unipair two[4] = { { 0x41, 66 }, { 0x1000, 300 }, { 0xeeee, 0xeeee }, { 0xeeee, 0xeeee } };
	KT_EXPECT_MEMEQ(out, two, sizeof(two));

	KT_EXPECT_EQ(con_get_unimap(&k.vc[1], 2, &count, out), 0); /* no map */
	KT_EXPECT_EQ(count, 0);
}

KTEST(consolemap, the_default_map_reads_back_303_pairs)
{
	consoles k;
	k.set_default(0);
	unipair out[10];
	u16 count = 0;
	KT_EXPECT_EQ(con_get_unimap(&k.vc[0], 10, &count, out), -ENOMEM);
	KT_EXPECT_EQ(count, 303);
	const unipair want[10] = { { 0, 0 }, { 0x20, 0x20 }, { 0x21, 0x21 }, { 0x22, 0x22 }, { 0x23, 0x23 },
				   { 0x24, 0x24 }, { 0x25, 0x25 }, { 0x26, 0x26 }, { 0x27, 0x27 }, { 0x28, 0x28 } };
	KT_EXPECT_MEMEQ(out, want, sizeof(want));
}

KTEST(consolemap, consoles_share_the_default_and_identical_maps)
{
	consoles k;
	k.set_default(0);
	k.set_default(1);
	uni_pagedir *d = dflt;
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(k.map(0), d);
	KT_EXPECT_EQ(k.map(1), d);
	unsigned long users = d->refcount;

	/* A set request on a console sharing the default gives it a private copy. */
	const unipair pair[] = { { 0x41, 7 } };
	KT_ASSERT_EQ(con_set_unimap(&k.vc[1], 1, (unipair *)pair), 0);
	KT_EXPECT_NE(k.map(1), d);
	KT_EXPECT_EQ(k.map(1)->refcount, 1ul);
	KT_EXPECT_EQ(d->refcount, users - 1);
	KT_EXPECT_EQ(dflt, d);
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[1], 0x41), 7);
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[1], 0xc1), 65); /* the copy keeps the default's pairs */
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x41), 65);
	console_unlock();

	/* Another default user making the same change joins console 1's copy. */
	k.set_default(2);
	KT_EXPECT_EQ(d->refcount, users);
	KT_ASSERT_EQ(con_set_unimap(&k.vc[2], 1, (unipair *)pair), 0);
	KT_EXPECT_EQ(k.map(2), k.map(1));
	KT_EXPECT_EQ(k.map(1)->refcount, 2ul);
	KT_EXPECT_EQ(d->refcount, users - 1);

	/* Freeing one user of the default leaves it to the others. */
	k.set_default(2);
	KT_EXPECT_EQ(k.map(1)->refcount, 1ul);
	KT_EXPECT_EQ(d->refcount, users);
	console_lock();
	con_free_unimap(&k.vc[2]);
	console_unlock();
	KT_EXPECT_NULL(k.map(2));
	KT_EXPECT_EQ(dflt, d);
	KT_EXPECT_EQ(d->refcount, users - 1);
}

KTEST(consolemap, set_pairs_are_merged_cleared_and_copied_by_reference)
{
	consoles k;
	const unipair pairs[] = { { 0x41, 7 }, { 0x2500, 8 } };
	KT_ASSERT_EQ(con_set_unimap(&k.vc[0], 2, (unipair *)pairs), 0);
	KT_ASSERT_EQ(con_set_unimap(&k.vc[1], 2, (unipair *)pairs), 0);
	uni_pagedir *m = k.map(0);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(k.map(1), m);
	KT_EXPECT_EQ(m->refcount, 2ul);
	KT_EXPECT_EQ(m->sum, (7ul << 20) + 0x41 + (8ul << 20) + 0x2500);
	KT_EXPECT_EQ(con_set_unimap(&k.vc[0], 0, nullptr), 0);
	KT_EXPECT_EQ(k.map(0), m);

	/* Clearing a shared map gives the console an empty one of its own. */
	KT_ASSERT_EQ(con_clear_unimap(&k.vc[0], nullptr), 0);
	KT_EXPECT_NE(k.map(0), m);
	KT_EXPECT_EQ(m->refcount, 1ul);
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[0], 0x41), -4);
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[1], 0x41), 7);
	console_unlock();

	/* The last user's map is emptied in place. */
	KT_ASSERT_EQ(con_clear_unimap(&k.vc[1], nullptr), 0);
	KT_EXPECT_EQ(k.map(1), m);
	KT_EXPECT_EQ(m->refcount, 1ul);
	KT_EXPECT_EQ(m->sum, 0ul);
	KT_EXPECT_NULL(m->inverse_trans_unicode);
	console_lock();
	KT_EXPECT_EQ(conv_uni_to_pc(&k.vc[1], 0x41), -4);
	KT_EXPECT_EQ(inverse_translate(&k.vc[1], 7, 1), 7); /* no inverse: the glyph itself */

	KT_EXPECT_EQ(con_copy_unimap(&k.vc[0], &k.vc[2]), -EINVAL);
	KT_EXPECT_EQ(con_copy_unimap(&k.vc[0], &k.vc[1]), 0);
	KT_EXPECT_EQ(k.map(0), m);
	KT_EXPECT_EQ(m->refcount, 2ul);
	KT_EXPECT_EQ(con_copy_unimap(&k.vc[0], &k.vc[1]), 0);
	KT_EXPECT_EQ(m->refcount, 2ul);

	/* console_map_init gives only the console without a map the default. */
	KT_EXPECT_EQ(console_map_init(), 0);
	KT_EXPECT_EQ(k.map(2), dflt);
	KT_EXPECT_EQ(k.map(0), m);
	console_unlock();

	m->readonly = 1;
	KT_EXPECT_EQ(con_set_unimap(&k.vc[0], 2, (unipair *)pairs), -EIO);
	KT_EXPECT_EQ(con_set_unimap(&k.vc[0], 0, nullptr), -EIO);
	KT_EXPECT_EQ(con_clear_unimap(&k.vc[0], nullptr), -EIO);
	KT_EXPECT_EQ(k.map(0), m);
	KT_EXPECT_EQ(m->refcount, 2ul);
}

/* A display back-end in a module gives its consoles maps; a screen reader turns glyphs back. */
KTEST(consolemap, the_calls_of_display_back_ends_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(con_set_default_unimap), OFFERED(con_copy_unimap), OFFERED(con_free_unimap),
		OFFERED(inverse_translate),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

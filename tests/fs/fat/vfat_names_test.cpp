/*
 * Exercises the path from a long file name to its directory entries: conversion to 16-bit units
 * padded to whole slots, the choice of an 11-byte alias, and the checksum that ties slots to that
 * alias. alias_of chains the first two steps, with alias_dir and alias_used standing in for the
 * directory that is searched for collisions. Tables of cases supply most expectations; the FAT16
 * host image supplies aliases and slots made elsewhere. The image tests also check how much they
 * compared, so an empty scan cannot pass.
 */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/ktest.h>
#include <qarno/nls.h>
#include <qarno/string.h>
#include "fs/fat/vfat_names.h"
#include "tests/fs/fat/fat_images.h"

namespace {

/* A directory as a list of the aliases its entries have. */
struct alias_dir {
	// Also the index add writes to, without a bound check, so a test may put in at most 12
	// aliases; the hex-digit test needs ten.
	int n;
	u8 names[12][FAT_SHORT_NAME];
	void add(const char *a) { memcpy(names[n++], a, FAT_SHORT_NAME); }
};

// Callback through which vfat_create_shortname asks whether an alias is taken. The padding spaces
// are compared too, so "A_B     TXT" and "A_B~1   TXT" are different names.
bool alias_used(void *dir, const u8 *name)
{
	auto *d = static_cast<alias_dir *>(dir);
	for (int i = 0; i < d->n; i++)
		if (!memcmp(d->names[i], name, FAT_SHORT_NAME))
			return true;
	return false;
}

/* The alias of a UTF-8 name made for a directory; the result of the call. */
int alias_of(const char *name, u16 shortname, bool numtail, alias_dir *dir, u8 *out, u8 *lcase)
{
	// Static, so each call overwrites the units of the one before. The 16 units past FAT_MAX_NAME
	// leave room for the padding of the last slot.
	static u16 uni[FAT_MAX_NAME + 16];
	int longlen, padded;
	int err = vfat_name_to_unicode(reinterpret_cast<const u8 *>(name), int(strlen(name)), uni, &longlen, &padded,
				       true, false, nullptr);
	// The code page is not loaded yet, so there is nothing to unload; out and lcase are left as
	// the caller set them.
	if (err)
		return err;
	nls_charset_table *cp = load_nls("cp437");
	err = vfat_create_shortname(cp, shortname, numtail, uni, longlen, out, lcase, alias_used, dir);
	unload_nls(cp);
	return err;
}

/* "BASE.EXT" as mdir shows an alias. */
void shown(const u8 *alias, char *out)
{
	// Stops at the first space of each part and adds the dot only when there is an extension:
	// "A_B~1   TXT" gives "A_B~1.TXT", "BASHRC~1   " gives "BASHRC~1". The longest result takes 13
	// bytes with its terminator.
	int n = 0;
	for (int i = 0; i < 8 && alias[i] != ' '; i++)
		out[n++] = char(alias[i]);
	if (alias[8] != ' ') {
		out[n++] = '.';
		for (int i = 8; i < 11 && alias[i] != ' '; i++)
			out[n++] = char(alias[i]);
	}
	out[n] = 0;
}

// The two differ for an all-lower-case name: "readme.txt" needs a long name under MIXED (result
// 0), but under WINNT the alias with case bits is enough (result 1).
constexpr u16 MIXED = 0x0104, WINNT = 0x0204;

} // namespace

KTEST(fat_vfat_names, aliases_of_the_host_made_long_names_are_those_mtools_gave)
{
	int checked = 0;
	for (u32 i = 0; i < fat_img_fat16.entries; i++) {
		const fat_image_entry &e = fat_img_fat16.entry[i];
		bool ascii = true;
		for (const char *p = e.name; *p; p++)
			ascii &= u8(*p) < 0x80;
		if (!ascii || !strcmp(e.name, e.shortname) || !strncmp(e.name, "nnnn", 4))
			continue;
		// A new empty directory for each entry, so no alias from an earlier round can push a
		// numeric tail up.
		alias_dir dir = {};
		u8 alias[FAT_SHORT_NAME], lcase;
		char text[16];
		KT_EXPECT_EQ(alias_of(e.name, MIXED, true, &dir, alias, &lcase), 0);
		shown(alias, text);
		KT_EXPECT_STREQ(text, e.shortname);
		checked++;
	}
	// An exact count: if the filter above skipped everything, the loop would otherwise pass
	// without comparing one alias.
	KT_EXPECT_EQ(checked, 4);
}

KTEST(fat_vfat_names, aliases_by_create_mode_tails_and_errors)
{
	static const struct {
		const char *name;
		u16 mode;
		bool numtail;
		const char *taken; /* aliases already in the directory, 11 bytes each */
		// 1 when the alias alone can stand for the name, 0 when the long name must be stored as
		// well, or a negative error.
		int result;
		const char *alias;
		// 0x08 for a lower-case base, 0x10 more for a lower-case extension; a part of mixed case
		// such as "Readme" sets neither.
		u8 lcase;
	} cases[] = {
		{ "readme.txt", MIXED, true, "", 0, "README  TXT", 0 },
		{ "README.TXT", MIXED, true, "", 1, "README  TXT", 0 },
		{ "readme.txt", WINNT, true, "", 1, "README  TXT", 0x18 },
		{ "readme.TXT", WINNT, true, "", 1, "README  TXT", 0x08 },
		{ "Readme.txt", WINNT, true, "", 0, "README  TXT", 0 },
		{ "README.TXT", MIXED, true, "README  TXT", -EEXIST, nullptr, 0 },
		{ "a+b.txt", MIXED, true, "", 0, "A_B~1   TXT", 0 },
		{ "a+b.txt", MIXED, false, "", 0, "A_B     TXT", 0 },
		{ "a+b.txt", MIXED, false, "A_B     TXT", 0, "A_B~1   TXT", 0 },
		{ "Long file name.txt", MIXED, true, "LONGFI~1TXTLONGFI~2TXT", 0, "LONGFI~3TXT", 0 },
		{ ".bashrc", MIXED, true, "", 0, "BASHRC~1   ", 0 },
		{ "abcdefgh.ijkl", MIXED, true, "", 0, "ABCDEF~1IJK", 0 },
		{ "archive.tar.gz", MIXED, true, "", 0, "ARCHIV~1GZ ", 0 },
		/* U+03C3 is 0xE5 in code page 437, upper-cased to 0xE4: a byte above 0x7F is neither case, so the long name stays. */
		{ "\xcf\x83x", WINNT, true, "", 0, "\xe4X         ", 0 },
		{ "...", MIXED, true, "", -EINVAL, nullptr, 0 },
		{ " .txt", MIXED, true, "", 0, "TXT~1      ", 0 },
	};
	for (const auto &c : cases) {
		alias_dir dir = {};
		// Steps by whole aliases, so the length of taken must be a multiple of 11 or the walk
		// would miss the terminator.
		for (const char *t = c.taken; *t; t += FAT_SHORT_NAME)
			dir.add(t);
		// The extra zero byte ends the alias as a string for the comparison below. 0xff is no
		// case's expected value, so an lcase that was never written shows.
		u8 alias[FAT_SHORT_NAME + 1] = {}, lcase = 0xff;
		int r = alias_of(c.name, c.mode, c.numtail, &dir, alias, &lcase);
		KT_EXPECT_EQ(r, c.result);
		if (c.alias && r >= 0) {
			KT_EXPECT_STREQ(reinterpret_cast<char *>(alias), c.alias);
			KT_EXPECT_EQ(lcase, c.lcase);
		}
		if (r != c.result || (c.alias && memcmp(alias, c.alias, FAT_SHORT_NAME)))
			printk("alias of \"%s\"\n", c.name);
	}
}

KTEST(fat_vfat_names, after_nine_numeric_tails_four_hex_digits_and_a_tail_stand_in_the_base)
{
	alias_dir dir = {};
	char taken[] = "LONGFI~1TXT";
	for (int i = 1; i <= 9; i++) {
		// Index 7 is the digit after the tilde, so LONGFI~1 to LONGFI~9 all end up taken.
		taken[7] = char('0' + i);
		dir.add(taken);
	}
	u8 alias[FAT_SHORT_NAME + 1] = {}, lcase;
	KT_ASSERT_EQ(alias_of("Long file name.txt", MIXED, true, &dir, alias, &lcase), 0);
	KT_EXPECT_EQ(memcmp(alias, "LO", 2), 0);
	for (int i = 2; i < 6; i++)
		KT_EXPECT_TRUE(isxdigit(alias[i]) && !islower(alias[i]));
	KT_EXPECT_EQ(alias[6], '~');
	KT_EXPECT_TRUE(alias[7] >= '1' && alias[7] <= '8');
	KT_EXPECT_EQ(memcmp(alias + 8, "TXT", 3), 0);
	KT_EXPECT_FALSE(alias_used(&dir, alias));

	/* When that one is taken too, the digits go down by 11. */
	dir.add(reinterpret_cast<char *>(alias));
	u8 next[FAT_SHORT_NAME + 1] = {};
	KT_ASSERT_EQ(alias_of("Long file name.txt", MIXED, true, &dir, next, &lcase), 0);
	char expect[5];
	// The parse stops at the tilde, which is no hex digit. "LO1A2B~3TXT" leads to 1A20; the mask
	// makes 0005 wrap to FFFA.
	snprintf(expect, sizeof expect, "%04lX", (simple_strtoul(reinterpret_cast<char *>(alias) + 2, nullptr, 16) - 11) & 0xffff);
	u8 four[5] = {};
	memcpy(four, next + 2, 4);
	/* The tick count may have moved between the calls; then the digits start afresh. */
	if (next[7] == alias[7])
		KT_EXPECT_STREQ(reinterpret_cast<char *>(four), expect);
	KT_EXPECT_FALSE(alias_used(&dir, next));
}

KTEST(fat_vfat_names, names_become_padded_units_or_are_refused)
{
	static const struct {
		const char *name;
		bool utf8, uni_xlate;
		// padded is units rounded up to a multiple of 13, the units one slot holds: 10 gives 13,
		// 13 stays 13, 14 gives 26.
		int result, units, padded;
		u16 first, last; /* units[0] and the last unit of the name */
	} cases[] = {
		{ "readme.txt", true, false, 0, 10, 13, 'r', 't' },
		{ "thirteen13.ab", true, false, 0, 13, 13, 't', 'b' },
		{ "fourteen14.abc", true, false, 0, 14, 26, 'f', 'c' },
		{ "\xc3\x9c\xe6\x97\xa5\xf0\x9f\x98\x80", true, false, 0, 4, 13, 0x00dc, 0xde00 },
		{ "\xc0\x80", true, false, -EINVAL, 0, 0, 0, 0 },
		{ "\xe9t\xe9", false, false, 0, 3, 13, 0x00e9, 0x00e9 },
		{ "a:00e9b", false, true, 0, 3, 13, 'a', 'b' },
		{ "a:00E9", false, true, 0, 2, 13, 'a', 0x00e9 },
		{ "a:00g9", false, true, -EINVAL, 0, 0, 0, 0 },
		{ "a:12", false, true, -EINVAL, 0, 0, 0, 0 },
	};
	nls_charset_table *l1 = load_nls("iso8859-1");
	KT_ASSERT_NOT_NULL(l1);
	static u16 uni[FAT_MAX_NAME + 16];
	for (const auto &c : cases) {
		int longlen = -1, padded = -1;
		// Neither 0 nor 0xFFFF, so padding left by an earlier case cannot pass for this one's.
		memset(uni, 0x55, sizeof uni);
		int r = vfat_name_to_unicode(reinterpret_cast<const u8 *>(c.name), int(strlen(c.name)), uni, &longlen,
					     &padded, c.utf8, c.uni_xlate, l1);
		KT_EXPECT_EQ(r, c.result);
		if (r)
			continue;
		KT_EXPECT_EQ(longlen, c.units);
		KT_EXPECT_EQ(padded, c.padded);
		KT_EXPECT_EQ(uni[0], c.first);
		KT_EXPECT_EQ(uni[longlen - 1], c.last);
		/* One 0 unit, then 0xFFFF to the slot's end; none after a whole slot. */
		if (padded > longlen)
			KT_EXPECT_EQ(uni[longlen], 0);
		for (int i = longlen + 1; i < padded; i++)
			KT_EXPECT_EQ(uni[i], 0xffff);
	}

	/* 255 units fit, 256 do not, either way in. */
	static u8 longname[260];
	memset(longname, 'n', sizeof longname);
	int longlen, padded;
	KT_EXPECT_EQ(vfat_name_to_unicode(longname, 255, uni, &longlen, &padded, true, false, l1), 0);
	// 255 units take 20 slots of 13.
	KT_EXPECT_EQ(padded, 260);
	KT_EXPECT_EQ(vfat_name_to_unicode(longname, 256, uni, &longlen, &padded, true, false, l1), -ENAMETOOLONG);
	KT_EXPECT_EQ(vfat_name_to_unicode(longname, 256, uni, &longlen, &padded, false, false, l1), -ENAMETOOLONG);
	unload_nls(l1);

	// A space is refused at the end of a name but not inside it.
	static const struct {
		u16 units[4];
		int len;
		bool bad;
	} checks[] = {
		{ { 'o', 'k', ' ', 'x' }, 4, false }, { { 'a', ' ' }, 2, true }, { { 'a', ':' }, 2, true },
		{ { 'a', 0x1f }, 2, true }, { { '|' }, 1, true }, { { '\\' }, 1, true }, { { '"' }, 1, true },
		{ { 0x00e9, '[' }, 2, false },
	};
	for (const auto &c : checks)
		KT_EXPECT_EQ(vfat_is_used_badchars(c.units, c.len), c.bad);
}

KTEST(fat_vfat_names, long_name_slots_of_host_images_carry_the_checksum_of_their_alias)
{
	/* The FAT16 root: 512-byte entries area at sector reserved + 2 FATs (mkfs.fat's layout, read from the boot sector). */
	const fat_image &img = fat_img_fat16;
	// The image keeps only some sectors: index[i] is the number of the i-th one stored, and a
	// sector that is not there gives null.
	auto sector = [&](u32 n) -> const u8 * {
		for (u32 i = 0; i < img.stored; i++)
			if (img.index[i] == n)
				return img.data + 512 * i;
		return nullptr;
	};
	const u8 *boot = sector(0);
	KT_ASSERT_NOT_NULL(boot);
	u32 root = (boot[14] | boot[15] << 8) + boot[16] * (boot[22] | boot[23] << 8);
	int slots = 0, mismatches = 0;
	// 32 sectors hold 512 entries of 32 bytes; the scan ends early at the first sector not stored.
	for (u32 s = root; s < root + 32; s++) {
		const u8 *sec = sector(s);
		if (!sec)
			break;
		for (int off = 0; off < 512; off += 32) {
			const u8 *e = sec + off;
			if (e[11] != 0x0f || e[0] == 0xe5)
				continue;
			/* The group's short entry follows slot 1. */
			int seq = e[0] & 0x3f;
			// Slots lie in descending order, so seq entries on from slot seq is the short entry.
			// Slot 3 at offset 448 gives 544, which is offset 32 of the next sector.
			int short_off = off + 32 * seq;
			const u8 *se = short_off < 512 ? sec + short_off : sector(s + 1) + short_off - 512;
			slots++;
			mismatches += fat_checksum(se) != e[13];
		}
	}
	KT_EXPECT_GT(slots, 20);
	KT_EXPECT_EQ(mismatches, 0);
}

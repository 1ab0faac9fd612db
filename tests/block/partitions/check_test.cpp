/*
 * Scans partition table images, intact and damaged, with check_partition() and compares the slots,
 * names, flags and log text that come out. A round starts with test_disk_init(), may then patch
 * sectors, takes a mark in the log ring, scans, and frees the result with free_partitions(). The
 * patching helpers redo a CRC where a later check is to be reached and leave it stale where the
 * CRC itself is the subject. force_gpt is shared with the scanner, so the tests that set it save
 * it and put it back.
 */
#include <qarno/ktest.h>

#include "tests/block/partitions/test_disk.h"
#include "tests/ktest/log_text.h"

#include <qarno/errno.h>
#include <qarno/init.h>

/* The scan's log line, NUL-terminated, from what was logged since mark. */
static const char *scan_log(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

/* Every partition the tool reported, as the scan found it; the other slots empty. */
static void expect_tool_entries(const parsed_partitions *st, const part_image *img)
{
	bool listed[16] = {};
	for (u32 i = 0; i < img->entries; i++) {
		const part_image_entry &e = img->entry[i];
		// The slot is also the partition number, so the tool's entries may leave gaps: in the MBR
		// image slot 3 is empty and the logical partitions start at 5.
		const parsed_partition &p = st->parts[e.slot];
		listed[e.slot] = true;
		KT_EXPECT_EQ(p.from, e.start);
		/* Of an extended partition only its boot record is kept (two sectors at least). */
		KT_EXPECT_EQ(p.size, !strcmp(e.type, "5") ? max(img->block_size / 512, 2u) : e.size);
		if (*e.uuid && strcmp(e.type, "5"))
			KT_EXPECT_STREQ(p.info.uuid, e.uuid);
		// Linux RAID is marked by type fd in an MBR and by this GUID in a GPT; both must give the
		// same flag, and other types none.
		bool raid = !strcmp(e.type, "fd") || !strcmp(e.type, "a19d880f-05fc-4d3b-a006-743f0f84911e");
		KT_EXPECT_EQ(p.flags, raid ? PART_FLAG_RAID : 0);
	}
	// Slot 0 stands for no partition, and limit itself is already out of range.
	for (int slot = 1; slot < st->limit; slot++)
		if (!listed[slot])
			KT_EXPECT_EQ(st->parts[slot].size, 0u);
}

KTEST(block_partitions, tables_read_as_the_tools_made_them)
{
	static const struct {
		const part_image *img;
		// A name that ends in a digit has p before the partition numbers in the log: mmcblk0 gives
		// p1 where sda gives sda1.
		const char *name;
		const char *log;
	} cases[] = {
		{ &part_img_mbr, "sda", " sda: sda1 sda2 sda4 < sda5 sda6 >\n" },
		{ &part_img_mbr4k, "sdb", " sdb: sdb1 sdb2 < sdb5 sdb6 >\n" },
		{ &part_img_gpt, "sda", " sda: sda1 sda2 sda3\n" },
		{ &part_img_mac, "sda", " sda: [mac] sda1 sda2 sda3 sda4 sda5\n" },
		{ &part_img_mac, "mmcblk0", " mmcblk0: [mac] p1 p2 p3 p4 p5\n" },
	};
	for (const auto &c : cases) {
		static test_disk d;
		test_disk_init(&d, c.img, c.name);
		// Taken right before the scan, as the log text is compared whole and an earlier message
		// would break the match.
		u64 mark = ring_mark();
		parsed_partitions *st = check_partition(&d.src);
		KT_ASSERT_TRUE(st && !IS_ERR(st));
		KT_EXPECT_STREQ(scan_log(mark), c.log);
		KT_EXPECT_TRUE(!st->access_beyond_eod);
		expect_tool_entries(st, c.img);
		free_partitions(st);
	}
}

KTEST(block_partitions, gpt_names_and_mbr_identifiers)
{
	static test_disk d;
	test_disk_init(&d, &part_img_gpt);
	parsed_partitions *st = check_partition(&d.src);
	KT_ASSERT_TRUE(st && !IS_ERR(st));
	/* The third name holds U+0107: its low byte 0x07 does not print. */
	static const char *names[] = { nullptr, "boot", "raid", "da!" };
	for (int i = 1; i <= 3; i++) {
		KT_EXPECT_TRUE(st->parts[i].has_info);
		KT_EXPECT_STREQ((const char *)st->parts[i].info.volname, names[i]);
	}
	free_partitions(st);

	/* A name filling all 36 units ends there, not in the next entry. */
	test_disk_init(&d, &part_img_gpt);
	// The first entry of the primary array, at LBA 2. Its name starts at byte 56 and takes 36
	// units of two bytes, so it ends at 56 + 72 = 128, exactly where the next entry begins.
	u8 *name = test_disk_patch(&d, 2) + 56;
	for (int i = 0; i < 36; i++)
		name[2 * i] = 'A', name[2 * i + 1] = 0;
	// The name is covered by the array's CRC; left stale, it would make the primary table invalid
	// before any name is read.
	gpt_fix_array_crc(&d, 1);
	st = check_partition(&d.src);
	KT_ASSERT_TRUE(st && !IS_ERR(st));
	KT_EXPECT_STREQ((const char *)st->parts[1].info.volname, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
	free_partitions(st);

	test_disk_init(&d, &part_img_mbr);
	st = check_partition(&d.src);
	KT_ASSERT_TRUE(st && !IS_ERR(st));
	// Slot 5 is a logical partition and carries identifiers but no name, as an MBR has none; slot
	// 4, the extended one, carries no info at all.
	KT_EXPECT_TRUE(st->parts[5].has_info);
	KT_EXPECT_STREQ((const char *)st->parts[5].info.volname, "");
	KT_EXPECT_TRUE(!st->parts[4].has_info);
	free_partitions(st);
}

// Fills slot i, counted from 0, of the MBR or extended boot record in sector. The
// cylinder/head/sector bytes keep what the image had.
static void entry(u8 *sector, int i, u8 boot, u8 type, u32 start, u32 size)
{
	u8 *p = sector + 0x1be + 16 * i;
	p[0] = boot;
	p[4] = type;
	put_le32(p + 8, start);
	put_le32(p + 12, size);
}

// The backup header is in the last of 16384 sectors, with its array in the 32 sectors before it:
// 128 entries of 128 bytes.
static const u64 GPT_LAST = 16383, GPT_ALT_ARRAY = 16351;

static void gpt_bad_header_crc(test_disk *d) { test_disk_patch(d, 1)[56] ^= 1; }
static void gpt_bad_alt_array(test_disk *d) { test_disk_patch(d, GPT_ALT_ARRAY)[0] ^= 1; }
static void gpt_alt_first_usable(test_disk *d)
{
	u8 *h = test_disk_patch(d, GPT_LAST);
	// First usable LBA, 34 becoming 35. With its CRC redone the backup stays valid by itself, and
	// only the comparison of the two headers notices.
	put_le64(h + 40, get_le64(h + 40) + 1);
	gpt_fix_header_crc(d, GPT_LAST);
}
// Sets a 32-bit field at byte off of the primary header. The CRC is made right again, so that a
// refusal comes from the value and not from the checksum.
static void gpt_header_field(test_disk *d, unsigned off, u32 v)
{
	put_le32(test_disk_patch(d, 1) + off, v);
	gpt_fix_header_crc(d, 1);
}
// One byte short of the 92 that the header's fields take; 513 below is one more than a 512-byte
// block holds.
static void gpt_header_91(test_disk *d) { gpt_header_field(d, 12, 91); }
static void gpt_header_513(test_disk *d) { gpt_header_field(d, 12, 513); }
static void gpt_entry_256(test_disk *d) { gpt_header_field(d, 84, 256); }
/* The array would run 29 sectors past the end of the disk. */
static void gpt_truncated_array(test_disk *d)
{
	// The array's starting LBA: 32 sectors from 16381 on would reach 16412, while the disk ends at
	// 16383.
	put_le64(test_disk_patch(d, 1) + 72, GPT_LAST - 2);
	gpt_fix_header_crc(d, 1);
}
/* 2 MiB of entries, whole and with the right CRC, behind a damaged backup header. */
static void gpt_huge_array(test_disk *d)
{
	// The number of entries: 16384 of 128 bytes are 2 MiB.
	put_le32(test_disk_patch(d, 1) + 80, 16384);
	gpt_fix_array_crc(d, 1);
	test_disk_patch(d, GPT_LAST)[56] ^= 1;
}
/* The third partition's ending LBA before its start, in both arrays. */
static void gpt_end_before_start(test_disk *d)
{
	// Both copies change alike and get fresh CRCs, so neither is rejected and the scan has to
	// judge the entry itself.
	put_le64(test_disk_patch(d, 2) + 2 * 128 + 40, 100);
	put_le64(test_disk_patch(d, GPT_ALT_ARRAY) + 2 * 128 + 40, 100);
	gpt_fix_array_crc(d, 1);
	gpt_fix_array_crc(d, GPT_LAST);
}
/* The third partition ending one block before its start: empty, not wrapped. */
static void gpt_end_just_before_start(test_disk *d)
{
	u8 *e = test_disk_patch(d, 2) + 2 * 128;
	// The ending LBA is inclusive, so the size is end - start + 1 = 0. The expected log still
	// names sda3.
	put_le64(e + 40, get_le64(e + 32) - 1);
	e = test_disk_patch(d, GPT_ALT_ARRAY) + 2 * 128;
	put_le64(e + 40, get_le64(e + 32) - 1);
	gpt_fix_array_crc(d, 1);
	gpt_fix_array_crc(d, GPT_LAST);
}
static void pmbr_start_2(test_disk *d) { put_le32(test_disk_patch(d, 0) + 0x1be + 8, 2); }

/* The first extended boot record links to itself and holds no partition. */
static void mbr_loop(test_disk *d)
{
	u8 *ebr = test_disk_patch(d, 8192);
	entry(ebr, 0, 0, 0, 0, 0);
	// The link's start counts from the start of the extended partition, so 0 leads back to sector
	// 8192. With no partition found to fill a slot, only a cap on the walk ends it, here after 100
	// reads.
	entry(ebr, 1, 0, 0x05, 0, 8192);
	d->count_sector = 8192;
}
/* The same link back, but the record holds a partition each time round. */
static void mbr_loop_with_data(test_disk *d)
{
	// Entry 0 stays, so each pass fills one more slot: 5 to 15 are 11 slots and 11 reads. With a
	// limit of 4 no logical slot exists and the record is not read.
	entry(test_disk_patch(d, 8192), 1, 0, 0x05, 0, 8192);
	d->count_sector = 8192;
}
static void mbr_fat_first(test_disk *d)
{
	u8 *s = test_disk_patch(d, 0);
	// A boot flag other than 0 or 0x80 is no MBR entry, but the reserved sectors, FAT count and
	// media byte set below look like a FAT boot sector. The scan then succeeds without partitions.
	s[0x1be] = 0x01;
	s[0x0e] = 1;
	s[0x10] = 2;
	s[0x15] = 0xf8;
}
static void mbr_boot_second(test_disk *d) { test_disk_patch(d, 0)[0x1be + 16] = 0x01; }
static void mbr_unreadable(test_disk *d) { d->fail_sector = 0; }
static void mac_count_300(test_disk *d) { put_le32(test_disk_patch(d, 1) + 4, 300); }
/* Entries would straddle sectors. */
static void mac_block_1000(test_disk *d)
{
	// Apple's fields are big-endian: 1000 is stored as 3 and 232.
	u8 *s = test_disk_patch(d, 0);
	s[2] = 1000 >> 8;
	s[3] = 1000 & 0xff;
}

enum { FOUND, NONE };

KTEST(block_partitions, damaged_tables)
{
	static const char unknown[] = " sda: unknown partition table\n";
	static const char gpt_all[] = " sda: sda1 sda2 sda3\n";
	static const struct {
		const char *what;
		const part_image *img;
		void (*damage)(test_disk *);
		bool gpt;
		// Slots from this number on are dropped: with 3, the GPT's third partition is not listed.
		int max_parts;
		u64 capacity; /* 0: the image's */
		long result;  /* FOUND, NONE or an error */
		const char *log;
		bool beyond_eod;
		unsigned counted; /* reads of the counted sector */
	} cases[] = {
		{ "primary header CRC", &part_img_gpt, gpt_bad_header_crc, false, 16, 0, NONE, unknown },
		{ "primary header CRC, gpt", &part_img_gpt, gpt_bad_header_crc, true, 16, 0, FOUND,
		  "Primary GPT is invalid, using alternate GPT.\n sda: sda1 sda2 sda3\n" },
		{ "backup array CRC", &part_img_gpt, gpt_bad_alt_array, false, 16, 0, FOUND,
		  "Alternate GPT is invalid, using primary GPT.\n sda: sda1 sda2 sda3\n" },
		{ "headers disagree", &part_img_gpt, gpt_alt_first_usable, false, 16, 0, FOUND,
		  "GPT:first_usable_lbas don't match.\nGPT:34 != 35\nGPT: Use GNU Parted to correct GPT errors.\n"
		  " sda: sda1 sda2 sda3\n" },
		{ "header size 91", &part_img_gpt, gpt_header_91, false, 16, 0, NONE, unknown },
		{ "header size 513", &part_img_gpt, gpt_header_513, false, 16, 0, NONE, unknown },
		{ "entry size 256", &part_img_gpt, gpt_entry_256, false, 16, 0, NONE, unknown },
		{ "truncated array", &part_img_gpt, gpt_truncated_array, false, 16, 0, -ENOSPC,
		  " sda: unable to read partition table\n", true },
		{ "truncated array, gpt", &part_img_gpt, gpt_truncated_array, true, 16, 0, FOUND,
		  "Primary GPT is invalid, using alternate GPT.\n sda: sda1 sda2 sda3\n", true },
		{ "huge array", &part_img_gpt, gpt_huge_array, false, 16, 0, FOUND,
		  "Alternate GPT is invalid, using primary GPT.\n sda: sda1 sda2 sda3\n" },
		{ "end before start", &part_img_gpt, gpt_end_before_start, false, 16, 0, FOUND, " sda: sda1 sda2\n" },
		{ "end just before start", &part_img_gpt, gpt_end_just_before_start, false, 16, 0, FOUND, gpt_all },
		{ "protective MBR at LBA 2", &part_img_gpt, pmbr_start_2, false, 16, 0, NONE, unknown },
		{ "protective MBR at LBA 2, gpt", &part_img_gpt, pmbr_start_2, true, 16, 0, FOUND, gpt_all },
		{ "GPT slots beyond the limit", &part_img_gpt, nullptr, false, 3, 0, FOUND, " sda: sda1 sda2\n" },
		{ "looped chain", &part_img_mbr, mbr_loop, false, 16, 0, FOUND, " sda: sda1 sda2 sda4 < >\n", false,
		  100 },
		{ "looped chain, full table", &part_img_mbr, mbr_loop_with_data, false, 16, 0, FOUND,
		  " sda: sda1 sda2 sda4 < sda5 sda6 sda7 sda8 sda9 sda10 sda11 sda12 sda13 sda14 sda15 >\n", false, 11 },
		{ "looped chain, no logical slots", &part_img_mbr, mbr_loop_with_data, false, 4, 0, FOUND,
		  " sda: sda1 sda2 < >\n" },
		{ "chain beyond the end", &part_img_mbr, nullptr, false, 16, 12000, FOUND,
		  " sda: sda1 sda2 sda4 < sda5 >\n", true },
		{ "FAT boot sector", &part_img_mbr, mbr_fat_first, false, 16, 0, FOUND, " sda:\n" },
		{ "boot flag 1 in the second entry", &part_img_mbr, mbr_boot_second, false, 16, 0, NONE, unknown },
		{ "sector 0 unreadable", &part_img_mbr, mbr_unreadable, false, 16, 0, -1,
		  " sda: unable to read partition table\n" },
		{ "Apple map of 300 entries", &part_img_mac, mac_count_300, false, 16, 0, NONE, unknown },
		{ "Apple block size 1000", &part_img_mac, mac_block_1000, false, 16, 0, NONE, unknown },
		{ "Apple map beyond the end", &part_img_mac, nullptr, false, 16, 3, -ENOSPC,
		  " sda: [mac] sda1 sda2 unable to read partition table\n", true },
	};
	bool saved = force_gpt;
	for (const auto &c : cases) {
		static test_disk d;
		// The disk is static and reused, so it is set up afresh before the capacity and the damage
		// are applied; the other way round they would be lost.
		test_disk_init(&d, c.img, "sda", c.max_parts);
		if (c.capacity)
			d.src.capacity = c.capacity, d.src.bytes = c.capacity * 512;
		if (c.damage)
			c.damage(&d);
		force_gpt = c.gpt;
		u64 mark = ring_mark();
		parsed_partitions *st = check_partition(&d.src);
		KT_EXPECT_STREQ(scan_log(mark), c.log);
		if (c.result == FOUND) {
			KT_ASSERT_TRUE(st && !IS_ERR(st));
			KT_EXPECT_EQ(st->access_beyond_eod, c.beyond_eod);
			free_partitions(st);
		} else {
			// No known table is a null result, which PTR_ERR() turns into 0; a failed read comes
			// back as an error pointer.
			KT_EXPECT_EQ(PTR_ERR(st), c.result == NONE ? 0 : c.result);
		}
		KT_EXPECT_EQ(d.counted, c.counted);
	}
	force_gpt = saved;
}

KTEST(block_partitions, gpt_option_forces_the_guid_table)
{
	const boot_option *opt = nullptr;
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->text, "gpt"))
			opt = o;
	KT_ASSERT_NOT_NULL(opt);
	KT_EXPECT_EQ(opt->early, 0);
	bool saved = force_gpt;
	// Cleared first, so that the handler's effect shows even when the option was given at boot.
	force_gpt = false;
	KT_EXPECT_EQ(opt->handler(nullptr), 1);
	KT_EXPECT_TRUE(force_gpt);
	force_gpt = saved;
}

#include <qarno/ktest.h>

#include "tests/block/partitions/test_disk.h"
#include "tests/ktest/log_text.h"

#include <qarno/errno.h>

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
		const parsed_partition &p = st->parts[e.slot];
		listed[e.slot] = true;
		KT_EXPECT_EQ(p.from, e.start);
		/* Of an extended partition only its boot record is kept. */
		KT_EXPECT_EQ(p.size, !strcmp(e.type, "5") ? 2 : e.size);
		if (*e.uuid && strcmp(e.type, "5"))
			KT_EXPECT_STREQ(p.info.uuid, e.uuid);
		bool raid = !strcmp(e.type, "fd") || !strcmp(e.type, "a19d880f-05fc-4d3b-a006-743f0f84911e");
		KT_EXPECT_EQ(p.flags, raid ? PART_FLAG_RAID : 0);
	}
	for (int slot = 1; slot < st->limit; slot++)
		if (!listed[slot])
			KT_EXPECT_EQ(st->parts[slot].size, 0u);
}

KTEST(block_partitions, tables_read_as_the_tools_made_them)
{
	static const struct {
		const part_image *img;
		const char *name;
		const char *log;
	} cases[] = {
		{ &part_img_mbr, "sda", " sda: sda1 sda2 sda4 < sda5 sda6 >\n" },
		{ &part_img_gpt, "sda", " sda: sda1 sda2 sda3\n" },
		{ &part_img_mac, "sda", " sda: [mac] sda1 sda2 sda3 sda4 sda5\n" },
		{ &part_img_mac, "mmcblk0", " mmcblk0: [mac] p1 p2 p3 p4 p5\n" },
	};
	for (const auto &c : cases) {
		test_disk d;
		test_disk_init(&d, c.img, c.name);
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
	test_disk d;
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

	test_disk_init(&d, &part_img_mbr);
	st = check_partition(&d.src);
	KT_ASSERT_TRUE(st && !IS_ERR(st));
	KT_EXPECT_TRUE(st->parts[5].has_info);
	KT_EXPECT_STREQ((const char *)st->parts[5].info.volname, "");
	KT_EXPECT_TRUE(!st->parts[4].has_info);
	free_partitions(st);
}

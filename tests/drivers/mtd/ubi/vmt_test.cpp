#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "tests/drivers/mtd/ubi/vol_fixture.h"
#include "tests/ktest/log_text.h"

using ubivt::LEB;

namespace {

long resize(ubivt::attached &a, int vol_id, long long bytes)
{
	ubi_resize_req req = {};
	req.vol_id = vol_id;
	req.bytes = bytes;
	return a.device_ioctl(UBI_CMD_RESIZE_VOLUME, &req);
}

/* Fills every LEB of a dynamic volume with a byte of its number, through the volume node. */
void fill(ubivt::attached &a, int vol_id, int lebs)
{
	u8 *data = static_cast<u8 *>(vmalloc(size_t(lebs) * LEB));
	for (int i = 0; i < lebs; i++)
		memset(data + size_t(i) * LEB, 'a' + i, LEB);
	ubivt::node v(a.vol_node(vol_id));
	KT_EXPECT_EQ(v.update(data, (long long)lebs * LEB, 5000), 0);
	vfree(data);
}

} // namespace

KTEST(ubi_vmt, create_sizes_ids_and_attributes)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	int avail = a.ubi->avail_pebs;
	KT_EXPECT_EQ(a.mkvol("zero", 1, UBI_DYNAMIC_VOLUME, 0), 0);
	KT_EXPECT_EQ(a.mkvol("two", LEB + 1, UBI_STATIC_VOLUME, 2), 2);
	/* The lowest free ID is found and written back. */
	KT_EXPECT_EQ(a.mkvol("one", 3 * LEB), 1);
	KT_EXPECT_EQ(a.ubi->avail_pebs, avail - 1 - 2 - 3);

	struct {
		int vol;
		const char *attr, *text;
	} texts[] = {
		{ 0, "reserved_ebs", "1\n" },
		{ 0, "type", "dynamic\n" },
		{ 0, "name", "zero\n" },
		{ 0, "data_bytes", "16256\n" },
		{ 0, "usable_eb_size", "16256\n" },
		{ 0, "alignment", "1\n" },
		{ 0, "corrupted", "0\n" },
		{ 0, "upd_marker", "0\n" },
		{ 2, "reserved_ebs", "2\n" },
		{ 2, "type", "static\n" },
		{ 2, "data_bytes", "0\n" }, /* a new static volume holds no data */
		{ 1, "data_bytes", "48768\n" },
	};
	for (auto t : texts)
		KT_EXPECT_STREQ(a.attr(t.vol, t.attr), t.text);
}

KTEST(ubi_vmt, alignment_pads_the_leb)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	ubi_mkvol_req req = {};
	req.vol_id = 4;
	req.alignment = 3000; /* 16256 = 5 * 3000 + 1256 */
	req.bytes = 15001;
	req.vol_type = UBI_DYNAMIC_VOLUME;
	req.name_len = 1;
	req.name[0] = 'p';
	KT_ASSERT_EQ(a.device_ioctl(UBI_CMD_CREATE_VOLUME, &req), 0);
	ubi_volume *v = a.vol(4);
	KT_EXPECT_EQ(v->data_pad, 1256);
	KT_EXPECT_EQ(v->usable_leb_size, 15000);
	KT_EXPECT_EQ(v->reserved_pebs, 2);
	KT_EXPECT_EQ(int(a.ubi->vtbl[4].data_pad.get()), 1256);
}

KTEST(ubi_vmt, create_refusals_change_nothing)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("taken", 1, UBI_DYNAMIC_VOLUME, 3), 3);
	int avail = a.ubi->avail_pebs, count = a.ubi->vol_count;
	struct {
		const char *name;
		long long bytes;
		int vol_id;
		long err;
		const char *log;
	} cases[] = {
		{ "taken", 1, 5, -EEXIST, "UBI error: ubi_create_volume: volume \"taken\" exists (ID 3)" },
		{ "other", 1, 3, -EEXIST, "UBI error: ubi_create_volume: volume 3 already exists" },
		{ "big", (long long)(avail + 1) * LEB, -1, -ENOSPC, "not enough PEBs, only " },
		/* 2^32 - 1 PEBs: no int holds the count, and it is no small or negative one. */
		{ "huge", 0xffffffffll * LEB, -1, -ENOSPC, "not enough PEBs, only " },
	};
	for (auto c : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(a.mkvol(c.name, c.bytes, UBI_DYNAMIC_VOLUME, c.vol_id), c.err);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.log));
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_create_volume: cannot create volume"));
	}
	KT_EXPECT_EQ(a.ubi->avail_pebs, avail);
	KT_EXPECT_EQ(a.ubi->vol_count, count);
	KT_EXPECT_TRUE(a.vol(5) == nullptr);
}

KTEST(ubi_vmt, resize_static_keeps_its_data)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("st", 6 * LEB, UBI_STATIC_VOLUME, 0), 0);
	u8 *data = static_cast<u8 *>(vmalloc(5 * LEB));
	memset(data, 0x5a, 5 * LEB);
	{
		ubivt::node v(a.vol_node(0));
		KT_ASSERT_EQ(v.update(data, 5 * LEB, 5 * LEB), 0);
	}
	vfree(data);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(resize(a, 0, 4 * LEB), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_resize_volume: too small size 4, 5 LEBs contain data"));
	KT_EXPECT_EQ(resize(a, 0, 5 * LEB), 0);
	KT_EXPECT_STREQ(a.attr(0, "reserved_ebs"), "5\n");
	KT_EXPECT_STREQ(a.attr(0, "data_bytes"), "81280\n");
}

/*
 * Shrinking erases the PEBs of the LEBs it drops before the smaller size
 * is recorded: the flash as the command leaves it, before any background
 * work, holds no LEB past the new size and attaches again.
 */
KTEST(ubi_vmt, shrink_leaves_no_leb_past_the_new_size)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 10 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	fill(a, 0, 10);
	int avail = a.ubi->avail_pebs;
	KT_ASSERT_EQ(resize(a, 0, 5 * LEB), 0);
	for (int lnum = 5; lnum < 10; lnum++)
		KT_EXPECT_EQ(a.holders(0, lnum), 0);
	KT_EXPECT_EQ(a.holders(0, 4), 1);
	KT_EXPECT_EQ(a.ubi->avail_pebs, avail + 5);
	KT_EXPECT_STREQ(a.attr(0, "data_bytes"), "81280\n");

	/* The power goes now: the copy attaches, with the first five LEBs intact. */
	ubivt::attached b(false);
	b.copy_from(a);
	KT_ASSERT_EQ(b.attach(), 0);
	KT_EXPECT_EQ(b.vol(0)->reserved_pebs, 5);
	ubivt::node v(b.vol_node(0, O_RDONLY));
	u8 c;
	KT_EXPECT_EQ(v.seek(4 * LEB, 0), 4 * LEB);
	KT_EXPECT_EQ(v.read(&c, 1), 1);
	KT_EXPECT_EQ(c, 'e');
}

KTEST(ubi_vmt, grow_and_remove_account_pebs)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	int avail = a.ubi->avail_pebs;
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	fill(a, 0, 2);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(resize(a, 0, (long long)(avail + 1) * LEB), -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_resize_volume: not enough PEBs: requested"));
	KT_EXPECT_EQ(resize(a, 0, 4 * LEB), 0);
	KT_EXPECT_EQ(a.ubi->avail_pebs, avail - 4);
	KT_EXPECT_STREQ(a.attr(0, "data_bytes"), "65024\n");
	KT_EXPECT_EQ(a.holders(0, 1), 1); /* the mappings survive */

	s32 id = 0;
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_REMOVE_VOLUME, &id), 0);
	KT_EXPECT_EQ(a.ubi->avail_pebs, avail);
	KT_EXPECT_TRUE(a.vol(0) == nullptr);
	KT_EXPECT_EQ(a.ubi->vtbl[0].reserved_pebs.get(), 0u);
	KT_EXPECT_STREQ(a.attr(0, "name"), "");
	/* The ID is free again, and the old LEBs are gone from the new volume. */
	KT_EXPECT_EQ(a.mkvol("again", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	KT_EXPECT_EQ(a.holders(0, 0), 0);
}

/* Sizes whose PEB counts no table can hold are refused, the volume untouched. */
KTEST(ubi_vmt, resize_to_impossible_sizes_changes_nothing)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	fill(a, 0, 2);
	int avail = a.ubi->avail_pebs;
	/* 2^30 + 1 entries: the table's bytes pass 4 GiB; 2^33 PEBs: not even an int. */
	const long long sizes[] = { ((1ll << 30) + 1) * LEB, (1ll << 33) * LEB };
	for (long long bytes : sizes) {
		KT_EXPECT_EQ(resize(a, 0, bytes), -ENOMEM);
		KT_EXPECT_EQ(a.vol(0)->reserved_pebs, 2);
		KT_EXPECT_EQ(a.ubi->avail_pebs, avail);
		KT_EXPECT_EQ(a.holders(0, 1), 1);
	}
}

/* More PEBs went bad than the reserve held: a shrink still goes through and gives its PEBs back. */
KTEST(ubi_vmt, shrink_goes_through_with_a_negative_pebs_count)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 3 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	int avail = a.ubi->avail_pebs;
	a.ubi->avail_pebs = -2;
	a.ubi->total_reserved_pebs += avail + 2;
	KT_EXPECT_EQ(resize(a, 0, 2 * LEB), 0);
	KT_EXPECT_EQ(a.vol(0)->reserved_pebs, 2);
	KT_EXPECT_EQ(a.ubi->avail_pebs, -1);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(resize(a, 0, 3 * LEB), -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_resize_volume: not enough PEBs: requested 1, available -1"));
}

KTEST(ubi_vmt, busy_volume_is_not_removed)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("held", LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	ubivt::node reader(a.vol_node(0, O_RDONLY));
	KT_ASSERT_TRUE(reader.ok());
	s32 id = 0;
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_REMOVE_VOLUME, &id), -EBUSY);
	KT_EXPECT_EQ(resize(a, 0, 2 * LEB), -EBUSY);
	KT_EXPECT_TRUE(a.vol(0) != nullptr);
}

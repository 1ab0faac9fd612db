#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "tests/drivers/mtd/ubi/vol_fixture.h"
#include "tests/ktest/log_text.h"

using ubivt::LEB;

namespace {

/* n bytes of a pattern that no LEB boundary repeats. */
u8 *pattern(size_t n, u8 seed = 1)
{
	u8 *p = static_cast<u8 *>(vmalloc(n));
	for (size_t i = 0; i < n; i++)
		p[i] = u8(i * 7 + i / 251 + seed);
	return p;
}

/* The PEB that holds a LEB, or -1. */
int peb_of(ubivt::attached &a, int vol_id, int lnum) { return a.vol(vol_id)->eba_table[lnum]; }

/* Whether the volume reads back exactly these bytes from its start. */
bool reads_back(ubivt::attached &a, int vol_id, const u8 *want, size_t n)
{
	u8 *got = static_cast<u8 *>(vmalloc(n + 1));
	ubivt::node v(a.vol_node(vol_id, O_RDONLY));
	long r = v.read(got, n + 1);
	bool same = r == long(n) && !memcmp(got, want, n);
	vfree(got);
	return same;
}

} // namespace

/* An update in pieces of any size stores what one write stores; static sizes follow the data. */
KTEST(ubi_upd, static_update_in_pieces)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("st", 3 * LEB, UBI_STATIC_VOLUME, 0), 0);
	const size_t n = LEB + 1;
	u8 *data = pattern(n);
	size_t pieces[] = { n, 1, 4093 };
	for (size_t piece : pieces) {
		ubivt::node v(a.vol_node(0));
		KT_ASSERT_EQ(v.update(data, n, piece), 0);
		ubi_volume *vol = a.vol(0);
		KT_EXPECT_EQ(vol->used_ebs, 2);
		KT_EXPECT_EQ(vol->last_eb_bytes, 1);
		KT_EXPECT_EQ(vol->used_bytes, (long long)n);
		KT_EXPECT_EQ(vol->upd_marker, 0u);
		/* The second LEB's header: 1 byte of data, 2 LEBs used. */
		int pnum = peb_of(a, 0, 1);
		KT_ASSERT_GE(pnum, 0);
		KT_EXPECT_EQ(a.be32(pnum, 64 + 20), 1u);
		KT_EXPECT_EQ(a.be32(pnum, 64 + 24), 2u);
		KT_EXPECT_TRUE(reads_back(a, 0, data, n));
	}
	KT_EXPECT_STREQ(a.attr(0, "data_bytes"), "16257\n");
	vfree(data);
}

KTEST(ubi_upd, extra_bytes_are_ignored_and_ff_lebs_stay_unmapped)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 4 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	const size_t n = 3 * LEB;
	u8 *data = pattern(n + 100);
	memset(data + LEB, 0xff, LEB); /* the second LEB erased, as is the tail of the third */
	memset(data + 2 * LEB + 10, 0xff, LEB - 10);
	ubivt::node v(a.vol_node(0));
	long long bytes = n;
	KT_ASSERT_EQ(v.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), 0);
	/* The write that goes past the announced size finishes the update with what fitted. */
	KT_EXPECT_EQ(v.write(data, n + 100), long(n));
	KT_EXPECT_EQ(v.write(data, 10), -EPERM); /* no transfer left: a direct write, not enabled */
	s32 lnum = 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 0);
	lnum = 2;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 1);
	memset(data + n, 0xff, 100);
	u8 *want = static_cast<u8 *>(vmalloc(4 * LEB));
	memcpy(want, data, n);
	memset(want + n, 0xff, LEB);
	KT_EXPECT_TRUE(reads_back(a, 0, want, 4 * LEB));
	vfree(want);
	vfree(data);
}

KTEST(ubi_upd, empty_update_wipes_and_leaves_the_node_shared)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	u8 *data = pattern(2 * LEB);
	ubivt::node v(a.vol_node(0));
	KT_ASSERT_EQ(v.update(data, 2 * LEB, 2 * LEB), 0);
	long long zero = 0;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_VOLUME_UPDATE, &zero), 0);
	KT_EXPECT_EQ(a.holders(0, 0) + a.holders(0, 1), 0); /* erased before the command returned */
	KT_EXPECT_EQ(a.vol(0)->upd_marker, 0u);
	KT_EXPECT_EQ(a.vol(0)->writers, 1);
	KT_EXPECT_EQ(a.vol(0)->exclusive, 0);
	/* Shared again: a reader may join. */
	ubivt::node r(a.vol_node(0, O_RDONLY));
	KT_EXPECT_TRUE(r.ok());
	vfree(data);
}

KTEST(ubi_upd, unfinished_update_damages_the_volume)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	u8 *data = pattern(LEB);
	u64 mark = ring_mark();
	{
		ubivt::node v(a.vol_node(0));
		long long bytes = 2 * LEB;
		KT_ASSERT_EQ(v.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), 0);
		KT_ASSERT_EQ(v.write(data, LEB), long(LEB));
		u8 c;
		/* The updating descriptor itself may neither read nor seek. */
		KT_EXPECT_EQ(v.read(&c, 1), -EBUSY);
		KT_EXPECT_EQ(v.seek(0, 0), -EBUSY);
	}
	KT_EXPECT_TRUE(ring_logged_since(mark,
					 "UBI warning: vol_cdev_release: update of volume 0 not finished, volume is damaged"));
	KT_EXPECT_STREQ(a.attr(0, "upd_marker"), "1\n");
	u8 c;
	{
		ubivt::node r(a.vol_node(0, O_RDONLY));
		KT_EXPECT_EQ(r.read(&c, 1), -EBADF);
	}
	/* The marker is on the flash too. */
	a.detach();
	KT_ASSERT_EQ(a.attach(), 0);
	ubivt::node r(a.vol_node(0, O_RDONLY));
	KT_EXPECT_EQ(r.read(&c, 1), -EBADF);
	vfree(data);
}

/* A start that fails leaves no transfer behind, so later writes cannot reach a missing buffer. */
KTEST(ubi_upd, failed_start_leaves_no_transfer)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	ubivt::node v(a.vol_node(0));
	a.good_calls = 0; /* the marker's table write fails */
	long long bytes = LEB;
	KT_EXPECT_LT(v.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), 0);
	a.good_calls = -1;
	KT_EXPECT_EQ(a.vol(0)->updating, 0u);
	KT_EXPECT_TRUE(a.vol(0)->upd_buf == nullptr);
	u8 c = 1;
	KT_EXPECT_EQ(v.write(&c, 1), -EPERM);
}

KTEST(ubi_upd, atomic_leb_change)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 2 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	u8 *data = pattern(2 * LEB);
	{
		ubivt::node v(a.vol_node(0));
		KT_ASSERT_EQ(v.update(data, 2 * LEB, 2 * LEB), 0);
		int old = peb_of(a, 0, 1);

		ubi_change_req req = {};
		req.lnum = 1;
		req.bytes = 300;
		KT_ASSERT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &req), 0);
		KT_EXPECT_EQ(v.write(data + 5, 100), 100);
		KT_EXPECT_EQ(peb_of(a, 0, 1), old); /* nothing changes before the last byte */
		KT_EXPECT_EQ(v.write(data + 105, 1000), 200);
		KT_EXPECT_NE(peb_of(a, 0, 1), old);
		KT_EXPECT_EQ(a.vol(0)->exclusive, 0);
		memcpy(data + LEB, data + 5, 300);
		memset(data + LEB + 300, 0xff, LEB - 300);
		KT_EXPECT_TRUE(reads_back(a, 0, data, 2 * LEB));

		/* A change of 0 bytes: mapped to a fresh PEB that holds no data. */
		req.lnum = 0;
		req.bytes = 0;
		KT_ASSERT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &req), 0);
		s32 lnum = 0;
		KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 1);
		memset(data, 0xff, LEB);
		KT_EXPECT_TRUE(reads_back(a, 0, data, 2 * LEB));

		/* An unfinished change is dropped: the LEB keeps its contents. */
		req.lnum = 1;
		req.bytes = 10;
		KT_ASSERT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &req), 0);
		KT_EXPECT_EQ(v.write(data + 1, 5), 5);
	}
	KT_EXPECT_TRUE(reads_back(a, 0, data, 2 * LEB));
	KT_EXPECT_EQ(a.vol(0)->changing_leb, 0u);
	vfree(data);
}

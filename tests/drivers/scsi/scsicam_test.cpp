/*
 * Partition tables are built byte by byte in memory and given to scsi_partsize, which must derive
 * cylinders, heads and sectors from them or return -1. The second test goes through a whole disk
 * instead: a table may be copied into its RAM store before it is opened, and scsicam_bios_param
 * then answers for a capacity passed in separately. The last test checks that the geometry
 * functions are exported.
 */
#include <qarno/ktest.h>
#include <qarno/scsicam.h>
#include <qarno/string.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/exported.h"

namespace {

struct chs {
	unsigned cyl, head, sector;
};

/* An MBR table of up to four partitions (start, size in sectors; their CHS ends), with its signature. */
struct table {
	u8 b[66] = {};
	table() { b[64] = 0x55, b[65] = 0xaa; }
	table &part(int slot, chs first, chs last, u32 start, u32 size, u8 sys = 0x83)
	{
		u8 *e = b + 16 * slot;
		e[1] = u8(first.head);
		// Cylinder bits 8 and 9 share this byte with the sector, which must stay below 64:
		// cylinder 1023, sector 63 gives 0xff here and 0xff in the next byte.
		e[2] = u8(first.sector | (first.cyl >> 2 & 0xc0));
		e[3] = u8(first.cyl);
		e[4] = sys;
		e[5] = u8(last.head);
		e[6] = u8(last.sector | (last.cyl >> 2 & 0xc0));
		e[7] = u8(last.cyl);
		for (int i = 0; i < 4; i++) {
			e[8 + i] = u8(start >> (8 * i));
			e[12 + i] = u8(size >> (8 * i));
		}
		return *this;
	}
};

} // namespace

KTEST(scsi_scsicam, the_table_gives_the_geometry_when_its_ends_agree)
{
	// In the first row the CHS end is 9*16*32 + 15*32 + 32 = 5120, equal to 32 + 5088, and 10240 /
	// (16*32) gives 20 cylinders.
	static const struct {
		const char *what;
		table t;
		unsigned long capacity;
		int result;
		unsigned cyls, hds, secs;
	} cases[] = {
		{ "ends agree", table().part(0, { 0, 1, 1 }, { 9, 15, 32 }, 32, 5088), 10240, 0, 20, 16, 32 },
		{ "cut at cylinder 1023, the extended end agrees",
		  table().part(0, { 0, 1, 1 }, { 1023, 254, 63 }, 63, 32130000 - 63), 40000000, 0, 2489, 255, 63 },
		{ "the partition starting last counts",
		  table().part(0, { 5, 0, 1 }, { 9, 15, 32 }, 2560, 2560).part(1, { 0, 1, 1 }, { 4, 15, 32 }, 32, 999), 10240,
		  0, 20, 16, 32 },
		{ "ends disagree", table().part(0, { 0, 1, 1 }, { 9, 15, 32 }, 32, 5000), 10240, -1, 0, 0, 0 },
		{ "end sector 0", table().part(0, { 0, 1, 1 }, { 9, 15, 0 }, 32, 5088), 10240, -1, 0, 0, 0 },
		{ "no partition", table(), 10240, -1, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		unsigned cyls = 0, hds = 0, secs = 0;
		KT_EXPECT_EQ(scsi_partsize(c.t.b, c.capacity, &cyls, &hds, &secs), c.result);
		if (!c.result) {
			KT_EXPECT_EQ(cyls, c.cyls);
			KT_EXPECT_EQ(hds, c.hds);
			KT_EXPECT_EQ(secs, c.secs);
		}
	}
	table unsigned_table = table().part(0, { 0, 1, 1 }, { 9, 15, 32 }, 32, 5088);
	unsigned_table.b[65] = 0;
	unsigned cyls, hds, secs;
	KT_EXPECT_EQ(scsi_partsize(unsigned_table.b, 10240, &cyls, &hds, &secs), -1); /* no signature */
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_scsicam, a_disk_gets_its_bios_geometry)
{
	// Cylinders are rounded down, 1000000 / (16*62) = 1008, and stop at 65535.
	static const struct {
		u64 capacity;
		bool with_table;
		int hds, secs, cyls;
	} cases[] = {
		{ 1000000, false, 16, 62, 1008 },
		{ 63488, false, 1, 62, 1024 },
		{ 0, false, 0, 62, 1024 },
		{ 8000000000ull, false, 255, 63, 65535 },
		{ 4294967295ull, false, 255, 63, 65535 },
		/* A table of 256 heads is no BIOS geometry: the 64/32 translation. */
		{ 102400, true, 64, 32, 50 },
	};
	for (const auto &c : cases) {
		diskt::tdisk d = diskt::added("sdq", 8, 16, nullptr, 2048);
		if (c.with_table) {
			table t = table().part(0, { 0, 1, 1 }, { 9, 255, 40 }, 40, 102400 - 40);
			// Offset 446 puts the signature at bytes 510 and 511 of the first sector.
			memcpy(ramq::bytes(d.ram, 446), t.b, sizeof(t.b));
		}
		block_device *bdev = diskt::open_part(d, 0);
		KT_ASSERT_NOT_NULL(bdev);
		// No row expects -1, so an element left unwritten fails. The order is heads, sectors,
		// cylinders, unlike scsi_partsize.
		int ip[3] = { -1, -1, -1 };
		KT_EXPECT_EQ(scsicam_bios_param(bdev, c.capacity, ip), 0);
		KT_EXPECT_EQ(ip[0], c.hds);
		KT_EXPECT_EQ(ip[1], c.secs);
		KT_EXPECT_EQ(ip[2], c.cyls);
		diskt::close_part(bdev);
		diskt::remove(d);
	}
}

KTEST(scsi_scsicam, host_drivers_can_call_the_common_geometry)
{
	static const offered_symbol calls[] = { OFFERED(scsicam_bios_param), OFFERED(scsi_bios_ptable),
						OFFERED(scsi_partsize) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

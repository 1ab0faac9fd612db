/*
 * Probes the simulated flash chips through windows of many sizes and checks the resulting device,
 * its erase regions and the messages printed on the way. Most tests take a ring mark first,
 * because the window's constructor both sets up the model and runs the probe, and then search the
 * log from that mark. The chip models are shared state: a new window sets its model up again, and
 * the board's own device drives the same Intel-style chip. The remaining tests look at the board's
 * flash as probed at boot and at the symbols offered to modules.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/gen_probe.h>
#include <qarno/mtd/mtd.h>
#include <asm/nor_flash.h>
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* 8 blocks of 8 KiB, then 63 of 64 KiB: 4 MiB. */
sim::cfi_flash_config boot_block_chip()
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = 0x400000;
	c.nregions = 2;
	// Each entry holds the block size / 256 above the block count less one: 8 * 0x2000 is 0x10000
	// and 63 * 0x10000 is 0x3f0000, together the 0x400000 of chip_size.
	c.region_info[0] = (0x2000 / 256) << 16 | 7;
	c.region_info[1] = (0x10000 / 256) << 16 | 62;
	return c;
}

} // namespace

KTEST(cfi_probe, board_flash_at_boot)
{
	static const char *const lines[] = {
		"Halvern NOR flash device: 0x08000000 @ 0x18000000\n",
		"physmap-flash.0: Found 1 x16 devices at 0x0 in 16-bit bank. Manufacturer ID 0x000089 Chip ID "
		"0x000018\n",
		"Intel/Sharp Extended Query Table at 0x0040\n",
		"Using buffer write method\n",
		"cfi_cmdset_0001: Erase suspend on write enabled\n",
		"Creating 3 MTD partitions on \"physmap-flash.0\":\n",
		"0x000000400000-0x000007c00000 : \"rootfs\"\n",
		"0x000000000000-0x000008000000 : \"all\"\n",
		"0x000000000000-0x000000400000 : \"kernel\"\n",
	};
	// These lines were printed at boot, before any test could take a mark, so they are looked up
	// in the boot text and not in the ring since a mark.
	for (const char *l : lines)
		KT_EXPECT_TRUE(boot_logged(l));

	mtd_info *m = board_flash_master();
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->type, MTD_TYPE_NOR);
	KT_EXPECT_EQ(m->flags, 0xc00u);
	KT_EXPECT_EQ(m->size, 0x8000000ull);
	KT_EXPECT_EQ(m->erasesize, 0x20000u);
	KT_EXPECT_EQ(m->writesize, 1u);
	KT_EXPECT_EQ(m->writebufsize, 32u);
	KT_ASSERT_EQ(m->numeraseregions, 1);
	// 1024 blocks of 0x20000 bytes make up the whole 0x8000000.
	KT_EXPECT_EQ(m->erase_regions[0].numblocks, 1024u);
	KT_EXPECT_TRUE(m->writev && m->point && m->unpoint);
	KT_EXPECT_STREQ(m->name, "physmap-flash.0");
	/* The board's partitions are the first devices, the master has no number. */
	mtd_info *rootfs = get_mtd_device(nullptr, 0);
	KT_ASSERT_TRUE(!IS_ERR(rootfs));
	KT_EXPECT_STREQ(rootfs->name, "rootfs");
	// The partition runs from 0x400000 to 0x7c00000, which leaves 0x7800000.
	KT_EXPECT_EQ(rootfs->size, 0x7800000ull);
	// Gives back the reference that get_mtd_device took.
	put_mtd_device(rootfs);

	// The private data is chained: the device points to its map, and the map's chip_priv to the
	// command set's state.
	map_info *map = static_cast<map_info *>(m->priv);
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	KT_EXPECT_EQ(cfi->numchips, 1);
	// The shift is the chip size as a power of two: 1 << 27 is 0x8000000.
	KT_EXPECT_EQ(cfi->chipshift, 27u);
	KT_EXPECT_EQ(cfi->interleave, 1);
	KT_EXPECT_EQ(cfi->device_type, 2);
	/* Times from the query's codes: 2^4 us word, 2^8 us buffer, 1000 * 2^1 us erase, maxima 2^4 times. */
	KT_EXPECT_EQ(cfi->chips[0].word_write_time, 16);
	KT_EXPECT_EQ(cfi->chips[0].buffer_write_time, 256);
	KT_EXPECT_EQ(cfi->chips[0].erase_time, 2000);
	KT_EXPECT_EQ(cfi->chips[0].word_write_time_max, 256);
	KT_EXPECT_EQ(cfi->chips[0].erase_time_max, 32000);
}

KTEST(cfi_probe, regions_and_aliases)
{
	u64 mark = ring_mark();
	/* A 16 MiB window over a 4 MiB chip: the chip shows again at every 4 MiB. */
	cfit::window w(boot_block_chip(), 0x1000000);
	KT_ASSERT_NOT_NULL(w.mtd);
	static const u32 aliases[] = { 0x400000, 0x800000, 0xc00000 };
	for (u32 at : aliases) {
		char want[96];
		snprintf(want, sizeof(want), "qtest-flash: Found an alias at 0x%x for the chip at 0x0\n", at);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
	}
	// The three aliases are recognised as the same chip and not counted as further ones, so the
	// size stays 4 MiB.
	KT_EXPECT_EQ(logged_times(mark, "Found 1 x16 devices"), 1);
	KT_EXPECT_EQ(w.mtd->size, 0x400000ull);
	// With mixed regions the device reports the largest block size. The small blocks show only in
	// erase_regions.
	KT_EXPECT_EQ(w.mtd->erasesize, 0x10000u);
	KT_ASSERT_EQ(w.mtd->numeraseregions, 2);
	KT_EXPECT_EQ(w.mtd->erase_regions[1].offset, 0x10000ull);
	KT_EXPECT_TRUE(ring_logged_since(mark, "erase region 0: offset=0x0,size=0x2000,blocks=8\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "erase region 1: offset=0x10000,size=0x10000,blocks=63\n"));

	/* An erase across the region boundary: 8 KiB steps, then 64 KiB ones; both ends on their blocks. */
	local_irq_enable();
	erase_info e = {};
	e.mtd = w.mtd;
	e.addr = 0x8000;
	// The end, 0x28000, falls in the middle of the block from 0x20000 to 0x30000.
	e.len = 0x28000 - 0x8000;
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e), -EINVAL); /* ends inside a 64 KiB block */
	sim::cfi_flash_log_clear();
	// Four steps of 0x2000 lead from 0x8000 to the boundary at 0x10000, and one of 0x10000 to the
	// end: five blocks in all.
	e.len = 0x20000 - 0x8000;
	KT_EXPECT_EQ(mtd_erase(w.mtd, &e), 0);
	local_irq_disable();
	KT_EXPECT_EQ(e.state, MTD_ERASE_STATE_DONE);
	const char *log = cfit::writes();
	int setups = 0;
	static const u32 blocks[] = { 0x8000, 0xa000, 0xc000, 0xe000, 0x10000 };
	for (u32 at : blocks) {
		char want[32];
		snprintf(want, sizeof(want), "20@%x d0@%x", at, at);
		KT_EXPECT_NOT_NULL(strstr(log, want));
	}
	// The leading space keeps the search from matching the tail of a longer value. The log's first
	// entry has no space before it, so a count of 5 also needs some other write ahead of the first
	// set-up.
	for (const char *p = log; (p = strstr(p, " 20@")); p++)
		setups++;
	KT_EXPECT_EQ(setups, 5);
}

namespace {

/* The array's words 0x10-0x12 hold the letters of the signature, so leaving query mode does not hide it. */
void store_signature_as_data()
{
	const u16 qry[] = { 'Q', 'R', 'Y' };
	// The poke takes a byte offset, so word 0x10 of the 16-bit array is byte 0x20.
	sim::amd_flash_poke(0x10 * 2, qry, sizeof(qry));
}

} // namespace

KTEST(cfi_probe, a_signature_left_visible_in_the_array_is_still_an_alias)
{
	u64 mark = ring_mark();
	sim::amd_flash_config c = sim::amd_flash_default();
	// The window is twice the chip's size, so the chip shows a second time at 0x200000. The
	// letters are stored after the model's set-up and before the probe. Both positions then show
	// them even in array mode, so seeing them at the second one does not make it a separate chip.
	cfit::amd_window w(c, "cfi_probe", 2u << c.dev_size, store_signature_as_data);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "amdflash: Found an alias at 0x200000 for the chip at 0x0\n"));
	KT_EXPECT_EQ(logged_times(mark, "Found 1 x16 devices"), 1);
	KT_EXPECT_EQ(w.mtd->size, 1ull << c.dev_size);
}

/* Manufacturer 1 names an extended device code by a low byte of 0x7E; no other maker does. */
KTEST(cfi_probe, extended_device_codes_of_manufacturer_1)
{
	const struct {
		u16 mfr, id;
		const char *found;
	} cases[] = {
		{ 0x0001, 0x227e, "Manufacturer ID 0x000001 Chip ID 0x002210\n" },
		{ 0x0001, 0x007e, "Manufacturer ID 0x000001 Chip ID 0x002210\n" },
		{ 0x0020, 0x227e, "Manufacturer ID 0x000020 Chip ID 0x00227e\n" },
		{ 0x0001, 0x2249, "Manufacturer ID 0x000001 Chip ID 0x002249\n" },
	};
	for (const auto &t : cases) {
		sim::amd_flash_config c = sim::amd_flash_default();
		c.mfr = t.mfr;
		c.id = t.id;
		// The two bytes of the extended code, which join to 0x2210. They replace the identifier
		// only in the first two cases. The second, 0x007e, shows that the upper byte of the first
		// code does not matter.
		c.id_hi = 0x22;
		c.id_lo = 0x10;
		u64 mark = ring_mark();
		cfit::amd_window w(c);
		KT_EXPECT_TRUE(ring_logged_since(mark, t.found));
	}
}

KTEST(cfi_probe, window_smaller_than_the_chip)
{
	u64 mark = ring_mark();
	cfit::window w(boot_block_chip(), 0x200000);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NOR chip too large to fit in mapping. Attempting to cope...\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Reducing visibility of 4096KiB chip to 2048KiB\n"));
	// The device ends where the window does, at half of the 4 MiB chip.
	KT_EXPECT_EQ(w.mtd->size, 0x200000ull);

	/* A size code of 32 or more: one position, not one at every byte, and no size either set makes of it. */
	const struct {
		u16 primary_id;
		u8 dev_size;
		const char *sum;
	} huge_codes[] = {
		{ 0x0001, 32, "Sum of regions (10000) != total size of set of interleaved chips (100000000)\n" },
		{ 0x0002, 32, "Sum of regions (10000) != total size of set of interleaved chips (100000000)\n" },
		{ 0x0001, 255, "Sum of regions (10000) != total size of set of interleaved chips (ffffffffffffffff)\n" },
	};
	for (const auto &h : huge_codes) {
		sim::cfi_flash_config c = sim::cfi_flash_board;
		c.chip_size = 0x10000;
		// One block of 64 KiB: the count field is 0, meaning 1. The regions therefore add up to
		// 0x10000 in every case.
		c.region_info[0] = (0x10000 / 256) << 16;
		c.primary_id = h.primary_id;
		// Changes only the size code the query reports, while the model stays at 64 KiB. Code 32
		// stands for 1 << 32, the 100000000 of the message; 255 is beyond a 64-bit shift and comes
		// out as all ones.
		c.query_dev_size = h.dev_size;
		mark = ring_mark();
		cfit::window huge(c, 0x10000);
		KT_EXPECT_TRUE(ring_logged_since(mark, "NOR chip too large to fit in mapping. Attempting to cope...\n"));
		KT_EXPECT_EQ(logged_times(mark, "Found 1 x16 devices"), 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, h.sum));
		KT_EXPECT_NULL(huge.mtd);
		// A refused chip must leave no private state behind on the map.
		KT_EXPECT_NULL(huge.map.chip_priv);
	}

	/* A window shorter than the query addresses: not probed at all. */
	mark = ring_mark();
	// The 0x7f in the message is the last offset of this 0x80-byte window.
	cfit::window tiny(sim::cfi_flash_board, 0x80);
	KT_EXPECT_NULL(tiny.mtd);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Probe at base[0x55](0x00000055) past the end of the map(0x0000007f)\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Found"));
}

KTEST(cfi_probe, chips_the_command_set_refuses)
{
	// Each entry spoils one field of an otherwise good chip, so the message can be put down to
	// that field. In the third the chip grows to 0x800000 while its regions still add up to
	// 0x400000.
	struct {
		void (*change)(sim::cfi_flash_config *c);
		const char *message;
	} cases[] = {
		{ [](sim::cfi_flash_config *c) { c->pri_major = '2'; }, "  Unknown Intel/Sharp Extended Query version 2.1.\n" },
		{ [](sim::cfi_flash_config *c) { c->pri_minor = '6'; }, "  Unknown Intel/Sharp Extended Query version 1.6.\n" },
		{ [](sim::cfi_flash_config *c) { c->chip_size = 0x800000; },
		  "Sum of regions (400000) != total size of set of interleaved chips (800000)\n" },
		{ [](sim::cfi_flash_config *c) { c->primary_id = 0x1234; }, "Support for command set 1234 not present\n" },
	};
	for (auto &t : cases) {
		sim::cfi_flash_config c = boot_block_chip();
		t.change(&c);
		u64 mark = ring_mark();
		// The window is 8 MiB so that the enlarged chip fits and fails on its regions, not on the
		// window.
		cfit::window w(c, 0x800000);
		KT_EXPECT_NULL(w.mtd);
		KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		KT_EXPECT_TRUE(ring_logged_since(mark, "gen_probe: No supported Vendor Command Set found\n"));
		KT_EXPECT_NULL(w.map.chip_priv);
	}
	/* No erase regions in the query: no chip at all, and nothing said about command sets. */
	sim::cfi_flash_config c = boot_block_chip();
	c.nregions = 0;
	u64 mark = ring_mark();
	cfit::window w(c, 0x400000);
	KT_EXPECT_NULL(w.mtd);
	// The chip is dropped before a command set is looked for, so unlike the cases above even the
	// "No supported" line must be missing.
	KT_EXPECT_FALSE(ring_logged_since(mark, "gen_probe"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Found"));
	/* A name no driver has. */
	cfit::window none(boot_block_chip(), 0x400000, "qtest_no_such_probe");
	KT_EXPECT_NULL(none.mtd);
}

KTEST(cfi_probe, rom_and_absent_maps)
{
	cfit::window rom(sim::cfi_flash_board, 0x200000, "map_rom");
	KT_ASSERT_NOT_NULL(rom.mtd);
	KT_EXPECT_EQ(rom.mtd->type, MTD_TYPE_ROM);
	KT_EXPECT_EQ(rom.mtd->flags, 0u);
	// The ROM device has no blocks, so the whole window counts as one.
	KT_EXPECT_EQ(rom.mtd->erasesize, 0x200000u);
	/* The board's device programs the same chip; its read leaves the chip reading the array. */
	mtd_info *m = board_flash_master();
	size_t n;
	u8 buf[8];
	local_irq_enable();
	KT_ASSERT_EQ(mtd_write(m, 0x100000, 5, &n, reinterpret_cast<const u8 *>("hello")), 0);
	// Reading a single byte through the board's device takes the chip out of the state the program
	// left it in. Without it the ROM read below could return status in place of data.
	KT_ASSERT_EQ(mtd_read(m, 0x100000, 1, &n, buf), 0);
	local_irq_disable();
	// Goes through the device's own method, not the mtd_read wrapper, so the answer is the ROM
	// driver's. The sixth byte lies past the five written and reads as erased, 0xff.
	KT_EXPECT_EQ(rom.mtd->read(rom.mtd, 0x100000, 6, &n, buf), 0);
	KT_EXPECT_EQ(n, 6u);
	KT_EXPECT_MEMEQ(buf, "hello\xff", 6);
	erase_info e = {};
	e.mtd = rom.mtd;
	e.len = 0x200000;
	KT_EXPECT_EQ(rom.mtd->erase(rom.mtd, &e), -EROFS);
	KT_EXPECT_EQ(rom.mtd->write(rom.mtd, 0, 1, &n, reinterpret_cast<const u8 *>("x")), -EROFS);

	// An absent map still yields a device, with a type and a block size, but each of its
	// operations fails with -ENODEV.
	cfit::window absent(sim::cfi_flash_board, 0x200000, "map_absent");
	KT_ASSERT_NOT_NULL(absent.mtd);
	KT_EXPECT_EQ(absent.mtd->type, MTD_TYPE_ABSENT);
	KT_EXPECT_EQ(absent.mtd->erasesize, 4096u);
	KT_EXPECT_EQ(absent.mtd->read(absent.mtd, 0, 4, &n, buf), -ENODEV);
	KT_EXPECT_EQ(absent.mtd->write(absent.mtd, 0, 4, &n, buf), -ENODEV);
	KT_EXPECT_EQ(absent.mtd->erase(absent.mtd, &e), -ENODEV);
}

/* Map drivers and command sets may come as modules. */
KTEST(cfi_probe, the_chip_layer_calls_are_exported)
{
	// A test that merely called these functions could link without their being exported, so the
	// list is checked against the exports directly.
	static const offered_symbol calls[] = {
		OFFERED(register_mtd_chip_driver), OFFERED(unregister_mtd_chip_driver), OFFERED(do_map_probe),
		OFFERED(map_destroy), OFFERED(mtd_do_chip_probe), OFFERED(cfi_cmd_word), OFFERED(cfi_word_value),
		OFFERED(cfi_delay_us), OFFERED(cfi_qry_present), OFFERED(cfi_qry_mode_on), OFFERED(cfi_qry_mode_off),
		OFFERED(cfi_read_pri), OFFERED(cfi_fixup), OFFERED(cfi_varsize_frob), OFFERED(simple_map_init),
		OFFERED(map_copy_from),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

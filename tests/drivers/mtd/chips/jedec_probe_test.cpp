/*
 * The identifier probe against the AMD/Fujitsu chip model: chips found by
 * their identifiers alone, continuation codes, identifiers that are only
 * data, aliases and rows too large for the window.
 */
#include <qarno/ktest.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/string.h>
#include "sim/amd_flash.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 MiB = 1u << 20;

sim::amd_flash_config chip(u16 mfr, u16 id, u8 dev_size, u8 mfr_banks = 0)
{
	sim::amd_flash_config c = sim::amd_flash_default();
	c.mfr = mfr;
	c.id = id;
	c.dev_size = dev_size;
	c.mfr_banks = mfr_banks;
	c.no_pri = true;
	return c;
}

/* The array's words 0 and 1 hold the identifiers of AMD AM29LV160DB, so a reset shows them still. */
void store_ids_as_data()
{
	const u16 ids[] = { 0x0001, 0x2249 };
	sim::amd_flash_poke(0, ids, sizeof(ids));
}

bool logged(u64 mark, const char *text)
{
	size_t n;
	return strstr(ring_text_since(mark, &n), text);
}

} // namespace

KTEST(jedec_probe, a_known_chip_gets_the_table_geometry_and_works)
{
	u64 mark = ring_mark();
	cfit::amd_window w(chip(0x0001, 0x2249, 21), "jedec_probe");
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(logged(mark, "Found: AMD AM29LV160DB\n"));
	KT_EXPECT_TRUE(logged(mark, "amdflash: Found 1 x16 devices at 0x0 in 16-bit bank\n"));
	KT_EXPECT_TRUE(logged(mark, "number of JEDEC chips: 1\n"));
	KT_EXPECT_EQ(w.mtd->size, u64(2 * MiB));
	KT_ASSERT_EQ(w.mtd->numeraseregions, 4);
	static const struct {
		u64 offset;
		u32 erasesize, numblocks;
	} want[] = { { 0, 0x4000, 1 }, { 0x4000, 0x2000, 2 }, { 0x8000, 0x8000, 1 }, { 0x10000, 0x10000, 31 } };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(w.mtd->erase_regions[i].offset, want[i].offset);
		KT_EXPECT_EQ(w.mtd->erase_regions[i].erasesize, want[i].erasesize);
		KT_EXPECT_EQ(w.mtd->erase_regions[i].numblocks, want[i].numblocks);
	}
	/* The command set drives it with the table's unlock addresses. */
	KT_ASSERT_EQ(cfit::erase(w.mtd, 0x10000, 0x10000), 0);
	KT_ASSERT_EQ(cfit::write(w.mtd, 0x10000, 4, reinterpret_cast<const u8 *>("jdec")), 0);
	KT_EXPECT_TRUE(cfit::reads(w.mtd, 0x10000, "jdec", 4));
}

KTEST(jedec_probe, the_maker_follows_its_continuation_codes)
{
	u64 mark = ring_mark();
	cfit::amd_window w(chip(0x0020, 0x225b, 20, 2), "jedec_probe");
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(logged(mark, "Found: ST M29W800DB\n"));

	/* Continuation codes up to the window's end name no maker. */
	cfit::amd_window end(chip(0x0020, 0x225b, 20, 255), "jedec_probe", 0x10000);
	KT_EXPECT_NULL(end.mtd);
}

KTEST(jedec_probe, chips_that_cannot_be_told_or_do_not_fit_are_not_found)
{
	static const struct {
		const char *what;
		u16 mfr, id;
		u8 dev_size;
		u32 window;
		bool data_looks_like_ids;
		const char *found; /* or null */
	} cases[] = {
		{ "unknown identifiers", 0x0001, 0x1234, 21, 0, false, nullptr },
		{ "identifiers stored as data", 0x0001, 0x2249, 21, 0, true, nullptr },
		{ "an 8 MiB chip in a 4 MiB window", 0x0098, 0x0095, 23, 4 * MiB, false, nullptr },
		{ "the same chip in its own size", 0x0098, 0x0095, 23, 0, false, "Found: Toshiba TC58FVB641\n" },
		/* Probed as two x8 chips it answers 0x20, 0xC4: only the low byte of ST M29W160DT's 0x22C4. */
		{ "a 16-bit identifier cut to a byte lane", 0x0020, 0x33c4, 22, 0, false, nullptr },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		cfit::amd_window w(chip(c.mfr, c.id, c.dev_size), "jedec_probe", c.window,
				   c.data_looks_like_ids ? store_ids_as_data : nullptr);
		KT_EXPECT_EQ(w.mtd != nullptr, c.found != nullptr);
		if (c.found)
			KT_EXPECT_TRUE(logged(mark, c.found));
	}
}

KTEST(jedec_probe, a_chip_seen_twice_through_a_wider_window_is_one_chip)
{
	u64 mark = ring_mark();
	cfit::amd_window w(chip(0x0001, 0x2249, 21), "jedec_probe", 4 * MiB);
	KT_ASSERT_NOT_NULL(w.mtd);
	KT_EXPECT_TRUE(logged(mark, "amdflash: Found an alias at 0x200000 for the chip at 0x0\n"));
	KT_EXPECT_TRUE(logged(mark, "number of JEDEC chips: 1\n"));
	KT_EXPECT_EQ(w.mtd->size, u64(2 * MiB));
}

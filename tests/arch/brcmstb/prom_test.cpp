/*
 * The board's start-up with the firmware: prom_init run again on a fresh
 * board record against the simulated firmware (present or absent), the
 * chip and the straps; and the board services.
 */
#include <qarno/console.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mtd/partitions.h>
#include <qarno/root_dev.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/cfe.h>
#include <asm/io.h>
#include "drivers/tty/serial/8250_early.h"
#include "sim/cache.h"
#include "sim/cfe.h"
#include "tests/kernel/console_fixture.h"
#include "tests/ktest/console_text.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/sun_top.h"
#include "tests/arch/brcmstb/prom_fixture.h"

KTEST(arch_prom, firmware_present_fills_the_board_record)
{
	// The reset also restores the simulated firmware's own environment, which is where the values
	// expected below come from.
	fresh_board(true);
	rearm_early_console();
	u64 mark = ring_mark();
	prom_init();

	static const u8 mac[6] = { 0x00, 0x10, 0x18, 0x2a, 0x4c, 0x90 };
	KT_EXPECT_MEMEQ(brcm_primary_macaddr, mac, 6);
	KT_EXPECT_EQ(brcm_dram0_size_mb, 256u);
	KT_EXPECT_EQ(brcm_dram1_size_mb, 0u);
	KT_EXPECT_STREQ(brcm_cfe_boardname, "BCM97325SV");
	KT_EXPECT_STREQ(arcs_cmdline, "root=/dev/mtdblock0 rootfstype=jffs2 console=ttyS0,115200");
	KT_EXPECT_EQ(brcm_mtd_rootfs_start, 0u);
	KT_EXPECT_EQ(brcm_mtd_rootfs_len, 0x1a00000u);
	KT_EXPECT_EQ(brcm_mtd_kernel_start, 0x1a00000u);
	KT_EXPECT_EQ(brcm_mtd_kernel_len, 0x400000u);
	KT_EXPECT_EQ(brcm_mtd_flash_size_mb, 32u);
	KT_EXPECT_STREQ(brcm_mtd_flash_type, "NOR");
	KT_EXPECT_EQ(brcm_mtd_ocap_len, 0u);

	// Block major 31 is the MTD block driver, so this is mtdblock0. The test without firmware
	// expects the same device with an empty command line, so it does not depend on the root=
	// option.
	KT_EXPECT_EQ(ROOT_DEV, MKDEV(31, 0));
	// fresh_board set 0x8001; prom_init clears bit 0, the read-only flag, so the root is mounted
	// writable.
	KT_EXPECT_EQ(root_mountflags, 0x8000);
	// With flags of 0 or 1, the sum reaches 4 only when all four are on.
	KT_EXPECT_EQ(brcm_enet_enabled + brcm_pci_enabled + brcm_pm_enabled + brcm_usb_enabled, 4);

	KT_EXPECT_TRUE(ring_logged_since(mark, "Fetching vars from bootloader... found 10 vars.\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Options: sata=0 enet=1 emac_1=0 no_mdio=0 docsis=0 pci=1 smp=0 "
					  "moca=0 usb=1\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Using 256 MB + 0 MB RAM (from CFE)\n"));
	KT_EXPECT_STREQ(early_console_text(), "uart,mmio32,0x10400b00,115200n8");

	// Asserted rather than expected, because the entry read next is meaningful only if it was
	// added.
	KT_ASSERT_EQ(boot_mem_map.nr_map, 1);
	KT_EXPECT_EQ(boot_mem_map.map[0].addr, 0u);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 256u << 20);
	KT_EXPECT_EQ(boot_mem_map.map[0].type, (u32)BOOT_MEM_RAM);
}

KTEST(arch_prom, firmware_absent_keeps_defaults_and_never_calls_it)
{
	fresh_board(false);
	// Set after fresh_board, whose reset would otherwise undo it. Field value 1 means 32 << 1 =
	// 64, doubled to 128.
	sim::sun_top_set_strap(1u << 23); /* 64 MB parts: 128 MB */
	rearm_early_console();
	u64 mark = ring_mark();
	prom_init();

	// The firmware's absence has to be noticed without entering it, since on a board without one
	// there is nothing to call.
	KT_EXPECT_EQ(sim::cfe_calls(), 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Fetching vars from bootloader... none present, using defaults.\n"));
	static const u8 mac[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
	KT_EXPECT_MEMEQ(brcm_primary_macaddr, mac, 6);
	KT_EXPECT_STREQ(brcm_cfe_boardname, "");
	KT_EXPECT_STREQ(arcs_cmdline, "");
	KT_EXPECT_EQ(brcm_mtd_rootfs_len, 0u);
	KT_EXPECT_EQ(brcm_dram0_size_mb, 128u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Using 128 MB RAM (from straps)\n"));
	KT_EXPECT_STREQ(early_console_text(), "uart,mmio32,0x10400b00,115200n8");
	KT_ASSERT_EQ(boot_mem_map.nr_map, 1);
	KT_EXPECT_EQ(boot_mem_map.map[0].size, 128u << 20);
	KT_EXPECT_EQ(ROOT_DEV, MKDEV(31, 0));
}

KTEST(arch_prom, strap_sizes_are_doubled_table_entries)
{
	static const unsigned long want[4] = { 64, 128, 256, 512 };
	for (u32 i = 0; i < 4; i++) {
		// The size field is bits 24 and 23; the two constants set bits 22 and 25 on either side.
		// Index 3 gives 256 MB parts and so 512 MB.
		sim::sun_top_set_strap(i << 23 | 0x00400000 | 0x02000000); /* neighbours ignored */
		KT_EXPECT_EQ(bchip_strap_ram_size(), want[i]);
	}
}

KTEST(arch_prom, dram0_size_values)
{
	// mb is the size kept in the board record and region_mb the size entered in the memory map.
	// They differ for 512, where the record keeps the full size and the map is capped at 256.
	// "0200" is octal, hence 128, and "256M" is rejected whole instead of being read as 256.
	static const struct {
		const char *text;
		unsigned long mb, region_mb;
		const char *line;
	} cases[] = {
		{ "256", 256, 256, "Using 256 MB + 0 MB RAM (from CFE)\n" },
		{ "512", 512, 256, "Reducing DRAM0 to 256 MB; consider using BRCM_UPPER_MEMORY or HIGHMEM\n" },
		{ "0x100", 256, 256, "Using 256 MB + 0 MB RAM (from CFE)\n" },
		{ "0200", 128, 128, "Using 128 MB + 0 MB RAM (from CFE)\n" },
		{ "256M", 64, 64, "Using 64 MB RAM (from straps)\n" },
		{ "", 64, 64, "Using 64 MB RAM (from straps)\n" },
	};
	for (const auto &c : cases) {
		fresh_board(true);
		sim::sun_top_set_strap(0); /* 64 MB when the straps decide */
		sim::cfe_env_set("DRAM0_SIZE", c.text);
		size_t mark = log_mark();
		prom_init();
		KT_EXPECT_EQ(brcm_dram0_size_mb, c.mb);
		KT_EXPECT_TRUE(logged_since(mark, c.line));
		KT_ASSERT_EQ(boot_mem_map.nr_map, 1);
		KT_EXPECT_EQ(boot_mem_map.map[0].size, c.region_mb << 20);
	}
	/* The second size shows only when the first came from the firmware. */
	fresh_board(true);
	// DRAM0_SIZE keeps the environment's 256, so the size comes from the firmware and the line
	// names both banks.
	sim::cfe_env_set("DRAM1_SIZE", "64");
	size_t mark = log_mark();
	prom_init();
	KT_EXPECT_TRUE(logged_since(mark, "Using 256 MB + 64 MB RAM (from CFE)\n"));
}

KTEST(arch_prom, macaddr_parse_and_allocation)
{
	fresh_board(true);
	sim::cfe_env_set("ETH0_HWADDR", "00:10:18:aa:bb:cc");
	prom_init();
	u8 first[6], second[6];
	// The first call hands out the primary address as it stands and then raises the fifth byte of
	// the record, 0xbb to 0xbc, which is what the second call returns. The last byte stays 0xcc.
	KT_EXPECT_EQ(brcm_alloc_macaddr(first), 0);
	KT_EXPECT_EQ(brcm_alloc_macaddr(second), 0);
	static const u8 want1[6] = { 0x00, 0x10, 0x18, 0xaa, 0xbb, 0xcc };
	static const u8 want2[6] = { 0x00, 0x10, 0x18, 0xaa, 0xbc, 0xcc };
	KT_EXPECT_MEMEQ(first, want1, 6);
	KT_EXPECT_MEMEQ(second, want2, 6);

	/* The fifth byte wraps within itself. */
	brcm_primary_macaddr[4] = 0xff;
	// Raising 0xff gives 0 with no carry, so the fourth byte must still be 0xaa.
	brcm_alloc_macaddr(first);
	KT_EXPECT_EQ(brcm_primary_macaddr[4], 0u);
	KT_EXPECT_EQ(brcm_primary_macaddr[3], 0xaau);

	static const u8 dflt[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
	// In turn: a letter past f, a last byte with one digit, and an 'x' where a digit belongs. One
	// bad pair rejects the whole address, so the five good ones must not show in the record.
	static const char *const bad[] = { "00:10:18:aa:bg:cc", "00:10:18:aa:bb:c", "0x:10:18:aa:bb:cc" };
	for (const char *b : bad) {
		fresh_board(true);
		sim::cfe_env_set("ETH0_HWADDR", b);
		prom_init();
		KT_EXPECT_MEMEQ(brcm_primary_macaddr, dflt, 6);
	}
	/* Any separator will do. */
	fresh_board(true);
	sim::cfe_env_set("ETH0_HWADDR", "00-10-18 AA.BB/CC");
	prom_init();
	KT_EXPECT_MEMEQ(brcm_primary_macaddr, want1, 6);
}

/* The buffer still holds the previous variable's bytes past a short value's end. */
KTEST(arch_prom, short_hwaddr_does_not_read_stale_bytes)
{
	// The first run passes a full address through another variable. The second value ends after 14
	// characters, and a stale ":cc" behind it would complete a valid address; keeping the default
	// shows that parsing stops at the terminator.
	fresh_board(true);
	sim::cfe_env_set("FLASH_TYPE", "00:10:18:aa:bb:cc");
	prom_init();
	fresh_board(true);
	sim::cfe_env_set("ETH0_HWADDR", "00:10:18:aa:bb");
	prom_init();
	static const u8 dflt[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
	KT_EXPECT_MEMEQ(brcm_primary_macaddr, dflt, 6);
}

KTEST(arch_prom, early_console_follows_the_firmware_console_option)
{
	// The option's text runs to the next space, so the 1 in "console=ttyS7 x1" is not part of it,
	// and digits outside a console= option, as in the ip= line, do not count. UART0 is the choice
	// when no digit selects UART1, which is why ttyS2 gives it as well.
	static const struct {
		const char *flags;
		const char *opt;
	} cases[] = {
		{ "console=ttyS1,115200", "uart,mmio32,0x10400b40,115200n8" },
		{ "root=/dev/sda1 console=ttyS1", "uart,mmio32,0x10400b40,115200n8" },
		{ "console=ttyS0", "uart,mmio32,0x10400b00,115200n8" },
		{ "console=ttyS2", "uart,mmio32,0x10400b00,115200n8" },
		{ "console=ttyS7 x1", "uart,mmio32,0x10400b00,115200n8" },
		/* The first digit 0 to 3 of the option names the UART: the 4 and 7 are passed over. */
		{ "console=ttyS4,115200", "uart,mmio32,0x10400b40,115200n8" },
		{ "console=ttyS7,1", "uart,mmio32,0x10400b40,115200n8" },
		{ "console=ttyS9,0", "uart,mmio32,0x10400b00,115200n8" },
		{ "console=tty x1", "uart,mmio32,0x10400b00,115200n8" },
		{ "ip=1.2.3.4 quiet", "uart,mmio32,0x10400b00,115200n8" },
	};
	for (const auto &c : cases) {
		fresh_board(true);
		sim::cfe_env_set("BOOT_FLAGS", c.flags);
		// Without this the port from the previous case would stay in place and the comparison
		// would say nothing about the current flags.
		rearm_early_console();
		prom_init();
		KT_EXPECT_STREQ(early_console_text(), c.opt);
	}
}

KTEST(arch_prom, ubiroot_in_the_boot_flags_adds_the_ubi_root)
{
	// The UBI options are appended after the firmware's line, and the word ubiroot itself stays in
	// it. Without that word the line is left exactly as given.
	static const struct {
		const char *flags, *cmdline;
	} cases[] = {
		{ "quiet ubiroot", "quiet ubiroot ubi.mtd=rootfs rootfstype=ubifs root=ubi0:rootfs" },
		{ "ubiroot", "ubiroot ubi.mtd=rootfs rootfstype=ubifs root=ubi0:rootfs" },
		{ "quiet root=/dev/mtdblock0", "quiet root=/dev/mtdblock0" },
	};
	for (const auto &c : cases) {
		fresh_board(true);
		sim::cfe_env_set("BOOT_FLAGS", c.flags);
		prom_init();
		KT_EXPECT_STREQ(arcs_cmdline, c.cmdline);
	}
}

KTEST(arch_prom, texts_are_bounded)
{
	// 4999 characters, more than the 4095 that are fetched or kept for the command line.
	static char long_text[5000];
	memset(long_text, 'x', sizeof(long_text) - 1);
	fresh_board(true);
	sim::cfe_env_set("BOOT_FLAGS", long_text);
	// The tail from offset 4000 is 999 characters, well past the 64-byte fields, which keep 63 and
	// a terminator.
	sim::cfe_env_set("CFE_BOARDNAME", long_text + 4000);
	sim::cfe_env_set("FLASH_TYPE", long_text + 4000);
	prom_init();
	KT_EXPECT_EQ(strlen(arcs_cmdline), 4095u);
	KT_EXPECT_EQ(strlen(brcm_cfe_boardname), 63u);
	KT_EXPECT_EQ(strlen(brcm_mtd_flash_type), 63u);
}

KTEST(arch_prom, partition_numbers_are_whole_hexadecimal_texts)
{
	fresh_board(true);
	sim::cfe_env_set("QARNO_FFS_STARTAD", "0x200000");
	// The trailing g spoils the whole text; it is not read as 0x1000.
	sim::cfe_env_set("QARNO_FFS_SIZE", "1000g");
	sim::cfe_env_set("OCAP_PART_STARTAD", "ABC000");
	// Partition numbers are hexadecimal even without a prefix, so "10" is 16. FLASH_SIZE below
	// goes by its prefix instead, and 0x40 gives 64.
	sim::cfe_env_set("OCAP_PART_SIZE", "10");
	sim::cfe_env_set("FLASH_SIZE", "0x40");
	size_t mark = log_mark();
	prom_init();
	KT_EXPECT_EQ(brcm_mtd_rootfs_start, 0x200000u);
	KT_EXPECT_EQ(brcm_mtd_rootfs_len, 0u); /* ignored, yet counted */
	KT_EXPECT_EQ(brcm_mtd_ocap_start, 0xabc000u);
	KT_EXPECT_EQ(brcm_mtd_ocap_len, 0x10u);
	KT_EXPECT_EQ(brcm_mtd_flash_size_mb, 64u);
	// The environment's own 10 variables plus the two OCAP ones; the other three settings replace
	// values already there.
	KT_EXPECT_TRUE(logged_since(mark, "found 12 vars.\n"));

	// Set by hand after prom_init, so the structure must be filled from the record as it is at the
	// time of the call.
	brcm_docsis_platform = 1;
	brcm_ocap_info info;
	KT_EXPECT_EQ(brcm_get_ocap_info(&info), 1);
	KT_EXPECT_EQ(info.ocap_part_start, 0xabc000u);
	KT_EXPECT_EQ(info.ocap_part_len, 0x10u);
	KT_EXPECT_EQ(info.docsis_platform, 1);
}

KTEST(arch_prom, partition_map)
{
	mtd_partition *parts = nullptr;
	brcm_mtd_rootfs_len = 0;
	// -19 is -ENODEV: with no root file system length there is no map, and the caller's pointer is
	// left as it was.
	KT_EXPECT_EQ(board_get_partition_map(&parts), -19);
	KT_EXPECT_NULL(parts);

	brcm_mtd_rootfs_start = 0x100000;
	brcm_mtd_rootfs_len = 0x800000;
	// A kernel length of 0 leaves the kernel partition out, hence two entries here and three
	// below.
	brcm_mtd_kernel_len = 0;
	KT_ASSERT_EQ(board_get_partition_map(&parts), 2);
	KT_EXPECT_STREQ(parts[0].name, "rootfs");
	KT_EXPECT_EQ(parts[0].offset, 0x100000u);
	KT_EXPECT_EQ(parts[0].size, 0x800000u);
	KT_EXPECT_STREQ(parts[1].name, "entire_device");
	// Offset and size are both 0; in an MTD partition table a size of 0 means up to the end of the
	// device.
	KT_EXPECT_EQ(parts[1].offset + parts[1].size, 0u);
	// The table is allocated for the caller, who has to free it; the next call builds a new one.
	kfree(parts);

	brcm_mtd_kernel_start = 0x900000;
	brcm_mtd_kernel_len = 0x300000;
	KT_ASSERT_EQ(board_get_partition_map(&parts), 3);
	// The kernel entry comes last, so rootfs and entire_device keep their places whether or not it
	// exists.
	KT_EXPECT_STREQ(parts[2].name, "kernel");
	KT_EXPECT_EQ(parts[2].offset, 0x900000u);
	KT_EXPECT_EQ(parts[2].size, 0x300000u);
	KT_EXPECT_EQ(parts[2].mask_flags, 0u);
	kfree(parts);
}

KTEST(arch_prom, pinmux_clears_bits_5_to_2_in_two_writes)
{
	const unsigned long reg = KSEG1ADDR(BCHIP_PIN_MUX_CTRL);
	// Clears the list of recorded writes too, so the count below starts with this test's own
	// write.
	sim::sun_top_reset();
	__raw_writel(0xffffffff, reg);
	board_pinmux_setup();
	KT_EXPECT_EQ(__raw_readl(reg), 0xffffffc3u);
	const u32 *writes;
	// The first recorded write is the test's 0xffffffff. The board's two follow: one clears bits 5
	// and 4, giving 0xcf in the low byte, the next bits 3 and 2, giving 0xc3. A single combined
	// write would reach the same final value but fail here.
	KT_ASSERT_EQ(sim::sun_top_pinmux_writes(&writes), 3u);
	KT_EXPECT_EQ(writes[1], 0xffffffcfu);
	KT_EXPECT_EQ(writes[2], 0xffffffc3u);
}

KTEST(arch_prom, system_type_text)
{
	// In the low byte the high digit is the revision letter and the low digit its number: 0x21 is
	// C1. The chip number is the upper half of the word, except in the last case, where it sits in
	// bits 23 to 8 and 0x00703810 reads as 7038.
	static const struct {
		u32 family;
		const char *text;
	} cases[] = {
		{ 0x73250010, "BCM7325B0 STB platform" },
		{ 0x73240021, "BCM7324C1 STB platform" },
		{ 0x35490000, "BCM3549A0 DTV platform" },
		{ 0x76300010, "BCM7630B0 DVD platform" },
		{ 0x00703810, "BCM7038B0 STB platform" },
	};
	for (const auto &c : cases) {
		sim::sun_top_set_family(c.family);
		KT_EXPECT_STREQ(get_system_type(), c.text);
	}
	// Puts the chip's family word back, since later code that checks the chip would otherwise see
	// the last case.
	sim::sun_top_reset();
}

KTEST(arch_prom, hex_digits)
{
	static const char digits[] = "0123456789abcdefABCDEF";
	static const int values[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15 };
	// Bounded by the values, not the text, whose size also counts its terminator.
	for (unsigned i = 0; i < sizeof(values) / sizeof(values[0]); i++)
		KT_EXPECT_EQ(hex(digits[i]), values[i]);
	// The characters just outside the three digit ranges, where an off-by-one comparison would
	// show. The terminator must give -1 too, since it then ends a short text like any other bad
	// digit.
	static const char others[] = { 'g', 'G', '/', ':', '@', '`', ' ', '\0' };
	for (char c : others)
		KT_EXPECT_EQ(hex(c), -1);
}

KTEST(arch_prom, wrong_chip_exits_to_the_firmware_with_its_message)
{
	fresh_board(true);
	sim::sun_top_set_family(0x74130010);
	// prom_init does not come back from a wrong chip, so it runs under a catcher that reports how
	// it stopped.
	KT_ASSERT_EQ(sim::run_until_stop(run_prom_init, nullptr), sim::STOP_FIRMWARE_EXIT);
	// The first line end belongs to the message; the "\r\n" after it is added when dying.
	KT_EXPECT_STREQ(sim::cfe_console_text(), "PANIC: BCM7325 kernel cannot boot on BCM7413 chip.\n\r\n");
	KT_EXPECT_EQ(sim::cfe_last_exit().flags, 0u);
	KT_EXPECT_EQ(sim::cfe_last_exit().status, 1u);
	// The chip is checked before any memory is registered.
	KT_EXPECT_EQ(boot_mem_map.nr_map, 0);
}

KTEST(arch_prom, chip_before_b0_exits_to_the_firmware)
{
	fresh_board(true);
	// The low byte 0x01 is revision A1, just the kind of chip that has the right number and still
	// must be refused.
	sim::sun_top_set_family(0x73250001);
	KT_ASSERT_EQ(sim::run_until_stop(run_prom_init, nullptr), sim::STOP_FIRMWARE_EXIT);
	KT_EXPECT_STREQ(sim::cfe_console_text(), "PANIC: This kernel requires BCM7325 rev >= B0 (P20)\n\r\n");
	KT_EXPECT_EQ(sim::cfe_last_exit().status, 1u);
}

KTEST(arch_prom, wrong_chip_without_firmware_logs_and_stops)
{
	// The stop goes through the kernel's bug report, which leaves this taint behind, so it is
	// announced beforehand.
	kt_expect_taint(TAINT_DIE);
	fresh_board(false);
	sim::sun_top_set_family(0x00740110); /* old-style word: chip in bits 23..8 */
	size_t mark = log_mark();
	// With no firmware to return to, the same failure ends in a halt. The message goes to the
	// kernel log, and the checks below make sure that neither the firmware's console nor its exit
	// was used.
	KT_ASSERT_EQ(sim::run_until_stop(run_prom_init, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(logged_since(mark, "PANIC: BCM7325 kernel cannot boot on BCM7401 chip.\n"));
	KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected"));
	KT_EXPECT_STREQ(sim::cfe_console_text(), "");
	KT_EXPECT_FALSE(sim::cfe_last_exit().called);
}

/* A message that fills the buffer still ends with the line end. */
static void long_die(void *)
{
	// Static, so the byte after the 199 letters is already the terminator.
	static char msg[200];
	memset(msg, 'm', sizeof(msg) - 1);
	cfe_die("%s", msg);
}

KTEST(arch_prom, die_message_is_bounded)
{
	fresh_board(true);
	// long_die skips prom_init, so the link to the firmware has to be set up here before a message
	// can reach its console.
	cfe_init(cfe_handle, cfe_entry);
	// Starts the sync count at zero; the last check needs the exact number made while dying.
	sim::cache_reset();
	KT_ASSERT_EQ(sim::run_until_stop(long_die, nullptr), sim::STOP_FIRMWARE_EXIT);
	const char *text = sim::cfe_console_text();
	// 127 characters and a terminator fill 128 bytes. The line end takes the last two, so 125 of
	// the 199 letters survive.
	KT_EXPECT_EQ(strlen(text), 127u);
	KT_EXPECT_STREQ(text + 125, "\r\n");
	/* The firmware console is given its drain time before the exit. */
	KT_EXPECT_EQ(sim::cache_stats().syncs, 0x7fffffffu);
}

KTEST(arch_prom, early_console_registers_once)
{
	/* As at start-up, before any console: the serial console has retired the boot consoles since. */
	console_fixture consoles;
	bool initialized = early_console_initialized;
	// The flag is already set if start-up registered the console, and the first call below would
	// then do nothing.
	early_console_initialized = false;
	setup_early_printk();
	// The repeated call must leave the list alone; a second registration would make the count
	// below 2.
	setup_early_printk();
	int n = 0;
	for (console *c = console_drivers; c; c = c->next) {
		if (strcmp(c->name, "early") != 0)
			continue;
		n++;
		KT_EXPECT_EQ(c->flags, CONSOLE_REPLAY | CONSOLE_BOOT | CONSOLE_ENABLED);
		KT_EXPECT_EQ(c->index, 0);
	}
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_TRUE(early_console_initialized);
	// Put back by hand, so later code sees the state that start-up left.
	early_console_initialized = initialized;
}

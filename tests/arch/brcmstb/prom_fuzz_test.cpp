/*
 * The firmware environment with hostile values: every variable the board
 * reads, present or not, holding numbers of any base and size, Ethernet
 * addresses with bad digits or short text, and texts longer than their
 * fields; prom_init's board record, memory entry and early console
 * against a model of the rules for each variable.
 */
#include <qarno/ktest.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"
#include "prom_fixture.h"

namespace {

using namespace number_model;

/* The board record as the model expects it after prom_init. */
struct model_board {
	u8 mac[6];
	unsigned long dram0, dram1, rootfs_start, rootfs_len, kernel_start, kernel_len, ocap_start, ocap_len,
		flash_mb;
	char boardname[64], flash_type[64];
	char cmdline[COMMAND_LINE_SIZE];
	// Counts the variables the firmware accepted, even when the value then fails to parse, because
	// prom_init's "found %d vars" line counts them that way.
	int found;
	unsigned long uart;
};

/* A whole text as an unsigned long, in the base given (0: by the prefix). */
void model_number(const char *v, unsigned base, unsigned long *dest)
{
	// The whole text must be a number that fits 32 bits. Otherwise the destination keeps its
	// earlier value, so a bad DRAM0_SIZE leaves 0 and the straps decide.
	s64 x;
	if (model_strict_value(v, base, false, 0, 0xffffffffull, &x) == 0)
		*dest = (unsigned long)x;
}

void model_mac(const char *v, u8 *mac)
{
	// Collected here and copied after the sixth byte, so a bad last digit leaves the default
	// address whole instead of half replaced.
	u8 m[6];
	size_t len = strlen(v);
	for (int i = 0; i < 6; i++) {
		// Pairs start at offsets 0, 3, 6, 9, 12 and 15. The character between two pairs is never
		// looked at, and neither is text past offset 16.
		size_t at = 3 * i;
		int hi = at < len ? model_digit((u8)v[at]) : -1, lo = at + 1 < len ? model_digit((u8)v[at + 1]) : -1;
		if (hi < 0 || lo < 0)
			return;
		m[i] = (u8)(hi * 16 + lo);
	}
	memcpy(mac, m, 6);
}

// The position in this table is the k that var_value and the model's switch both use, so a new or
// moved name needs all three changed together.
const char *const var_names[] = { "ETH0_HWADDR", "DRAM0_SIZE", "DRAM1_SIZE", "CFE_BOARDNAME", "BOOT_FLAGS",
				  "QARNO_FFS_STARTAD", "QARNO_FFS_SIZE", "QARNO_PART_STARTAD", "QARNO_PART_SIZE",
				  "OCAP_PART_STARTAD", "OCAP_PART_SIZE", "FLASH_SIZE", "FLASH_TYPE" };

/* A value for variable k. */
void var_value(fuzz_rng &r, int k, char *buf, size_t size)
{
	switch (k) {
	case 0:
		if (r.one_in(2)) {
			snprintf(buf, size, "%02x:%02X-%02x.%02x %02x:%02x", r.below(256), r.below(256), r.below(256),
				 r.below(256), r.below(256), r.below(256));
			// The address is 17 characters long. A hit on a separator leaves it valid, while a 'g'
			// or 'x' on a digit must make the board keep its default.
			if (r.one_in(2))
				buf[r.below(17)] = r.pick("g:x0F\n");
			// Offset 17 is the terminator itself, so that cut changes nothing; a cut at an earlier
			// offset leaves the address short.
			if (r.one_in(4))
				buf[r.below(18)] = '\0';
			return;
		}
		break;
	case 3: case 4: case 12:
		if (r.one_in(3)) {
			// With the usual 80-byte size this reaches 78 characters, past the 63 that the board
			// name and flash type can hold.
			size_t n = r.below((u32)size - 1);
			fuzz_text(r, buf, n, k == 4 ? "console=ttyS0123 abc" : "abcXYZ ");
			return;
		}
		if (k == 4) {
			// With 'x' and the speed, "console=ttySx,115200" has its first digit in the speed: the
			// 1 selects UART1.
			snprintf(buf, size, "%sconsole=%s%c%s", r.one_in(2) ? "root=x " : "", r.one_in(3) ? "tty" : "ttyS",
				 r.pick("0123x"), r.one_in(2) ? ",115200 ro" : "");
			return;
		}
		break;
	case 1: case 2:
		if (r.one_in(2)) {
			// Covers octal and hexadecimal prefixes, a unit suffix, a sign, a trailing newline,
			// and both sides of the 32-bit limit.
			static const char *const sizes[] = { "256", "512", "0x100", "0200", "4096", "32", "64", "0",
							     "256M", "", "4294967295", "4294967296", "+128", "128\n" };
			snprintf(buf, size, "%s", sizes[r.below(ARRAY_SIZE(sizes))]);
			return;
		}
		break;
	}
	fuzz_number_text(r, buf, min(size, (size_t)32));
}

} // namespace

KTEST(arch_prom_fuzz, firmware_variables_match_the_model)
{
	fuzz_quiet quiet;
	fuzz_rng r(0x70726f6d);
	static char value[5200];
	static model_board m;
	for (int iter = 0; iter < 1500; iter++) {
		fresh_board(true);
		// The reset inside fresh_board brings back the simulated firmware's own variables and
		// straps, so clearing the one and setting the other must come after it.
		sim::cfe_env_clear();
		u32 strap = r.next();
		sim::sun_top_set_strap(strap);
		m = {};
		static const u8 default_mac[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
		memcpy(m.mac, default_mac, 6);

		for (int k = 0; k < (int)ARRAY_SIZE(var_names); k++) {
			if (r.one_in(3))
				continue;
			var_value(r, k, value, r.one_in(20) ? sizeof(value) : 80);
			// A value the simulated firmware refuses must enter neither the count nor the model.
			if (!sim::cfe_env_set(var_names[k], value))
				continue;
			m.found++;
			/* the firmware gives at most the buffer's 4095 bytes */
			char v[4096];
			strlcpy(v, value, sizeof(v));
			switch (k) {
			case 0: model_mac(v, m.mac); break;
			case 1: model_number(v, 0, &m.dram0); break;
			case 2: model_number(v, 0, &m.dram1); break;
			case 3: strlcpy(m.boardname, v, sizeof(m.boardname)); break;
			case 4: strlcpy(m.cmdline, v, sizeof(m.cmdline)); break;
			case 5: model_number(v, 16, &m.rootfs_start); break;
			case 6: model_number(v, 16, &m.rootfs_len); break;
			case 7: model_number(v, 16, &m.kernel_start); break;
			case 8: model_number(v, 16, &m.kernel_len); break;
			case 9: model_number(v, 16, &m.ocap_start); break;
			case 10: model_number(v, 16, &m.ocap_len); break;
			case 11: model_number(v, 0, &m.flash_mb); break;
			case 12: strlcpy(m.flash_type, v, sizeof(m.flash_type)); break;
			}
		}
		// Bits 24 and 23 pick 32, 64, 128 or 256 MB, doubled: a field of 2 gives 256. A firmware
		// value of 0 ends up here too.
		if (!m.dram0)
			m.dram0 = 2 * (32ul << (strap >> 23 & 3));
		m.uart = BCHIP_UART0;
		// Searches the line as cut to its field, and stops at the first space, so a digit in a
		// later option has no say.
		if (const char *c = strstr(m.cmdline, "console="))
			for (; *c && *c != ' '; c++)
				if (*c >= '0' && *c <= '9') {
					m.uart = *c == '1' ? BCHIP_UART1 : BCHIP_UART0;
					break;
				}

		// Must come before prom_init, or the port checked below would be the one an earlier round
		// set up.
		rearm_early_console();
		u64 mark = ring_mark();
		prom_init();
		char found[48];
		snprintf(found, sizeof(found), "Fetching vars from bootloader... found %d vars.\n", m.found);
		FUZZ_EXPECT_TRUE(ring_logged_since(mark, found), "%s", found);
		FUZZ_EXPECT_TRUE(!memcmp(brcm_primary_macaddr, m.mac, 6), "the Ethernet address\n");
		FUZZ_EXPECT_EQ(brcm_dram0_size_mb, m.dram0, "DRAM0_SIZE\n");
		FUZZ_EXPECT_EQ(brcm_dram1_size_mb, m.dram1, "DRAM1_SIZE\n");
		FUZZ_EXPECT_TRUE(!strcmp(brcm_cfe_boardname, m.boardname) && !strcmp(brcm_mtd_flash_type, m.flash_type),
				 "board name \"%s\", flash type \"%s\"\n", fuzz_show(brcm_cfe_boardname),
				 fuzz_show(brcm_mtd_flash_type));
		FUZZ_EXPECT_TRUE(!strcmp(arcs_cmdline, m.cmdline), "firmware line \"%s\"\n", fuzz_show(arcs_cmdline));
		unsigned long mtd[] = { brcm_mtd_rootfs_start, brcm_mtd_rootfs_len, brcm_mtd_kernel_start,
					brcm_mtd_kernel_len, brcm_mtd_ocap_start, brcm_mtd_ocap_len, brcm_mtd_flash_size_mb };
		// Same order as the array above, since the two are compared as one block.
		unsigned long want_mtd[] = { m.rootfs_start, m.rootfs_len, m.kernel_start, m.kernel_len,
					     m.ocap_start, m.ocap_len, m.flash_mb };
		FUZZ_EXPECT_TRUE(!memcmp(mtd, want_mtd, sizeof(mtd)), "flash partitions\n");
		FUZZ_EXPECT_EQ(early_device.port.mapbase, m.uart, "console of \"%s\"\n", fuzz_show(m.cmdline));
		FUZZ_EXPECT_EQ(boot_mem_map.nr_map, 1, "the memory map\n");
		// The size is capped before the shift, so even 4294967295 MB gives 256 << 20 and cannot
		// overflow.
		FUZZ_EXPECT_EQ(boot_mem_map.map[0].size, (u32)(min(m.dram0, 256ul) << 20), "the RAM entry of %lu MB\n", m.dram0);
		bool warned = ring_logged_since(mark, "Reducing DRAM0 to 256 MB; consider using BRCM_UPPER_MEMORY or HIGHMEM\n");
		// Compared as equal, so a warning at 256 MB or less fails just as a missing one above it
		// does.
		FUZZ_EXPECT_EQ(warned, m.dram0 > 256, "the reducing warning for %lu MB\n", m.dram0);
	}
	// Leaves a fresh record behind instead of the last round's hostile values.
	fresh_board(true);
}

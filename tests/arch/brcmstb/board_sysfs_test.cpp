/*
 * /sys/devices/platform/brcmstb: the board's facts, its power-management
 * settings and one file per reserved region, as user programs read them.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/cacheops.h>
#include <asm/mipsregs.h>
#include "sim/cache.h"
#include "sim/sim.h"
#include "tests/drivers/base/fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// Reads and writes the board's files by path and compares their whole text, trailing newline
// included. The path-based tests run at the mounts stage and hold a sysfst::mounted, whose err
// must be 0 before a file is touched. The helpers put DIR in front of a file name and hand back
// static buffers, so a result lasts until the next call of the same helper. The last two tests
// call the board's functions directly, with no mount, and leave the registered device and the
// module hook as they were.
constexpr const char *DIR = "/sys/devices/platform/brcmstb/";

// The prefix takes 30 of the 96 bytes, which leaves 65 characters for the name; snprintf cuts a
// longer one.
const char *path_of(const char *name)
{
	static char path[96];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	return path;
}

// A failed read gives an empty string, so a missing file fails the comparison instead of showing
// the text of the file read before it.
const char *text_of(const char *name)
{
	static char buf[256];
	if (sysfst::read_file(path_of(name), buf, sizeof(buf)) < 0)
		buf[0] = '\0';
	return buf;
}

int mode_of(const char *name) { return sysfst::mode_of(path_of(name)); }
long write_to(const char *name, const char *text) { return sysfst::write_file(path_of(name), text); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, arch_brcmstb_sysfs, board_facts_read_as_the_chip_gives_them)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	static char want[128];
	struct {
		const char *name;
		const char *text;
	} cases[] = {
		{ "chip_id", "7325\n" },
		{ "chip_rev", "B0\n" },
		{ "cpu_name", "Brcm4380\n" },
		{ "cfe_boardname", "BCM97325SV\n" },
		{ "unaligned_fp_count", "0\n" },
		{ "rdhwr_count", "0\n" },
		{ "cache_max_writethrough", "0\n" },
		{ "cache_prefetch_enabled", "1\n" },
		{ "ocap_partition", "0x00000000 0x00000000\n" },
		{ "time_at_wakeup", "0x0 0x0\n" },
		{ "bmem.0", "0x07000000 0x09000000\n" }, /* the built-in bmem=144M of 256 MB */
	};
	for (auto &c : cases)
		KT_EXPECT_STREQ(text_of(c.name), c.text);
	// The two words of bmem.0 add up to the whole memory: 0x07000000 (112 MB) + 0x09000000 (144
	// MB) = 0x10000000 (256 MB). One region takes it all, so there must be no second file.
	KT_EXPECT_EQ(mode_of("bmem.1"), -ENOENT);

	// The expected text comes from the live registers, so it holds for any configuration the
	// processor reports.
	snprintf(want, sizeof(want), "0x%08x 0x%08x 0x%08x\n", read_c0_config(), read_c0_config1(), read_c0_config7());
	KT_EXPECT_STREQ(text_of("cp0_config_regs"), want);
	snprintf(want, sizeof(want), "%ld\n", (long)brcm_adj_cpu_khz);
	KT_EXPECT_STREQ(text_of("cpu_khz"), want);
}

KTEST_AT(KT_STAGE_MOUNTS, arch_brcmstb_sysfs, scm_regs_loads_each_way_tag)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	// All eight words show this one poked value, so the text alone cannot prove that different
	// ways were loaded; the operation counts below do that.
	sim::cp0_poke(CP0_TAGLO, 4, 0x12345678);
	sim::cache_reset();
	KT_EXPECT_STREQ(text_of("scm_regs"), "0x12345678 0x12345678 0x12345678 0x12345678 "
					     "0x12345678 0x12345678 0x12345678 0x12345678\n");
	// The loads lie 2 MB apart, from 0x90000000 to 0x90e00000. One at each address and eight in
	// total leave no room for a load elsewhere.
	for (u32 k = 0; k < 8; k++)
		KT_EXPECT_EQ(sim::cache_ops_at(Index_Load_Tag_SD, 0x90000000 + k * 0x200000), 1u);
	KT_EXPECT_EQ(sim::cache_stats().ops, 8u);
	sim::cp0_poke(CP0_TAGLO, 4, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, arch_brcmstb_sysfs, every_file_with_its_mode_and_settings_written_through_it)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	KT_EXPECT_STREQ(sysfs_tree::names("devices/platform/brcmstb"),
			" bmem.0 cache_max_writeback cache_max_writethrough cache_prefetch_enabled cfe_boardname"
			" chip_id chip_rev cp0_config_regs cpu_khz cpu_name ddr_timeout halt_mode modalias ocap_partition"
			" rdhwr_count sata_power scm_regs standby_flags standby_timeout subsystem time_at_wakeup"
			" uevent unaligned_fp_count");
	const char *writable[] = { "sata_power", "ddr_timeout", "standby_flags", "standby_timeout", "halt_mode" };
	for (const char *name : writable)
		KT_EXPECT_EQ(mode_of(name), 0644);
	KT_EXPECT_EQ(mode_of("chip_id"), 0444);
	KT_EXPECT_EQ(mode_of("time_at_wakeup"), 0444);
	KT_EXPECT_EQ(mode_of("bmem.0"), 0444);

	// A write returns the bytes it took, newline included, and any nonzero number is stored as 1.
	KT_EXPECT_EQ(write_to("halt_mode", "7\n"), 2);
	KT_EXPECT_STREQ(text_of("halt_mode"), "1\n");
	// The text is taken as hexadecimal without a prefix, while reading adds 0x.
	KT_EXPECT_EQ(write_to("standby_flags", "1f"), 2);
	KT_EXPECT_STREQ(text_of("standby_flags"), "0x1f\n");
	KT_EXPECT_EQ(write_to("ddr_timeout", "x"), -EINVAL);
	KT_EXPECT_STREQ(text_of("ddr_timeout"), "0\n");
	KT_EXPECT_EQ(write_to("sata_power", "1"), -EINVAL); /* no driver has a callback on the clock */
	KT_EXPECT_STREQ(text_of("sata_power"), "0\n");
	KT_EXPECT_EQ(write_to("chip_id", "1"), -EACCES);
	// The flags are shared with the clock tests, which compare them by value. halt_mode can stay
	// at 1, the value those tests also put back.
	brcm_pm_standby_flags = 0;
}

/* A second board device cannot be added under the same name: no file is made for it. */
KTEST(arch_brcmstb_sysfs, a_device_that_cannot_be_added_gets_no_files)
{
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("kobject_add_internal");
	u64 mark = ring_mark();
	KT_EXPECT_EQ(brcm_pdev_init(), -EEXIST);
	KT_EXPECT_TRUE(ring_logged_since(mark, "brcm_pdev_init: can't add device: -17\n"));
	// The failed add must end the set-up before any file is made; the check after it shows that
	// the first device kept its files.
	KT_EXPECT_FALSE(ring_logged_since(mark, "Can't create sysfs file"));
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/platform/brcmstb/chip_id"));
}

KTEST(arch_brcmstb_sysfs, module_section_hook_passes_on_only_errors)
{
	struct {
		int hook_result;
		int want;
	} cases[] = { { 5, 0 }, { 0, 0 }, { -12, -12 } };
	// Static because a lambda that converts to a plain function pointer cannot capture a local.
	static int result;
	auto hook = [](elf32_hdr *, elf32_shdr *, char *, module *) { return result; };
	KT_EXPECT_EQ(module_frob_arch_sections(nullptr, nullptr, nullptr, nullptr), 0);
	for (auto &c : cases) {
		result = c.hook_result;
		module_frob_sections = hook;
		KT_EXPECT_EQ(module_frob_arch_sections(nullptr, nullptr, nullptr, nullptr), c.want);
	}
	// Cleared so that no later module load calls this test's lambda.
	module_frob_sections = nullptr;
	KT_EXPECT_EQ(brcm_mem_dma_simple_transfer(0, 0, 4), -1);
}

/*
 * The board device "brcmstb": its sysfs files show board facts, the
 * power-management settings and the reserved memory regions, one file per
 * region named after its number.
 */
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <asm/bmem.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/cacheflush.h>
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/r4kcache.h>
#include <asm/traps.h>

namespace {

constexpr unsigned long SCM_TAG_BASE = 0x90000000, SCM_TAG_STEP = 0x200000;
constexpr int SCM_WAYS = 8;
constexpr size_t BMEM_NAME_SIZE = 16;

u32 family_word() { return __raw_readl(KSEG1ADDR(BCHIP_FAMILY_ID)); }

ssize_t show_unaligned_fp_count(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", brcm_unaligned_fp_count);
}

ssize_t show_rdhwr_count(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", brcm_rdhwr_count); }

/* New-style family words carry the chip number in bits 31..16, older ones in 23..8. */
ssize_t show_chip_id(device *, device_attribute *, char *buf)
{
	u32 w = family_word();
	return sprintf(buf, "%04x\n", (w >> 28) ? w >> 16 : (w >> 8) & 0xffff);
}

ssize_t show_chip_rev(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%02X\n", (family_word() & 0xff) + 0xa0);
}

ssize_t show_cpu_name(device *, device_attribute *, char *buf) { return sprintf(buf, "%s\n", __cpu_name[0]); }

ssize_t show_cpu_khz(device *, device_attribute *, char *buf) { return sprintf(buf, "%ld\n", (long)brcm_adj_cpu_khz); }

ssize_t show_cp0_config_regs(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "0x%08x 0x%08x 0x%08x\n", read_c0_config(), read_c0_config1(), read_c0_config7());
}

ssize_t show_ocap_partition(device *, device_attribute *, char *buf)
{
	brcm_ocap_info info;
	brcm_get_ocap_info(&info);
	return sprintf(buf, "0x%08lx 0x%08lx\n", info.ocap_part_start, info.ocap_part_len);
}

ssize_t show_cfe_boardname(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", brcm_cfe_boardname);
}

ssize_t show_cache_max_writeback(device *, device_attribute *, char *buf)
{
	brcm_cache_info info;
	brcm_get_cache_info(&info);
	return sprintf(buf, "%d\n", info.max_writeback);
}

ssize_t show_cache_max_writethrough(device *, device_attribute *, char *buf)
{
	brcm_cache_info info;
	brcm_get_cache_info(&info);
	return sprintf(buf, "%d\n", info.max_writethrough);
}

ssize_t show_cache_prefetch_enabled(device *, device_attribute *, char *buf)
{
	brcm_cache_info info;
	brcm_get_cache_info(&info);
	return sprintf(buf, "%d\n", info.prefetch_enabled);
}

/* The secondary cache's tag of each way's first line. */
ssize_t show_scm_regs(device *, device_attribute *, char *buf)
{
	u32 tag[SCM_WAYS];
	for (int k = 0; k < SCM_WAYS; k++) {
		cache_op(Index_Load_Tag_SD, SCM_TAG_BASE + k * SCM_TAG_STEP);
		tag[k] = read_c0_l23taglo();
	}
	return sprintf(buf, "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", tag[0], tag[1], tag[2],
		       tag[3], tag[4], tag[5], tag[6], tag[7]);
}

/* The region is the number at the first digit of the file's name. */
ssize_t show_bmem(device *, device_attribute *attr, char *buf)
{
	const char *p = attr->attr.name;
	while (*p && !isdigit(*p))
		p++;
	int idx = (int)simple_strtol(p, nullptr, 10);
	unsigned long addr = 0, size = 0;
	bmem_region_info(idx, &addr, &size);
	return sprintf(buf, "0x%08lx 0x%08lx\n", addr, size);
}

const device_attribute board_attrs[] = {
	__ATTR(unaligned_fp_count, 0444, show_unaligned_fp_count, nullptr),
	__ATTR(rdhwr_count, 0444, show_rdhwr_count, nullptr),
	__ATTR(chip_id, 0444, show_chip_id, nullptr),
	__ATTR(chip_rev, 0444, show_chip_rev, nullptr),
	__ATTR(cpu_name, 0444, show_cpu_name, nullptr),
	__ATTR(cpu_khz, 0444, show_cpu_khz, nullptr),
	__ATTR(cp0_config_regs, 0444, show_cp0_config_regs, nullptr),
	__ATTR(ocap_partition, 0444, show_ocap_partition, nullptr),
	__ATTR(cfe_boardname, 0444, show_cfe_boardname, nullptr),
	__ATTR(cache_max_writeback, 0444, show_cache_max_writeback, nullptr),
	__ATTR(cache_max_writethrough, 0444, show_cache_max_writethrough, nullptr),
	__ATTR(cache_prefetch_enabled, 0444, show_cache_prefetch_enabled, nullptr),
	__ATTR(scm_regs, 0444, show_scm_regs, nullptr),
	__ATTR(sata_power, 0644, brcm_pm_show_sata_power, brcm_pm_store_sata_power),
	__ATTR(ddr_timeout, 0644, brcm_pm_show_ddr_timeout, brcm_pm_store_ddr_timeout),
	__ATTR(standby_flags, 0644, brcm_pm_show_standby_flags, brcm_pm_store_standby_flags),
	__ATTR(standby_timeout, 0644, brcm_pm_show_standby_timeout, brcm_pm_store_standby_timeout),
	__ATTR(time_at_wakeup, 0444, brcm_pm_show_time_at_wakeup, nullptr),
	__ATTR(halt_mode, 0644, brcm_pm_show_halt_mode, brcm_pm_store_halt_mode),
};

} // namespace

int __init brcm_pdev_init()
{
	platform_device *pdev = platform_device_alloc("brcmstb", -1);
	if (!pdev) {
		pr_warn("%s: can't allocate device\n", "brcm_pdev_init");
		return -ENODEV;
	}
	/* Files on a device that is not in the tree would have no directory to go into. */
	int ret = platform_device_add(pdev);
	if (ret) {
		pr_warn("%s: can't add device: %d\n", "brcm_pdev_init", ret);
		platform_device_put(pdev);
		return ret;
	}

	for (const device_attribute &attr : board_attrs)
		WARN(device_create_file(&pdev->dev, &attr), "Can't create sysfs file\n");

	unsigned long addr, size;
	for (int i = 0; bmem_region_info(i, &addr, &size) == 0; i++) {
		device_attribute *attr = static_cast<device_attribute *>(kmalloc(sizeof(*attr), GFP_KERNEL | __GFP_ZERO));
		char *name = static_cast<char *>(kmalloc(BMEM_NAME_SIZE, GFP_KERNEL));
		if (!attr || !name) {
			kfree(attr);
			kfree(name);
			break;
		}
		snprintf(name, BMEM_NAME_SIZE, "bmem.%d", i);
		attr->attr.name = name;
		attr->attr.mode = 0444;
		attr->show = show_bmem;
		WARN(device_create_file(&pdev->dev, attr), "Can't create sysfs file\n");
	}
	return 0;
}
arch_initcall(brcm_pdev_init, 001);

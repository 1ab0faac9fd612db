/*
 * The generic chip search: the first chip at offset 0 under every
 * interleave and chip width the bank allows (widest interleave, narrowest
 * chip first), then the further chip positions of the window, and the
 * window handed to the command set the chips name.
 */
#include <qarno/bitops.h>
#include <qarno/export.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/mtd/gen_probe.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

bool probe_first_chip(map_info *map, const chip_probe *cp, cfi_private *cfi)
{
	for (int n = map->bankwidth; n >= 1 && n >= map->bankwidth / 4; n /= 2) {
		if (n != 1 && n != 2)
			continue;
		cfi->interleave = n;
		for (int t = map->bankwidth / n; t <= 4; t *= 2) {
			cfi->device_type = t;
			if (cp->probe_chip(map, 0, nullptr, cfi))
				return true;
		}
	}
	return false;
}

cfi_private *genprobe_ident_chips(map_info *map, const chip_probe *cp)
{
	cfi_private cfi = {};
	if (!probe_first_chip(map, cp, &cfi))
		return nullptr;
	cfi.chipshift = cfi.ident->dev_size + (cfi.interleave == 2);
	cfi.numchips = 1;
	/* The size code is the chip's answer: a position of 4 GiB or more fits no window. */
	unsigned long max_chips = cfi.chipshift < 32 ? map->size >> cfi.chipshift : 0;
	if (!max_chips) {
		printk(KERN_WARNING "NOR chip too large to fit in mapping. Attempting to cope...\n");
		max_chips = 1;
	}
	size_t mapsize = (max_chips + 31) / 32 * 4;
	unsigned long *chip_map = static_cast<unsigned long *>(kmalloc(mapsize, GFP_KERNEL | __GFP_ZERO));
	if (!chip_map) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI chip map\n", map->name);
		kfree(cfi.ident);
		return nullptr;
	}
	__set_bit(0, chip_map);
	for (unsigned long i = 1; i < max_chips; i++)
		cp->probe_chip(map, u32(i << cfi.chipshift), chip_map, &cfi);

	cfi_private *retcfi = static_cast<cfi_private *>(
		kmalloc(sizeof(cfi_private) + cfi.numchips * sizeof(flash_chip), GFP_KERNEL));
	if (!retcfi) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI private structure\n", map->name);
		kfree(cfi.ident);
		kfree(chip_map);
		return nullptr;
	}
	memcpy(retcfi, &cfi, sizeof(cfi));
	memset(retcfi->chips, 0, cfi.numchips * sizeof(flash_chip));
	for (unsigned long i = 0, j = 0; i < max_chips && j < unsigned(cfi.numchips); i++) {
		if (!test_bit(i, chip_map))
			continue;
		flash_chip *chip = &retcfi->chips[j++];
		chip->start = i ? u32(i << cfi.chipshift) : 0; /* past 31 only position 0 is probed */
		chip->state = CHIP_READY;
		init_waitqueue_head(&chip->wq);
		mutex_init(&chip->mutex);
	}
	kfree(chip_map);
	return retcfi;
}

mtd_info *check_cmd_set(map_info *map, int primary)
{
	cfi_private *cfi = static_cast<cfi_private *>(map->chip_priv);
	u16 type = primary ? cfi->ident->primary_id : cfi->ident->alt_id;
	if (type == 0 || type == 0xffff)
		return nullptr;
	switch (type) {
	case 0x0001:
	case 0x0003:
	case 0x0200:
		return cfi_cmdset_0001(map, primary);
	case 0x0002:
	case 0x0006:
	case 0x0701:
		return cfi_cmdset_0002(map, primary);
	case 0x0020:
		return cfi_cmdset_0020(map, primary);
	}
	/* Other command sets come as modules exporting cfi_cmdset_XXXX. */
	char probename[sizeof("cfi_cmdset_xxxx")];
	snprintf(probename, sizeof(probename), "cfi_cmdset_%4.4X", type);
	using cmdset_fn = mtd_info *(*)(map_info *, int);
	auto probe = reinterpret_cast<cmdset_fn>(__symbol_get(probename));
	if (!probe) {
		request_module("%s", probename);
		probe = reinterpret_cast<cmdset_fn>(__symbol_get(probename));
	}
	if (probe) {
		mtd_info *mtd = probe(map, primary);
		__symbol_put(probename);
		return mtd;
	}
	printk(KERN_NOTICE "Support for command set %04X not present\n", type);
	return nullptr;
}

} // namespace

mtd_info *mtd_do_chip_probe(map_info *map, const chip_probe *cp)
{
	cfi_private *cfi = genprobe_ident_chips(map, cp);
	if (!cfi)
		return nullptr;
	map->chip_priv = cfi;
	mtd_info *mtd = check_cmd_set(map, 1);
	if (!mtd)
		mtd = check_cmd_set(map, 0);
	if (!mtd) {
		printk(KERN_WARNING "gen_probe: No supported Vendor Command Set found\n");
		/* The command set may have replaced the record when it split the chips. */
		cfi = static_cast<cfi_private *>(map->chip_priv);
		kfree(cfi->ident);
		kfree(cfi);
		map->chip_priv = nullptr;
		return nullptr;
	}
	if (mtd->size > map->size) {
		printk(KERN_WARNING "Reducing visibility of %ldKiB chip to %ldKiB\n", long(mtd->size >> 10),
		       long(map->size >> 10));
		mtd->size = map->size;
	}
	return mtd;
}
EXPORT_SYMBOL(mtd_do_chip_probe);

/*
 * The query probe: a chip in query mode shows Q, R, Y at query addresses
 * 0x10-0x12; the first chip's table becomes the window's cfi_ident, and a
 * further position is a new chip only if its query mode is not the first
 * chip's seen again through an alias of the address.
 */
#include <qarno/bitops.h>
#include <qarno/export.h>
#include <qarno/init.h>
#include <qarno/mtd/gen_probe.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

int cfi_chip_setup(map_info *map, cfi_private *cfi)
{
	int ofs = cfi->interleave * cfi->device_type;
	int num_erase_regions = cfi_query_byte(map, 0x2c * ofs);
	if (!num_erase_regions)
		return 0;
	size_t size = sizeof(cfi_ident) + num_erase_regions * 4;
	u8 *ident = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	if (!ident) {
		printk(KERN_WARNING "%s: kmalloc failed for CFI ident structure\n", map->name);
		return 0;
	}
	memset(ident, 0, sizeof(cfi_ident));
	cfi->ident = reinterpret_cast<cfi_ident *>(ident);
	cfi->cfi_mode = CFI_MODE_CFI;
	cfi->sector_erase_cmd = cfi_cmd_word(0x30, map, cfi);
	for (unsigned i = 0; i < size; i++)
		ident[i] = cfi_query_byte(map, (0x10 + i) * ofs);

	/*
	 * Autoselect for the identifiers, through the unlock cycles of the
	 * chip's kind. They stay out of the record: the command set takes its
	 * unlock addresses from the extended table or a fixup, or refuses.
	 */
	u32 unlock1 = cfi->ident->primary_id == 0x0701 ? 0x5555 : 0x555;
	u32 unlock2 = cfi->ident->primary_id == 0x0701 ? 0x2aaa : 0x2aa;
	cfi_send_cmd(0xf0, 0, 0, map, cfi);
	cfi_send_cmd(0xaa, unlock1, 0, map, cfi);
	cfi_send_cmd(0x55, unlock2, 0, map, cfi);
	cfi_send_cmd(0x90, unlock1, 0, map, cfi);
	cfi->mfr = cfi_query_word16(map, 0);
	cfi->id = cfi_query_word16(map, ofs);
	/* An extended device code: the real one sits at word addresses 0x0e and 0x0f. */
	if (cfi->mfr == 0x0001 && (cfi->id & 0xff) == 0x7e)
		cfi->id = cfi_query_byte(map, 0x0e * ofs) << 8 | cfi_query_byte(map, 0x0f * ofs);

	cfi_qry_mode_off(0, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank. Manufacturer ID %#08x Chip ID %#08x\n",
	       map->name, cfi->interleave, cfi->device_type * 8, 0, map->bankwidth * 8, cfi->mfr, cfi->id);
	return 1;
}

int cfi_probe_chip(map_info *map, u32 base, unsigned long *chip_map, cfi_private *cfi)
{
	if (base >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x00](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base, (unsigned long)map->size - 1);
		return 0;
	}
	if (base + 0xff >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x55](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base + 0x55, (unsigned long)map->size - 1);
		return 0;
	}
	if (!cfi_qry_mode_on(base, map, cfi))
		return 0;
	if (!cfi->numchips)
		return cfi_chip_setup(map, cfi);

	for (u32 i = 0; (i << cfi->chipshift) < base; i++) {
		if (!test_bit(i, chip_map))
			continue;
		u32 start = i << cfi->chipshift;
		if (cfi_qry_present(map, start, cfi)) {
			cfi_qry_mode_off(start, map, cfi);
			if (!cfi_qry_present(map, start, cfi))
				goto alias;
			/* The first chip's array happens to hold the letters: look at the new one instead. */
			cfi_qry_mode_off(base, map, cfi);
			if (cfi_qry_present(map, base, cfi))
				goto alias;
		}
		continue;
alias:
		printk(KERN_DEBUG "%s: Found an alias at 0x%x for the chip at 0x%lx\n", map->name, base,
		       (unsigned long)start);
		return 0;
	}

	__set_bit(base >> cfi->chipshift, chip_map);
	cfi->numchips++;
	cfi_qry_mode_off(base, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank\n", map->name, cfi->interleave,
	       cfi->device_type * 8, base, map->bankwidth * 8);
	return 1;
}

const chip_probe cfi_chip_probe = { "CFI", cfi_probe_chip };

mtd_info *cfi_probe(map_info *map) { return mtd_do_chip_probe(map, &cfi_chip_probe); }

mtd_chip_driver cfi_chipdrv = { cfi_probe, nullptr, nullptr, "cfi_probe", {} };

int __init cfi_probe_init()
{
	register_mtd_chip_driver(&cfi_chipdrv);
	return 0;
}

} // namespace

device_initcall(cfi_probe_init, 500);

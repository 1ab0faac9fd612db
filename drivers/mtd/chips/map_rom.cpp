/*
 * A window read directly as read-only memory: no commands, no writes.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/slab.h>

namespace {

// Registers a chip driver that treats a mapped window as plain memory. The probe fills in an
// mtd_info whose priv points back at the map, and reads copy out of the window through that
// pointer, while writes and erases get -EROFS.
int maprom_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	map_copy_from(static_cast<map_info *>(mtd->priv), buf, static_cast<unsigned long>(from), len);
	*retlen = len;
	return 0;
}

int maprom_write(mtd_info *, u64, size_t, size_t *, const u8 *) { return -EROFS; }
int maprom_erase(mtd_info *, erase_info *) { return -EROFS; }
void maprom_nop(mtd_info *) {}

// Gives the window's own address at the offset, so the contents can be mapped in place; the other
// arguments have no influence.
unsigned long maprom_unmapped_area(mtd_info *mtd, unsigned long, unsigned long offset, unsigned long)
{
	return map_addr(static_cast<map_info *>(mtd->priv), offset);
}

mtd_info *map_rom_probe(map_info *map);
mtd_chip_driver maprom_chipdrv = { map_rom_probe, nullptr, nullptr, "map_rom", {} };

mtd_info *map_rom_probe(map_info *map)
{
	auto *mtd = static_cast<mtd_info *>(kmalloc(sizeof(mtd_info), GFP_KERNEL | __GFP_ZERO));
	if (!mtd)
		return nullptr;
	map->chip_drv = &maprom_chipdrv;
	mtd->priv = map;
	mtd->name = map->name;
	mtd->type = MTD_TYPE_ROM;
	mtd->size = map->size;
	mtd->get_unmapped_area = maprom_unmapped_area;
	mtd->read = maprom_read;
	mtd->write = maprom_write;
	mtd->sync = maprom_nop;
	mtd->erase = maprom_erase;
	mtd->flags = 0;
	// The whole window counts as one erase block: a 4 MiB map gets an erase size of 4 MiB.
	mtd->erasesize = map->size;
	mtd->writesize = 1;
	return mtd;
}

int __init map_rom_init()
{
	register_mtd_chip_driver(&maprom_chipdrv);
	return 0;
}

} // namespace

device_initcall(map_rom_init, 510);

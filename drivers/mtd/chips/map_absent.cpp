/*
 * A window whose chips are missing: a device that refuses every access,
 * so that a map driver can still register one.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/slab.h>

namespace {

// Registers a chip driver whose probe succeeds for a map whenever memory allows, and gives back a
// device that answers reads, writes and erases with -ENODEV and ignores sync. The probe doesn't
// look at the window; it takes name and size from the map and keeps the map in priv.
int map_absent_read(mtd_info *, u64, size_t, size_t *, u8 *) { return -ENODEV; }
int map_absent_write(mtd_info *, u64, size_t, size_t *, const u8 *) { return -ENODEV; }
int map_absent_erase(mtd_info *, erase_info *) { return -ENODEV; }
void map_absent_sync(mtd_info *) {}
void map_absent_destroy(mtd_info *) {}

mtd_info *map_absent_probe(map_info *map);
mtd_chip_driver map_absent_chipdrv = { map_absent_probe, map_absent_destroy, nullptr, "map_absent", {} };

mtd_info *map_absent_probe(map_info *map)
{
	// Zeroed memory leaves each field not set below null or 0. A failed allocation returns null
	// before the map is touched.
	auto *mtd = static_cast<mtd_info *>(kmalloc(sizeof(mtd_info), GFP_KERNEL | __GFP_ZERO));
	if (!mtd)
		return nullptr;
	map->chip_drv = &map_absent_chipdrv;
	mtd->priv = map;
	mtd->name = map->name;
	mtd->type = MTD_TYPE_ABSENT;
	mtd->size = map->size;
	mtd->erase = map_absent_erase;
	mtd->read = map_absent_read;
	mtd->write = map_absent_write;
	mtd->sync = map_absent_sync;
	mtd->flags = 0;
	mtd->erasesize = 4096;
	mtd->writesize = 1;
	return mtd;
}

int __init map_absent_init()
{
	register_mtd_chip_driver(&map_absent_chipdrv);
	return 0;
}

} // namespace

device_initcall(map_absent_init, 515);

/*
 * The chip-driver registry: map drivers ask for a chip driver by name and
 * get the flash device it builds over their window.
 */
#include <qarno/export.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constinit LIST_HEAD(chip_drvs_list);

mtd_chip_driver *get_mtd_chip_driver(const char *name)
{
	mtd_chip_driver *drv;
	list_for_each_entry(drv, &chip_drvs_list, list)
		if (!strcmp(drv->name, name))
			return try_module_get(drv->owner) ? drv : nullptr;
	return nullptr;
}

} // namespace

void register_mtd_chip_driver(mtd_chip_driver *drv) { list_add(&drv->list, &chip_drvs_list); }
EXPORT_SYMBOL(register_mtd_chip_driver);

void unregister_mtd_chip_driver(mtd_chip_driver *drv) { list_del(&drv->list); }
EXPORT_SYMBOL(unregister_mtd_chip_driver);

mtd_info *do_map_probe(const char *name, map_info *map)
{
	mtd_chip_driver *drv = get_mtd_chip_driver(name);
	if (!drv) {
		if (request_module("%s", name))
			return nullptr;
		drv = get_mtd_chip_driver(name);
		if (!drv)
			return nullptr;
	}
	mtd_info *mtd = drv->probe(map);
	/* The command set that took the chips holds its own reference. */
	module_put(drv->owner);
	return mtd;
}
EXPORT_SYMBOL(do_map_probe);

void map_destroy(mtd_info *mtd)
{
	map_info *map = static_cast<map_info *>(mtd->priv);
	if (map->chip_drv->destroy)
		map->chip_drv->destroy(mtd);
	module_put(map->chip_drv->owner);
	kfree(mtd);
}
EXPORT_SYMBOL(map_destroy);

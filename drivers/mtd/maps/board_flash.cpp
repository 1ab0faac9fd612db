/*
 * The board's flash map: the window the board layer names, mapped
 * uncached, probed with the query probe and registered as the board's
 * partitions (mtd0, mtd1, ... in table order; the whole device gets no
 * number).
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mtd/cfi.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/printk.h>
#include <asm/ioremap.h>
#include <asm/nor_flash.h>

namespace {

constinit map_info bcm9XXXX_map;
constinit mtd_info *bcm9XXXX_mtd;

void unmap_window()
{
	if (!plat_iounmap(bcm9XXXX_map.virt))
		__iounmap(bcm9XXXX_map.virt);
	bcm9XXXX_map.virt = nullptr;
}

int __init init_bcm9XXXX_map()
{
	const nor_window *w = board_nor_window();
	printk(KERN_NOTICE "Halvern NOR flash device: 0x%08x @ 0x%08lx\n", w->size, w->phys);
	bcm9XXXX_map.name = w->name;
	bcm9XXXX_map.bankwidth = w->bankwidth;
	bcm9XXXX_map.size = w->size;
	bcm9XXXX_map.virt = __ioremap_mode(w->phys, w->size, ioremap_uncached_flags());
	if (!bcm9XXXX_map.virt) {
		printk("Failed to ioremap\n");
		return -EIO;
	}
	simple_map_init(&bcm9XXXX_map);
	bcm9XXXX_mtd = do_map_probe("cfi_probe", &bcm9XXXX_map);
	if (!bcm9XXXX_mtd) {
		unmap_window();
		return -ENXIO;
	}
	mtd_device_parse_register(bcm9XXXX_mtd, nullptr, nullptr, w->parts, w->nr_parts);
	bcm9XXXX_mtd->owner = nullptr;
	return 0;
}

} // namespace

device_initcall(init_bcm9XXXX_map, 520);

mtd_info *board_flash_master() { return bcm9XXXX_mtd; }

int board_flash_reprobe()
{
	if (!bcm9XXXX_mtd)
		return -ENODEV;
	int err = mtd_device_unregister(bcm9XXXX_mtd);
	if (err)
		return err;
	/*
	 * A chip back from a power cut reads its array while the command set
	 * may believe it in status mode: put it there, or the shutdown would
	 * wait for a ready bit the array never shows.
	 */
	auto *cfi = static_cast<const cfi_private *>(bcm9XXXX_map.chip_priv);
	map_write(&bcm9XXXX_map, cfi_cmd_word(0x70, &bcm9XXXX_map, cfi), 0);
	map_destroy(bcm9XXXX_mtd);
	bcm9XXXX_mtd = do_map_probe("cfi_probe", &bcm9XXXX_map);
	if (!bcm9XXXX_mtd)
		return -ENXIO;
	const nor_window *w = board_nor_window();
	mtd_device_parse_register(bcm9XXXX_mtd, nullptr, nullptr, w->parts, w->nr_parts);
	bcm9XXXX_mtd->owner = nullptr;
	return 0;
}

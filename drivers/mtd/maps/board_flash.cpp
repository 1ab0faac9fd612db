/*
 * The board's flash map: the window the board layer names, mapped
 * uncached, probed with the query probe and registered as the board's
 * partitions (mtd0, mtd1, ... in table order; the whole device gets no
 * number).
 */
#include <qarno/errno.h>
#include <qarno/init.h>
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

device_initcall(init_bcm9XXXX_map, 110);

mtd_info *board_flash_master() { return bcm9XXXX_mtd; }

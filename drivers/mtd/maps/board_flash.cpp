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

constinit map_info board_map;
constinit mtd_info *board_mtd;

void unmap_window()
{
	if (!plat_iounmap(board_map.virt))
		__iounmap(board_map.virt);
	board_map.virt = nullptr;
}

int __init init_board_map()
{
	const nor_window *w = board_nor_window();
	printk(KERN_NOTICE "Halvern NOR flash device: 0x%08x @ 0x%08lx\n", w->size, w->phys);
	board_map.name = w->name;
	board_map.bankwidth = w->bankwidth;
	board_map.size = w->size;
	board_map.virt = __ioremap_mode(w->phys, w->size, ioremap_uncached_flags());
	if (!board_map.virt) {
		printk("Failed to ioremap\n");
		return -EIO;
	}
	simple_map_init(&board_map);
	board_mtd = do_map_probe("cfi_probe", &board_map);
	if (!board_mtd) {
		unmap_window();
		return -ENXIO;
	}
	mtd_device_parse_register(board_mtd, nullptr, nullptr, w->parts, w->nr_parts);
	board_mtd->owner = nullptr;
	return 0;
}

} // namespace

device_initcall(init_board_map, 110);

mtd_info *board_flash_master() { return board_mtd; }

/*
 * A RAM disk of memory set aside at start-up, for the memory-pressure
 * program on the emulated board, which needs swap whose storage is not
 * memory the kernel could otherwise use: with "qarno_test.swap_ram=SIZE"
 * among the firmware's arguments to the test image, SIZE of pages is
 * taken once start-up is done and becomes the disk "swapram" (/dev/swapram,
 * zeros at first). Bios are copied at once, a page at a time; one beyond
 * the disk fails with -EIO.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/bootinfo.h>
#include <asm/page.h>

namespace {

constexpr const char *OPTION = "qarno_test.swap_ram=";

struct swap_ram {
	page **pages;
	unsigned long nr;
	gendisk *disk;
};
swap_ram ram;

int copy_segment(u64 pos, bool write, const bio_vec *v)
{
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	unsigned in_page = unsigned(pos & (PAGE_SIZE - 1));
	if (index >= ram.nr || in_page + v->bv_len > PAGE_SIZE)
		return -EIO;
	char *stored = static_cast<char *>(page_address(ram.pages[index])) + in_page;
	char *data = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset;
	if (write)
		memcpy(stored, data, v->bv_len);
	else
		memcpy(data, stored, v->bv_len);
	return 0;
}

void swap_ram_make_request(blk_queue *, bio *b)
{
	u64 pos = b->bi_sector << 9;
	int err = 0;
	for (unsigned i = b->bi_idx; i < b->bi_vcnt && !err; i++) {
		err = copy_segment(pos, b->bi_rw & RQ_WRITE, &b->bi_io_vec[i]);
		pos += b->bi_io_vec[i].bv_len;
	}
	bio_endio(b, err);
}

const block_device_operations swap_ram_fops = {};

int __init swap_ram_up()
{
	const char *arg = strstr(arcs_cmdline, OPTION);
	if (!arg)
		return 0;
	unsigned long nr = (unsigned long)(memparse(arg + strlen(OPTION), nullptr) / PAGE_SIZE);
	ram.pages = static_cast<page **>(vzalloc(nr * sizeof(page *)));
	if (!ram.pages)
		return -ENOMEM;
	while (ram.nr < nr) {
		page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN);
		if (!pg)
			break;
		ram.pages[ram.nr++] = pg;
	}
	int major = register_blkdev(0, "swapram");
	blk_queue *q = blk_alloc_queue(GFP_KERNEL);
	ram.disk = alloc_disk(1);
	if (major < 0 || !q || !ram.disk)
		return -ENOMEM;
	blk_queue_make_request(q, swap_ram_make_request);
	ram.disk->major = major;
	ram.disk->first_minor = 0;
	ram.disk->fops = &swap_ram_fops;
	ram.disk->queue = q;
	ram.disk->flags |= GENHD_FL_NO_PART_SCAN;
	strlcpy(ram.disk->disk_name, "swapram", sizeof(ram.disk->disk_name));
	set_capacity(ram.disk, u64(ram.nr) << (PAGE_SHIFT - 9));
	add_disk(ram.disk);
	pr_info("swap RAM: %lu kB set aside\n", ram.nr * (PAGE_SIZE / 1024));
	return 0;
}

} // namespace

late_initcall(swap_ram_up, 993);

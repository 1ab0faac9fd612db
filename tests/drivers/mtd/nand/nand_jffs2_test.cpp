/*
 * JFFS2 on the NAND layer: a host-made NAND image written past a factory
 * bad block, as a NAND flasher writes it, mounts and shows the host's
 * tree; files written through the write buffer, with clean markers in
 * OOB, come back after a remount; a block that wears out in use is marked
 * bad in the flash table and is still bad after a new scan of the chip.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/mtd/mtd.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/vmalloc.h>
#include "fs/jffs2/nodelist.h"
#include "nand_sim_ctrl.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/host_images.h"
#include "tests/fs/jffs2/host_tree.h"

namespace {

constexpr u32 PAGE = 2048, PAGES_PER_BLOCK = 64, BLOCK = PAGE * PAGES_PER_BLOCK, PIECES_PER_PAGE = PAGE / 512;

void factory_bad_block_0() { sim::nand_flash_factory_bad(0, 0); }

/* The image's pages that hold anything, its blocks on the device's good blocks in order. */
int flash_image(mtd_info *mtd, const jffs2_host_image &img)
{
	static u8 page[PAGE];
	u32 pages = (img.size + PAGE - 1) / PAGE, i = 0;
	u64 block = 0;
	for (u32 p = 0; p < pages; p++) {
		if (p % PAGES_PER_BLOCK == 0) {
			if (p)
				block++;
			while (mtd_block_isbad(mtd, block * BLOCK))
				block++;
		}
		memset(page, 0xff, sizeof(page));
		bool any = false;
		for (; i < img.stored && img.index[i] / PIECES_PER_PAGE == p; i++, any = true)
			memcpy(page + img.index[i] % PIECES_PER_PAGE * 512, img.data + size_t(i) * 512, 512);
		if (!any)
			continue;
		size_t retlen;
		int ret = mtd_write(mtd, block * BLOCK + p % PAGES_PER_BLOCK * PAGE, PAGE, &retlen, page);
		if (ret)
			return ret;
	}
	return 0;
}

/* The device registered and mounted at jfm::MNT for a scope. */
struct nand_mount {
	mtd_info *mtd;
	bool mounted = false;
	explicit nand_mount(mtd_info *m) : mtd(m)
	{
		add_mtd_device(mtd);
		sys_mkdir(jfm::MNT, 0755);
	}
	~nand_mount()
	{
		unmount();
		sys_rmdir(jfm::MNT);
		del_mtd_device(mtd);
	}
	long mount(unsigned long flags = 0)
	{
		long ret = do_mount("mtd:nandsim", jfm::MNT, "jffs2", flags, nullptr);
		mounted = ret == 0;
		return ret;
	}
	long unmount() { return jfm::unmount_if(&mounted); }
};

bool on(const list_head *list, const jffs2_erase_block *jeb)
{
	for (const list_head *p = list->next; p != list; p = p->next)
		if (p == &jeb->list)
			return true;
	return false;
}

u8 pattern(u32 i) { return u8(i * 13 + (i >> 9)); }

/* What the test writes: a file that fills pages of the write buffer and one that stays in it until unmount. */
constexpr u32 GROWN = 10000, SMALL = 100;

void expect_written_files()
{
	long len;
	u8 *b = jfm::read_all("/dir1/grown.bin", &len);
	KT_EXPECT_EQ(len, long(GROWN));
	bool same = b && len == long(GROWN);
	for (u32 i = 0; same && i < GROWN; i++)
		same = b[i] == pattern(i);
	KT_EXPECT_TRUE(same);
	vfree(b);
	b = jfm::read_all("/small.txt", &len);
	KT_EXPECT_EQ(len, long(SMALL));
	if (b && len == long(SMALL)) {
		char want[SMALL];
		memset(want, 's', SMALL);
		KT_EXPECT_MEMEQ(b, want, SMALL);
	}
	vfree(b);
	jfm::attrs a;
	KT_EXPECT_FALSE(jfm::stat_of("/empty", &a));
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, nand_jffs2, host_image_mounts_and_written_files_and_a_worn_block_survive_a_new_scan)
{
	const jffs2_host_image &img = jffs2_img_nand2k;
	KT_ASSERT_EQ(img.erase_size, BLOCK);
	u32 worn;
	{
		nandt::boxed d(1, BBT_USE_FLASH, true, sim::nand_flash_large_page(), factory_bad_block_0);
		mtd_info *mtd = &d->mtd;
		KT_ASSERT_EQ(d->scan_result, 0);
		KT_ASSERT_EQ(mtd_block_isbad(mtd, 0), 1);
		KT_ASSERT_EQ(flash_image(mtd, img), 0);
		/* The writer went past the bad block: the image's first node opens block 1. */
		KT_EXPECT_EQ(nandt::page_byte(PAGES_PER_BLOCK, 0), 0x85);
		KT_EXPECT_EQ(nandt::page_byte(PAGES_PER_BLOCK, 1), 0x19);

		nand_mount m(mtd);
		KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
		jfm::expect_host_tree();
		KT_ASSERT_EQ(m.unmount(), 0L);

		KT_ASSERT_EQ(m.mount(), 0L);
		jffs2_fs_info *c = jfm::mounted_at(jfm::MNT);
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_TRUE(jffs2_is_writebuffered(c));
		KT_EXPECT_EQ(c->wbuf_pagesize, PAGE);
		KT_EXPECT_TRUE(on(&c->bad_list, &c->blocks[0]));

		/* The block the filesystem erases next wears out: two failed erases retire it. */
		KT_ASSERT_FALSE(list_empty(&c->erase_pending_list));
		jffs2_erase_block *next = list_first_entry(&c->erase_pending_list, jffs2_erase_block, list);
		worn = next->offset / BLOCK;
		sim::nand_flash_worn_block(0, worn);
		KT_EXPECT_EQ(jffs2_erase_pending_blocks(c, 2), 2);
		KT_EXPECT_TRUE(on(&c->bad_list, next));
		KT_EXPECT_EQ(mtd_block_isbad(mtd, u64(worn) * BLOCK), 1);

		/* The blocks erased instead carry the clean marker in their first page's free OOB bytes. */
		const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00 };
		u32 freed[2], nfreed = 0;
		for (u32 b = 0; b < c->nr_blocks && nfreed < 2; b++)
			if (on(&c->free_list, &c->blocks[b]))
				freed[nfreed++] = b;
		KT_ASSERT_EQ(nfreed, 2u);
		for (u32 b : freed) {
			u8 oob[10];
			nandt::page_bytes(b * PAGES_PER_BLOCK, PAGE, oob, sizeof(oob));
			KT_EXPECT_EQ(oob[0], 0xff); /* the factory marker's byte */
			KT_EXPECT_EQ(oob[1], 0xff);
			KT_EXPECT_MEMEQ(oob + 2, marker, sizeof(marker));
		}

		static u8 grown[GROWN];
		for (u32 i = 0; i < GROWN; i++)
			grown[i] = pattern(i);
		KT_EXPECT_EQ(jfm::write_at("/dir1/grown.bin", 0, grown, GROWN), long(GROWN));
		char small[SMALL];
		memset(small, 's', SMALL);
		KT_EXPECT_EQ(jfm::write_at("/small.txt", 0, small, SMALL), long(SMALL));
		KT_EXPECT_EQ(sys_unlink(jfm::at("/empty")), 0L);
		/* Still in the write buffer: only the unmount puts it on the chip. */
		KT_EXPECT_GT(c->wbuf_used, 0u);
		KT_ASSERT_EQ(m.unmount(), 0L);

		KT_ASSERT_EQ(m.mount(), 0L);
		c = jfm::mounted_at(jfm::MNT);
		KT_ASSERT_NOT_NULL(c);
		expect_written_files();
		for (u32 b : freed)
			KT_EXPECT_FALSE(on(&c->erase_pending_list, &c->blocks[b]));
		KT_EXPECT_TRUE(on(&c->bad_list, &c->blocks[worn]));
		KT_ASSERT_EQ(m.unmount(), 0L);
	}

	/* A new scan of the same chips takes the bad blocks from the flash table. */
	nandt::keep_flash = true;
	nandt::boxed d(1, BBT_USE_FLASH);
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, 0), 1);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, u64(worn) * BLOCK), 1);
	KT_EXPECT_EQ(mtd_block_isbad(mtd, BLOCK), 0);
	nand_mount m(mtd);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	expect_written_files();
	jffs2_fs_info *c = jfm::mounted_at(jfm::MNT);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_TRUE(on(&c->bad_list, &c->blocks[worn]));
}

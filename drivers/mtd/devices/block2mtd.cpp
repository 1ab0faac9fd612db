/*
 * A block device as an MTD device: reads and writes go through the block
 * device's page cache, and an erase fills pages with 0xFF. Devices come
 * and go by the parameter "block2mtd.block2mtd" ("DEVICE[,ERASESIZE[,WRITESIZE]]"
 * or "DEVICE,remove"), on the command line or written later.
 */
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

namespace {

// Turns a parameter string into an opened block device wrapped in a block2mtd_dev, registers the
// mtd_info inside it and keeps the wrapper on blkmtd_device_list until removal. MTD calls find the
// wrapper through mtd->priv and work page by page, so changes reach the disk by later writeback or
// a sync. Writes and erases of a device serialise on its write_mutex. A parameter set before
// block2mtd_init has run is stored and acted on there; later ones act at once.
constexpr unsigned OPEN_MODE = FMODE_READ | FMODE_WRITE | FMODE_EXCL;
constexpr u8 ERASE_STATE_ERASING = 2;
constexpr size_t PARAM_LEN = 104, DEVICE_NAME_LEN = 80;
constexpr char NAME_PREFIX[] = "block2mtd: ";

// Owns mtd.name and the open blkdev, which block2mtd_free_device releases together with the
// structure itself.
struct block2mtd_dev {
	list_head list;
	block_device *blkdev;
	mtd_info mtd;
	::mutex write_mutex;
};

constinit LIST_HEAD(blkmtd_device_list);
char block2mtd_paramline[PARAM_LEN];
bool block2mtd_init_called;

block2mtd_dev *of(mtd_info *mtd) { return static_cast<block2mtd_dev *>(mtd->priv); }

// sizeof counts the terminating NUL, so the minus 1 skips exactly the 11 characters of the prefix.
// The name format in add_device must keep that length, or remove_device would compare the wrong
// text.
const char *path_of(const block2mtd_dev *dev) { return dev->mtd.name + sizeof(NAME_PREFIX) - 1; }

page *page_read(address_space *mapping, pgoff_t index)
{
	// The page comes back with a reference that the caller must drop by page_cache_release, or as
	// an error pointer.
	return read_cache_page(mapping, index, reinterpret_cast<filler_t *>(mapping->a_ops->readpage), nullptr);
}

/* Changes a page under its lock, so that readers see it whole before or after. */
void change_page(address_space *mapping, page *pg, const u8 *src, size_t offset, size_t len)
{
	lock_page(pg);
	u8 *p = static_cast<u8 *>(page_address(pg)) + offset;
	if (src)
		memcpy(p, src, len);
	else
		memset(p, 0xff, len);
	set_page_dirty(pg);
	unlock_page(pg);
	// Called after the unlock because it may sleep to throttle a writer that dirties pages too
	// fast.
	balance_dirty_pages_ratelimited(mapping);
}

bool all_ones(const page *pg)
{
	const u32 *w = static_cast<const u32 *>(page_address(const_cast<page *>(pg)));
	for (size_t i = 0; i < PAGE_SIZE / 4; i++)
		if (w[i] != ~0u)
			return false;
	return true;
}

/* 64-bit page numbers and count: an erase of 4 GiB or more covers all of it. */
int erase_pages(block2mtd_dev *dev, u64 to, u64 len)
{
	address_space *mapping = dev->blkdev->bd_inode->i_mapping;
	pgoff_t index = pgoff_t(to >> PAGE_SHIFT);
	for (u64 pages = len >> PAGE_SHIFT; pages; pages--, index++) {
		page *pg = page_read(mapping, index);
		if (IS_ERR(pg))
			return int(PTR_ERR(pg));
		// A page that is already all 0xFF stays clean, which spares a write to the disk.
		if (!all_ones(pg))
			change_page(mapping, pg, nullptr, 0, PAGE_SIZE);
		page_cache_release(pg);
	}
	return 0;
}

int block2mtd_erase(mtd_info *mtd, erase_info *instr)
{
	block2mtd_dev *dev = of(mtd);
	instr->state = ERASE_STATE_ERASING;
	mutex_lock(&dev->write_mutex);
	int err = erase_pages(dev, instr->addr, instr->len);
	mutex_unlock(&dev->write_mutex);
	if (err) {
		printk(KERN_ERR "block2mtd: erase failed err = %d\n", err);
		instr->state = MTD_ERASE_STATE_FAILED;
	} else {
		instr->state = MTD_ERASE_STATE_DONE;
	}
	// The final state is set before the callback, which may look at it. The mutex is free by then,
	// so a callback that writes to the same device doesn't deadlock.
	mtd_erase_callback(instr);
	return err;
}

/* Each page piece of [pos, pos + len) copied out of the page cache, or into it when write is set. */
int transfer_pages(block2mtd_dev *dev, u64 pos, size_t len, size_t *retlen, u8 *buf, bool write)
{
	address_space *mapping = dev->blkdev->bd_inode->i_mapping;
	pgoff_t index = pgoff_t(pos >> PAGE_SHIFT);
	size_t offset = size_t(pos & (PAGE_SIZE - 1));
	while (len) {
		// With 4096-byte pages, pos 5000 and len 5000 start in page 1 at offset 904 and move 3192
		// bytes, then 1808 bytes from the start of page 2.
		size_t n = min(PAGE_SIZE - offset, len);
		page *pg = page_read(mapping, index);
		if (IS_ERR(pg))
			return int(PTR_ERR(pg));
		u8 *cached = static_cast<u8 *>(page_address(pg)) + offset;
		if (!write)
			memcpy(buf, cached, n);
		else if (memcmp(cached, buf, n)) /* unchanged bytes leave the page clean */
			change_page(mapping, pg, buf, offset, n);
		page_cache_release(pg);
		// Counted piece by piece, so after a failed page read it still tells how much was moved.
		// It adds to whatever value the caller put there.
		if (retlen)
			*retlen += n;
		buf += n;
		len -= n;
		index++;
		offset = 0;
	}
	return 0;
}

/* Reads take no lock: a page changes only under its page lock. */
int block2mtd_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return transfer_pages(of(mtd), from, len, retlen, buf, false);
}

int block2mtd_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	block2mtd_dev *dev = of(mtd);
	mutex_lock(&dev->write_mutex);
	// The cast only fits the shared signature: with write set, buf is read and not stored to.
	int err = transfer_pages(dev, to, len, retlen, const_cast<u8 *>(buf), true);
	mutex_unlock(&dev->write_mutex);
	return err;
}

void block2mtd_sync(mtd_info *mtd) { sync_blockdev(of(mtd)->blkdev); }

// Also takes a half-built device from add_device: the zeroed allocation leaves name and blkdev
// null until they are set. A listed device must be synced and unlinked first, since the
// invalidation drops only clean pages.
void block2mtd_free_device(block2mtd_dev *dev)
{
	kfree(const_cast<char *>(dev->mtd.name));
	if (dev->blkdev) {
		invalidate_mapping_pages(dev->blkdev->bd_inode->i_mapping, 0, ~0ul);
		// The mode must match the one used to open, because FMODE_EXCL here also gives up the
		// exclusive claim.
		blkdev_put(dev->blkdev, OPEN_MODE);
	}
	kfree(dev);
}

block_device *open_device(const char *devname, void *holder)
{
	block_device *bdev = blkdev_get_by_path(devname, OPEN_MODE, holder);
	if (!IS_ERR(bdev))
		return bdev;
	/* Names the boot-time resolver knows, such as a major:minor pair. */
	dev_t devt = name_to_dev_t(devname);
	// An unresolved name yields 0, and then the error of the path lookup is returned, so a caller
	// needs only IS_ERR.
	return devt ? blkdev_get_by_dev(devt, OPEN_MODE, holder) : bdev;
}

void add_device(const char *devname, u32 erase_size, u32 write_size)
{
	auto *dev = static_cast<block2mtd_dev *>(kmalloc(sizeof(block2mtd_dev), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return;
	block_device *bdev = open_device(devname, dev);
	if (IS_ERR(bdev)) {
		printk(KERN_ERR "block2mtd: error: cannot open device %s\n", devname);
		goto fail;
	}
	// From here on the fail path also closes the block device.
	dev->blkdev = bdev;
	// Keeps a block device that is itself backed by MTD from being wrapped as MTD again.
	if (MAJOR(bdev->bd_dev) == MTD_BLOCK_MAJOR) {
		printk(KERN_ERR "block2mtd: attempting to use an MTD device as a block device\n");
		goto fail;
	}
	__mutex_init(&dev->write_mutex, "&dev->write_mutex", nullptr);
	{
		// The braces end the scope of n and name before the fail label, since C++ forbids a goto
		// past an initialisation into its scope.
		size_t n = strlen(NAME_PREFIX) + strlen(devname) + 1;
		char *name = static_cast<char *>(kmalloc(n, GFP_KERNEL));
		if (!name)
			goto fail;
		snprintf(name, n, "block2mtd: %s", devname);
		dev->mtd.name = name;
	}
	// Rounds down to whole pages, so no access within the size meets a partial last page: 10000
	// bytes become 8192 with 4 KiB pages.
	dev->mtd.size = u64(i_size_read(bdev->bd_inode)) & ~u64(PAGE_SIZE - 1);
	dev->mtd.erasesize = erase_size;
	dev->mtd.writesize = write_size;
	dev->mtd.writebufsize = PAGE_SIZE;
	dev->mtd.type = MTD_TYPE_RAM;
	dev->mtd.flags = MTD_FLAG_WRITEABLE | MTD_FLAG_BIT_WRITEABLE | MTD_FLAG_NO_ERASE;
	dev->mtd.erase = block2mtd_erase;
	dev->mtd.read = block2mtd_read;
	dev->mtd.write = block2mtd_write;
	dev->mtd.sync = block2mtd_sync;
	dev->mtd.priv = dev;
	dev->mtd.owner = nullptr;
	// Registration waits until the fields above are filled in, because the device can be used as
	// soon as it succeeds.
	if (mtd_device_parse_register(&dev->mtd, nullptr, nullptr, nullptr, 0))
		goto fail;
	list_add(&dev->list, &blkmtd_device_list);
	printk(KERN_INFO "block2mtd: mtd%d: [%s] erase_size = %dKiB [%d] write_size = %dKiB [%d]\n",
	       dev->mtd.index, path_of(dev), int(erase_size >> 10), int(erase_size), int(write_size >> 10),
	       int(write_size));
	return;
fail:
	block2mtd_free_device(dev);
}

void remove_device(const char *devname)
{
	block2mtd_dev *dev;
	list_for_each_entry(dev, &blkmtd_device_list, list) {
		if (strcmp(path_of(dev), devname))
			continue;
		sync_blockdev(dev->blkdev);
		int err = del_mtd_device(&dev->mtd);
		// A refused removal leaves the device listed and working.
		if (err) {
			printk(KERN_INFO "block2mtd: mtd%d: [%s] cannot remove: %d\n", dev->mtd.index, devname, err);
			return;
		}
		printk(KERN_INFO "block2mtd: mtd%d: [%s] removed\n", dev->mtd.index, devname);
		list_del(&dev->list);
		block2mtd_free_device(dev);
		// The loop must end here: its next step would read the list link of the freed dev.
		return;
	}
	printk(KERN_INFO "block2mtd: no such device: %s\n", devname);
}

/* A number with an optional binary unit: K/k, M or G, then "i", then an optional "B". */
int parse_num(u32 *out, const char *token)
{
	char *end;
	// Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8.
	u32 n = u32(simple_strtoul(token, &end, 0));
	if (*end) {
		int shift;
		switch (*end) {
		case 'K':
		case 'k':
			shift = 10;
			break;
		case 'M':
			shift = 20;
			break;
		case 'G':
			shift = 30;
			break;
		default:
			return -EINVAL;
		}
		// "64Ki" and "64KiB" both give 65536, while a bare "64K" is refused here.
		if (*++end != 'i')
			return -EINVAL;
		if (*++end == 'B')
			end++;
		if (*end)
			return -EINVAL;
		n <<= shift;
	}
	*out = n;
	return 0;
}

/* The next comma-separated field of *s, cutting it there; null when *s is null. */
char *next_field(char **s)
{
	char *field = *s;
	if (!field)
		return nullptr;
	// Adjacent commas give an empty field instead of being skipped, so "x,,1" has an empty erase
	// size, which parses as 0 and is refused.
	char *comma = strchr(field, ',');
	if (comma)
		*comma++ = '\0';
	*s = comma;
	return field;
}

void block2mtd_setup2(const char *val)
{
	char buf[PARAM_LEN];
	if (strnlen(val, PARAM_LEN) >= PARAM_LEN) {
		printk(KERN_ERR "block2mtd: parameter too long\n");
		return;
	}
	// The fields are cut in place, so the work is done on a copy; val is const.
	strlcpy(buf, val, sizeof(buf));
	size_t len = strlen(buf);
	// A value written by echo ends in a newline, which would otherwise stick to the last field.
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	char *rest = buf;
	char *token[3];
	for (auto &t : token)
		t = next_field(&rest);
	// Any third comma leaves rest non-null, even with nothing after it: "x,4096,1," is refused.
	if (rest) {
		printk(KERN_ERR "block2mtd: too many arguments\n");
		return;
	}
	if (!token[0] || !*token[0]) {
		printk(KERN_ERR "block2mtd: no argument\n");
		return;
	}
	if (strlen(token[0]) >= DEVICE_NAME_LEN) {
		printk(KERN_ERR "block2mtd: device name too long\n");
		return;
	}
	// Tested before the number parse, which would reject the word.
	if (token[1] && !strcmp(token[1], "remove")) {
		remove_device(token[0]);
		return;
	}
	u32 erase_size = PAGE_SIZE, write_size = 1;
	/* An erase size of 0 would make every block computation divide by zero. */
	if (token[1] && (parse_num(&erase_size, token[1]) || !erase_size)) {
		printk(KERN_ERR "block2mtd: illegal erase size\n");
		return;
	}
	// Unlike a bad erase size, a bad write size doesn't stop the device from being added; it falls
	// back to 1.
	if (token[2] && parse_num(&write_size, token[2])) {
		printk(KERN_ERR "illegal write size");
		write_size = 1;
	}
	add_device(token[0], erase_size, write_size);
}

// Returns 0 even when block2mtd_setup2 rejects the value, so errors show only in the log. Before
// init each value overwrites the stored one, and only the last takes effect.
int block2mtd_setup(const char *val, const kernel_param *)
{
	if (!val)
		return 0;
	if (block2mtd_init_called)
		block2mtd_setup2(val);
	else
		strlcpy(block2mtd_paramline, val, sizeof(block2mtd_paramline));
	return 0;
}

constinit const param_ops block2mtd_param_ops = { .set = block2mtd_setup, .get = nullptr, .free = nullptr };

int __init block2mtd_init()
{
	if (block2mtd_paramline[0])
		block2mtd_setup2(block2mtd_paramline);
	block2mtd_init_called = true;
	return 0;
}

} // namespace

// Mode 0200 makes the parameter write-only, in line with the null get operation.
kernel_param_named("block2mtd.block2mtd", block2mtd_paramline, block2mtd_param_ops, 0200);

void block2mtd_exit()
{
	block2mtd_dev *dev, *next;
	// The safe form fetches the next entry beforehand, as the body frees dev.
	list_for_each_entry_safe(dev, next, &blkmtd_device_list, list) {
		sync_blockdev(dev->blkdev);
		mtd_device_unregister(&dev->mtd);
		printk(KERN_INFO "block2mtd: mtd%d: [%s] removed\n", dev->mtd.index, path_of(dev));
		list_del(&dev->list);
		block2mtd_free_device(dev);
	}
}

device_initcall(block2mtd_init, 525);

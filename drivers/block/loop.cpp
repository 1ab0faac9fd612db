/*
 * Loop devices: disks "loopN" of major 7 whose sectors are the bytes of a
 * backing file (a regular file or another block device), from a byte
 * offset and up to a size limit, optionally through a byte transformation.
 * Bios wait on the device's list for its worker thread "loopN", which does
 * all the file I/O through the file's own read and write paths (its page
 * cache); switch and flush requests travel through the same list so that
 * they are ordered with the bios. "loop-control" makes, removes and finds
 * free devices; opening a number of the major makes its device.
 *
 * Locks: loop_index_mutex for the id map and against removal during open;
 * each device's lo_ctl_mutex for its ioctls, open count and release. The
 * bio list is guarded by masking interrupts.
 */
#include <qarno/loop.h>
#include <qarno/bio.h>
#include <qarno/blk_ioctl.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/capability.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/kthread.h>
#include <qarno/miscdevice.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <asm/page.h>

int kernel_read(file *f, loff_t offset, char *addr, unsigned long count);

// loop_set_fd goes from UNBOUND to BOUND, loop_clr_fd through RUNNING_DOWN back to UNBOUND.
// loop_make_request takes bios only in BOUND, so RUNNING_DOWN turns new ones away while the worker
// empties its list.
enum { UNBOUND, BOUND, RUNNING_DOWN };

// One per device, allocated zeroed by loop_add and freed by loop_remove. It is reached through the
// id map and through the disk's private_data. The binding fields, from the backing file to the
// worker, mean something only between loop_set_fd and loop_clr_fd.
struct loop_dev {
	int lo_number;
	int lo_open_count;
	loff_t lo_offset;
	loff_t lo_sizelimit;
	u32 lo_flags;
	int (*transfer)(loop_dev *lo, int cmd, page *raw_page, unsigned raw_off, page *loop_page,
			unsigned loop_off, int size, u64 block);
	char lo_file_name[LO_NAME_BYTES];
	char lo_transfer_name[LO_NAME_BYTES];
	char lo_key[LO_KEY_BYTES];
	int lo_key_size;
	loop_transfer_ops *lo_transfer_kind;
	u32 lo_init[2];
	// The user who set the key; while a key is set, another user needs CAP_SYS_ADMIN to change the
	// status.
	u32 lo_key_owner;
	int (*ioctl)(loop_dev *lo, int cmd, unsigned long arg);
	// Holds one file reference from loop_set_fd until loop_clr_fd; loop_change_fd trades it for a
	// reference to the new file.
	file *lo_backing_file;
	block_device *lo_device;
	unsigned lo_blocksize;
	void *key_data;
	// The allocation mask the backing file's mapping had before no_io_into_backing narrowed it. It
	// belongs to the current backing file, so it has to be restored before that file is exchanged
	// or dropped.
	gfp_t saved_gfp;
	bio_list lo_bio_list;
	// Length of lo_bio_list, changed together with it under masked interrupts. The throttling code
	// reads it without masking, so the limit is approximate.
	unsigned lo_bio_count;
	int lo_state;
	mutex lo_ctl_mutex;
	// Null while unbound, which is how loop_flush knows that nobody would answer.
	task_struct *lo_worker;
	wait_queue_head lo_event;
	wait_queue_head lo_req_wait;
	blk_queue *lo_queue;
	gendisk *lo_disk;
};

namespace {

constinit DEFINE_IDR(loop_index_idr);
constinit DEFINE_MUTEX(loop_index_mutex);
// part_shift is the number of minor bits each device keeps for its partitions. With 4, loop2
// starts at minor 2 << 4 = 32 and owns minors 32 to 47.
constinit int max_loop, max_part, part_shift;
// Indexed by transfer number; a null slot makes loop_set_status refuse that number with -EINVAL.
constinit loop_transfer_ops *transfer_table[LO_TRANSFER_SLOTS];

kernel_param_named("loop.max_loop", max_loop, param_ops_int, 0444);
kernel_param_named("loop.max_part", max_part, param_ops_int, 0444);

int __init max_loop_setup(char *str)
{
	// Base 0 lets the number be given in decimal, octal or hexadecimal.
	max_loop = int(simple_strtol(str, nullptr, 0));
	return 1;
}

} // namespace

__setup("max_loop=", max_loop_setup, 073);

/* Transfers */

namespace {

int transfer_plain(loop_dev *, int cmd, page *raw_page, unsigned raw_off, page *loop_page, unsigned loop_off,
		  int size, u64)
{
	char *raw = static_cast<char *>(page_address(raw_page)) + raw_off;
	char *loop = static_cast<char *>(page_address(loop_page)) + loop_off;
	if (cmd == READ)
		memcpy(loop, raw, size);
	else
		memcpy(raw, loop, size);
	// A long bio makes one call after another, so each gives other tasks a chance to run.
	_cond_resched();
	return 0;
}

// XOR undoes itself, so both directions share the loop and only source and destination change
// places. The raw side is the backing file's bytes, the loop side the bio's.
int transfer_xor(loop_dev *lo, int cmd, page *raw_page, unsigned raw_off, page *loop_page, unsigned loop_off,
		 int size, u64)
{
	const u8 *in;
	u8 *out;
	u8 *raw = static_cast<u8 *>(page_address(raw_page)) + raw_off;
	u8 *loop = static_cast<u8 *>(page_address(loop_page)) + loop_off;
	if (cmd == READ) {
		in = raw;
		out = loop;
	} else {
		in = loop;
		out = raw;
	}
	const char *key = lo->lo_key;
	int keysize = lo->lo_key_size;
	if (keysize <= 0)
		return -EINVAL;
	// The key starts over every 512 bytes, so a sector decodes the same whichever call it arrives
	// in, provided calls start on a sector. With a 3-byte key, byte 511 uses key[511 % 3 = 1] and
	// byte 512 uses key[0] again.
	for (int i = 0; i < size; i++)
		out[i] = in[i] ^ u8(key[(i & 511) % keysize]);
	_cond_resched();
	return 0;
}

int xor_init(loop_dev *, const loop_status64 *info) { return info->lo_key_size <= 0 ? -EINVAL : 0; }

constinit loop_transfer_ops plain_kind = {.number = LO_TRANSFER_PLAIN, .transfer = transfer_plain};
constinit loop_transfer_ops xor_kind = {.number = LO_TRANSFER_XOR, .transfer = transfer_xor, .init = xor_init};

int release_transfer(loop_dev *lo)
{
	// Without a kind there is nothing to undo and the result is 0. With one, the pointers are
	// cleared even when its release fails, and the module reference is dropped last because
	// release is the module's code.
	int err = 0;
	loop_transfer_ops *kind = lo->lo_transfer_kind;
	if (kind) {
		if (kind->release)
			err = kind->release(lo);
		lo->transfer = nullptr;
		/* The hook is the kind's code: it goes with the module reference. */
		lo->ioctl = nullptr;
		lo->lo_transfer_kind = nullptr;
		module_put(kind->owner);
	}
	return err;
}

int init_transfer(loop_dev *lo, loop_transfer_ops *kind, const loop_status64 *i)
{
	if (!kind)
		return 0;
	// The reference is taken before init runs the module's code and is kept only on success;
	// release_transfer gives it back.
	if (kind->owner && !try_module_get(kind->owner))
		return -EINVAL;
	int err = kind->init ? kind->init(lo, i) : 0;
	if (err)
		module_put(kind->owner);
	else
		lo->lo_transfer_kind = kind;
	return err;
}

/* Sizes */

loff_t size_in_sectors(loff_t offset, loff_t sizelimit, file *f)
{
	// A limit of 0 means no limit, and a partial last sector is cut off. A 10000-byte file at
	// offset 1024 leaves 8976 bytes, 17 sectors (8704 bytes); with a limit of 4096 it is 8
	// sectors. An offset beyond the end gives an empty device.
	loff_t size = i_size_read(f->f_mapping->host);
	loff_t loopsize = offset > 0 ? size - offset : size;
	if (offset > 0 && loopsize < 0)
		return 0;
	if (sizelimit > 0 && sizelimit < loopsize)
		loopsize = sizelimit;
	return loopsize >> 9;
}

loff_t device_sectors(loop_dev *lo, file *f) { return size_in_sectors(lo->lo_offset, lo->lo_sizelimit, f); }

// Sets offset and limit together with both records of the size, the disk's capacity in sectors and
// the block device's size in bytes, then tells user space. It needs a backing file, so callers
// check for BOUND first.
int resize(loop_dev *lo, loff_t offset, loff_t sizelimit)
{
	loff_t size = size_in_sectors(offset, sizelimit, lo->lo_backing_file);
	block_device *bdev = lo->lo_device;
	lo->lo_offset = offset;
	lo->lo_sizelimit = sizelimit;
	set_capacity(lo->lo_disk, u64(size));
	bd_set_size(bdev, size << 9);
	kobject_uevent(&disk_to_dev(bdev->bd_disk)->kobj, KOBJ_CHANGE);
	return 0;
}

unsigned backing_block_size(file *f)
{
	inode *i = f->f_mapping->host;
	// The unit in which read_segment feeds a transfer: the block size of a backing block device, a
	// page for a regular file.
	return S_ISBLK(i->i_mode) ? block_size(I_BDEV(i)) : PAGE_SIZE;
}

bool is_loop_device(file *f)
{
	inode *i = file_inode(f);
	return i && S_ISBLK(i->i_mode) && MAJOR(i->i_rdev) == LOOP_MAJOR;
}

/* The bio list */

void queue_bio(loop_dev *lo, bio *b)
{
	// The list and its count change together, so next_bio cannot see one without the other.
	guard<irqsave> g(nullptr);
	bio_list_add(&lo->lo_bio_list, b);
	lo->lo_bio_count++;
}

bio *next_bio(loop_dev *lo)
{
	guard<irqsave> g(nullptr);
	bio *b = bio_list_pop(&lo->lo_bio_list);
	if (b)
		lo->lo_bio_count--;
	return b;
}

bool bio_list_waiting(loop_dev *lo)
{
	guard<irqsave> g(nullptr);
	return !bio_list_empty(&lo->lo_bio_list);
}

void wait_for_room(loop_dev *lo)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// Going on the wait queue before testing the count matters: a wake-up between test and
		// sleep then makes io_schedule return instead of being lost.
		prepare_to_wait(&lo->lo_req_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (lo->lo_bio_count < lo->lo_queue->nr_congestion_off)
			break;
		io_schedule();
	}
	finish_wait(&lo->lo_req_wait, &wait);
}

// Entry point for bios, run in the submitter's context; it only queues, and the worker does the
// I/O. Unbound devices and writes to read-only ones end at once with -EIO.
void loop_make_request(blk_queue *q, bio *old_bio)
{
	loop_dev *lo = static_cast<loop_dev *>(q->queuedata);
	bool write = old_bio->bi_rw & RQ_WRITE;
	if (lo->lo_state != BOUND || (write && (lo->lo_flags & LO_READ_ONLY))) {
		bio_endio(old_bio, -EIO);
		return;
	}
	// The submitter is held at one mark and let go at a lower one, so it does not sleep and wake
	// for each bio. With marks of, say, 8 and 6, it sleeps once 8 bios wait and goes on when 5 are
	// left.
	if (lo->lo_bio_count >= q->nr_congestion_on)
		wait_for_room(lo);
	queue_bio(lo, old_bio);
	wake_up(&lo->lo_event);
}

/* The worker's I/O */

/*
 * Whether the bytes move as they are: the plain copy, or no transfer at
 * all once the device's kind was unregistered under it.
 */
bool plain_copy(const loop_dev *lo) { return !lo->transfer || lo->transfer == transfer_plain; }

/* The transfer of the moment: the worker may sleep between calls while the kind goes. */
int do_transfer(loop_dev *lo, int cmd, page *raw_page, unsigned raw_off, page *loop_page, unsigned loop_off,
		int size, u64 block)
{
	// Loaded once, so that the pointer tested is the one called: release_transfer may clear the
	// field between two uses.
	auto fn = __atomic_load_n(&lo->transfer, __ATOMIC_RELAXED);
	return (fn ? fn : transfer_plain)(lo, cmd, raw_page, raw_off, loop_page, loop_off, size, block);
}

/* One segment to the file at pos, transformed first through tmp unless the bio is a plain copy (no tmp). */
int write_segment(loop_dev *lo, bio_vec *bvec, loff_t pos, page *tmp)
{
	const char *data = static_cast<char *>(page_address(bvec->bv_page)) + bvec->bv_offset;
	if (tmp) {
		// The bio's page is the loop side and tmp the raw side, so the caller's data is not
		// altered. The block number is the file position in 512-byte units.
		int ret = do_transfer(lo, WRITE, tmp, 0, bvec->bv_page, bvec->bv_offset, int(bvec->bv_len), u64(pos) >> 9);
		if (ret) {
			printk(KERN_ERR "loop: Transfer error at byte offset %llu, length %i.\n", (unsigned long long)pos,
			       int(bvec->bv_len));
			return ret > 0 ? -EIO : ret;
		}
		data = static_cast<char *>(page_address(tmp));
	}
	ssize_t bw = kernel_write(lo->lo_backing_file, data, bvec->bv_len, pos);
	// A write that comes up short is a failure too: a negative result is passed on, a short count
	// becomes -EIO.
	if (bw == ssize_t(bvec->bv_len))
		return 0;
	printk(KERN_ERR "loop: Write error at byte offset %llu, length %i.\n", (unsigned long long)pos,
	       int(bvec->bv_len));
	return bw < 0 ? int(bw) : -EIO;
}

int write_bio(loop_dev *lo, bio *b, loff_t pos)
{
	page *tmp = nullptr;
	// Decided once for the whole bio, and tmp carries the decision to each segment. GFP_NOIO
	// because this is the worker: an allocation that waited for I/O could wait for a bio only this
	// thread can finish.
	if (!plain_copy(lo)) {
		tmp = alloc_page(GFP_NOIO);
		if (!tmp) {
			printk(KERN_ERR "loop: Failed to allocate temporary page for write.\n");
			return -ENOMEM;
		}
	}
	int ret = 0;
	// The first failing segment stops the loop; the ones before it are already written.
	for (unsigned i = b->bi_idx; i < b->bi_vcnt && !ret; i++) {
		ret = write_segment(lo, &b->bi_io_vec[i], pos, tmp);
		pos += b->bi_io_vec[i].bv_len;
	}
	if (tmp)
		__free_page(tmp);
	return ret;
}

/*
 * One segment from the file at pos: the bytes read, 0 at the end of the
 * file, or an error. Without tmp the bio is a plain copy; otherwise the
 * transfer sees at most a block at a time.
 */
int read_segment(loop_dev *lo, bio_vec *bvec, loff_t pos, page *tmp)
{
	char *dest = static_cast<char *>(page_address(bvec->bv_page)) + bvec->bv_offset;
	if (!tmp)
		return kernel_read(lo->lo_backing_file, pos, dest, bvec->bv_len);
	unsigned done = 0;
	while (done < bvec->bv_len) {
		// Together with index this gives the 512-byte block number for the transfer. With 4 KiB
		// pages, pos 13824 is page 3 at offset 1536, so (3 << 3) + 3 = 27, the same as 13824 >> 9
		// in write_segment. The two must agree, or a transfer that uses the number could not read
		// back what it wrote.
		unsigned in_page = unsigned(pos & (PAGE_SIZE - 1));
		// The page bound is needed because tmp is a single page, while the backing block size and
		// the segment may be larger.
		unsigned n = min(min(bvec->bv_len - done, lo->lo_blocksize), unsigned(PAGE_SIZE));
		int got = kernel_read(lo->lo_backing_file, pos, static_cast<char *>(page_address(tmp)), n);
		if (got <= 0)
			return done ? int(done) : got;
		u64 index = u64(pos) >> PAGE_SHIFT;
		if (do_transfer(lo, READ, tmp, 0, bvec->bv_page, bvec->bv_offset + done, got, (index << 3) + (in_page >> 9))) {
			printk(KERN_ERR "loop: transfer error block %ld\n", long(index));
			return -EINVAL;
		}
		done += unsigned(got);
		pos += got;
		// Fewer bytes than asked for is taken as the end of the file; the caller sees a short
		// count.
		if (unsigned(got) < n)
			break;
	}
	return int(done);
}

/*
 * A short read ends the bio: what was read stays, and only the unread
 * rest of the bio reads as zeros.
 */
int read_bio(loop_dev *lo, bio *b, loff_t pos)
{
	page *tmp = nullptr;
	if (!plain_copy(lo)) {
		tmp = alloc_page(GFP_NOIO);
		if (!tmp)
			return -ENOMEM;
	}
	int ret = 0;
	unsigned i = b->bi_idx;
	for (; i < b->bi_vcnt; i++) {
		bio_vec *bv = &b->bi_io_vec[i];
		int got = read_segment(lo, bv, pos, tmp);
		if (got < 0) {
			ret = got;
			break;
		}
		if (unsigned(got) < bv->bv_len) {
			memset(static_cast<char *>(page_address(bv->bv_page)) + bv->bv_offset + got, 0, bv->bv_len - got);
			for (i++; i < b->bi_vcnt; i++)
				memset(static_cast<char *>(page_address(b->bi_io_vec[i].bv_page)) + b->bi_io_vec[i].bv_offset,
				       0, b->bi_io_vec[i].bv_len);
			break;
		}
		pos += got;
	}
	if (tmp)
		__free_page(tmp);
	return ret;
}

int sync_error(file *f)
{
	int ret = vfs_fsync(f, 0);
	// -EINVAL from the sync is not counted as a failure; other errors are folded into -EIO.
	return ret && ret != -EINVAL ? -EIO : 0;
}

int discard_range(loop_dev *lo, bio *b, loff_t pos)
{
	file *f = lo->lo_backing_file;
	// With a key set, a punched hole would come back as transformed zeros and not as zeros, so
	// discards are refused. set_discard applies the same test when it advertises them.
	if (!f->f_op || !f->f_op->fallocate || lo->lo_key_size)
		return -EOPNOTSUPP;
	int ret = int(f->f_op->fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pos, b->bi_size));
	/* A range or a mode the file refuses is told as it is; any other failure is an I/O error. */
	return ret && ret != -EINVAL && ret != -EOPNOTSUPP ? -EIO : ret;
}

int do_bio(loop_dev *lo, bio *b)
{
	// Sectors count from the start of the device, lo_offset from the start of the file: sector 4
	// with an offset of 1024 is file position 2048 + 1024 = 3072.
	loff_t pos = (loff_t(b->bi_sector) << 9) + lo->lo_offset;
	if (!(b->bi_rw & RQ_WRITE))
		return read_bio(lo, b, pos);
	// A flush covers what was written before this bio, so it comes first; FUA covers the bio's own
	// data, so its sync follows the write. A flush without data passes through write_bio with no
	// segments.
	if (b->bi_rw & RQ_FLUSH) {
		int ret = sync_error(lo->lo_backing_file);
		if (ret)
			return ret;
	}
	if (b->bi_rw & RQ_DISCARD)
		return discard_range(lo, b, pos);
	int ret = write_bio(lo, b, pos);
	if (!ret && (b->bi_rw & RQ_FUA))
		ret = sync_error(lo->lo_backing_file);
	return ret;
}

/* A request to the worker that carries no device: a file switch, or (no file) a flush. */
struct switch_request {
	file *f;
	completion wait;
};

// Keeps page-cache allocations for the backing file from starting I/O or entering a filesystem.
// The worker makes them while serving a bio, and under memory pressure they could otherwise wait
// for writeback to this very device.
void no_io_into_backing(loop_dev *lo, file *f)
{
	address_space *mapping = f->f_mapping;
	lo->saved_gfp = mapping_gfp_mask(mapping);
	mapping_set_gfp_mask(mapping, lo->saved_gfp & ~(__GFP_IO | __GFP_FS));
}

void switch_file(loop_dev *lo, switch_request *p)
{
	file *f = p->f;
	file *old = lo->lo_backing_file;
	if (!f)
		return;
	// The old mapping gets its mask back before saved_gfp is overwritten for the new one. The
	// order also holds when both files share a mapping, as the full mask is then back in place
	// before it is saved again.
	mapping_set_gfp_mask(old->f_mapping, lo->saved_gfp);
	lo->lo_backing_file = f;
	lo->lo_blocksize = backing_block_size(f);
	no_io_into_backing(lo, f);
}

void loop_handle_bio(loop_dev *lo, bio *b)
{
	// A bio without a device comes from loop_switch. Its request lives on the waiter's stack, so p
	// must not be touched after complete; the bio is a separate allocation and is put afterwards.
	if (!b->bi_bdev) {
		switch_request *p = static_cast<switch_request *>(b->bi_private);
		switch_file(lo, p);
		complete(&p->wait);
		bio_put(b);
		return;
	}
	bio_endio(b, do_bio(lo, b));
}

void wait_for_work(loop_dev *lo)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// Queued before the conditions are tested, so neither a new bio nor a stop request can
		// slip in unnoticed before schedule.
		prepare_to_wait(&lo->lo_event, &wait, TASK_INTERRUPTIBLE);
		if (bio_list_waiting(lo) || kthread_should_stop())
			break;
		schedule();
	}
	finish_wait(&lo->lo_event, &wait);
}

int loop_thread(void *data)
{
	loop_dev *lo = static_cast<loop_dev *>(data);
	set_user_nice(get_current(), -20);
	// A stop request ends the thread only when the list is empty, so bios already queued are still
	// carried out against the backing file.
	while (!kthread_should_stop() || bio_list_waiting(lo)) {
		wait_for_work(lo);
		bio *b = next_bio(lo);
		// Woken for a stop with nothing queued: the loop condition decides again.
		if (!b)
			continue;
		// Below the lower mark, so submitters held in wait_for_room may go on.
		if (lo->lo_bio_count < lo->lo_queue->nr_congestion_off)
			wake_up(&lo->lo_req_wait);
		loop_handle_bio(lo, b);
	}
	return 0;
}

/* Queues a request without a device and waits until the worker has done it. */
int loop_switch(loop_dev *lo, file *f)
{
	// May live on the stack because the wait below cannot be interrupted: this function does not
	// return before the worker is done with it.
	switch_request w;
	bio *b = bio_alloc(GFP_KERNEL, 0);
	if (!b)
		return -ENOMEM;
	w.f = f;
	init_completion(&w.wait);
	b->bi_private = &w;
	b->bi_bdev = nullptr;
	// Goes through the normal entry, which puts it behind the bios already waiting. The request
	// must not carry RQ_WRITE, because loop_change_fd uses it on read-only devices, where writes
	// are refused. The device must be BOUND.
	loop_make_request(lo->lo_queue, b);
	wait_for_completion(&w.wait);
	return 0;
}

int loop_flush(loop_dev *lo)
{
	if (!lo->lo_worker)
		return 0;
	return loop_switch(lo, nullptr);
}

/* Sysfs */

loop_dev *dev_to_loop(device *dev) { return static_cast<loop_dev *>(dev_to_disk(dev)->private_data); }

ssize_t backing_file_show(device *dev, device_attribute *, char *buf)
{
	loop_dev *lo = dev_to_loop(dev);
	char *p = nullptr;
	mutex_lock(&lo->lo_ctl_mutex);
	// The path is built at the end of the buffer, so p points somewhere inside it and the move to
	// the front must allow overlap. The byte held back leaves room for the newline.
	if (lo->lo_backing_file)
		p = d_path(&lo->lo_backing_file->f_path, buf, PAGE_SIZE - 1);
	mutex_unlock(&lo->lo_ctl_mutex);
	if (IS_ERR_OR_NULL(p))
		return p ? PTR_ERR(p) : 0;
	ssize_t ret = ssize_t(strlen(p));
	memmove(buf, p, ret);
	buf[ret++] = '\n';
	buf[ret] = 0;
	return ret;
}

ssize_t offset_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_loop(dev)->lo_offset);
}

ssize_t sizelimit_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_loop(dev)->lo_sizelimit);
}

ssize_t flag_show(char *buf, loop_dev *lo, u32 flag)
{
	return sprintf(buf, "%s\n", lo->lo_flags & flag ? "1" : "0");
}

ssize_t autoclear_show(device *dev, device_attribute *, char *buf)
{
	return flag_show(buf, dev_to_loop(dev), LO_AUTOCLEAR);
}

ssize_t partscan_show(device *dev, device_attribute *, char *buf)
{
	return flag_show(buf, dev_to_loop(dev), LO_PARTSCAN);
}

device_attribute loop_attr_backing_file = __ATTR(backing_file, 0444, backing_file_show, nullptr);
device_attribute loop_attr_offset = __ATTR(offset, 0444, offset_show, nullptr);
device_attribute loop_attr_sizelimit = __ATTR(sizelimit, 0444, sizelimit_show, nullptr);
device_attribute loop_attr_autoclear = __ATTR(autoclear, 0444, autoclear_show, nullptr);
device_attribute loop_attr_partscan = __ATTR(partscan, 0444, partscan_show, nullptr);

// Ends with a null; the group appears when a file is bound and goes away when it is unbound.
attribute *loop_attrs[] = {
	&loop_attr_backing_file.attr, &loop_attr_offset.attr,   &loop_attr_sizelimit.attr,
	&loop_attr_autoclear.attr,    &loop_attr_partscan.attr, nullptr,
};
const attribute_group loop_attribute_group = {.name = "loop", .attrs = loop_attrs};

kobject *disk_kobj(loop_dev *lo) { return &disk_to_dev(lo->lo_disk)->kobj; }

void reread_partitions(block_device *bdev) { ioctl_by_bdev(bdev, BLKRRPART, 0); }

/* Binding and unbinding */

/* The status and the capacity change only through a write open or by the administrator. */
bool may_change(unsigned mode) { return (mode & FMODE_WRITE) || capable(CAP_SYS_ADMIN); }

/* The chain of loop devices below f: -EBUSY when it leads back to lo, -EINVAL through an unbound one. */
int check_chain(loop_dev *lo, file *f)
{
	while (is_loop_device(f)) {
		block_device *b = I_BDEV(f->f_mapping->host);
		loop_dev *l = b->bd_disk ? static_cast<loop_dev *>(b->bd_disk->private_data) : nullptr;
		if (!l || l == lo)
			return l ? -EBUSY : -EINVAL;
		// An unbound link has no file to follow, so the chain cannot be checked to its end.
		if (l->lo_state != BOUND || !l->lo_backing_file)
			return -EINVAL;
		f = l->lo_backing_file;
	}
	return 0;
}

bool backing_kind_ok(file *f)
{
	inode *i = f->f_mapping->host;
	return S_ISREG(i->i_mode) || S_ISBLK(i->i_mode);
}

bool file_writable(file *f)
{
	// Needs the file to be open for writing, an operation to write with, and a filesystem not
	// mounted read-only. If one is missing, loop_set_fd binds the device read-only instead of
	// failing.
	inode *i = f->f_mapping->host;
	return (f->f_mode & FMODE_WRITE) && f->f_op && (f->f_op->write || f->f_op->aio_write) &&
	       !(i->i_sb && (i->i_sb->s_flags & MS_RDONLY));
}

// Undoes what loop_set_fd set up before the worker was created. The caller restores the mapping's
// mask first and drops the file afterwards.
void unbind_after_failed_worker(loop_dev *lo, block_device *bdev)
{
	sysfs_remove_group(disk_kobj(lo), &loop_attribute_group);
	lo->lo_worker = nullptr;
	lo->lo_device = nullptr;
	lo->lo_backing_file = nullptr;
	lo->lo_flags = 0;
	set_capacity(lo->lo_disk, 0);
	invalidate_bdev(bdev);
	bd_set_size(bdev, 0);
	kobject_uevent(disk_kobj(lo), KOBJ_CHANGE);
	lo->lo_state = UNBOUND;
}

// Binds the file behind descriptor arg. The reference from fget becomes lo_backing_file's on
// success and is dropped at out_putf on every failure. The checks come before the first change to
// the device, so a refused file leaves it as it was. The caller holds lo_ctl_mutex.
int loop_set_fd(loop_dev *lo, unsigned mode, block_device *bdev, unsigned arg)
{
	file *f = fget(arg);
	if (!f)
		return -EBADF;
	int error = -EBUSY;
	if (lo->lo_state != UNBOUND)
		goto out_putf;
	error = check_chain(lo, f);
	if (error)
		goto out_putf;
	error = -EINVAL;
	if (!backing_kind_ok(f))
		goto out_putf;
	{
		u32 lo_flags = 0;
		if (!file_writable(f) || !(mode & FMODE_WRITE))
			lo_flags |= LO_READ_ONLY;
		lo->lo_blocksize = backing_block_size(f);
		// A fresh binding starts at offset 0 without a limit; loop_set_status may narrow it later.
		loff_t size = size_in_sectors(0, 0, f);
		error = 0;
		set_device_ro(bdev, (lo_flags & LO_READ_ONLY) != 0);
		lo->lo_device = bdev;
		lo->lo_flags = lo_flags;
		lo->lo_backing_file = f;
		lo->transfer = transfer_plain;
		lo->ioctl = nullptr;
		lo->lo_sizelimit = 0;
		lo->lo_offset = 0;
		lo->lo_bio_count = 0;
		lo->lo_bio_list = {nullptr, nullptr};
		no_io_into_backing(lo, f);
		blk_queue_make_request(lo->lo_queue, loop_make_request);
		lo->lo_queue->queuedata = lo;
		// Flushes are announced only where they can matter: the device takes writes and the file
		// can be synced.
		if (!(lo_flags & LO_READ_ONLY) && f->f_op->fsync)
			blk_queue_flush(lo->lo_queue, RQ_FLUSH);
		set_capacity(lo->lo_disk, u64(size));
		bd_set_size(bdev, size << 9);
		sysfs_create_group(disk_kobj(lo), &loop_attribute_group);
		kobject_uevent(disk_kobj(lo), KOBJ_CHANGE);
		set_blocksize(bdev, int(lo->lo_blocksize));
		/* Unbound until the worker exists: a bio meanwhile must not wait for one that may never come. */
		task_struct *t = kthread_create(loop_thread, lo, "loop%d", lo->lo_number);
		if (IS_ERR(t)) {
			error = int(PTR_ERR(t));
			mapping_set_gfp_mask(f->f_mapping, lo->saved_gfp);
			unbind_after_failed_worker(lo, bdev);
			goto out_putf;
		}
		// The thread does not run until it is woken, so the worker pointer and the state are in
		// place before it handles its first bio.
		lo->lo_worker = t;
		lo->lo_state = BOUND;
		wake_up_process(t);
		if (part_shift)
			lo->lo_flags |= LO_PARTSCAN;
		if (lo->lo_flags & LO_PARTSCAN)
			reread_partitions(bdev);
		/* Kept until unbinding, so that the record outlives every open. */
		bdgrab(bdev);
		return 0;
	}
out_putf:
	fput(f);
	return error;
}

/*
 * Unbinds; the caller holds lo_ctl_mutex, which this releases (the file
 * is dropped after it). held_bdev: the caller holds the device's bd_mutex
 * (the last close), so the partitions go without the rescan ioctl.
 */
int loop_clr_fd(loop_dev *lo, bool held_bdev = false)
{
	// Taken now because the fields are cleared below, while the file and its mask are still needed
	// at the end.
	file *filp = lo->lo_backing_file;
	gfp_t gfp = lo->saved_gfp;
	block_device *bdev = lo->lo_device;
	if (lo->lo_state != BOUND) {
		mutex_unlock(&lo->lo_ctl_mutex);
		return -ENXIO;
	}
	// Others still have the device open, so it stays bound and is only marked: the last lo_release
	// finds the flag and unbinds. The caller gets 0 although nothing has been detached yet.
	if (lo->lo_open_count > 1) {
		lo->lo_flags |= LO_AUTOCLEAR;
		mutex_unlock(&lo->lo_ctl_mutex);
		return 0;
	}
	if (!filp) {
		mutex_unlock(&lo->lo_ctl_mutex);
		return -EINVAL;
	}
	// The state changes first so that new bios are refused. kthread_stop then returns only after
	// the worker has emptied its list, and only then may the file and the transfer go.
	lo->lo_state = RUNNING_DOWN;
	kthread_stop(lo->lo_worker);
	lo->lo_backing_file = nullptr;
	release_transfer(lo);
	lo->transfer = nullptr;
	lo->ioctl = nullptr;
	lo->lo_device = nullptr;
	lo->lo_transfer_kind = nullptr;
	lo->lo_offset = 0;
	lo->lo_sizelimit = 0;
	lo->lo_key_size = 0;
	lo->lo_worker = nullptr;
	memset(lo->lo_key, 0, LO_KEY_BYTES);
	memset(lo->lo_transfer_name, 0, LO_NAME_BYTES);
	memset(lo->lo_file_name, 0, LO_NAME_BYTES);
	if (bdev) {
		// Gives back the reference loop_set_fd took with bdgrab.
		bdput(bdev);
		invalidate_bdev(bdev);
	}
	set_capacity(lo->lo_disk, 0);
	sysfs_remove_group(disk_kobj(lo), &loop_attribute_group);
	if (bdev) {
		bd_set_size(bdev, 0);
		kobject_uevent(disk_kobj(lo), KOBJ_CHANGE);
	}
	mapping_set_gfp_mask(filp->f_mapping, gfp);
	lo->lo_state = UNBOUND;
	// Runs before lo_flags is cleared, since it depends on the flag, and after the capacity became
	// 0, so the scan finds no partitions and the old ones go.
	if ((lo->lo_flags & LO_PARTSCAN) && bdev) {
		if (held_bdev)
			rescan_partitions(lo->lo_disk, bdev);
		else
			reread_partitions(bdev);
	}
	lo->lo_flags = 0;
	if (!part_shift)
		lo->lo_disk->flags |= GENHD_FL_NO_PART_SCAN;
	mutex_unlock(&lo->lo_ctl_mutex);
	/* Dropping the file under lo_ctl_mutex could wait on the bdev's own mutex. */
	fput(filp);
	return 0;
}

// Exchanges the file under a running read-only device. The sizes must match because neither
// capacity nor offset is updated here, and a writable device is refused since its writes went to
// the old file.
int loop_change_fd(loop_dev *lo, block_device *bdev, unsigned arg)
{
	if (lo->lo_state != BOUND)
		return -ENXIO;
	if (!(lo->lo_flags & LO_READ_ONLY))
		return -EINVAL;
	file *f = fget(arg);
	if (!f)
		return -EBADF;
	file *old = lo->lo_backing_file;
	int error = -EINVAL;
	if (!backing_kind_ok(f) || device_sectors(lo, f) != device_sectors(lo, old))
		goto out_putf;
	error = check_chain(lo, f);
	if (error)
		goto out_putf;
	// When this returns, the worker has finished the bios queued earlier on the old file and uses
	// the new one, so the old reference can be dropped.
	error = loop_switch(lo, f);
	if (error)
		goto out_putf;
	fput(old);
	if (lo->lo_flags & LO_PARTSCAN)
		reread_partitions(bdev);
	return 0;
out_putf:
	fput(f);
	return error;
}

/* Status */

void set_discard(loop_dev *lo)
{
	file *f = lo->lo_backing_file;
	inode *i = f->f_mapping->host;
	blk_queue *q = lo->lo_queue;
	if (!f->f_op || !f->f_op->fallocate || lo->lo_key_size) {
		q->limits.discard_granularity = 0;
		q->limits.discard_alignment = 0;
		q->limits.max_discard_sectors = 0;
		q->limits.discard_zeroes_data = 0;
		queue_flag_clear(QUEUE_DISCARD, q);
		return;
	}
	q->limits.discard_granularity = unsigned(i->i_sb->s_blocksize);
	q->limits.discard_alignment = 0;
	// 0x7fffff sectors of 512 bytes are 4294966784 bytes, just under 4 GiB, so the byte count of
	// the largest discard fits in 32 bits.
	q->limits.max_discard_sectors = 0x7fffff;
	q->limits.discard_zeroes_data = 1;
	queue_flag_set(QUEUE_DISCARD, q);
}

// Applies offset, limit, transfer, key and flags to a bound device; the caller holds lo_ctl_mutex.
// The old transfer is released before the new one is looked up, as a device has one kind at a
// time.
int loop_set_status(loop_dev *lo, const loop_status64 *info)
{
	if (lo->lo_key_size && lo->lo_key_owner != current_cred()->uid && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (lo->lo_state != BOUND)
		return -ENXIO;
	// The comparison is unsigned, so a negative size from the old structure, -1 turned into
	// 4294967295, is refused as well. This bound is what keeps the key copy below inside lo_key.
	if (info->lo_key_size > u32(LO_KEY_BYTES))
		return -EINVAL;
	int err = release_transfer(lo);
	if (err)
		return err;
	loop_transfer_ops *kind = nullptr;
	if (info->lo_transfer_type) {
		unsigned type = info->lo_transfer_type;
		if (type >= unsigned(LO_TRANSFER_SLOTS))
			return -EINVAL;
		kind = transfer_table[type];
		if (!kind)
			return -EINVAL;
	}
	err = init_transfer(lo, kind, info);
	if (err)
		return err;
	// Skipped when nothing changed, which spares user space a change event.
	if (lo->lo_offset != loff_t(info->lo_offset) || lo->lo_sizelimit != loff_t(info->lo_sizelimit))
		resize(lo, loff_t(info->lo_offset), loff_t(info->lo_sizelimit));
	/* The key decides discards, so it is stored first. */
	lo->lo_key_size = int(info->lo_key_size);
	set_discard(lo);
	memcpy(lo->lo_file_name, info->lo_file_name, LO_NAME_BYTES);
	memcpy(lo->lo_transfer_name, info->lo_transfer_name, LO_NAME_BYTES);
	// The names come from user space and need not be terminated.
	lo->lo_file_name[LO_NAME_BYTES - 1] = 0;
	lo->lo_transfer_name[LO_NAME_BYTES - 1] = 0;
	// Type 0 leaves lo_transfer_kind null, so nothing has to be released later, and the plain
	// functions are used directly.
	if (!kind)
		kind = &plain_kind;
	lo->transfer = kind->transfer;
	lo->ioctl = kind->ioctl;
	// Flips the bit when the two differ, so autoclear can be turned on and off. Partition scanning
	// can only be turned on here; unbinding clears it.
	if ((lo->lo_flags & LO_AUTOCLEAR) != (info->lo_flags & LO_AUTOCLEAR))
		lo->lo_flags ^= LO_AUTOCLEAR;
	if ((info->lo_flags & LO_PARTSCAN) && !(lo->lo_flags & LO_PARTSCAN)) {
		lo->lo_flags |= LO_PARTSCAN;
		lo->lo_disk->flags &= ~GENHD_FL_NO_PART_SCAN;
		reread_partitions(lo->lo_device);
	}
	lo->lo_init[0] = u32(info->lo_init[0]);
	lo->lo_init[1] = u32(info->lo_init[1]);
	// Without a new key the old bytes stay in place, but lo_key_size is already 0 and no owner
	// check applies any more.
	if (info->lo_key_size) {
		memcpy(lo->lo_key, info->lo_key, info->lo_key_size);
		lo->lo_key_owner = current_cred()->uid;
	}
	return 0;
}

// Device and inode numbers are asked of the backing file each time; the rest is the record kept
// since the last change. Only an administrator learns the key's size, and the key bytes stay zero
// for everyone.
int loop_get_status(loop_dev *lo, loop_status64 *info)
{
	if (lo->lo_state != BOUND)
		return -ENXIO;
	file *f = lo->lo_backing_file;
	kstat stat;
	int error = vfs_getattr(&f->f_path, &stat);
	if (error)
		return error;
	memset(info, 0, sizeof(*info));
	info->lo_number = u32(lo->lo_number);
	info->lo_device = new_encode_dev(stat.dev);
	info->lo_inode = stat.ino;
	inode *i = file_inode(f);
	// Only device files have a device number of their own to report.
	info->lo_rdevice = S_ISBLK(i->i_mode) || S_ISCHR(i->i_mode) ? new_encode_dev(stat.rdev) : 0;
	info->lo_offset = u64(lo->lo_offset);
	info->lo_sizelimit = u64(lo->lo_sizelimit);
	info->lo_flags = lo->lo_flags;
	memcpy(info->lo_file_name, lo->lo_file_name, LO_NAME_BYTES);
	memcpy(info->lo_transfer_name, lo->lo_transfer_name, LO_NAME_BYTES);
	info->lo_transfer_type = lo->lo_transfer_kind ? u32(lo->lo_transfer_kind->number) : 0;
	if (lo->lo_key_size && capable(CAP_SYS_ADMIN))
		info->lo_key_size = u32(lo->lo_key_size);
	info->lo_init[0] = lo->lo_init[0];
	info->lo_init[1] = lo->lo_init[1];
	return 0;
}

// The old structure has one name field and no size limit, so the limit becomes 0, none. The
// transfer type decides whether the name is the transfer's or the file's; info_to_old makes the
// same choice on the way back.
void info_from_old(const loop_status_old *o, loop_status64 *info)
{
	memset(info, 0, sizeof(*info));
	info->lo_number = u32(o->lo_number);
	info->lo_device = o->lo_device;
	info->lo_inode = o->lo_inode;
	info->lo_rdevice = o->lo_rdevice;
	info->lo_offset = u64(s64(o->lo_offset));
	info->lo_sizelimit = 0;
	info->lo_transfer_type = u32(o->lo_transfer_type);
	info->lo_key_size = u32(o->lo_key_size);
	info->lo_flags = u32(o->lo_flags);
	u8 *name = o->lo_transfer_type == LO_TRANSFER_NAMED ? info->lo_transfer_name : info->lo_file_name;
	memcpy(name, o->lo_name, LO_NAME_BYTES);
	memcpy(info->lo_key, o->lo_key, LO_KEY_BYTES);
	info->lo_init[0] = o->lo_init[0];
	info->lo_init[1] = o->lo_init[1];
}

int info_to_old(const loop_status64 *info, loop_status_old *o)
{
	memset(o, 0, sizeof(*o));
	o->lo_number = s32(info->lo_number);
	o->lo_device = u32(info->lo_device);
	o->lo_inode = u32(info->lo_inode);
	o->lo_rdevice = u32(info->lo_rdevice);
	o->lo_offset = s32(info->lo_offset);
	o->lo_transfer_type = s32(info->lo_transfer_type);
	o->lo_key_size = s32(info->lo_key_size);
	o->lo_flags = s32(info->lo_flags);
	const u8 *name = info->lo_transfer_type == u32(LO_TRANSFER_NAMED) ? info->lo_transfer_name : info->lo_file_name;
	memcpy(o->lo_name, name, LO_NAME_BYTES);
	o->lo_init[0] = u32(info->lo_init[0]);
	o->lo_init[1] = u32(info->lo_init[1]);
	// Narrowed values are compared with the originals, so a loss is reported and not handed out as
	// a wrong number. Offset 2147483648 becomes -2147483648 in 32 bits and gives -EOVERFLOW.
	if (o->lo_device != info->lo_device || o->lo_rdevice != info->lo_rdevice || o->lo_inode != info->lo_inode ||
	    s64(o->lo_offset) != s64(info->lo_offset))
		return -EOVERFLOW;
	return 0;
}

int loop_set_status_old(loop_dev *lo, const loop_status_old *arg)
{
	loop_status_old o;
	loop_status64 info;
	if (user_read_block(&o, arg, sizeof(o)))
		return -EFAULT;
	info_from_old(&o, &info);
	return loop_set_status(lo, &info);
}

int loop_set_status64(loop_dev *lo, const loop_status64 *arg)
{
	loop_status64 info;
	if (user_read_block(&info, arg, sizeof(info)))
		return -EFAULT;
	return loop_set_status(lo, &info);
}

int loop_get_status_old(loop_dev *lo, loop_status_old *arg)
{
	loop_status64 info;
	loop_status_old o;
	if (!arg)
		return -EINVAL;
	int err = loop_get_status(lo, &info);
	if (!err)
		err = info_to_old(&info, &o);
	if (!err && user_write_block(arg, &o, sizeof(o)))
		err = -EFAULT;
	return err;
}

int loop_get_status64(loop_dev *lo, loop_status64 *arg)
{
	loop_status64 info;
	if (!arg)
		return -EINVAL;
	int err = loop_get_status(lo, &info);
	if (!err && user_write_block(arg, &info, sizeof(info)))
		err = -EFAULT;
	return err;
}

int loop_set_capacity(loop_dev *lo)
{
	// Rereads the file's size with the offset and limit unchanged, for a backing file that has
	// grown or shrunk.
	if (lo->lo_state != BOUND)
		return -ENXIO;
	return resize(lo, lo->lo_offset, lo->lo_sizelimit);
}

// Runs each command under lo_ctl_mutex, which the functions called here rely on. Commands not
// listed go to the transfer's own ioctl hook if it has one.
int lo_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	loop_dev *lo = static_cast<loop_dev *>(bdev->bd_disk->private_data);
	int err;
	mutex_lock(&lo->lo_ctl_mutex);
	/* Releases the mutex itself. */
	if (cmd == LOOP_CLR_FD)
		return loop_clr_fd(lo);
	switch (cmd) {
	/* A read-only open binds a read-only device. */
	case LOOP_SET_FD:
		// Binding through a partition acts on the whole disk, since size, block size and read-only
		// state are set for the device as a whole.
		err = loop_set_fd(lo, mode, bdev->bd_whole ? bdev->bd_whole : bdev, unsigned(arg));
		break;
	case LOOP_CHANGE_FD:
		err = loop_change_fd(lo, bdev, unsigned(arg));
		break;
	case LOOP_SET_STATUS:
		err = may_change(mode) ? loop_set_status_old(lo, reinterpret_cast<const loop_status_old *>(arg)) : -EPERM;
		break;
	case LOOP_GET_STATUS:
		err = loop_get_status_old(lo, reinterpret_cast<loop_status_old *>(arg));
		break;
	case LOOP_SET_STATUS64:
		err = may_change(mode) ? loop_set_status64(lo, reinterpret_cast<const loop_status64 *>(arg)) : -EPERM;
		break;
	case LOOP_GET_STATUS64:
		err = loop_get_status64(lo, reinterpret_cast<loop_status64 *>(arg));
		break;
	case LOOP_SET_CAPACITY:
		err = may_change(mode) ? loop_set_capacity(lo) : -EPERM;
		break;
	default:
		err = lo->ioctl ? lo->ioctl(lo, int(cmd), arg) : -EINVAL;
	}
	mutex_unlock(&lo->lo_ctl_mutex);
	return err;
}

int lo_open(block_device *bdev, unsigned)
{
	// The index mutex keeps LOOP_CTL_REMOVE from freeing the device between reading private_data
	// and counting the open. It is taken before lo_ctl_mutex, the same order as in removal. A null
	// private_data means the device is already being removed.
	mutex_lock(&loop_index_mutex);
	loop_dev *lo = static_cast<loop_dev *>(bdev->bd_disk->private_data);
	if (!lo) {
		mutex_unlock(&loop_index_mutex);
		return -ENXIO;
	}
	mutex_lock(&lo->lo_ctl_mutex);
	lo->lo_open_count++;
	mutex_unlock(&lo->lo_ctl_mutex);
	mutex_unlock(&loop_index_mutex);
	return 0;
}

int lo_release(gendisk *disk, unsigned)
{
	loop_dev *lo = static_cast<loop_dev *>(disk->private_data);
	mutex_lock(&lo->lo_ctl_mutex);
	// Only the last close does more than count: it unbinds a device marked autoclear, otherwise it
	// waits until the worker has handled what is queued.
	if (--lo->lo_open_count) {
		mutex_unlock(&lo->lo_ctl_mutex);
		return 0;
	}
	if (lo->lo_flags & LO_AUTOCLEAR) {
		/* The last close holds the device's bd_mutex. */
		loop_clr_fd(lo, true);
		return 0;
	}
	loop_flush(lo);
	mutex_unlock(&lo->lo_ctl_mutex);
	return 0;
}

const block_device_operations lo_fops = {
	.open = lo_open,
	.release = lo_release,
	.ioctl = lo_ioctl,
	.compat_ioctl = lo_ioctl,
};

/* Devices */

int loop_add(loop_dev **l, int i)
{
	loop_dev *lo = static_cast<loop_dev *>(kmalloc(sizeof(*lo), GFP_KERNEL | __GFP_ZERO));
	if (!lo)
		return -ENOMEM;
	// The range i to i + 1 admits just the one number, so a full range, -ENOSPC, means that the
	// number is taken.
	int err = i >= 0 ? idr_alloc(&loop_index_idr, lo, i, i + 1, GFP_KERNEL)
			 : idr_alloc(&loop_index_idr, lo, 0, 0, GFP_KERNEL);
	if (err == -ENOSPC)
		err = -EEXIST;
	if (err < 0)
		goto out_free_dev;
	i = err;
	err = -ENOMEM;
	lo->lo_queue = blk_alloc_queue(GFP_KERNEL);
	if (!lo->lo_queue)
		goto out_free_idr;
	lo->lo_disk = alloc_disk(1 << part_shift);
	if (!lo->lo_disk)
		goto out_free_queue;
	/* Partitions of their own numbers beyond the minors, and none scanned until asked for. */
	lo->lo_disk->flags |= GENHD_FL_EXT_DEVT;
	if (!part_shift)
		lo->lo_disk->flags |= GENHD_FL_NO_PART_SCAN;
	mutex_init(&lo->lo_ctl_mutex);
	lo->lo_number = i;
	init_waitqueue_head(&lo->lo_event);
	init_waitqueue_head(&lo->lo_req_wait);
	lo->lo_state = UNBOUND;
	{
		// All fields are filled before add_disk, which makes the disk reachable; an open finds the
		// device through private_data.
		gendisk *disk = lo->lo_disk;
		disk->major = LOOP_MAJOR;
		disk->first_minor = i << part_shift;
		disk->fops = &lo_fops;
		disk->private_data = lo;
		disk->queue = lo->lo_queue;
		sprintf(disk->disk_name, "loop%d", i);
		add_disk(disk);
	}
	*l = lo;
	return lo->lo_number;

out_free_queue:
	blk_cleanup_queue(lo->lo_queue);
out_free_idr:
	idr_remove(&loop_index_idr, i);
out_free_dev:
	kfree(lo);
	return err;
}

// Expects a device already out of the id map and with private_data cleared, so that no lookup or
// open can reach the memory freed here.
void loop_remove(loop_dev *lo)
{
	del_gendisk(lo->lo_disk);
	blk_cleanup_queue(lo->lo_queue);
	put_disk(lo->lo_disk);
	kfree(lo);
}

// A nonzero result ends the walk over the id map, so the first unbound device is the one returned
// through data.
int find_free_cb(int, void *ptr, void *data)
{
	loop_dev *lo = static_cast<loop_dev *>(ptr);
	loop_dev **l = static_cast<loop_dev **>(data);
	if (lo->lo_state == UNBOUND) {
		*l = lo;
		return 1;
	}
	return 0;
}

/* The device numbered i (negative: the lowest unbound one): its number, or -ENODEV. */
int loop_lookup(loop_dev **l, int i)
{
	loop_dev *lo = nullptr;
	if (i < 0) {
		if (idr_for_each(&loop_index_idr, find_free_cb, &lo) > 0) {
			*l = lo;
			return lo->lo_number;
		}
		return -ENODEV;
	}
	lo = static_cast<loop_dev *>(idr_find(&loop_index_idr, i));
	if (!lo)
		return -ENODEV;
	*l = lo;
	return lo->lo_number;
}

// Called when a number of the major without a disk is opened: finds or makes the device owning
// that minor. With part_shift 4, minor 35 belongs to device 35 >> 4 = 2. The disk is returned with
// a reference taken, under the index mutex so that it cannot be removed first.
kobject *loop_probe(dev_t dev, int *part, void *)
{
	loop_dev *lo;
	mutex_lock(&loop_index_mutex);
	int err = loop_lookup(&lo, int(MINOR(dev) >> part_shift));
	if (err < 0)
		err = loop_add(&lo, int(MINOR(dev) >> part_shift));
	kobject *kobj = err < 0 ? nullptr : get_disk(lo->lo_disk);
	mutex_unlock(&loop_index_mutex);
	*part = 0;
	return kobj;
}

long loop_control_ioctl(file *, unsigned cmd, unsigned long parm)
{
	loop_dev *lo;
	int ret = -ENOSYS;
	mutex_lock(&loop_index_mutex);
	switch (cmd) {
	case LOOP_CTL_ADD:
		ret = loop_lookup(&lo, int(parm));
		if (ret >= 0) {
			ret = -EEXIST;
			break;
		}
		ret = loop_add(&lo, int(parm));
		break;
	case LOOP_CTL_REMOVE:
		ret = loop_lookup(&lo, int(parm));
		if (ret < 0)
			break;
		mutex_lock(&lo->lo_ctl_mutex);
		// Checked under lo_ctl_mutex, as binding and the open count change under it.
		if (lo->lo_state != UNBOUND || lo->lo_open_count > 0) {
			ret = -EBUSY;
			mutex_unlock(&lo->lo_ctl_mutex);
			break;
		}
		// An open that already holds the disk but still waits for the index mutex will find null
		// here and fail with -ENXIO. On success the command returns the number of the removed
		// device.
		lo->lo_disk->private_data = nullptr;
		mutex_unlock(&lo->lo_ctl_mutex);
		idr_remove(&loop_index_idr, lo->lo_number);
		loop_remove(lo);
		break;
	// Makes a new device when all existing ones are bound.
	case LOOP_CTL_GET_FREE:
		ret = loop_lookup(&lo, -1);
		if (ret >= 0)
			break;
		ret = loop_add(&lo, -1);
		break;
	}
	mutex_unlock(&loop_index_mutex);
	return ret;
}

const file_operations control_fops = {
	.llseek = noop_llseek,
	.unlocked_ioctl = loop_control_ioctl,
	.compat_ioctl = loop_control_ioctl,
	.open = nonseekable_open,
};

constinit miscdevice control_misc = {
	.minor = LOOP_CTRL_MINOR,
	.name = "loop-control",
	.fops = &control_fops,
};

} // namespace

// Only the pointer is stored, so funcs must outlive its registration. A number already taken is
// refused, not replaced.
int loop_register_transfer(loop_transfer_ops *funcs)
{
	unsigned n = unsigned(funcs->number);
	if (n >= unsigned(LO_TRANSFER_SLOTS) || transfer_table[n])
		return -EINVAL;
	transfer_table[n] = funcs;
	return 0;
}

namespace {

// Takes the kind away from a bound device, whose bytes then move untransformed, since do_transfer
// falls back to the plain copy.
int unregister_transfer_cb(int, void *ptr, void *data)
{
	loop_dev *lo = static_cast<loop_dev *>(ptr);
	if (lo->lo_transfer_kind == data) {
		mutex_lock(&lo->lo_ctl_mutex);
		release_transfer(lo);
		mutex_unlock(&lo->lo_ctl_mutex);
	}
	return 0;
}

} // namespace

int loop_unregister_transfer(int number)
{
	unsigned n = unsigned(number);
	// Number 0 cannot be unregistered. The slot is emptied before the devices are visited, so a
	// later loop_set_status cannot pick the kind up again.
	if (n == 0 || n >= unsigned(LO_TRANSFER_SLOTS) || !transfer_table[n])
		return -EINVAL;
	loop_transfer_ops *kind = transfer_table[n];
	transfer_table[n] = nullptr;
	idr_for_each(&loop_index_idr, unregister_transfer_cb, kind);
	return 0;
}

namespace {

int __init loop_init()
{
	int err = misc_register(&control_misc);
	if (err < 0)
		return err;
	part_shift = 0;
	// Rounds max_part up to fill whole minor bits, counting the disk itself: 10 needs 4 bits, so
	// max_part becomes 15 and each device takes 16 minors.
	if (max_part > 0) {
		part_shift = fls(max_part);
		max_part = (1 << part_shift) - 1;
	}
	unsigned long range;
	int nr;
	if ((1ul << part_shift) > unsigned(DISK_MAX_PARTS) || max_loop > (1 << (MINORBITS - part_shift))) {
		err = -EINVAL;
		goto misc_out;
	}
	// With max_loop set, that many devices are made and the region covers just their minors: 4
	// devices with part_shift 4 take 64. Without it, 8 are made at first and loop_probe can make
	// others over the whole minor range.
	if (max_loop) {
		nr = max_loop;
		range = unsigned(max_loop) << part_shift;
	} else {
		nr = 8;
		range = 1ul << MINORBITS;
	}
	if (register_blkdev(LOOP_MAJOR, "loop")) {
		err = -EIO;
		goto misc_out;
	}
	blk_register_region(MKDEV(LOOP_MAJOR, 0), range, nullptr, loop_probe, nullptr, nullptr);
	mutex_lock(&loop_index_mutex);
	for (int i = 0; i < nr; i++) {
		loop_dev *lo;
		// The result is not checked: a device that could not be made here can still be made by
		// loop_probe when its number is opened.
		loop_add(&lo, i);
	}
	mutex_unlock(&loop_index_mutex);
	loop_register_transfer(&plain_kind);
	loop_register_transfer(&xor_kind);
	printk(KERN_INFO "loop: module loaded\n");
	return 0;

misc_out:
	misc_deregister(&control_misc);
	return err;
}

} // namespace

device_initcall(loop_init, 465);

/*
 * /dev/mtdN (minor 2N) and /dev/mtdNro (minor 2N + 1): byte-granular reads
 * and writes through bounce buffers, and the control commands of flash
 * tools. All opens of one device share one inode of an internal
 * filesystem, so their mappings carry the device's backing device.
 *
 * Locks: mtd_mutex serialises open and every control command (an erase
 * sleeps with it held); read, write, seek and close are not serialised.
 */
#include <qarno/blkpg.h>
#include <qarno/cdev.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/mtd-abi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

// Gives programs direct access to MTD devices through open, seek, read, write and control
// commands. Open turns the minor into a device, pins the internal mount, takes references on the
// device and its shared inode, and leaves an mtd_file_info in private_data for the other calls;
// close gives everything back. Reads and writes both run through mtdchar_transfer, which moves
// data between user space and transfer_chunk by way of a kernel buffer. Control commands enter at
// mtdchar_unlocked_ioctl and are spread by mtdchar_ioctl over helpers that copy their own records
// from and to user space. The mode set by mtdchar_filemode steers later transfers and the separate
// out-of-band commands on the same file.
constexpr unsigned MTD_INODEFS_MAGIC = 0x11307854;
// Bounds the kernel buffer that a caller's length can ask for in mtdchar_writeoob and
// mtdchar_readoob.
constexpr size_t MTD_OOB_MAX = 4096;

// One for each open file, so two opens of the same device can be in different modes.
struct mtd_file_info {
	mtd_info *mtd;
	inode *ino;
	unsigned mode; /* MTDCHAR_MODE_* */
};

constinit DEFINE_MUTEX(mtd_mutex);
constinit vfsmount *mtd_inode_mnt;
constinit int mtd_inode_count;

// generic_delete_inode drops an inode at its last iput instead of caching it, so a device number
// used again later gets a new inode and not one that still points to the old device.
constinit const super_operations mtd_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

dentry *mtd_inodefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "mtd_inode:", &mtd_ops, nullptr, MTD_INODEFS_MAGIC);
}

constinit fs_type mtd_inodefs_type = {
	.name = "mtd_inodefs",
	.mount = mtd_inodefs_mount,
	.kill_sb = kill_anon_super,
};

mtd_file_info *mfi_of(file *f) { return static_cast<mtd_file_info *>(f->private_data); }

/* The device's inode, made on first open. */
inode *mtd_inode(mtd_info *mtd, unsigned devnum)
{
	// The device number serves as inode number, so both minors of a device lead to the same inode.
	// A new one comes back locked with I_NEW set, and other lookups wait for unlock_new_inode, so
	// they do not see it half filled. Each call takes a reference that needs an iput.
	inode *ino = iget_locked(mtd_inode_mnt->mnt_sb, devnum);
	if (ino && (ino->i_state & I_NEW)) {
		ino->i_private = mtd;
		ino->i_mode = S_IFCHR;
		ino->i_data.backing_dev_info = mtd->bdi;
		unlock_new_inode(ino);
	}
	return ino;
}

int mtdchar_open(inode *i, file *f)
{
	unsigned minor = MINOR(i->i_rdev);
	// Minor 5 is device 5 >> 1 = 2 through its read-only node, which refuses a write open before
	// anything has been taken.
	unsigned devnum = minor >> 1;
	if ((minor & 1) && (f->f_mode & FMODE_WRITE))
		return -EACCES;
	// Mounts the internal filesystem for the first user and counts the later ones. Each successful
	// pin needs one simple_release_fs, either in mtdchar_close or on the error path below.
	int ret = simple_pin_fs(&mtd_inodefs_type, &mtd_inode_mnt, &mtd_inode_count);
	if (ret)
		return ret;
	mutex_lock(&mtd_mutex);
	mtd_info *mtd = get_mtd_device(nullptr, int(devnum));
	inode *ino = nullptr;
	mtd_file_info *mfi;
	if (IS_ERR(mtd)) {
		ret = (int)PTR_ERR(mtd);
		goto out;
	}
	if (mtd->type == MTD_TYPE_ABSENT) {
		ret = -ENODEV;
		goto out_put;
	}
	ino = mtd_inode(mtd, devnum);
	if (!ino) {
		ret = -ENOMEM;
		goto out_put;
	}
	f->f_mapping = ino->i_mapping;
	if ((f->f_mode & FMODE_WRITE) && !(mtd->flags & MTD_FLAG_WRITEABLE)) {
		ret = -EACCES;
		goto out_iput;
	}
	mfi = static_cast<mtd_file_info *>(kmalloc(sizeof(*mfi), GFP_KERNEL | __GFP_ZERO));
	if (!mfi) {
		ret = -ENOMEM;
		goto out_iput;
	}
	mfi->mtd = mtd;
	mfi->ino = ino;
	f->private_data = mfi;
	mutex_unlock(&mtd_mutex);
	return 0;

// The labels undo the steps in reverse and fall through into each other, so a new step in the
// function needs its label at the matching place.
out_iput:
	iput(ino);
out_put:
	put_mtd_device(mtd);
out:
	mutex_unlock(&mtd_mutex);
	simple_release_fs(&mtd_inode_mnt, &mtd_inode_count);
	return ret;
}

int mtdchar_close(inode *, file *f)
{
	mtd_file_info *mfi = mfi_of(f);
	if (f->f_mode & FMODE_WRITE)
		mtd_sync(mfi->mtd);
	// The inode goes before the device that its i_private names, and the mount goes last because
	// the inode lives in its superblock.
	iput(mfi->ino);
	put_mtd_device(mfi->mtd);
	f->private_data = nullptr;
	kfree(mfi);
	simple_release_fs(&mtd_inode_mnt, &mtd_inode_count);
	return 0;
}

// The end itself is a valid position, where a read gives 0 bytes. On a 1 MiB device, -16 from the
// end gives 1048560, while +1 from the end is refused and leaves f_pos as it was.
loff_t mtdchar_lseek(file *f, loff_t offset, int whence)
{
	mtd_info *mtd = mfi_of(f)->mtd;
	loff_t base;
	switch (whence) {
	case 0:
		base = 0;
		break;
	case 1:
		base = f->f_pos;
		break;
	case 2:
		base = loff_t(mtd->size);
		break;
	default:
		return -EINVAL;
	}
	/* A sum past the largest position is no position in the device either. */
	if (__builtin_add_overflow(offset, base, &offset) || offset < 0 || u64(offset) > mtd->size)
		return -EINVAL;
	return f->f_pos = offset;
}

/* One chunk at pos through the file's mode: raw mode goes through the OOB operations, data only. */
int transfer_chunk(mtd_file_info *mfi, bool writing, u64 pos, u8 *kbuf, size_t len, size_t *retlen)
{
	if (mfi->mode != MTDCHAR_MODE_RAW) {
		if (writing)
			return mtd_write(mfi->mtd, pos, len, retlen, kbuf);
		return mtd_read(mfi->mtd, pos, len, retlen, kbuf);
	}
	// oobbuf stays null, so page data alone is moved; raw mode passes it as stored, without error
	// correction.
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_RAW;
	ops.len = u32(len);
	ops.datbuf = kbuf;
	int ret = writing ? mtd_write_oob(mfi->mtd, pos, &ops) : mtd_read_oob(mfi->mtd, pos, &ops);
	*retlen = ops.retlen;
	return ret;
}

/* Damaged data is still data: tools dump it. */
bool read_delivers(int ret) { return !ret || ret == -EUCLEAN || ret == -EBADMSG; }

/* Reads or writes count bytes at *ppos in chunks of the largest bounce buffer to be had. */
ssize_t mtdchar_transfer(file *f, char *ubuf, size_t count, loff_t *ppos, bool writing)
{
	mtd_file_info *mfi = mfi_of(f);
	mtd_info *mtd = mfi->mtd;
	/* A positioned call may start past the end: nothing is left there. */
	if (u64(*ppos) >= mtd->size)
		return 0;
	// Cuts the request to what the device has left: 100 bytes asked for 40 bytes before the end
	// become 40.
	if (u64(*ppos) + count > mtd->size)
		count = size_t(mtd->size - u64(*ppos));
	if (!count)
		return 0;
	size_t size = count;
	// size goes in as the wish and comes back as what could be allocated, so a large transfer
	// takes several rounds instead of failing for want of one large buffer.
	u8 *kbuf = static_cast<u8 *>(mtd_kmalloc_up_to(mtd, &size));
	if (!kbuf)
		return -ENOMEM;
	ssize_t total = 0;
	int err = 0;
	while (count) {
		size_t len = count < size ? count : size, retlen = 0;
		// Fetched before the flash is touched: an unreadable user page ends the transfer with this
		// chunk unwritten.
		if (writing && user_read_block(kbuf, ubuf, len)) {
			err = -EFAULT;
			break;
		}
		int ret = transfer_chunk(mfi, writing, u64(*ppos), kbuf, len, &retlen);
		if (writing ? ret != 0 : !read_delivers(ret)) {
			err = ret;
			break;
		}
		*ppos += loff_t(retlen);
		if (!writing && user_write_block(ubuf, kbuf, retlen)) {
			err = -EFAULT;
			break;
		}
		total += ssize_t(retlen);
		count -= retlen;
		ubuf += retlen;
		// Progress is counted by what the device reports, not by what was asked. A round that
		// succeeds but moves nothing must end the loop, or count would never reach 0.
		if (!retlen)
			break;
	}
	kfree(kbuf);
	/* The bytes already moved count for more than an error after them. */
	return total ? total : err;
}

ssize_t mtdchar_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	return mtdchar_transfer(f, buf, count, ppos, false);
}

ssize_t mtdchar_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	// mtdchar_transfer would answer 0 here, which a program that repeats short writes could take
	// as a reason to try again for ever.
	if (u64(*ppos) >= mfi_of(f)->mtd->size)
		return -ENOSPC;
	return mtdchar_transfer(f, const_cast<char *>(buf), count, ppos, true);
}

// Carries no result: the sleeper in mtdchar_erase reads erase->state for itself after each
// wake-up.
void mtdchar_erase_callback(erase_info *instr)
{
	wake_up(reinterpret_cast<wait_queue_head *>(instr->priv));
}

int mtdchar_erase(file *f, mtd_info *mtd, unsigned cmd, const void *arg)
{
	if (!(f->f_mode & FMODE_WRITE))
		return -EPERM;
	erase_info *erase = static_cast<erase_info *>(kmalloc(sizeof(*erase), GFP_KERNEL | __GFP_ZERO));
	if (!erase)
		return -ENOMEM;
	// Both records end up in the same 64-bit addr and len; the older one can only name 32-bit
	// positions, so regions past 4 GiB need MTDIOC_ERASE64.
	if (cmd == MTDIOC_ERASE64) {
		mtd_user_erase64 e;
		if (user_read_block(&e, arg, sizeof(e))) {
			kfree(erase);
			return -EFAULT;
		}
		erase->addr = e.start;
		erase->len = e.length;
	} else {
		mtd_user_erase e;
		if (user_read_block(&e, arg, sizeof(e))) {
			kfree(erase);
			return -EFAULT;
		}
		erase->addr = e.start;
		erase->len = e.length;
	}
	wait_queue_head waitq;
	init_waitqueue_head(&waitq);
	erase->mtd = mtd;
	erase->callback = mtdchar_erase_callback;
	// The queue lives on this stack and erase is freed below, so after a successful start the
	// function must not return before the erase has reached a final state. That is why the wait is
	// uninterruptible.
	erase->priv = reinterpret_cast<unsigned long>(&waitq);
	int ret = mtd_erase(mtd, erase);
	if (!ret) {
		DEFINE_WAIT(wait);
		for (;;) {
			// The task is queued and marked asleep before the state is read. A completion between
			// the test and schedule() makes it runnable again, whereas testing first could miss
			// the wake-up and sleep on.
			prepare_to_wait(&waitq, &wait, TASK_UNINTERRUPTIBLE);
			if (erase->state == MTD_ERASE_STATE_DONE || erase->state == MTD_ERASE_STATE_FAILED)
				break;
			schedule();
		}
		finish_wait(&waitq, &wait);
		ret = erase->state == MTD_ERASE_STATE_FAILED ? -EIO : 0;
	}
	kfree(erase);
	return ret;
}

mtd_oob_request oob_request(const mtd_info *mtd, unsigned mode, u64 start, u32 length)
{
	mtd_oob_request ops = {};
	ops.ooblen = length;
	// start names both a page and an offset in its out-of-band area. With a writesize of 2048,
	// start 4112 gives offset 16, and the callers then mask start down to the page at 4096. The
	// mask works only for a writesize that is a power of two.
	ops.ooboffs = u32(start) & (mtd->writesize - 1);
	ops.mode = mode == MTDCHAR_MODE_RAW ? MTD_OOB_MODE_RAW : MTD_OOB_MODE_PLACE;
	return ops;
}

int mtdchar_writeoob(file *f, mtd_info *mtd, u64 start, u32 length, void *ptr, u32 *retp)
{
	if (!(f->f_mode & FMODE_WRITE))
		return -EPERM;
	if (length > MTD_OOB_MAX)
		return -EINVAL;
	if (!mtd->write_oob)
		return -EOPNOTSUPP;
	if (!user_range_ok(ptr, length))
		return -EFAULT;
	mtd_oob_request ops = oob_request(mtd, mfi_of(f)->mode, start, length);
	if (ops.ooboffs && ops.ooblen > mtd->oobsize - ops.ooboffs)
		return -EINVAL;
	void *copy = memdup_user(ptr, length);
	if (IS_ERR(copy))
		return (int)PTR_ERR(copy);
	ops.oobbuf = static_cast<u8 *>(copy);
	start &= ~u64(mtd->writesize - 1);
	int ret = mtd_write_oob(mtd, start, &ops);
	// The count is stored even when the write failed, so the caller can see how far it got. If
	// storing it fails, -EFAULT replaces the write's own result.
	if (user_write_value(ops.oobretlen, retp))
		ret = -EFAULT;
	kfree(copy);
	return ret;
}

int mtdchar_readoob(file *f, mtd_info *mtd, u64 start, u32 length, void *ptr, u32 *retp)
{
	if (length > MTD_OOB_MAX)
		return -EINVAL;
	if (!user_range_ok(ptr, length))
		return -EFAULT;
	mtd_oob_request ops = oob_request(mtd, mfi_of(f)->mode, start, length);
	if (ops.ooboffs && ops.ooblen > mtd->oobsize - ops.ooboffs)
		return -EINVAL;
	// A length of 0 still allocates one byte, so a null result here can only mean lack of memory.
	ops.oobbuf = static_cast<u8 *>(kmalloc(length ? length : 1, GFP_KERNEL));
	if (!ops.oobbuf)
		return -ENOMEM;
	start &= ~u64(mtd->writesize - 1);
	int ret = mtd_read_oob(mtd, start, &ops);
	// Only oobretlen bytes go out: the buffer is not cleared at allocation, and what lies behind
	// them was not filled by the read.
	if (user_write_value(ops.oobretlen, retp))
		ret = -EFAULT;
	else if (ops.oobretlen && user_write_block(ptr, ops.oobbuf, ops.oobretlen))
		ret = -EFAULT;
	kfree(ops.oobbuf);
	// The bytes have been delivered by now, so neither corrected nor uncorrectable data counts as
	// a failure of the command. An -EFAULT from the copies above is kept.
	if (ret == -EUCLEAN || ret == -EBADMSG)
		ret = 0;
	return ret;
}

int mtdchar_oob32(file *f, mtd_info *mtd, unsigned cmd, void *arg)
{
	mtd_user_oob_buf buf;
	if (user_read_block(&buf, arg, sizeof(buf)))
		return -EFAULT;
	mtd_user_oob_buf *ubuf = static_cast<mtd_user_oob_buf *>(arg);
	void *ptr = reinterpret_cast<void *>(uintptr_t(buf.ptr));
	/* Where the count goes is what existing tools read: length for writes, start for reads. */
	if (cmd == MTDIOC_WRITEOOB)
		return mtdchar_writeoob(f, mtd, buf.start, buf.length, ptr, &ubuf->length);
	return mtdchar_readoob(f, mtd, buf.start, buf.length, ptr, &ubuf->start);
}

int mtdchar_oob64(file *f, mtd_info *mtd, unsigned cmd, void *arg)
{
	mtd_user_oob_buf64 buf;
	if (user_read_block(&buf, arg, sizeof(buf)))
		return -EFAULT;
	mtd_user_oob_buf64 *ubuf = static_cast<mtd_user_oob_buf64 *>(arg);
	void *ptr = reinterpret_cast<void *>(uintptr_t(buf.usr_ptr));
	// Unlike in mtdchar_oob32, the count goes to the length field for both directions.
	if (cmd == MTDIOC_WRITEOOB64)
		return mtdchar_writeoob(f, mtd, buf.start, buf.length, ptr, &ubuf->length);
	return mtdchar_readoob(f, mtd, buf.start, buf.length, ptr, &ubuf->length);
}

/* A user copy of len bytes at addr, null when addr is 0, or an error pointer. */
u8 *copy_optional(u64 addr, u32 len)
{
	// A null buffer leaves that half out of the request, so mtdchar_write_ioctl can write data
	// alone, out-of-band bytes alone, or both.
	if (!addr)
		return nullptr;
	return static_cast<u8 *>(memdup_user(reinterpret_cast<void *>(uintptr_t(addr)), len));
}

int mtdchar_write_ioctl(file *f, mtd_info *mtd, void *arg)
{
	if (!(f->f_mode & FMODE_WRITE))
		return -EPERM;
	mtd_user_write_request req;
	if (user_read_block(&req, arg, sizeof(req)))
		return -EFAULT;
	if (!user_range_ok(reinterpret_cast<void *>(uintptr_t(req.usr_data)), u32(req.len)) ||
	    !user_range_ok(reinterpret_cast<void *>(uintptr_t(req.usr_oob)), u32(req.ooblen)))
		return -EFAULT;
	if (!mtd->write_oob)
		return -EOPNOTSUPP;
	mtd_oob_request ops = {};
	// The mode comes with each request; the one set on the file by mtdchar_filemode plays no part
	// here.
	ops.mode = req.mode;
	ops.len = u32(req.len);
	ops.ooblen = u32(req.ooblen);
	ops.datbuf = copy_optional(req.usr_data, ops.len);
	if (IS_ERR(ops.datbuf))
		return (int)PTR_ERR(ops.datbuf);
	ops.oobbuf = copy_optional(req.usr_oob, ops.ooblen);
	// The data copy already exists at this point and would leak without the kfree, which also
	// accepts the null of an absent buffer.
	if (IS_ERR(ops.oobbuf)) {
		kfree(ops.datbuf);
		return (int)PTR_ERR(ops.oobbuf);
	}
	int ret = mtd_write_oob(mtd, req.start, &ops);
	kfree(ops.datbuf);
	kfree(ops.oobbuf);
	return ret;
}

int mtdchar_blkpg_ioctl(mtd_info *mtd, void *arg)
{
	// Changing partitions needs the capability, whatever mode the file was opened in.
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	blkpg_request a;
	blkpg_part_record p;
	// The request holds a second user pointer, so the partition record is copied in a step of its
	// own, and only once the first copy has succeeded.
	if (user_read_block(&a, arg, sizeof(a)) || user_read_block(&p, a.data, sizeof(p)))
		return -EFAULT;
	switch (a.op) {
	case BLKPG_ADD_PARTITION: {
		if (mtd_is_partition(mtd))
			return -EINVAL;
		// One byte longer than the field, so a name that fills devname completely is kept whole
		// and still ends in a null byte.
		char name[sizeof(p.devname) + 1];
		memcpy(name, p.devname, sizeof(p.devname));
		name[sizeof(p.devname)] = '\0';
		return mtd_add_partition(mtd, name, p.start, p.length);
	}
	case BLKPG_DEL_PARTITION:
		if (p.pno < 0)
			return -EINVAL;
		return mtd_del_partition(mtd, p.pno);
	default:
		return -EINVAL;
	}
}

int mtdchar_region_info(mtd_info *mtd, mtd_user_region_info *ur)
{
	u32 index;
	if (user_read_value(index, &ur->regionindex))
		return -EFAULT;
	// The index comes from the caller and selects an array entry. On a device with no erase
	// regions every index is refused.
	if (index >= u32(mtd->numeraseregions))
		return -EINVAL;
	const mtd_erase_region *r = &mtd->erase_regions[index];
	mtd_user_region_info out = { u32(r->offset), r->erasesize, r->numblocks, index };
	// The copy stops in front of regionindex, the caller's input, which therefore stays as it was.
	return user_write_block(ur, &out, __builtin_offsetof(mtd_user_region_info, regionindex)) ? -EFAULT : 0;
}

int mtdchar_oobsel(mtd_info *mtd, void *arg)
{
	const nand_oob_layout *l = mtd->ecc_layout;
	if (!l)
		return -EOPNOTSUPP;
	// A layout with more than 32 ECC bytes is refused here, whereas mtdchar_ecclayout shortens its
	// list to 64.
	if (l->eccbytes > 32)
		return -EINVAL;
	mtd_user_oob_selection sel = {};
	sel.useecc = MTD_OOB_MODE_RAW;
	sel.eccbytes = l->eccbytes;
	for (int i = 0; i < 8; i++)
		sel.oobfree[i] = { l->oobfree[i].offset, l->oobfree[i].length };
	memcpy(sel.eccpos, l->eccpos, sizeof(sel.eccpos));
	return user_write_block(arg, &sel, sizeof(sel)) ? -EFAULT : 0;
}

int mtdchar_ecclayout(mtd_info *mtd, void *arg)
{
	const nand_oob_layout *l = mtd->ecc_layout;
	if (!l)
		return -EOPNOTSUPP;
	// Zeroed because the whole record is copied out, including the entries that the loops below do
	// not reach.
	mtd_user_ecc_layout *u = static_cast<mtd_user_ecc_layout *>(kmalloc(sizeof(*u), GFP_KERNEL | __GFP_ZERO));
	if (!u)
		return -ENOMEM;
	u->eccbytes = l->eccbytes < 64 ? l->eccbytes : 64;
	memcpy(u->eccpos, l->eccpos, u->eccbytes * sizeof(u32));
	for (int i = 0; i < 8; i++) {
		// An entry with offset and length 0 ends the list: {2, 6}, {10, 20}, {0, 0} gives two
		// entries and an oobavail of 26.
		if (!l->oobfree[i].offset && !l->oobfree[i].length)
			break;
		u->oobfree[i] = { l->oobfree[i].offset, l->oobfree[i].length };
		u->oobavail += l->oobfree[i].length;
	}
	int ret = user_write_block(arg, u, sizeof(*u)) ? -EFAULT : 0;
	kfree(u);
	return ret;
}

int mtdchar_filemode(file *f, mtd_info *mtd, unsigned long arg)
{
	mtd_file_info *mfi = mfi_of(f);
	int ret = 0;
	// Normal mode is set before the argument is looked at, so a refused request also ends a raw
	// mode set earlier.
	mfi->mode = MTDCHAR_MODE_NORMAL;
	switch (arg) {
	case MTDCHAR_MODE_NORMAL:
		break;
	case MTDCHAR_MODE_OTP_FACTORY:
	case MTDCHAR_MODE_OTP_USER:
		ret = -EOPNOTSUPP;
		break;
	case MTDCHAR_MODE_RAW:
		// Both operations must exist, since transfer_chunk uses them for every raw read and write.
		if (!mtd->read_oob || !mtd->write_oob)
			return -EOPNOTSUPP;
		mfi->mode = MTDCHAR_MODE_RAW;
		break;
	default:
		ret = -EINVAL;
	}
	f->f_pos = 0;
	return ret;
}

/* start and length of the 8-byte record, zero-extended. */
int read_range(const void *arg, u64 *start, u64 *len)
{
	mtd_user_erase e;
	if (user_read_block(&e, arg, sizeof(e)))
		return -EFAULT;
	*start = e.start;
	*len = e.length;
	return 0;
}

int mtdchar_lock_ioctl(mtd_info *mtd, unsigned cmd, const void *arg)
{
	u64 start, len;
	if (read_range(arg, &start, &len))
		return -EFAULT;
	if (cmd == MTDIOC_LOCK)
		return mtd_lock(mtd, start, len);
	if (cmd == MTDIOC_UNLOCK)
		return mtd_unlock(mtd, start, len);
	// mtdchar_ioctl sends three commands here, so MTDIOC_ISLOCKED is what remains; the answer goes
	// back to the program unchanged.
	return mtd_is_locked(mtd, start, len);
}

int mtdchar_badblock(mtd_info *mtd, unsigned cmd, const void *arg)
{
	s64 offs;
	if (user_read_block(&offs, arg, sizeof(offs)))
		return -EFAULT;
	return cmd == MTDIOC_GETBADBLOCK ? mtd_block_isbad(mtd, u64(offs)) : mtd_block_markbad(mtd, u64(offs));
}

int mtdchar_getinfo(mtd_info *mtd, void *arg)
{
	// Cleared first, so that a field not set below reaches the program as 0 and not as old stack
	// contents.
	mtd_user_info info = {};
	info.type = mtd->type;
	info.flags = mtd->flags;
	// The record has 32 bits for the size, so a device of 4 GiB + 1 MiB shows up as 1 MiB.
	info.size = u32(mtd->size);
	info.erasesize = mtd->erasesize;
	info.writesize = mtd->writesize;
	info.oobsize = mtd->oobsize;
	return user_write_block(arg, &info, sizeof(info)) ? -EFAULT : 0;
}

long mtdchar_ioctl(file *f, unsigned cmd, unsigned long uarg)
{
	mtd_info *mtd = mfi_of(f)->mtd;
	void *arg = reinterpret_cast<void *>(uarg);
	// The command number carries its direction in the top 3 bits and the argument size in the 13
	// below. One that starts with 0x4020 has direction 2 and size 32, so 32 bytes at arg are
	// range-checked before any helper runs.
	unsigned dir = cmd >> 29, size = (cmd >> 16) & 0x1fff;
	if ((dir & 6) && !user_range_ok(arg, size))
		return -EFAULT;
	switch (cmd) {
	case MTDIOC_GETREGIONCOUNT:
		return user_write_value(mtd->numeraseregions, static_cast<int *>(arg));
	case MTDIOC_GETREGIONINFO:
		return mtdchar_region_info(mtd, static_cast<mtd_user_region_info *>(arg));
	case MTDIOC_GETINFO:
		return mtdchar_getinfo(mtd, arg);
	case MTDIOC_ERASE:
	case MTDIOC_ERASE64:
		return mtdchar_erase(f, mtd, cmd, arg);
	case MTDIOC_WRITEOOB:
	case MTDIOC_READOOB:
		return mtdchar_oob32(f, mtd, cmd, arg);
	case MTDIOC_WRITEOOB64:
	case MTDIOC_READOOB64:
		return mtdchar_oob64(f, mtd, cmd, arg);
	case MTDIOC_WRITE:
		return mtdchar_write_ioctl(f, mtd, arg);
	case MTDIOC_LOCK:
	case MTDIOC_UNLOCK:
		/* Unlocking would expose the boot loader's blocks to any reader: changes need a write open. */
		if (!(f->f_mode & FMODE_WRITE))
			return -EPERM;
		return mtdchar_lock_ioctl(mtd, cmd, arg);
	case MTDIOC_ISLOCKED:
		return mtdchar_lock_ioctl(mtd, cmd, arg);
	case MTDIOC_GETOOBSEL:
		return mtdchar_oobsel(mtd, arg);
	case MTDIOC_SETBADBLOCK:
		/* A block marked bad is retired for good. */
		if (!(f->f_mode & FMODE_WRITE))
			return -EPERM;
		return mtdchar_badblock(mtd, cmd, arg);
	case MTDIOC_GETBADBLOCK:
		return mtdchar_badblock(mtd, cmd, arg);
	case MTDIOC_GETECCLAYOUT:
		return mtdchar_ecclayout(mtd, arg);
	case MTDIOC_GETECCSTATS: {
		mtd_user_ecc_stats st = { mtd->ecc_stats.corrected, mtd->ecc_stats.failed, mtd->ecc_stats.badblocks,
					  mtd->ecc_stats.bbtblocks };
		return user_write_block(arg, &st, sizeof(st)) ? -EFAULT : 0;
	}
	case MTDIOC_FILEMODE:
		// The argument is the mode number itself and not an address, so it is passed on as an
		// integer.
		return mtdchar_filemode(f, mtd, uarg);
	case MTDIOC_BLKPG:
		return mtdchar_blkpg_ioctl(mtd, arg);
	// Accepted without any effect: partitions are changed through MTDIOC_BLKPG.
	case MTDIOC_BLKRRPART:
		return 0;
	default:
		return -ENOTTY;
	}
}

long mtdchar_unlocked_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	// The lock is taken out here because mtdchar_ioctl returns from many places; this way each of
	// them passes the unlock.
	mutex_lock(&mtd_mutex);
	long ret = mtdchar_ioctl(f, cmd, arg);
	mutex_unlock(&mtd_mutex);
	return ret;
}

int mtdchar_mmap(file *, vm_area_struct *) { return -ENOSYS; }

constinit const file_operations mtd_fops = {
	.llseek = mtdchar_lseek,
	.read = mtdchar_read,
	.write = mtdchar_write,
	.unlocked_ioctl = mtdchar_unlocked_ioctl,
	.mmap = mtdchar_mmap,
	.open = mtdchar_open,
	.release = mtdchar_close,
};

int __init init_mtdchar()
{
	// Claims 1 << 20 = 1048576 minors, which at two for each device is room for 524288 devices.
	int ret = __register_chrdev(MTD_CHAR_MAJOR, 0, 1u << 20, "mtd", &mtd_fops);
	if (ret < 0) {
		pr_notice("Can't allocate major number %d for Memory Technology Devices.\n", MTD_CHAR_MAJOR);
		return ret;
	}
	// mtdchar_open has to pin this filesystem, so without it the character device is taken back as
	// well.
	ret = register_filesystem(&mtd_inodefs_type);
	if (ret) {
		pr_notice("Can't register mtd_inodefs filesystem: %d\n", ret);
		__unregister_chrdev(MTD_CHAR_MAJOR, 0, 1u << 20, "mtd");
		return ret;
	}
	return 0;
}

} // namespace

device_initcall(init_mtdchar, 490);

/*
 * Character major 1: physical memory, kernel virtual memory and I/O
 * ports, the null, zero and full devices, and the random and kernel-log
 * devices, whose operations live with their subsystems. The file position
 * of mem, kmem and port is the address or port; the others keep no state.
 */
#include <qarno/backing-dev.h>
#include <qarno/cdev.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/pipe.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <asm/board.h>
#include <asm/bmem.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>

constexpr unsigned MEM_MAJOR = 1;

/* Bytes from p to the next page boundary, at most count. */
static size_t page_chunk(unsigned long p, size_t count)
{
	size_t sz = PAGE_SIZE - (p & (PAGE_SIZE - 1));
	return sz < count ? sz : count;
}

/* Whether [p, p + count) lies in the directly mapped memory. */
static bool valid_phys_addr_range(u64 p, size_t count) { return p + count <= __pa(high_memory); }

static ssize_t read_mem(file *, char *buf, size_t count, loff_t *ppos)
{
	u64 p = (u64)*ppos;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	size_t read = 0;
	while (count > 0) {
		size_t sz = page_chunk((unsigned long)p, count);
		if (user_write_block(buf, __va((unsigned long)p), sz))
			return -EFAULT;
		buf += sz;
		p += sz;
		count -= sz;
		read += sz;
	}
	*ppos += (loff_t)read;
	return (ssize_t)read;
}

static ssize_t write_mem(file *, const char *buf, size_t count, loff_t *ppos)
{
	u64 p = (u64)*ppos;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	size_t written = 0;
	while (count > 0) {
		size_t sz = page_chunk((unsigned long)p, count);
		size_t left = user_read_block(__va((unsigned long)p), buf, sz);
		if (left) {
			written += sz - left;
			if (!written)
				return -EFAULT;
			break;
		}
		buf += sz;
		p += sz;
		count -= sz;
		written += sz;
	}
	*ppos += (loff_t)written;
	return (ssize_t)written;
}

static const vm_operations_struct mmap_mem_ops = {};

static int mmap_mem(file *f, vm_area_struct *vma)
{
	unsigned long size = vma->vm_end - vma->vm_start;
	if (__uncached_access(f->f_flags, vma->vm_pgoff << PAGE_SHIFT)) {
		unsigned shift = pte_bits().cache_shift;
		vma->vm_page_prot = (vma->vm_page_prot & ~(7u << shift)) | (_CACHE_UNCACHED << shift);
	}
	vma->vm_ops = &mmap_mem_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

static int mmap_kmem(file *f, vm_area_struct *vma)
{
	/* The offset names a page of the direct map: its frame is what gets mapped. */
	unsigned long pfn = __pa((void *)(vma->vm_pgoff << PAGE_SHIFT)) >> PAGE_SHIFT;
	if (pfn < min_low_pfn || pfn >= max_mapnr)
		return -EIO;
	vma->vm_pgoff = pfn;
	return mmap_mem(f, vma);
}

/*
 * The part of a kmem transfer above the direct map, through a bounce page
 * and only in vmalloc or module space: the bytes moved, with *err set
 * when it stopped on an error.
 */
static ssize_t kmem_bounce(unsigned long *pp, char *buf, size_t count, bool write, int *err)
{
	char *kbuf = static_cast<char *>((void *)__get_free_pages(GFP_KERNEL, 0));
	if (!kbuf) {
		*err = -ENOMEM;
		return 0;
	}
	unsigned long p = *pp;
	ssize_t moved = 0;
	while (count > 0) {
		size_t sz = page_chunk(p, count);
		if (!is_vmalloc_or_module_addr((void *)p)) {
			*err = -ENXIO;
			break;
		}
		if (write) {
			if (user_read_block(kbuf, buf, sz)) {
				*err = -EFAULT;
				break;
			}
			vwrite(kbuf, (char *)p, sz);
		} else {
			sz = (size_t)vread(kbuf, (char *)p, sz);
			if (!sz)
				break;
			if (user_write_block(buf, kbuf, sz)) {
				*err = -EFAULT;
				break;
			}
		}
		count -= sz;
		buf += sz;
		moved += (ssize_t)sz;
		p += sz;
	}
	free_pages((unsigned long)kbuf, 0);
	*pp = p;
	return moved;
}

static ssize_t read_kmem(file *, char *buf, size_t count, loff_t *ppos)
{
	unsigned long p = (unsigned long)*ppos;
	ssize_t read = 0;
	int err = 0;
	while (p < (unsigned long)high_memory && count > 0) {
		size_t sz = page_chunk(p, count);
		if (user_write_block(buf, (void *)p, sz))
			return -EFAULT;
		buf += sz;
		p += sz;
		read += (ssize_t)sz;
		count -= sz;
	}
	if (count > 0)
		read += kmem_bounce(&p, buf, count, false, &err);
	*ppos = p;
	return read ? read : err;
}

static ssize_t write_kmem(file *, const char *buf, size_t count, loff_t *ppos)
{
	unsigned long p = (unsigned long)*ppos;
	ssize_t wrote = 0;
	int err = 0;
	while (p < (unsigned long)high_memory && count > 0) {
		size_t sz = page_chunk(p, count);
		size_t left = user_read_block((void *)p, buf, sz);
		if (left) {
			wrote += (ssize_t)(sz - left);
			if (!wrote)
				return -EFAULT;
			*ppos += wrote;
			return wrote;
		}
		buf += sz;
		p += sz;
		count -= sz;
		wrote += (ssize_t)sz;
	}
	if (count > 0)
		wrote += kmem_bounce(&p, const_cast<char *>(buf), count, true, &err);
	*ppos = p;
	return wrote ? wrote : err;
}

constexpr unsigned long PORT_LIMIT = 65536;

/* The whole 64-bit position counts: 2^32 + 5 lies past the port space, it is not port 5. */
static ssize_t read_port(file *, char *buf, size_t count, loff_t *ppos)
{
	u64 i = (u64)*ppos;
	char *tmp = buf;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < PORT_LIMIT) {
		if (user_write_value(inb((unsigned long)i), tmp) < 0) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

static ssize_t write_port(file *, const char *buf, size_t count, loff_t *ppos)
{
	u64 i = (u64)*ppos;
	const char *tmp = buf;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < PORT_LIMIT) {
		u8 c;
		if (user_read_value(c, tmp)) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		outb(c, (unsigned long)i);
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

static ssize_t read_null(file *, char *, size_t, loff_t *) { return 0; }
static ssize_t write_null(file *, const char *, size_t count, loff_t *) { return (ssize_t)count; }

static int pipe_to_null(pipe_info *, pipe_buffer *buf, splice_desc *) { return (int)buf->len; }

static ssize_t splice_write_null(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_null);
}

static ssize_t read_zero(file *, char *buf, size_t count, loff_t *)
{
	if (!count)
		return 0;
	if (!user_range_ok(buf, count))
		return -EFAULT;
	size_t written = 0;
	while (count) {
		size_t chunk = count < PAGE_SIZE ? count : PAGE_SIZE;
		size_t unwritten = __bzero(buf, 0, chunk);
		written += chunk - unwritten;
		if (unwritten)
			break;
		if (signal_pending(get_current()))
			return written ? (ssize_t)written : -ERESTARTSYS;
		buf += chunk;
		count -= chunk;
		_cond_resched();
	}
	return written ? (ssize_t)written : -EFAULT;
}

static int mmap_zero(file *, vm_area_struct *vma)
{
	if (vma->vm_flags & VM_SHARED)
		return shmem_zero_setup(vma);
	return 0;
}

static ssize_t write_full(file *, const char *, size_t, loff_t *) { return -ENOSPC; }

static loff_t null_lseek(file *f, loff_t, int) { return f->f_pos = 0; }

static loff_t memory_lseek(file *f, loff_t offset, int whence)
{
	inode *i = file_inode(f);
	mutex_lock(&i->i_mutex);
	loff_t ret;
	switch (whence) {
	case 1:
		/* The offsets are unsigned: the sum wraps, it does not overflow. */
		offset = (loff_t)((u64)offset + (u64)f->f_pos);
		[[fallthrough]];
	case 0:
		/* Positions in the last page below 2^64 would read as error numbers. */
		if ((u64)offset >= -(u64)PAGE_SIZE) {
			ret = -EOVERFLOW;
			break;
		}
		f->f_pos = offset;
		ret = f->f_pos;
		break;
	default:
		ret = -EINVAL;
	}
	mutex_unlock(&i->i_mutex);
	return ret;
}

static int open_port(inode *, file *) { return capable(CAP_SYS_RAWIO) ? 0 : -EPERM; }

static const file_operations mem_fops = {
	.llseek = memory_lseek, .read = read_mem, .write = write_mem, .mmap = mmap_mem, .open = open_port,
};
static const file_operations kmem_fops = {
	.llseek = memory_lseek, .read = read_kmem, .write = write_kmem, .mmap = mmap_kmem, .open = open_port,
};
static const file_operations port_fops = {
	.llseek = memory_lseek, .read = read_port, .write = write_port, .open = open_port,
};
static const file_operations null_fops = {
	.llseek = null_lseek, .read = read_null, .write = write_null, .splice_write = splice_write_null,
};
static const file_operations zero_fops = {
	.llseek = null_lseek, .read = read_zero, .write = write_null, .mmap = mmap_zero,
};
static const file_operations full_fops = { .llseek = null_lseek, .read = read_zero, .write = write_full };

/* Mappings are private copies; nothing is written back or counted. */
static constinit backing_dev_info zero_bdi = {
	.capabilities = BDI_CAP_MAP_COPY | BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "char/mem",
};

struct memdev {
	const char *name;
	umode_t mode; /* 0: the node default */
	const file_operations *fops;
	backing_dev_info *dev_info;
};

/* By minor; an entry without a name is no device. */
static const memdev devlist[] = {
	{},
	{ "mem", 0, &mem_fops, &directly_mappable_cdev_bdi },
	{ "kmem", 0, &kmem_fops, &directly_mappable_cdev_bdi },
	{ "null", 0666, &null_fops, nullptr },
	{ "port", 0, &port_fops, nullptr },
	{ "zero", 0666, &zero_fops, &zero_bdi },
	{},
	{ "full", 0666, &full_fops, nullptr },
	{ "random", 0666, &random_fops, nullptr },
	{ "urandom", 0666, &urandom_fops, nullptr },
	{},
	{ "kmsg", 0644, &kmsg_fops, nullptr },
};
static_assert(ARRAY_SIZE(devlist) == 12);

static int memory_open(inode *i, file *f)
{
	unsigned minor = MINOR(i->i_rdev);
	if (minor >= ARRAY_SIZE(devlist) || !devlist[minor].fops)
		return -ENXIO;
	const memdev *dev = &devlist[minor];
	f->f_op = dev->fops;
	if (dev->dev_info)
		f->f_mapping->backing_dev_info = dev->dev_info;
	if (dev->dev_info == &directly_mappable_cdev_bdi)
		f->f_mode |= FMODE_UNSIGNED_OFFSET;
	if (dev->fops->open)
		return dev->fops->open(i, f);
	return 0;
}

static const file_operations memory_fops = { .llseek = noop_llseek, .open = memory_open };

static char *mem_devnode(device *dev, umode_t *mode)
{
	unsigned minor = MINOR(dev->devt);
	if (mode && minor < ARRAY_SIZE(devlist) && devlist[minor].mode)
		*mode = devlist[minor].mode;
	return nullptr;
}

static constinit device_class *mem_class;

int __init chr_dev_init()
{
	int err = bdi_init(&zero_bdi);
	if (err)
		return err;
	if (register_chrdev(MEM_MAJOR, "mem", &memory_fops) < 0)
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);
	mem_class = class_create(nullptr, "mem");
	if (IS_ERR(mem_class))
		return (int)PTR_ERR(mem_class);
	mem_class->devnode = mem_devnode;
	for (unsigned minor = 1; minor < ARRAY_SIZE(devlist); minor++)
		if (devlist[minor].name)
			device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s", devlist[minor].name);
	return tty_init();
}
fs_initcall(chr_dev_init, 007);

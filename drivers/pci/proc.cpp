/*
 * /proc/bus/pci: the list of every function, and a file per function
 * through which its configuration space is read and written.
 */
#include "proc.h"

#include "pci-sysfs.h"

#include <asm/pci.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/pci.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

static proc_dir_entry *proc_bus_pci_dir;
static bool proc_initialized;

/* What an open function file asks of a mapping. */
struct pci_filp_private {
	int mmap_state; /* 0 I/O, 1 memory */
	int write_combine;
};

static pci_dev *file_dev(file *f) { return static_cast<pci_dev *>(PDE(f->f_inode)->data); }

static loff_t proc_bus_pci_lseek(file *f, loff_t off, int whence)
{
	inode *i = f->f_inode;
	mutex_lock(&i->i_mutex);
	loff_t size = PDE(i)->size, pos;
	switch (whence) {
	case 0: pos = off; break;
	case 1: pos = f->f_pos + off; break;
	case 2: pos = size + off; break;
	default: pos = -1; break;
	}
	loff_t ret = -EINVAL;
	if (pos >= 0 && pos <= size)
		ret = f->f_pos = pos;
	mutex_unlock(&i->i_mutex);
	return ret;
}

/* The bytes [pos, pos + count) cut to size: the count left, 0 at or past the end. */
static size_t cut(loff_t pos, size_t count, unsigned int size)
{
	if (pos >= size)
		return 0;
	if (count >= size)
		count = size;
	if (pos + count > size)
		count = size - (size_t)pos;
	return count;
}

/* Moves a value of size bytes between p and a local, least significant byte first. */
static bool take(u32 *v, const char *p, unsigned int size, bool user)
{
	u8 b[4] = {};
	if (user ? user_read_block(b, p, size) != 0 : (memcpy(b, p, size), false))
		return false;
	*v = b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24;
	return true;
}

static void give(u32 v, char *p, unsigned int size, bool user)
{
	u8 b[4] = { (u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24) };
	if (user)
		user_write_block(p, b, size);
	else
		memcpy(p, b, size);
}

/* One user-level configuration access of size bytes at pos. */
static void transfer_one(pci_dev *dev, unsigned int pos, char *p, unsigned int size, bool write, bool user)
{
	u32 v = 0;
	u16 w;
	u8 b;
	if (write) {
		if (!take(&v, p, size, user))
			return;
		if (size == 1)
			pci_user_write_config_byte(dev, (int)pos, (u8)v);
		else if (size == 2)
			pci_user_write_config_word(dev, (int)pos, (u16)v);
		else
			pci_user_write_config_dword(dev, (int)pos, v);
		return;
	}
	/* A failed read still fills its bytes (all ones from the accessor), never leaves the caller's. */
	if (size == 1) {
		pci_user_read_config_byte(dev, (int)pos, &b);
		v = b;
	} else if (size == 2) {
		pci_user_read_config_word(dev, (int)pos, &w);
		v = w;
	} else {
		pci_user_read_config_dword(dev, (int)pos, &v);
	}
	give(v, p, size, user);
}

void pci_config_transfer(pci_dev *dev, unsigned int pos, char *buf, size_t count, bool write, bool user)
{
	while (count) {
		unsigned int size = 4;
		if ((pos & 1) || count == 1)
			size = 1;
		else if (((pos & 3) && count > 2) || count < 4)
			size = 2;
		transfer_one(dev, pos, buf, size, write, user);
		pos += size, buf += size, count -= size;
	}
}

static ssize_t proc_bus_pci_read(file *f, char *buf, size_t nbytes, loff_t *ppos)
{
	pci_dev *dev = file_dev(f);
	unsigned int size = (unsigned int)PDE(f->f_inode)->size;
	if (!capable(CAP_SYS_ADMIN))
		size = dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
	size_t cnt = cut(*ppos, nbytes, size);
	if (!cnt)
		return 0;
	if (!user_range_ok(buf, cnt))
		return -EINVAL;
	pci_config_transfer(dev, (unsigned int)*ppos, buf, cnt, false, true);
	*ppos += cnt;
	return (ssize_t)cnt;
}

static ssize_t proc_bus_pci_write(file *f, const char *buf, size_t nbytes, loff_t *ppos)
{
	inode *ino = f->f_inode;
	size_t cnt = cut(*ppos, nbytes, (unsigned int)PDE(ino)->size);
	if (!cnt)
		return 0;
	if (!user_range_ok(buf, cnt))
		return -EINVAL;
	pci_config_transfer(file_dev(f), (unsigned int)*ppos, const_cast<char *>(buf), cnt, true, true);
	*ppos += cnt;
	i_size_write(ino, PDE(ino)->size);
	return (ssize_t)cnt;
}

static long proc_bus_pci_ioctl(file *f, unsigned int cmd, unsigned long arg)
{
	auto *fpriv = static_cast<pci_filp_private *>(f->private_data);
	switch (cmd) {
	case PCIIOC_CONTROLLER:
		return pci_domain_nr(file_dev(f)->bus);
	case PCIIOC_MMAP_IS_IO:
		fpriv->mmap_state = 0;
		return 0;
	case PCIIOC_MMAP_IS_MEM:
		fpriv->mmap_state = 1;
		return 0;
	case PCIIOC_WRITE_COMBINE:
		fpriv->write_combine = arg != 0;
		return 0;
	default:
		return -EINVAL;
	}
}

/* The page offset is a frame number: it must fall in one of the BARs. */
static int proc_bus_pci_mmap(file *f, vm_area_struct *vma)
{
	pci_dev *dev = file_dev(f);
	auto *fpriv = static_cast<pci_filp_private *>(f->private_data);
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int i = 0;
	while (i < PCI_ROM_RESOURCE && !pci_mmap_fits(dev, i, vma, true))
		i++;
	if (i == PCI_ROM_RESOURCE)
		return -ENODEV;
	int ret = pci_mmap_page_range(dev, vma, fpriv->mmap_state ? pci_mmap_mem : pci_mmap_io, fpriv->write_combine);
	return ret < 0 ? ret : 0;
}

static int proc_bus_pci_open(inode *, file *f)
{
	auto *fpriv = static_cast<pci_filp_private *>(kmalloc(sizeof(pci_filp_private), GFP_KERNEL));
	if (!fpriv)
		return -ENOMEM;
	*fpriv = {};
	f->private_data = fpriv;
	return 0;
}

static int proc_bus_pci_release(inode *, file *f)
{
	kfree(f->private_data);
	f->private_data = nullptr;
	return 0;
}

static const file_operations proc_bus_pci_operations = {
	.llseek = proc_bus_pci_lseek,
	.read = proc_bus_pci_read,
	.write = proc_bus_pci_write,
	.unlocked_ioctl = proc_bus_pci_ioctl,
	.mmap = proc_bus_pci_mmap,
	.open = proc_bus_pci_open,
	.release = proc_bus_pci_release,
};

static void *pci_seq_start(seq_file *, loff_t *pos)
{
	pci_dev *dev = nullptr;
	for (loff_t n = *pos; (dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) && n--;) {
	}
	return dev;
}

static void *pci_seq_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return pci_get_device(PCI_ANY_ID, PCI_ANY_ID, static_cast<pci_dev *>(v));
}

static void pci_seq_stop(seq_file *, void *v)
{
	if (v)
		pci_dev_put(static_cast<pci_dev *>(v));
}

static int show_device(seq_file *m, void *v)
{
	const pci_dev *dev = static_cast<const pci_dev *>(v);
	seq_printf(m, "%02x%02x\t%04x%04x\t%x", dev->bus->number, dev->devfn, dev->vendor, dev->device, dev->irq);
	for (int i = 0; i < 7; i++)
		seq_printf(m, "\t%16llx", (unsigned long long)(dev->res[i].start | (dev->res[i].flags & 0xf)));
	for (int i = 0; i < 7; i++) {
		const resource *r = &dev->res[i];
		seq_printf(m, "\t%16llx", (unsigned long long)(r->start < r->end ? r->end - r->start + 1 : 0));
	}
	seq_putc(m, '\t');
	if (const pci_driver *drv = pci_dev_driver(dev))
		seq_printf(m, "%s", drv->name);
	seq_putc(m, '\n');
	return 0;
}

static const seq_operations proc_bus_pci_devices_op = {
	.start = pci_seq_start,
	.stop = pci_seq_stop,
	.next = pci_seq_next,
	.show = show_device,
};

static int proc_bus_pci_dev_open(inode *, file *f) { return seq_open(f, &proc_bus_pci_devices_op); }

static const file_operations proc_bus_pci_dev_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_bus_pci_dev_open,
	.release = seq_release,
};

static void bus_dir_name(const pci_bus *bus, char *name, size_t size)
{
	auto *hose = static_cast<const pci_controller *>(bus->sysdata);
	if (hose && hose->need_domain_info)
		snprintf(name, size, "%04x:%02x", pci_domain_nr(bus), bus->number);
	else
		snprintf(name, size, "%02x", bus->number);
}

int pci_proc_attach_device(pci_dev *dev)
{
	if (!proc_initialized)
		return -EACCES;
	pci_bus *bus = dev->bus;
	char name[16];
	if (!bus->procdir) {
		bus_dir_name(bus, name, sizeof(name));
		bus->procdir = proc_mkdir(name, proc_bus_pci_dir);
		if (!bus->procdir)
			return -ENOMEM;
	}
	snprintf(name, sizeof(name), "%02x.%x", PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));
	proc_dir_entry *e = proc_create_data(name, S_IFREG | 0644, bus->procdir, &proc_bus_pci_operations, dev);
	if (!e)
		return -ENOMEM;
	e->size = dev->cfg_size;
	dev->procent = e;
	return 0;
}

int pci_proc_detach_device(pci_dev *dev)
{
	if (dev->procent) {
		remove_proc_entry(dev->procent->name, dev->bus->procdir);
		dev->procent = nullptr;
	}
	return 0;
}

int pci_proc_detach_bus(pci_bus *bus)
{
	if (bus->procdir) {
		remove_proc_entry(bus->procdir->name, proc_bus_pci_dir);
		bus->procdir = nullptr;
	}
	return 0;
}

static int __init pci_proc_init()
{
	proc_bus_pci_dir = proc_mkdir("bus/pci", nullptr);
	proc_create("devices", 0, proc_bus_pci_dir, &proc_bus_pci_dev_operations);
	proc_initialized = true;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)))
		pci_proc_attach_device(dev);
	return 0;
}
device_initcall(pci_proc_init, 435);

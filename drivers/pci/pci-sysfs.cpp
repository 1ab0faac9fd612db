/*
 * The sysfs files of PCI functions: identifiers, class, interrupt,
 * processors, DMA masks and resources as text, the enable, MSI, remove and
 * rescan controls, configuration space, BARs, ROM and VPD as binary files;
 * the bus-wide rescan and resource-alignment files, and the files of each
 * bus's own device.
 */
#include "pci-sysfs.h"

#include "options.h"
#include "pcie.h"
#include "pci.h"
#include "proc.h"

#include <asm/page.h>
#include <asm/pci.h>
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cpumask.h>
#include <qarno/cred.h>
#include <qarno/mm.h>
#include <qarno/pci_vpd.h>
#include <qarno/sched.h>
#include <qarno/fs.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/pci.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <asm/io.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

// Turns reads and writes of sysfs files into calls on the PCI core. The text files come from
// static tables; the binary ones are made per function by pci_create_sysfs_dev_files, which undoes
// its earlier steps when one fails. Allocated records hang on the pci_dev, where
// pci_remove_sysfs_dev_files finds them again. Until pci_sysfs_init sets this flag, creation
// answers -EACCES; that step then makes the files of the functions already present.
static bool sysfs_initialized;
// Held around the removals and rescans started from these files, so that one does not walk a bus
// while another takes functions off it.
static DEFINE_MUTEX(pci_remove_rescan_mutex);

static pci_dev *dev_of(device *d) { return to_pci_dev(d); }

// Makes field##_show for the pci_dev member of that name. Four digits suit the 16-bit ids: 0x10
// reads as "0x0010".
#define pci_id_show(field)                                                                          \
	static ssize_t field##_show(device *d, device_attribute *, char *buf)                       \
	{                                                                                           \
		return sprintf(buf, "0x%04x\n", dev_of(d)->field);                                  \
	}
pci_id_show(vendor)
pci_id_show(device)
pci_id_show(subsystem_vendor)
pci_id_show(subsystem_device)

static ssize_t class_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "0x%06x\n", dev_of(d)->class_code);
}

static ssize_t irq_show(device *d, device_attribute *, char *buf) { return sprintf(buf, "%u\n", dev_of(d)->irq); }

/* A processor set as hexadecimal words or as a list, cut so that the newline and the terminator fit. */
static ssize_t cpus_show(char *buf, const cpumask *mask, bool list)
{
	int len = list ? bitmap_scnlistprintf(buf, PAGE_SIZE - 2, mask->bits, NR_CPUS)
		       : bitmap_scnprintf(buf, PAGE_SIZE - 2, mask->bits, NR_CPUS);
	buf[len++] = '\n';
	buf[len] = 0;
	return len;
}

// Shows the online processors whatever the function is; its place in the machine does not enter
// the answer.
static ssize_t local_cpus_show(device *, device_attribute *, char *buf) { return cpus_show(buf, cpu_online_mask, false); }

static ssize_t local_cpulist_show(device *, device_attribute *, char *buf) { return cpus_show(buf, cpu_online_mask, true); }

static ssize_t dma_mask_bits_show(device *d, device_attribute *, char *buf)
{
	// The number of the highest set bit is the mask's width: 0xffffffff gives 32, an empty mask 0.
	return sprintf(buf, "%d\n", fls64(dev_of(d)->dma_mask));
}

static ssize_t consistent_dma_mask_bits_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", fls64(d->coherent_dma_mask));
}

static ssize_t resource_show(device *d, device_attribute *, char *buf)
{
	pci_dev *dev = dev_of(d);
	// Bridge windows are listed just for a function with a bus behind it. Each resource adds 57
	// characters to the page: three numbers of 18, two blanks and a newline.
	int max = dev->subordinate ? PCI_NUM_RESOURCES : PCI_BRIDGE_RESOURCES;
	char *p = buf;
	for (int i = 0; i < max; i++) {
		const resource *r = &dev->res[i];
		p += sprintf(p, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)r->start,
			     (unsigned long long)r->end, (unsigned long long)r->flags);
	}
	return p - buf;
}

static ssize_t modalias_show(device *d, device_attribute *, char *buf)
{
	pci_dev *dev = dev_of(d);
	return sprintf(buf, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x\n", dev->vendor, dev->device,
		       dev->subsystem_vendor, dev->subsystem_device, (u8)(dev->class_code >> 16),
		       (u8)(dev->class_code >> 8), (u8)dev->class_code);
}

static ssize_t enable_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", (unsigned int)dev_of(d)->enable_cnt);
}

static ssize_t enable_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	int err = kstrtoul(buf, 0, &val);
	if (err)
		return err;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	pci_dev *dev = dev_of(d);
	// Writes count rather than switch. After a driver's enable and a written 1 the count is 2; a 0
	// then leaves 1 and the function stays enabled. A 0 at count 0 gets -EIO, so this file does
	// not push the count below zero.
	if (!val) {
		if (pci_is_enabled(dev))
			pci_disable_device(dev);
		else
			err = -EIO;
	} else {
		err = pci_enable_device(dev);
	}
	return err < 0 ? err : (ssize_t)count;
}

static ssize_t broken_parity_status_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", dev_of(d)->broken_parity_status);
}

static ssize_t broken_parity_status_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	dev_of(d)->broken_parity_status = !!val;
	return (ssize_t)count;
}

/* Whether the bus behind the function may use MSI; nothing for a function without one. */
static ssize_t msi_bus_show(device *d, device_attribute *, char *buf)
{
	pci_bus *sub = dev_of(d)->subordinate;
	if (!sub)
		return 0;
	return sprintf(buf, "%u\n", !(sub->bus_flags & PCI_BUS_FLAGS_NO_MSI));
}

static ssize_t msi_bus_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	pci_dev *dev = dev_of(d);
	pci_bus *sub = dev->subordinate;
	if (!sub)
		return (ssize_t)count;
	// The flag is a denial, so it is inverted first. The XOR below works because it runs only when
	// the present and wanted answers differ: with NO_MSI set and 1 written, allowed is false and
	// the flip clears the flag. Repeating a write changes and logs nothing.
	bool allowed = !(sub->bus_flags & PCI_BUS_FLAGS_NO_MSI);
	if (allowed != !!val) {
		sub->bus_flags ^= PCI_BUS_FLAGS_NO_MSI;
		dev_warn(&dev->dev, "forced subordinate bus to%s support MSI, bad things could happen\n",
			 val ? "" : " not");
	}
	return (ssize_t)count;
}

static void remove_callback(device *d)
{
	// Runs from the scheduled callback, outside the write, and takes the same mutex as the
	// rescans.
	mutex_lock(&pci_remove_rescan_mutex);
	pci_stop_and_remove_bus_device(dev_of(d));
	mutex_unlock(&pci_remove_rescan_mutex);
}

static ssize_t remove_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	/* The removal takes this file with it: it runs once the write is over. */
	if (val) {
		// A failure to schedule goes back to the writer; a successful write means that the removal
		// is queued, not that it is done.
		int ret = device_schedule_callback_owner(d, remove_callback, nullptr);
		if (ret)
			return ret;
	}
	return (ssize_t)count;
}

static ssize_t dev_rescan_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		mutex_lock(&pci_remove_rescan_mutex);
		// The whole bus the function sits on is scanned, so neighbours can appear too.
		pci_rescan_bus(dev_of(d)->bus);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return (ssize_t)count;
}

device_attribute pci_dev_attrs[] = {
	__ATTR(resource, 0444, resource_show, nullptr),
	__ATTR(vendor, 0444, vendor_show, nullptr),
	__ATTR(device, 0444, device_show, nullptr),
	__ATTR(subsystem_vendor, 0444, subsystem_vendor_show, nullptr),
	__ATTR(subsystem_device, 0444, subsystem_device_show, nullptr),
	__ATTR(class, 0444, class_show, nullptr),
	__ATTR(irq, 0444, irq_show, nullptr),
	__ATTR(local_cpus, 0444, local_cpus_show, nullptr),
	__ATTR(local_cpulist, 0444, local_cpulist_show, nullptr),
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(dma_mask_bits, 0444, dma_mask_bits_show, nullptr),
	__ATTR(consistent_dma_mask_bits, 0444, consistent_dma_mask_bits_show, nullptr),
	__ATTR(enable, 0600, enable_show, enable_store),
	__ATTR(broken_parity_status, 0644, broken_parity_status_show, broken_parity_status_store),
	__ATTR(msi_bus, 0644, msi_bus_show, msi_bus_store),
	__ATTR(remove, 0220, nullptr, remove_store),
	__ATTR(rescan, 0220, nullptr, dev_rescan_store),
	{},
};

static ssize_t bus_rescan_store(bus_type *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		mutex_lock(&pci_remove_rescan_mutex);
		// One hold of the mutex covers the whole walk, so no removal started from these files can
		// take away the bus from which the next step continues.
		for (pci_bus *b = pci_find_next_bus(nullptr); b; b = pci_find_next_bus(b))
			pci_rescan_bus(b);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return (ssize_t)count;
}

/* A bridge's bus that has nothing on it yet may need larger windows for what a rescan finds. */
static ssize_t bus_dev_rescan_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_bus *bus = to_pci_bus(d);
		mutex_lock(&pci_remove_rescan_mutex);
		// The root test matters for self: a root bus has no bridge there to resize, so it gets the
		// plain rescan even when empty.
		if (!pci_is_root_bus(bus) && list_empty(&bus->devices))
			pci_rescan_bus_bridge_resize(bus->self);
		else
			pci_rescan_bus(bus);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return (ssize_t)count;
}

static ssize_t cpuaffinity_show(device *, device_attribute *, char *buf) { return cpus_show(buf, cpu_online_mask, false); }

static ssize_t cpulistaffinity_show(device *, device_attribute *, char *buf)
{
	return cpus_show(buf, cpu_online_mask, true);
}

device_attribute pcibus_dev_attrs[] = {
	__ATTR(rescan, 0220, nullptr, bus_dev_rescan_store),
	__ATTR(cpuaffinity, 0444, cpuaffinity_show, nullptr),
	__ATTR(cpulistaffinity, 0444, cpulistaffinity_show, nullptr),
	{},
};

static ssize_t boot_vga_show(device *d, device_attribute *, char *buf)
{
	// The answer rests on the ROM resource's shadow flag alone.
	return sprintf(buf, "%u\n", !!(dev_of(d)->res[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW));
}

static device_attribute vga_attr = __ATTR(boot_vga, 0444, boot_vga_show, nullptr);
static attribute *pci_dev_attrs_extra[] = { &vga_attr.attr, nullptr };

static u16 pci_dev_attrs_are_visible(kobject *kobj, attribute *a, int)
{
	pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	// The attribute is recognised by its address. Shifting by 8 drops the programming interface,
	// so class 0x030000 becomes 0x0300 and a VGA display keeps the file; for other classes the
	// mode 0 hides it.
	if (a == &vga_attr.attr && (dev->class_code >> 8) != PCI_CLASS_DISPLAY_VGA)
		return 0;
	return a->mode;
}

// Without a name, the group's files land in the function's own directory and not in a
// subdirectory.
static const attribute_group pci_dev_attr_group = {
	.name = nullptr,
	.is_visible = pci_dev_attrs_are_visible,
	.attrs = pci_dev_attrs_extra,
};

const attribute_group *pci_dev_attr_groups[] = { &pci_dev_attr_group, nullptr };

static ssize_t resource_alignment_show(bus_type *, char *buf)
{
	return pci_get_resource_alignment_param(buf, PAGE_SIZE);
}

static ssize_t resource_alignment_store(bus_type *, const char *buf, size_t count)
{
	return pci_set_resource_alignment_param(buf, count);
}

bus_attribute pci_bus_attrs[] = {
	{ { "rescan", 0220 }, nullptr, bus_rescan_store },
	{ { "resource_alignment", 0644 }, resource_alignment_show, resource_alignment_store },
	{},
};

/* The readable part of configuration space: all of it for an opener with the administrator capability. */
static unsigned int config_limit(file *f, pci_dev *dev)
{
	// The credentials are the opener's, kept in the file, so a descriptor handed to another
	// process keeps its view. Others see the 64 bytes of the standard header, or 128 for CardBus,
	// whose header is longer.
	if (cap_capable(f->f_cred, &init_user_ns, CAP_SYS_ADMIN, true) == 0)
		return (unsigned int)dev->cfg_size;
	return dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
}

static size_t config_cut(loff_t off, size_t count, unsigned int size)
{
	// This test also keeps the subtraction below from wrapping. With size 64, a read of 16 bytes
	// at 60 is cut to 4, and one at 64 gives 0, the end of the file.
	if (off >= size)
		return 0;
	return off + count > size ? size - (size_t)off : count;
}

static ssize_t pci_read_config(file *f, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = to_pci_dev(container_of(kobj, device, kobj));
	count = config_cut(off, count, config_limit(f, dev));
	pci_config_transfer(dev, (unsigned int)off, buf, count, false, false);
	return (ssize_t)count;
}

static ssize_t pci_write_config(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = to_pci_dev(container_of(kobj, device, kobj));
	count = config_cut(off, count, (unsigned int)dev->cfg_size);
	pci_config_transfer(dev, (unsigned int)off, buf, count, true, false);
	return (ssize_t)count;
}

static bin_attr pci_config_attr = {
	{ "config", 0644 }, 256, nullptr, pci_read_config, pci_write_config, nullptr,
};
static bin_attr pcie_config_attr = {
	{ "config", 0644 }, 4096, nullptr, pci_read_config, pci_write_config, nullptr,
};

// Creation and removal both ask here and must get the same record, so cfg_size has to stay
// unchanged while the file exists.
static const bin_attr *config_attr(const pci_dev *dev)
{
	return dev->cfg_size > 256 ? &pcie_config_attr : &pci_config_attr;
}

static pci_dev *kobj_dev(kobject *kobj) { return to_pci_dev(container_of(kobj, device, kobj)); }

/* Written "0\n" turns reading off again; anything else turns it on. */
static ssize_t pci_write_rom(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	// Just the flag that pci_read_rom tests is set here; the ROM is mapped later, anew for each
	// read.
	kobj_dev(kobj)->rom_attr_enabled = !(off == 0 && count == 2 && buf[0] == '0');
	return (ssize_t)count;
}

static ssize_t pci_read_rom(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = kobj_dev(kobj);
	if (!dev->rom_attr_enabled)
		return -EINVAL;
	size_t size;
	void *rom = pci_map_rom(dev, &size);
	if (!rom)
		return -EIO;
	// An empty ROM still comes with a mapping, which has to be undone before the error is
	// returned.
	if (!size) {
		pci_unmap_rom(dev, rom);
		return -EIO;
	}
	// A ROM of 0x10000 bytes read at 0xfff0 for 0x100 gives 0x10 bytes, and at 0x10000 it gives 0.
	// Both branches go on to the unmap.
	if (off >= (loff_t)size) {
		count = 0;
	} else {
		if (off + count > size)
			count = size - (size_t)off;
		// Copied byte by byte through the I/O accessor, since the mapping may be device memory,
		// which memcpy is not meant for.
		for (size_t i = 0; i < count; i++)
			buf[i] = (char)__raw_readb(reinterpret_cast<unsigned long>(rom) + (size_t)off + i);
	}
	pci_unmap_rom(dev, rom);
	return (ssize_t)count;
}

/* Which of BARs 0-5 a resource file stands for, or -1. */
static int bar_of(pci_dev *dev, const bin_attr *attr)
{
	// priv points at the resource itself, so its address tells the BAR; the plain and the _wc
	// record of one BAR give the same number.
	for (int i = 0; i < PCI_ROM_RESOURCE; i++)
		if (attr->priv == &dev->res[i])
			return i;
	return -1;
}

/* Port access through an I/O BAR's file: one access of 1, 2 or 4 bytes. */
static ssize_t pci_resource_io(kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count, bool write)
{
	pci_dev *dev = kobj_dev(kobj);
	int bar = bar_of(dev, attr);
	if (bar < 0)
		return -ENODEV;
	const resource *r = &dev->res[bar];
	unsigned long port = (unsigned long)(r->start + (resource_size_t)off);
	// Starting past the BAR reads as end of file, but an access that starts inside and runs over
	// is an error: with ports 0x1000-0x100f, 4 bytes at offset 0xe would end at 0x1011 and get
	// -EINVAL.
	if (port > r->end)
		return 0;
	if (port + count - 1 > r->end)
		return -EINVAL;
	// Other sizes, 0 included, are refused before memcpy copies count bytes to or from the 4-byte
	// v.
	if (count != 1 && count != 2 && count != 4)
		return -EINVAL;
	/* Little-endian: the value's first count bytes are the bytes in order. */
	u32 v = 0;
	if (write) {
		memcpy(&v, buf, count);
		if (count == 1)
			outb((u8)v, port);
		else if (count == 2)
			outw((u16)v, port);
		else
			outl(v, port);
	} else {
		v = count == 1 ? inb(port) : count == 2 ? inw(port) : inl(port);
		memcpy(buf, &v, count);
	}
	return (ssize_t)count;
}

static ssize_t pci_read_resource_io(file *, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count)
{
	return pci_resource_io(kobj, attr, buf, off, count, false);
}

static ssize_t pci_write_resource_io(file *, kobject *kobj, bin_attr *attr, char *buf, loff_t off, size_t count)
{
	return pci_resource_io(kobj, attr, buf, off, count, true);
}

bool pci_mmap_fits(pci_dev *dev, int resno, const vm_area_struct *vma, bool absolute)
{
	// An empty BAR fits nothing, and leaving here keeps len - 1 below from wrapping.
	resource_size_t len = pci_resource_len(dev, resno);
	if (!len)
		return false;
	unsigned long nr = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT, start = vma->vm_pgoff;
	// Rounded up to whole pages: with 4 KiB pages a BAR of 0x1800 bytes has 2. One page at offset
	// 1 fits, as 1 + 1 <= 2; two pages at offset 1 do not.
	unsigned long size = (unsigned long)((len - 1) >> PAGE_SHIFT) + 1;
	unsigned long first = absolute ? (unsigned long)(pci_resource_start(dev, resno) >> PAGE_SHIFT) : 0;
	return start >= first && start < first + size && start + nr <= first + size;
}

static int pci_mmap_resource(kobject *kobj, bin_attr *attr, vm_area_struct *vma, int write_combine)
{
	pci_dev *dev = kobj_dev(kobj);
	int bar = bar_of(dev, attr);
	if (bar < 0)
		return -ENODEV;
	const resource *r = &dev->res[bar];
	// Checked while the offset still counts from the BAR's first page. The BAR's own page number
	// is added afterwards, because pci_mmap_page_range is given the full address.
	if (!pci_mmap_fits(dev, bar, vma, false)) {
		WARN(1, "process \"%s\" tried to map 0x%08lx bytes at page 0x%08lx on %s BAR %d (start 0x%16llx, size 0x%16llx)\n",
		     current->comm, vma->vm_end - vma->vm_start, vma->vm_pgoff, pci_name(dev), bar,
		     (unsigned long long)r->start, (unsigned long long)pci_resource_len(dev, bar));
		return -EINVAL;
	}
	vma->vm_pgoff += (unsigned long)(r->start >> PAGE_SHIFT);
	bool mem = r->flags & IORESOURCE_MEM;
	// Memory claimed exclusively, as pci_request_region_exclusive does, is not mapped into a
	// process.
	if (mem && iomem_is_exclusive(r->start))
		return -EINVAL;
	return pci_mmap_page_range(dev, vma, mem ? pci_mmap_mem : pci_mmap_io, write_combine);
}

static int pci_mmap_resource_uc(file *, kobject *kobj, bin_attr *attr, vm_area_struct *vma)
{
	return pci_mmap_resource(kobj, attr, vma, 0);
}

static int pci_mmap_resource_wc(file *, kobject *kobj, bin_attr *attr, vm_area_struct *vma)
{
	return pci_mmap_resource(kobj, attr, vma, 1);
}

/* "resource%d" or, with write_combine, "resource%d_wc", its name kept after the record. */
static int pci_create_attr(pci_dev *dev, int num, bool write_combine)
{
	// Room for a one-digit BAR number and the terminator: "resource0" takes 9 + 1, "resource0_wc"
	// 12 + 1.
	size_t name_len = write_combine ? 13 : 10;
	// Record and name share one block, so one kfree releases both and the name lives as long as
	// the record.
	auto *attr = static_cast<bin_attr *>(kmalloc(sizeof(bin_attr) + name_len, GFP_ATOMIC | __GFP_ZERO));
	if (!attr)
		return -ENOMEM;
	char *name = reinterpret_cast<char *>(attr + 1);
	snprintf(name, name_len, write_combine ? "resource%d_wc" : "resource%d", num);
	attr->attr = { name, 0600 };
	attr->size = (u32)pci_resource_len(dev, num);
	attr->priv = &dev->res[num];
	// The _wc file can be mapped but not read or written: its handlers stay null from the zeroed
	// block. Port access belongs to the plain file of an I/O BAR.
	if (write_combine) {
		attr->mmap = pci_mmap_resource_wc;
	} else {
		attr->mmap = pci_mmap_resource_uc;
		if (pci_resource_flags(dev, num) & IORESOURCE_IO) {
			attr->read = pci_read_resource_io;
			attr->write = pci_write_resource_io;
		}
	}
	int ret = sysfs_create_bin_file(&dev->dev.kobj, attr);
	// The slot in the pci_dev is filled after success, so a later cleanup does not meet the record
	// freed here.
	if (ret) {
		kfree(attr);
		return ret;
	}
	(write_combine ? dev->res_attr_wc : dev->res_attr)[num] = attr;
	return 0;
}

static void remove_bin(pci_dev *dev, bin_attr **attr)
{
	// Empty slots are skipped and used ones cleared, so a cleanup may pass over slots never filled
	// or already emptied. The file is unregistered before the record is freed, because sysfs
	// refers to the record until then.
	if (!*attr)
		return;
	sysfs_remove_bin_file(&dev->dev.kobj, *attr);
	kfree(*attr);
	*attr = nullptr;
}

static void pci_remove_resource_files(pci_dev *dev)
{
	for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
		remove_bin(dev, &dev->res_attr[i]);
		remove_bin(dev, &dev->res_attr_wc[i]);
	}
}

static int pci_create_resource_files(pci_dev *dev)
{
	for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
		if (!pci_resource_len(dev, i))
			continue;
		int ret = pci_create_attr(dev, i, false);
		// Write combining is offered for prefetchable BARs, where merging writes and reading ahead
		// do no harm.
		if (!ret && (pci_resource_flags(dev, i) & IORESOURCE_PREFETCH))
			ret = pci_create_attr(dev, i, true);
		if (ret) {
			// Takes back the files of the earlier BARs, and the plain file of this one if its _wc
			// twin failed.
			pci_remove_resource_files(dev);
			return ret;
		}
	}
	return 0;
}

/* VPD as read through the capability, clipped to the record's size. */
static ssize_t vpd_clip(pci_dev *dev, loff_t off, size_t count)
{
	size_t size = pci_vpd_size(dev);
	// With a size of 128, 16 bytes at 120 become 8. An offset at or past the end gives 0, and the
	// callers then return without touching the VPD.
	if (off > (loff_t)size)
		return 0;
	return off + count > size ? (ssize_t)(size - (size_t)off) : (ssize_t)count;
}

static ssize_t read_vpd_attr(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = kobj_dev(kobj);
	ssize_t n = vpd_clip(dev, off, count);
	return n ? pci_read_vpd(dev, off, (size_t)n, buf) : 0;
}

static ssize_t write_vpd_attr(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	pci_dev *dev = kobj_dev(kobj);
	ssize_t n = vpd_clip(dev, off, count);
	return n ? pci_write_vpd(dev, off, (size_t)n, buf) : 0;
}

/* A binary file of the function whose record is allocated here and kept in *slot. */
static int create_bin(pci_dev *dev, bin_attr **slot, const char *name, size_t size,
		      ssize_t (*read)(file *, kobject *, bin_attr *, char *, loff_t, size_t),
		      ssize_t (*write)(file *, kobject *, bin_attr *, char *, loff_t, size_t))
{
	auto *attr = static_cast<bin_attr *>(kmalloc(sizeof(bin_attr), GFP_ATOMIC | __GFP_ZERO));
	if (!attr)
		return -ENOMEM;
	// The name is stored as a pointer, so it has to outlive the record; the callers pass string
	// literals.
	attr->attr = { name, 0600 };
	attr->size = (u32)size;
	attr->read = read;
	attr->write = write;
	int ret = sysfs_create_bin_file(&dev->dev.kobj, attr);
	if (ret) {
		kfree(attr);
		return ret;
	}
	*slot = attr;
	return 0;
}

static int pci_create_vpd_file(pci_dev *dev)
{
	if (!dev->vpd)
		return 0;
	return create_bin(dev, pci_vpd_attr(dev), "vpd", pci_vpd_size(dev), read_vpd_attr, write_vpd_attr);
}

static ssize_t reset_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	int err = kstrtoul(buf, 0, &val);
	if (err)
		return err;
	// Unlike remove and rescan, which accept a 0 and do nothing, this file refuses any value but
	// 1.
	if (val != 1)
		return -EINVAL;
	int result = pci_reset_function(dev_of(d));
	return result < 0 ? result : (ssize_t)count;
}

static device_attribute reset_attr = __ATTR(reset, 0200, nullptr, reset_store);

/* The size of the "rom" file: the ROM's, or the shadow window's for a video ROM copy; 0 for none. */
static size_t rom_file_size(const pci_dev *dev)
{
	size_t size = pci_resource_len(dev, PCI_ROM_RESOURCE);
	if (!size && (dev->res[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW))
		size = 0x20000;
	return size;
}

static int pci_create_rom_file(pci_dev *dev)
{
	size_t rom_size = rom_file_size(dev);
	return rom_size ? create_bin(dev, &dev->rom_attr, "rom", rom_size, pci_read_rom, pci_write_rom) : 0;
}

// Configuration space, BARs, ROM, VPD and reset are set up in that order, and each error label
// undoes the steps before the one that failed, newest first. A function without ROM, VPD or a
// reset method skips that file and still succeeds.
int pci_create_sysfs_dev_files(pci_dev *dev)
{
	if (!sysfs_initialized)
		return -EACCES;
	int ret = sysfs_create_bin_file(&dev->dev.kobj, config_attr(dev));
	if (ret)
		return ret;
	ret = pci_create_resource_files(dev);
	if (ret)
		goto err_config;
	ret = pci_create_rom_file(dev);
	if (ret)
		goto err_resources;
	ret = pci_create_vpd_file(dev);
	if (ret)
		goto err_rom;
	// A 0 from the probe means that the function can be reset. reset_fn is set once the file
	// exists, and removal relies on it to know whether there is one.
	if (!pci_probe_reset_function(dev)) {
		ret = device_create_file(&dev->dev, &reset_attr);
		if (ret)
			goto err_vpd;
		dev->reset_fn = 1;
	}
	return 0;

err_vpd:
	if (dev->vpd)
		remove_bin(dev, pci_vpd_attr(dev));
err_rom:
	remove_bin(dev, &dev->rom_attr);
err_resources:
	pci_remove_resource_files(dev);
err_config:
	sysfs_remove_bin_file(&dev->dev.kobj, config_attr(dev));
	return ret;
}

// Has to run while vpd, reset_fn, cfg_size and the slots still hold what creation left, since they
// choose what is removed.
void pci_remove_sysfs_dev_files(pci_dev *dev)
{
	if (!sysfs_initialized)
		return;
	if (dev->vpd)
		remove_bin(dev, pci_vpd_attr(dev));
	if (dev->reset_fn) {
		device_remove_file(&dev->dev, &reset_attr);
		dev->reset_fn = 0;
	}
	sysfs_remove_bin_file(&dev->dev.kobj, config_attr(dev));
	pci_remove_resource_files(dev);
	remove_bin(dev, &dev->rom_attr);
}

static int __init pci_sysfs_init()
{
	// Set before the loop, since pci_create_sysfs_dev_files refuses to work while it is false.
	sysfs_initialized = true;
	pci_dev *dev = nullptr;
	// Each call drops the reference on the function passed in and returns the next one with a
	// reference, so a full walk balances itself; leaving early has to drop the current one by
	// hand.
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		int ret = pci_create_sysfs_dev_files(dev);
		if (ret) {
			pci_dev_put(dev);
			return ret;
		}
	}
	return 0;
}
late_initcall(pci_sysfs_init, 008);

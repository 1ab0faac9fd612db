/*
 * The sysfs files of PCI functions: identifiers, class, interrupt and
 * resources as text, the enable, remove and rescan controls, the
 * configuration space as a binary file, and the bus-wide rescan and
 * resource-alignment files.
 */
#include "pci-sysfs.h"

#include "options.h"
#include "pcie.h"
#include "pci.h"
#include "proc.h"

#include <asm/page.h>
#include <qarno/cred.h>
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

static bool sysfs_initialized;
static DEFINE_MUTEX(pci_remove_rescan_mutex);

static pci_dev *dev_of(device *d) { return to_pci_dev(d); }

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

static ssize_t resource_show(device *d, device_attribute *, char *buf)
{
	pci_dev *dev = dev_of(d);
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

static void remove_callback(device *d)
{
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
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(enable, 0600, enable_show, enable_store),
	__ATTR(broken_parity_status, 0644, broken_parity_status_show, broken_parity_status_store),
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
		for (pci_bus *b = pci_find_next_bus(nullptr); b; b = pci_find_next_bus(b))
			pci_rescan_bus(b);
		mutex_unlock(&pci_remove_rescan_mutex);
	}
	return (ssize_t)count;
}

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
	if (cap_capable(f->f_cred, &init_user_ns, CAP_SYS_ADMIN, true) == 0)
		return (unsigned int)dev->cfg_size;
	return dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
}

static size_t config_cut(loff_t off, size_t count, unsigned int size)
{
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

static const bin_attr *config_attr(const pci_dev *dev)
{
	return dev->cfg_size > 256 ? &pcie_config_attr : &pci_config_attr;
}

static pci_dev *kobj_dev(kobject *kobj) { return to_pci_dev(container_of(kobj, device, kobj)); }

/* Written "0\n" turns reading off again; anything else turns it on. */
static ssize_t pci_write_rom(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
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
	if (!size) {
		pci_unmap_rom(dev, rom);
		return -EIO;
	}
	if (off >= (loff_t)size) {
		count = 0;
	} else {
		if (off + count > size)
			count = size - (size_t)off;
		for (size_t i = 0; i < count; i++)
			buf[i] = (char)__raw_readb(reinterpret_cast<unsigned long>(rom) + (size_t)off + i);
	}
	pci_unmap_rom(dev, rom);
	return (ssize_t)count;
}

static ssize_t reset_store(device *d, device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	int err = kstrtoul(buf, 0, &val);
	if (err)
		return err;
	if (val != 1)
		return -EINVAL;
	int result = pci_reset_function(dev_of(d));
	return result < 0 ? result : (ssize_t)count;
}

static device_attribute reset_attr = __ATTR(reset, 0200, nullptr, reset_store);

int pci_create_sysfs_dev_files(pci_dev *dev)
{
	if (!sysfs_initialized)
		return -EACCES;
	int ret = sysfs_create_bin_file(&dev->dev.kobj, config_attr(dev));
	if (ret)
		return ret;
	size_t rom_size = pci_resource_len(dev, PCI_ROM_RESOURCE);
	if (rom_size) {
		auto *attr = static_cast<bin_attr *>(kmalloc(sizeof(bin_attr), GFP_KERNEL | __GFP_ZERO));
		if (!attr) {
			ret = -ENOMEM;
			goto err_config;
		}
		attr->attr = { "rom", 0600 };
		attr->size = (u32)rom_size;
		attr->read = pci_read_rom;
		attr->write = pci_write_rom;
		ret = sysfs_create_bin_file(&dev->dev.kobj, attr);
		if (ret) {
			kfree(attr);
			goto err_config;
		}
		dev->rom_attr = attr;
	}
	if (!pci_probe_reset_function(dev)) {
		ret = device_create_file(&dev->dev, &reset_attr);
		if (ret)
			goto err_rom;
		dev->reset_fn = 1;
	}
	return 0;

err_rom:
	if (dev->rom_attr) {
		sysfs_remove_bin_file(&dev->dev.kobj, dev->rom_attr);
		kfree(dev->rom_attr);
		dev->rom_attr = nullptr;
	}
err_config:
	sysfs_remove_bin_file(&dev->dev.kobj, config_attr(dev));
	return ret;
}

void pci_remove_sysfs_dev_files(pci_dev *dev)
{
	if (!sysfs_initialized)
		return;
	if (dev->reset_fn) {
		device_remove_file(&dev->dev, &reset_attr);
		dev->reset_fn = 0;
	}
	sysfs_remove_bin_file(&dev->dev.kobj, config_attr(dev));
	if (dev->rom_attr) {
		sysfs_remove_bin_file(&dev->dev.kobj, dev->rom_attr);
		kfree(dev->rom_attr);
		dev->rom_attr = nullptr;
	}
}

static int __init pci_sysfs_init()
{
	sysfs_initialized = true;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		int ret = pci_create_sysfs_dev_files(dev);
		if (ret) {
			pci_dev_put(dev);
			return ret;
		}
	}
	return 0;
}
late_initcall(pci_sysfs_init, 005);

/* The PCI bus type: matching functions with drivers' tables, probe and remove. */
#include "pci.h"
#include "pci-sysfs.h"
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

namespace {

// Joins PCI functions to drivers. The driver model calls through pci_bus_type, whose match and
// probe both ask pci_match_device; it tries the identifiers added at run time before the driver's
// own table. Probe records the binding in pci_dev::driver, which remove, shutdown and
// pci_dev_driver read later. Writes to new_id and remove_id change the run-time list, which is
// walked and changed with interrupts off. An identifier matches when each of its four ids is
// PCI_ANY_ID or equals the function's, and the class agrees in the bits of class_mask.
bool id_matches(const pci_device_id *id, const pci_dev *dev)
{
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_code ^ dev->class_code) & id->class_mask);
}

// One identifier added at run time, owned by the driver's dynids list and freed by store_remove_id
// or pci_unregister_driver.
struct pci_dynid {
	list_head node;
	pci_device_id id;
};

// Run-time identifiers come first, so an added one decides which driver_data probe sees even where
// the static table matches too. A driver without a table can still match through them, since
// pci_match_id accepts null.
const pci_device_id *pci_match_device(pci_driver *drv, pci_dev *dev)
{
	{
		guard<irqsave> g;
		pci_dynid *dynid;
		list_for_each_entry(dynid, &drv->dynids.list, node)
			if (id_matches(&dynid->id, dev))
				return &dynid->id;
	}
	return pci_match_id(drv->id_table, dev);
}

int pci_bus_match(device *dev, device_driver *drv)
{
	pci_dev *pci_dev = to_pci_dev(dev);
	// While match_driver is clear the function matches no driver, added identifiers included.
	if (!pci_dev->match_driver)
		return 0;
	return pci_match_device(to_pci_driver(drv), pci_dev) != nullptr;
}

int pci_device_probe(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_driver *drv = to_pci_driver(dev->driver);
	/* The reference stays with every binding: removal drops it. */
	pci_dev_get(pdev);
	if (pdev->driver || !drv->probe)
		return 0;
	// The match is made again because the match callback answers just yes or no, and probe needs
	// the entry itself.
	const pci_device_id *id = pci_match_device(drv, pdev);
	if (!id) {
		pci_dev_put(pdev);
		return -ENODEV;
	}
	// Set before the call, so that code run from probe already finds its driver; a nonzero result
	// clears it again.
	pdev->driver = drv;
	int error = drv->probe(pdev, id);
	if (error == 0)
		return 0;
	pdev->driver = nullptr;
	if (error < 0) {
		pci_dev_put(pdev);
		return error;
	}
	/* Bound for the driver model; the reference goes at removal, which finds no driver to call. */
	return 0;
}

int pci_device_remove(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	pci_driver *drv = pdev->driver;
	if (drv) {
		if (drv->remove)
			drv->remove(pdev);
		pdev->driver = nullptr;
	}
	/* Whatever the driver left in D0, the next one must not take for granted. */
	if (pdev->current_state == PCI_D0)
		pdev->current_state = PCI_UNKNOWN;
	pci_dev_put(pdev);
	return 0;
}

void pci_device_shutdown(device *dev)
{
	pci_dev *pdev = to_pci_dev(dev);
	if (pdev->driver && pdev->driver->shutdown)
		pdev->driver->shutdown(pdev);
	/* No DMA past shutdown, into memory the next kernel owns. */
	if (pdev->current_state <= PCI_D3hot)
		pci_clear_master(pdev);
}

// An entry counts as the end when vendor, subvendor and class_mask are all zero; a table without
// such an entry would be walked past its end.
bool id_table_end(const pci_device_id *id) { return !id->vendor && !id->subvendor && !id->class_mask; }

/* "new_id": vendor and device, then subsystem ids, class, class mask and driver data if given. */
ssize_t store_new_id(device_driver *driver, const char *buf, size_t count)
{
	pci_driver *pdrv = to_pci_driver(driver);
	unsigned int vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_code = 0, class_mask = 0;
	unsigned long driver_data = 0;
	if (sscanf(buf, "%x %x %x %x %x %x %lx", &vendor, &device, &subvendor, &subdevice, &class_code, &class_mask,
		   &driver_data) < 2)
		return -EINVAL;
	/* The driver reads what driver_data means from its own table: only a value it holds is taken. */
	if (const pci_device_id *ids = pdrv->id_table) {
		// An omitted driver_data is 0, so "1234 5678" alone is accepted when some table entry
		// holds 0 and gets -EINVAL when none does.
		while (!id_table_end(ids) && ids->driver_data != driver_data)
			ids++;
		if (id_table_end(ids))
			return -EINVAL;
	}
	int ret = pci_add_dynid(pdrv, vendor, device, subvendor, subdevice, class_code, class_mask, driver_data);
	return ret ? ret : (ssize_t)count;
}

/* "remove_id": the first identifier added for those ids goes; functions bound through it stay bound. */
ssize_t store_remove_id(device_driver *driver, const char *buf, size_t count)
{
	pci_driver *pdrv = to_pci_driver(driver);
	unsigned int vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_code = 0, class_mask = 0;
	// Subsystem ids left out act as wildcards, and a class_mask of 0 makes any class agree: two
	// ids alone remove the first entry with that vendor and device.
	if (sscanf(buf, "%x %x %x %x %x %x", &vendor, &device, &subvendor, &subdevice, &class_code, &class_mask) < 2)
		return -EINVAL;
	guard<irqsave> g;
	pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &pdrv->dynids.list, node) {
		const pci_device_id *id = &dynid->id;
		if (id->vendor == vendor && id->device == device &&
		    (subvendor == PCI_ANY_ID || id->subvendor == subvendor) &&
		    (subdevice == PCI_ANY_ID || id->subdevice == subdevice) &&
		    !((id->class_code ^ class_code) & class_mask)) {
			list_del(&dynid->node);
			kfree(dynid);
			return (ssize_t)count;
		}
	}
	return -ENODEV;
}

driver_attribute pci_drv_attrs[] = {
	{ { "new_id", 0200 }, nullptr, store_new_id },
	{ { "remove_id", 0200 }, nullptr, store_remove_id },
	{},
};

int pci_uevent(device *dev, kobj_uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	pci_dev *pdev = to_pci_dev(dev);
	if (add_uevent_var(env, "PCI_CLASS=%04X", pdev->class_code))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_ID=%04X:%04X", pdev->vendor, pdev->device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", pdev->subsystem_vendor, pdev->subsystem_device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(pdev)))
		return -ENOMEM;
	if (add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x", pdev->vendor,
			   pdev->device, pdev->subsystem_vendor, pdev->subsystem_device,
			   (u8)(pdev->class_code >> 16), (u8)(pdev->class_code >> 8), (u8)pdev->class_code))
		return -ENOMEM;
	return 0;
}

} // namespace

/* What a function claimed without a driver reports as its driver: never registered. */
static pci_driver pci_compat_driver = { .name = "compat" };

pci_driver *pci_dev_driver(const pci_dev *dev)
{
	if (dev->driver)
		return dev->driver;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->res[i].flags & IORESOURCE_BUSY)
			return &pci_compat_driver;
	return nullptr;
}

const device_type pci_dev_type = { .name = nullptr, .groups = pci_dev_attr_groups };

bus_type pci_bus_type = {
	.name = "pci",
	.bus_attrs = pci_bus_attrs,
	.dev_attrs = pci_dev_attrs,
	.drv_attrs = pci_drv_attrs,
	.match = pci_bus_match,
	.uevent = pci_uevent,
	.probe = pci_device_probe,
	.remove = pci_device_remove,
	.shutdown = pci_device_shutdown,
};

static int pci_driver_init() { return bus_register(&pci_bus_type); }
postcore_initcall(pci_driver_init, 003);

const pci_device_id *pci_match_id(const pci_device_id *ids, pci_dev *dev)
{
	if (!ids)
		return nullptr;
	// The first matching entry wins, so a specific entry has to stand before a broader one.
	for (; !id_table_end(ids); ids++)
		if (id_matches(ids, dev))
			return ids;
	return nullptr;
}

int pci_add_dynid(pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
		  unsigned int subdevice, unsigned int class_code, unsigned int class_mask,
		  unsigned long driver_data)
{
	pci_dynid *dynid = pci_zalloc<pci_dynid>();
	if (!dynid)
		return -ENOMEM;
	dynid->id = { vendor, device, subvendor, subdevice, class_code, class_mask, driver_data };
	{
		// The entry must be linked before driver_attach, whose matching walks this list. The guard
		// ends first, so that probes do not run with interrupts off on its account.
		guard<irqsave> g;
		list_add_tail(&dynid->node, &drv->dynids.list);
	}
	return driver_attach(&drv->driver);
}

int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	// Done before driver_register, which may match functions at once and so walk this list.
	INIT_LIST_HEAD(&drv->dynids.list);
	return driver_register(&drv->driver);
}

void pci_unregister_driver(pci_driver *drv)
{
	// The driver goes first: its functions are detached while the identifiers still exist, and the
	// entries are freed once matching against it is over.
	driver_unregister(&drv->driver);
	guard<irqsave> g;
	pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &drv->dynids.list, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
}

pci_dev *pci_dev_get(pci_dev *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}

void pci_dev_put(pci_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}

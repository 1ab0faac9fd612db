/*
 * Physical slots: a directory per slot under /sys/bus/pci/slots with its
 * address and the bus speeds, and a link from each function of the slot.
 */
#include <qarno/pci.h>

#include "../base/base.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

// Keeps one kobject per physical slot in the "slots" kset and shows its address and bus speeds
// through read-only attributes. Creating a slot either takes another reference on the one with
// that number or makes a new one, links it into its bus and points the matching functions at it.
// Dropping the last reference undoes those links and frees the slot. The slot lists, the numbers
// and the choice of a free name are changed with pci_bus_sem held for writing.
static kset *pci_slots_kset;

static pci_slot *to_pci_slot(kobject *k) { return container_of(k, pci_slot, kobj); }

// Wraps the generic attribute with handlers that take a slot. The sysfs callbacks get only the
// inner attr and step back to this structure with container_of().
struct pci_slot_attribute {
	attribute attr;
	ssize_t (*show)(pci_slot *slot, char *buf);
	ssize_t (*store)(pci_slot *slot, const char *buf, size_t count);
};

static ssize_t pci_slot_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	auto *a = container_of(attr, pci_slot_attribute, attr);
	return a->show ? a->show(to_pci_slot(kobj), buf) : -EIO;
}

static ssize_t pci_slot_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t len)
{
	auto *a = container_of(attr, pci_slot_attribute, attr);
	return a->store ? a->store(to_pci_slot(kobj), buf, len) : -EIO;
}

static const sysfs_ops pci_slot_sysfs_ops = { pci_slot_attr_show, pci_slot_attr_store, nullptr };

static ssize_t address_read_file(pci_slot *slot, char *buf)
{
	// 0xff marks a placeholder, which has no device part: bus 3 of domain 0 reads "0000:03", and
	// slot 5 on it "0000:03:05".
	if (slot->number == 0xff)
		return sprintf(buf, "%04x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number);
	return sprintf(buf, "%04x:%02x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number, slot->number);
}

// Indexed by the speed code of the bus, so entries must keep their places and the null ones fill
// unused codes. Code 9 is "66 MHz PCI-X 266" and code 20 is "2.5 GT/s PCIe".
static const char *const pci_bus_speed_strings[] = {
	"33 MHz PCI", "66 MHz PCI", "66 MHz PCI-X", "100 MHz PCI-X", "133 MHz PCI-X",
	nullptr, nullptr, nullptr, nullptr,
	"66 MHz PCI-X 266", "100 MHz PCI-X 266", "133 MHz PCI-X 266",
	"Unknown AGP", "1x AGP", "2x AGP", "4x AGP", "8x AGP",
	"66 MHz PCI-X 533", "100 MHz PCI-X 533", "133 MHz PCI-X 533",
	"2.5 GT/s PCIe", "5.0 GT/s PCIe", "8.0 GT/s PCIe",
};

static ssize_t bus_speed_read(unsigned char speed, char *buf)
{
	const char *speed_string = "Unknown";
	// The range is tested before the entry is read; codes past the end and null entries both read
	// "Unknown".
	if (speed < sizeof(pci_bus_speed_strings) / sizeof(pci_bus_speed_strings[0]) && pci_bus_speed_strings[speed])
		speed_string = pci_bus_speed_strings[speed];
	return sprintf(buf, "%s\n", speed_string);
}

static ssize_t max_speed_read_file(pci_slot *slot, char *buf) { return bus_speed_read(slot->bus->max_bus_speed, buf); }

static ssize_t cur_speed_read_file(pci_slot *slot, char *buf) { return bus_speed_read(slot->bus->cur_bus_speed, buf); }

// Runs when the last reference goes. The puts in this code are made with pci_bus_sem held for
// writing, which the list changes here rely on, so taking the semaphore again would deadlock.
static void pci_slot_release(kobject *kobj)
{
	pci_slot *slot = to_pci_slot(kobj);
	pci_dev *dev;
	list_for_each_entry(dev, &slot->bus->devices, bus_list)
		if (PCI_SLOT(dev->devfn) == slot->number)
			dev->slot = nullptr;
	list_del(&slot->list);
	kfree(slot);
}

static pci_slot_attribute pci_slot_attr_address = { { "address", 0444 }, address_read_file, nullptr };
static pci_slot_attribute pci_slot_attr_max_speed = { { "max_bus_speed", 0444 }, max_speed_read_file, nullptr };
static pci_slot_attribute pci_slot_attr_cur_speed = { { "cur_bus_speed", 0444 }, cur_speed_read_file, nullptr };

static attribute *pci_slot_default_attrs[] = {
	&pci_slot_attr_address.attr,
	&pci_slot_attr_max_speed.attr,
	&pci_slot_attr_cur_speed.attr,
	nullptr,
};

static kobj_type pci_slot_ktype = {
	.release = pci_slot_release,
	.sysfs_ops = &pci_slot_sysfs_ops,
	.default_attrs = pci_slot_default_attrs,
};

const char *pci_slot_name(const pci_slot *slot) { return slot->kobj.name; }

/* name, or name-1, name-2, ... the first that no slot has; null when out of memory. */
static char *make_slot_name(const char *name)
{
	char *new_name = kstrdup(name, GFP_KERNEL);
	for (int dup = 1; new_name; dup++) {
		// A match comes back with a reference, which has to be dropped before the next try. With
		// "4" and "4-1" taken, the loop ends with "4-2". The result is the caller's to free, and
		// stays unique only while pci_bus_sem is held.
		kobject *dup_slot = kset_find_obj(pci_slots_kset, new_name);
		if (!dup_slot)
			break;
		kobject_put(dup_slot);
		kfree(new_name);
		/* Sized for its suffix: every digit the count gains needs a byte. */
		new_name = kasprintf(GFP_KERNEL, "%s-%d", name, dup);
	}
	return new_name;
}

// The caller holds pci_bus_sem, and owns the reference taken on a slot that is found.
static pci_slot *get_slot(pci_bus *parent, int slot_nr)
{
	pci_slot *slot;
	list_for_each_entry(slot, &parent->slots, list)
		if (slot->number == slot_nr) {
			kobject_get(&slot->kobj);
			return slot;
		}
	return nullptr;
}

pci_slot *pci_create_slot(pci_bus *parent, int slot_nr, const char *name, hotplug_slot *hotplug)
{
	pci_slot *slot;
	int err = 0;
	char *slot_name = nullptr;
	down_write(&pci_bus_sem);
	// A slot number of -1 skips the search, so one bus can have several placeholders.
	if (slot_nr != -1 && (slot = get_slot(parent, slot_nr))) {
		// Only a hotplug caller may rename an existing slot, and it gets -EBUSY if the slot
		// already has a hotplug driver. For other callers the name is ignored.
		if (hotplug) {
			if (slot->hotplug) {
				err = -EBUSY;
			} else if (strcmp(pci_slot_name(slot), name)) {
				slot_name = make_slot_name(name);
				err = slot_name ? kobject_rename(&slot->kobj, slot_name) : -ENOMEM;
			}
			// On failure the reference from get_slot() is given back, since the caller receives no
			// slot to destroy.
			if (err)
				kobject_put(&slot->kobj);
		}
		kfree(slot_name);
		up_write(&pci_bus_sem);
		return err ? static_cast<pci_slot *>(ERR_PTR(err)) : slot;
	}
	slot = static_cast<pci_slot *>(kmalloc(sizeof(pci_slot), GFP_KERNEL | __GFP_ZERO));
	if (!slot) {
		up_write(&pci_bus_sem);
		return static_cast<pci_slot *>(ERR_PTR(-ENOMEM));
	}
	slot->bus = parent;
	// -1 becomes 0xff here. The loop over the devices below compares with the untruncated slot_nr,
	// so a placeholder is attached to no function.
	slot->number = (unsigned char)slot_nr;
	slot->kobj.kset = pci_slots_kset;
	slot_name = make_slot_name(name);
	if (!slot_name) {
		kfree(slot);
		up_write(&pci_bus_sem);
		return static_cast<pci_slot *>(ERR_PTR(-ENOMEM));
	}
	err = kobject_init_and_add(&slot->kobj, &pci_slot_ktype, nullptr, "%s", slot_name);
	kfree(slot_name);
	if (err) {
		kfree(slot);
		up_write(&pci_bus_sem);
		return static_cast<pci_slot *>(ERR_PTR(err));
	}
	INIT_LIST_HEAD(&slot->list);
	list_add(&slot->list, &parent->slots);
	pci_dev *dev;
	list_for_each_entry(dev, &parent->devices, bus_list)
		if ((int)PCI_SLOT(dev->devfn) == slot_nr)
			dev->slot = slot;
	up_write(&pci_bus_sem);
	return slot;
}

void pci_renumber_slot(pci_slot *slot, int slot_nr)
{
	down_write(&pci_bus_sem);
	pci_slot *tmp;
	bool used = false;
	// The slot itself is on this list, so its present number counts as used too. The warning does
	// not stop the change.
	list_for_each_entry(tmp, &slot->bus->slots, list)
		used = used || tmp->number == slot_nr;
	WARN_ON(used);
	slot->number = (unsigned char)slot_nr;
	up_write(&pci_bus_sem);
}

// Drops one reference, so each successful pci_create_slot() needs its own call; the slot
// disappears with the last.
void pci_destroy_slot(pci_slot *slot)
{
	down_write(&pci_bus_sem);
	kobject_put(&slot->kobj);
	up_write(&pci_bus_sem);
}

static int __init pci_slot_init()
{
	// The PCI bus type must be registered by now, because its private part is dereferenced to find
	// the parent directory.
	kset *pci_bus_kset = &pci_bus_type.p->subsys;
	pci_slots_kset = kset_create_and_add("slots", nullptr, &pci_bus_kset->kobj);
	if (!pci_slots_kset) {
		printk(KERN_ERR "PCI: Slot initialization failure\n");
		return -ENOMEM;
	}
	return 0;
}
subsys_initcall(pci_slot_init, 012);

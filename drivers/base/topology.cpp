/* Processor 0's "topology" group: one package, one core, no siblings but itself. */
#include <qarno/bitmap.h>
#include <qarno/cpu.h>
#include <qarno/cpumask.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <asm/page.h>

/* The processor's own bit; a show buffer is one page, wherever it lies. */
static ssize_t show_own_mask(device *dev, char *buf, bool list)
{
	// One word holds the whole mask, so dev->id must be below the number of bits in an unsigned
	// long.
	unsigned long own[1] = { 1ul << dev->id };
	// The two bytes held back from the page are for the newline and the terminator added below.
	// Processor 0 as a list gives "0", so n goes from 1 to 2 and the buffer holds "0\n".
	int n = list ? bitmap_scnlistprintf(buf, PAGE_SIZE - 2, own, nr_cpu_ids)
		     : bitmap_scnprintf(buf, PAGE_SIZE - 2, own, nr_cpu_ids);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

static ssize_t show_physical_package_id(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", -1); }
static ssize_t show_core_id(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", 0); }
// Serves both the thread and the core attribute, as does the list form: with one thread and one
// core the two sets are the same.
static ssize_t show_siblings(device *dev, device_attribute *, char *buf) { return show_own_mask(dev, buf, false); }
static ssize_t show_siblings_list(device *dev, device_attribute *, char *buf) { return show_own_mask(dev, buf, true); }

static constinit device_attribute topology_attrs[] = {
	__ATTR(physical_package_id, 0444, show_physical_package_id, nullptr),
	__ATTR(core_id, 0444, show_core_id, nullptr),
	__ATTR(thread_siblings, 0444, show_siblings, nullptr),
	__ATTR(thread_siblings_list, 0444, show_siblings_list, nullptr),
	__ATTR(core_siblings, 0444, show_siblings, nullptr),
	__ATTR(core_siblings_list, 0444, show_siblings_list, nullptr),
};
// Picks the attributes by index and ends with a null: an entry added to topology_attrs shows up
// only when it is listed here too.
static constinit attribute *default_attrs[] = {
	&topology_attrs[0].attr, &topology_attrs[1].attr, &topology_attrs[2].attr,
	&topology_attrs[3].attr, &topology_attrs[4].attr, &topology_attrs[5].attr, nullptr,
};
static constinit attribute_group topology_attr_group = { .name = "topology", .is_visible = nullptr, .attrs = default_attrs };

int __init topology_sysfs_init()
{
	// Needs processor 0's device to be registered already; otherwise the group is not made and the
	// initcall fails with -ENODEV.
	device *dev = get_cpu_device(0);
	if (!dev)
		return -ENODEV;
	return sysfs_create_group(&dev->kobj, &topology_attr_group);
}
device_initcall(topology_sysfs_init, 460);

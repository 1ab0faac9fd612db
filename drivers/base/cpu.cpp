/* Processor devices: the "cpu" system subsystem and its mask files. */
#include <qarno/bitmap.h>
#include <qarno/cpu.h>
#include <qarno/cpumask.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <asm/page.h>
#include "base.h"

constinit bus_type cpu_subsys = { .name = "cpu", .dev_name = "cpu" };

static constinit device *cpu_sys_devices[NR_CPUS];

/* The records are static: there is nothing to free. */
static void cpu_device_release(device *) {}

int register_cpu(cpu *c, int num)
{
	c->node_id = 0;
	memset(&c->dev, 0, sizeof(c->dev));
	c->dev.id = num;
	c->dev.bus = &cpu_subsys;
	c->dev.release = cpu_device_release;
	int error = device_register(&c->dev);
	if (!error)
		cpu_sys_devices[num] = &c->dev;
	return error;
}

device *get_cpu_device(unsigned num) { return num < unsigned(nr_cpu_ids) ? cpu_sys_devices[num] : nullptr; }

int cpu_is_hotpluggable(unsigned num)
{
	device *dev = get_cpu_device(num);
	return dev && container_of(dev, cpu, dev)->hotpluggable;
}

static ssize_t print_list(char *buf, const unsigned long *bits)
{
	int n = bitmap_scnlistprintf(buf, PAGE_SIZE - 2, bits, nr_cpu_ids);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

static ssize_t show_online(device *, device_attribute *, char *buf) { return print_list(buf, cpu_online_mask->bits); }
static ssize_t show_possible(device *, device_attribute *, char *buf) { return print_list(buf, cpu_possible_mask->bits); }
static ssize_t show_present(device *, device_attribute *, char *buf) { return print_list(buf, cpu_present_mask->bits); }
static ssize_t show_kernel_max(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", NR_CPUS - 1); }

static ssize_t show_offline(device *, device_attribute *, char *buf)
{
	unsigned long offline[1] = { cpu_possible_mask->bits[0] & ~cpu_online_mask->bits[0] };
	return print_list(buf, offline);
}

static constinit device_attribute cpu_attrs[] = {
	__ATTR(online, 0444, show_online, nullptr),
	__ATTR(possible, 0444, show_possible, nullptr),
	__ATTR(present, 0444, show_present, nullptr),
	__ATTR(kernel_max, 0444, show_kernel_max, nullptr),
	__ATTR(offline, 0444, show_offline, nullptr),
};
static constinit attribute *cpu_root_attrs[] = {
	&cpu_attrs[0].attr, &cpu_attrs[1].attr, &cpu_attrs[2].attr, &cpu_attrs[3].attr, &cpu_attrs[4].attr, nullptr,
};
static constinit attribute_group cpu_root_attr_group = { .name = nullptr, .is_visible = nullptr, .attrs = cpu_root_attrs };
static constinit const attribute_group *cpu_root_attr_groups[] = { &cpu_root_attr_group, nullptr };

void __init cpu_dev_init()
{
	if (subsys_system_register(&cpu_subsys, cpu_root_attr_groups))
		panic("Failed to register CPU subsystem");
}

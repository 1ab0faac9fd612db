/* The platform bus: board and chip devices, their resources, and the drivers bound to them by name. */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "base.h"

constinit device platform_bus = { .init_name = "platform" };

static constinit DEFINE_IDA(platform_devid_ida);

resource *platform_get_resource(platform_device *pdev, unsigned int type, unsigned int n)
{
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (resource_type(r) == type && !n--)
			return r;
	}
	return nullptr;
}

int platform_get_irq(platform_device *pdev, unsigned int n)
{
	resource *r = platform_get_resource(pdev, IORESOURCE_IRQ, n);
	return r ? int(r->start) : -ENXIO;
}

resource *platform_get_resource_byname(platform_device *pdev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (resource_type(r) == type && r->name && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

int platform_get_irq_byname(platform_device *pdev, const char *name)
{
	resource *r = platform_get_resource_byname(pdev, IORESOURCE_IRQ, name);
	return r ? int(r->start) : -ENXIO;
}

/* The smallest 2^n - 1 that is at least x. */
static u32 cover(u32 x) { return x ? u32((2ull << __fls(x)) - 1) : 0; }

u64 dma_get_required_mask()
{
	u32 last = max_pfn ? max_pfn - 1 : 0;
	u32 high = last >> (32 - PAGE_SHIFT);
	if (!high)
		return cover(last << PAGE_SHIFT);
	return (u64(cover(high)) << 32) | 0xffffffffu;
}

/* The record and its name are one allocation. */
struct platform_object {
	platform_device pdev;
	char name[];
};

static void platform_device_release(device *dev)
{
	platform_device *pdev = to_platform_device(dev);
	kfree(dev->platform_data);
	kfree(pdev->mfd_cell);
	kfree(pdev->resource);
	kfree(container_of(pdev, platform_object, pdev));
}

platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name);
	platform_object *pa = static_cast<platform_object *>(kmalloc(sizeof(*pa) + len + 1, GFP_KERNEL | __GFP_ZERO));
	if (!pa)
		return nullptr;
	memcpy(pa->name, name, len + 1);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	return &pa->pdev;
}

void platform_device_put(platform_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}

int platform_device_add_resources(platform_device *pdev, const resource *res, unsigned int num)
{
	resource *r = nullptr;
	/* A count without an array would send the claiming loop through null. */
	if (res && num) {
		r = static_cast<resource *>(kmemdup(res, sizeof(*res) * num, GFP_KERNEL));
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = r ? num : 0;
	return 0;
}

int platform_device_add_data(platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;
	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

/* Where a resource is claimed: its own parent, else the root of its type; null: not claimed. */
static resource *claim_root(const resource *r)
{
	if (r->parent)
		return r->parent;
	if (resource_type(r) == IORESOURCE_MEM)
		return &iomem_resource;
	if (resource_type(r) == IORESOURCE_IO)
		return &ioport_resource;
	return nullptr;
}

/*
 * Inserting a range adopts the ranges of other devices that lie within
 * it: releasing it hands them back to its parent, or they would stay
 * linked below a freed array.
 */
static void release_claimed_one(resource *r)
{
	resource *parent = r->parent;
	resource *child = r->child;
	if (release_resource(r))
		return;
	r->child = nullptr;
	while (child) {
		resource *next = child->sibling;
		child->parent = nullptr;
		child->sibling = nullptr;
		insert_resource(parent, child);
		child = next;
	}
}

/*
 * Releases the first n resources. Every claimed one has a parent, also
 * one of a type other than memory or I/O that came with its own parent:
 * it is given back too, so that no freed array stays linked in a tree.
 */
static void release_claimed(platform_device *pdev, u32 n)
{
	while (n--) {
		resource *r = &pdev->resource[n];
		if (r->parent)
			release_claimed_one(r);
	}
}

static void give_back_id(platform_device *pdev)
{
	if (pdev->id_auto) {
		ida_simple_remove(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
		pdev->id_auto = false;
	}
}

int platform_device_add(platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	int ret;
	u32 i = 0;
	switch (pdev->id) {
	case PLATFORM_DEVID_NONE:
		ret = dev_set_name(&pdev->dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		ret = ida_simple_get(&platform_devid_ida, 0, 0, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		ret = dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	default:
		ret = dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
		break;
	}
	if (ret)
		goto failed;

	for (; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (!r->name)
			r->name = dev_name(&pdev->dev);
		resource *p = claim_root(r);
		if (p && insert_resource(p, r)) {
			pr_err("%s: failed to claim resource %d\n", dev_name(&pdev->dev), int(i));
			ret = -EBUSY;
			goto failed;
		}
	}

	ret = device_add(&pdev->dev);
	if (!ret)
		return 0;
failed:
	give_back_id(pdev);
	release_claimed(pdev, i);
	return ret;
}

int platform_device_register(platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void platform_device_del(platform_device *pdev)
{
	if (!pdev)
		return;
	device_del(&pdev->dev);
	give_back_id(pdev);
	release_claimed(pdev, pdev->num_resources);
}

void platform_device_unregister(platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

int platform_add_devices(platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		int ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			return ret;
		}
	}
	return 0;
}

platform_device *platform_device_register_full(const platform_device_info *info)
{
	platform_device *pdev = platform_device_alloc(info->name, info->id);
	if (!pdev)
		return ERR_PTR<platform_device>(-ENOMEM);
	pdev->dev.parent = info->parent;
	int ret = -ENOMEM;
	if (info->dma_mask) {
		pdev->dev.dma_mask = static_cast<u64 *>(kmalloc(sizeof(u64), GFP_KERNEL));
		if (!pdev->dev.dma_mask)
			goto err;
		*pdev->dev.dma_mask = info->dma_mask;
		pdev->dev.coherent_dma_mask = info->dma_mask;
	}
	ret = platform_device_add_resources(pdev, info->res, info->num_res);
	if (!ret)
		ret = platform_device_add_data(pdev, info->data, info->size_data);
	if (!ret)
		ret = platform_device_add(pdev);
	if (!ret)
		return pdev;
err:
	kfree(pdev->dev.dma_mask);
	pdev->dev.dma_mask = nullptr;
	platform_device_put(pdev);
	return ERR_PTR<platform_device>(ret);
}

static int platform_drv_probe(device *dev)
{
	return to_platform_driver(dev->driver)->probe(to_platform_device(dev));
}

static int platform_drv_probe_fail(device *) { return -ENXIO; }

static int platform_drv_remove(device *dev)
{
	return to_platform_driver(dev->driver)->remove(to_platform_device(dev));
}

static void platform_drv_shutdown(device *dev)
{
	to_platform_driver(dev->driver)->shutdown(to_platform_device(dev));
}

int platform_driver_register(platform_driver *drv)
{
	drv->driver.bus = &platform_bus_type;
	if (drv->probe)
		drv->driver.probe = platform_drv_probe;
	if (drv->remove)
		drv->driver.remove = platform_drv_remove;
	if (drv->shutdown)
		drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(platform_driver *drv) { driver_unregister(&drv->driver); }

int platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *pdev))
{
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int code = platform_driver_register(drv);
	int ret = code;
	drv->probe = nullptr;
	if (!code && list_empty(&drv->driver.p->klist_devices.list))
		ret = -ENODEV;
	drv->driver.probe = platform_drv_probe_fail;
	if (code != ret)
		platform_driver_unregister(drv);
	return ret;
}

platform_device *platform_create_bundle(platform_driver *drv, int (*probe)(platform_device *pdev),
					const resource *res, unsigned int n_res, const void *data, size_t size)
{
	platform_device *pdev = platform_device_alloc(drv->driver.name, PLATFORM_DEVID_NONE);
	if (!pdev)
		return ERR_PTR<platform_device>(-ENOMEM);
	int ret = platform_device_add_resources(pdev, res, n_res);
	if (!ret)
		ret = platform_device_add_data(pdev, data, size);
	if (!ret)
		ret = platform_device_add(pdev);
	if (!ret) {
		ret = platform_driver_probe(drv, probe);
		if (!ret)
			return pdev;
		platform_device_del(pdev);
	}
	platform_device_put(pdev);
	return ERR_PTR<platform_device>(ret);
}

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	int len = snprintf(buf, PAGE_SIZE, "platform:%s\n", to_platform_device(dev)->name);
	return len > int(PAGE_SIZE) - 1 ? PAGE_SIZE - 1 : len;
}

static constinit device_attribute platform_dev_attrs[] = {
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR_NULL,
};

int platform_uevent(device *dev, kobj_uevent_env *env)
{
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", to_platform_device(dev)->name);
	return 0;
}

int platform_match(device *dev, device_driver *drv)
{
	platform_device *pdev = to_platform_device(dev);
	platform_driver *pdrv = to_platform_driver(drv);
	if (pdrv->id_table) {
		for (const platform_device_id *id = pdrv->id_table; id->name[0]; id++) {
			if (!strcmp(pdev->name, id->name)) {
				pdev->id_entry = id;
				return 1;
			}
		}
		return 0;
	}
	return !strcmp(pdev->name, drv->name);
}

constinit bus_type platform_bus_type = {
	.name = "platform",
	.dev_attrs = platform_dev_attrs,
	.match = platform_match,
	.uevent = platform_uevent,
};

static constinit LIST_HEAD(early_platform_driver_list);
static constinit LIST_HEAD(early_platform_device_list);

int __init early_platform_driver_register(early_platform_driver *epdrv, char *buf)
{
	if (!epdrv->list.next) {
		/* Until an option names it, the driver asks for no instance. */
		epdrv->requested_id = EARLY_PLATFORM_ID_UNSET;
		list_add_tail(&epdrv->list, &early_platform_driver_list);
	}
	size_t n = strlen(epdrv->pdrv->driver.name);
	if (!buf || strncmp(buf, epdrv->pdrv->driver.name, n))
		return 0;
	/* The last driver named on the command line comes first. */
	list_move(&epdrv->list, &early_platform_driver_list);
	if (buf[n] == '\0' || buf[n] == ',') {
		epdrv->requested_id = -1;
	} else {
		char *end;
		epdrv->requested_id = int(simple_strtoul(&buf[n + 1], &end, 10));
		if (buf[n] != '.' || end == &buf[n + 1]) {
			epdrv->requested_id = EARLY_PLATFORM_ID_ERROR;
			n = 0;
		} else {
			n += strcspn(&buf[n + 1], ",") + 1;
		}
	}
	if (buf[n] == ',')
		n++;
	if (epdrv->buffer && epdrv->bufsize > 0)
		strlcpy(epdrv->buffer, &buf[n], epdrv->bufsize);
	return 0;
}

void __init early_platform_add_devices(platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		device *dev = &devs[i]->dev;
		if (!dev->devres_head.next) {
			dev->pm_word = 0;
			dev->pm_early_init = 1;
			list_add_tail(&dev->devres_head, &early_platform_device_list);
		}
	}
}

void __init early_platform_driver_register_all(char *class_str) { parse_early_options(class_str); }

/* The early device the driver matches with instance id; with left, whether one of at least id remains. */
static platform_device *__init early_platform_match(early_platform_driver *epdrv, int id, bool left)
{
	platform_device *pd;
	list_for_each_entry(pd, &early_platform_device_list, dev.devres_head) {
		if (platform_match(&pd->dev, &epdrv->pdrv->driver) && (left ? pd->id >= id : pd->id == id))
			return pd;
	}
	return nullptr;
}

static int __init early_platform_driver_probe_id(const char *class_str, int id, int nr_probe)
{
	bool left = false;
	int n = 0;
	early_platform_driver *epdrv;
	list_for_each_entry(epdrv, &early_platform_driver_list, list) {
		if (strcmp(class_str, epdrv->class_str))
			continue;
		int match_id;
		if (id == EARLY_PLATFORM_ID_UNSET) {
			match_id = epdrv->requested_id;
			left = true;
		} else {
			match_id = id;
			left |= early_platform_match(epdrv, id, true) != nullptr;
			/* The first pass probed the instance asked for. */
			if (epdrv->requested_id >= -1 && epdrv->requested_id == id)
				match_id = EARLY_PLATFORM_ID_UNSET;
		}
		if (match_id == EARLY_PLATFORM_ID_ERROR)
			pr_warn("%s: unable to parse %s parameter\n", class_str, epdrv->pdrv->driver.name);
		platform_device *match = match_id >= -1 ? early_platform_match(epdrv, match_id, false) : nullptr;
		if (match) {
			/* Names for messages before the driver model runs. */
			if (!match->dev.init_name && slab_is_available()) {
				match->dev.init_name = match->id != -1 ? kasprintf(GFP_KERNEL, "%s.%d", match->name, match->id)
								       : kasprintf(GFP_KERNEL, "%s", match->name);
				if (!match->dev.init_name)
					return -ENOMEM;
			}
			if (epdrv->pdrv->probe(match))
				pr_warn("%s: unable to probe %s early.\n", class_str, match->name);
			else
				n++;
		}
		if (n >= nr_probe)
			break;
	}
	return left ? n : -ENODEV;
}

int __init early_platform_driver_probe(const char *class_str, int nr_probe, int user_only)
{
	int n = 0;
	for (int id = EARLY_PLATFORM_ID_UNSET; n < nr_probe; id++) {
		int k = early_platform_driver_probe_id(class_str, id, nr_probe - n);
		if (k < 0)
			break;
		n += k;
		if (user_only)
			break;
	}
	return n;
}

void __init early_platform_cleanup()
{
	platform_device *pd, *next;
	list_for_each_entry_safe(pd, next, &early_platform_device_list, dev.devres_head) {
		list_del(&pd->dev.devres_head);
		memset(&pd->dev.devres_head, 0, sizeof(pd->dev.devres_head));
	}
}

int __init platform_bus_init()
{
	early_platform_cleanup();
	int error = device_register(&platform_bus);
	if (error)
		return error;
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

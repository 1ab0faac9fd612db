/*
 * The platform bus: the chip's and board's own devices, which no bus scan
 * finds. Board code describes them (name, instance, resources, board data)
 * and registers them; platform drivers bind to them by name or id table.
 *
 * Naming: id -1 gives "name", id N gives "name.N", id -2 takes the lowest
 * free automatic number n for the time the device is registered and gives
 * "name.n.auto". Registration claims the memory and I/O-port resources;
 * deletion gives them back.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/ioport.h>
#include <qarno/types.h>

constexpr int PLATFORM_DEVID_NONE = -1;
constexpr int PLATFORM_DEVID_AUTO = -2;
constexpr int PLATFORM_NAME_SIZE = 20;

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	u32 driver_data;
};

struct mfd_cell;

struct platform_device {
	const char *name;
	int id;
	bool id_auto; /* the number must be given back */
	device dev;
	u32 num_resources;
	::resource *resource;
	const platform_device_id *id_entry; /* the id-table entry that matched */
	::mfd_cell *mfd_cell; /* freed with the device */
};

inline platform_device *to_platform_device(device *dev) { return container_of(dev, platform_device, dev); }
inline void *platform_get_drvdata(const platform_device *pdev) { return dev_get_drvdata(&pdev->dev); }
inline void platform_set_drvdata(platform_device *pdev, void *data) { dev_set_drvdata(&pdev->dev, data); }

extern device platform_bus;
extern bus_type platform_bus_type;

/* One zeroed allocation of the record and a copy of name; null without memory. */
platform_device *platform_device_alloc(const char *name, int id);
/* Replace the resource array or board data by a copy (null clears): 0 or -ENOMEM. */
int platform_device_add_resources(platform_device *pdev, const resource *res, unsigned int num);
int platform_device_add_data(platform_device *pdev, const void *data, size_t size);
/* Names the device, claims its resources, adds it: 0 or -errno; nothing stays claimed on failure. */
int platform_device_add(platform_device *pdev);
/* For static records: initialise, then add. */
int platform_device_register(platform_device *pdev);
void platform_device_del(platform_device *pdev);
void platform_device_unregister(platform_device *pdev);
void platform_device_put(platform_device *pdev);
/* Registers in order; on a failure unregisters the earlier ones, newest first. */
int platform_add_devices(platform_device **devs, int num);

struct platform_device_info {
	device *parent;
	const char *name;
	int id;
	const resource *res;
	unsigned int num_res;
	const void *data;
	size_t size_data;
	u64 dma_mask; /* 0: none */
};
/* The registered device, or an error pointer. */
platform_device *platform_device_register_full(const platform_device_info *info);

inline platform_device *platform_device_register_resndata(device *parent, const char *name, int id,
							  const resource *res, unsigned int num,
							  const void *data, size_t size)
{
	platform_device_info info = { parent, name, id, res, num, data, size, 0 };
	return platform_device_register_full(&info);
}
inline platform_device *platform_device_register_simple(const char *name, int id, const resource *res,
							unsigned int num)
{
	return platform_device_register_resndata(nullptr, name, id, res, num, nullptr, 0);
}
inline platform_device *platform_device_register_data(device *parent, const char *name, int id,
						      const void *data, size_t size)
{
	return platform_device_register_resndata(parent, name, id, nullptr, 0, data, size);
}

/* The n-th resource of type (from 0), or null; the _byname form the first of that name. */
resource *platform_get_resource(platform_device *pdev, unsigned int type, unsigned int n);
resource *platform_get_resource_byname(platform_device *pdev, unsigned int type, const char *name);
/* The start of the interrupt resource, or -ENXIO. */
int platform_get_irq(platform_device *pdev, unsigned int n);
int platform_get_irq_byname(platform_device *pdev, const char *name);

/* The smallest 2^n - 1 covering the highest page of memory. */
u64 dma_get_required_mask();

struct platform_driver {
	int (*probe)(platform_device *pdev);
	int (*remove)(platform_device *pdev);
	void (*shutdown)(platform_device *pdev);
	int (*suspend)(platform_device *pdev, u32 state); /* carried; not called */
	int (*resume)(platform_device *pdev);
	device_driver driver;
	const platform_device_id *id_table; /* ended by an entry with an empty name */
};

inline platform_driver *to_platform_driver(device_driver *drv) { return container_of(drv, platform_driver, driver); }

int platform_driver_register(platform_driver *drv);
void platform_driver_unregister(platform_driver *drv);
/* Binds the devices present now and never later: 0, -ENODEV (driver unregistered again) or the error. */
int platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *pdev));
/* A device named after drv with id -1, probed one-shot; or an error pointer. */
platform_device *platform_create_bundle(platform_driver *drv, int (*probe)(platform_device *pdev),
					const resource *res, unsigned int n_res, const void *data, size_t size);

/* The bus hooks. */
int platform_match(device *dev, device_driver *drv);
int platform_uevent(device *dev, kobj_uevent_env *env);
ssize_t modalias_show(device *dev, device_attribute *attr, char *buf);

/*
 * Early platform drivers: probe chosen devices before the driver model
 * exists (start-up only). An option "<class>=<driver>[.<id>][,<rest>]"
 * puts the driver first, asks for that instance and leaves rest in its
 * buffer. Early devices are linked through their managed-resource list
 * head until the bus starts.
 */
constexpr int EARLY_PLATFORM_ID_UNSET = -2;
constexpr int EARLY_PLATFORM_ID_ERROR = -3;

struct early_platform_driver {
	const char *class_str;
	platform_driver *pdrv;
	list_head list; /* zeroed: not listed yet */
	int requested_id;
	char *buffer;
	int bufsize;
};

int early_platform_driver_register(early_platform_driver *epdrv, char *buf);
void early_platform_add_devices(platform_device **devs, int num);
/* Registers every driver named by an early option of class_str (class_str is cut up). */
void early_platform_driver_register_all(char *class_str);
/* The number of devices probed. */
int early_platform_driver_probe(const char *class_str, int nr_probe, int user_only);
void early_platform_cleanup();

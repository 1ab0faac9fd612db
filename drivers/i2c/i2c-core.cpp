/*
 * The I2C bus: adapter numbering, clients from board tables, sysfs,
 * probing and driver detection, and the binding of chip drivers by name.
 * Transfers are in i2c-xfer.cpp.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Adapters and chip clients sit on one bus as devices, so the shared callbacks check the device
// type before casting. An adapter gets a number from the idr, becomes a device, receives the
// clients listed in board tables and is then offered to the registered drivers, which may detect
// more chips; a new driver is walked over the present adapters likewise. Clients are created
// through i2c_new_device, which refuses an address already taken on connected mux segments.
// core_lock guards the idr and is held across those walks, so callbacks run from them must not
// take it again.
static constinit DEFINE_MUTEX(core_lock);
static constinit DEFINE_IDR(i2c_adapter_idr);
static class_compat *i2c_adapter_compat_class;
// Adapter and driver registration are refused while this is false. i2c_init sets it once
// bus_register has succeeded and clears it if a later step fails.
static bool i2c_bus_registered;

/* Static board tables. */
struct i2c_devinfo {
	list_head list;
	int busnum;
	i2c_board_info board_info;
};
static constinit LIST_HEAD(__i2c_board_list);
static constinit DECLARE_RWSEM(__i2c_board_lock);
// One above the highest bus number seen in a board table, and the lowest number i2c_add_adapter
// hands out. A table for bus 2 makes it 3, which leaves 0 to 2 to adapters that ask for a fixed
// number.
static constinit int __i2c_first_dynamic_bus_num;

// The table ends at an entry whose name is empty, so a table without that terminator would be read
// past its end.
static const i2c_device_id *i2c_match_id(const i2c_device_id *id, const i2c_client *client)
{
	for (; id->name[0]; id++)
		if (!strcmp(client->name, id->name))
			return id;
	return nullptr;
}

// Adapters are devices on this bus too; returning 0 for them keeps a chip driver from being bound
// to an adapter.
static int i2c_device_match(device *dev, device_driver *drv)
{
	i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	i2c_driver *driver = to_i2c_driver(drv);
	return driver->id_table && i2c_match_id(driver->id_table, client);
}

// The cast needs no type check because this callback is installed only in i2c_client_type. A
// client named "eeprom" yields MODALIAS=i2c:eeprom.
static int i2c_device_uevent(device *dev, kobj_uevent_env *env)
{
	if (add_uevent_var(env, "MODALIAS=%s%s", "i2c:", to_i2c_client(dev)->name))
		return -ENOMEM;
	return 0;
}

static int i2c_device_probe(device *dev)
{
	i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	i2c_driver *driver = to_i2c_driver(dev->driver);
	if (!driver->probe || !driver->id_table)
		return -ENODEV;
	// Set before probe runs, so code reached from probe already sees the client's driver; undone
	// below if probe fails.
	client->driver = driver;
	/* The board's word on waking the system holds unless the device said otherwise. */
	if (!device_can_wakeup(&client->dev))
		device_init_wakeup(&client->dev, client->flags & I2C_CLIENT_WAKE);
	int status = driver->probe(client, i2c_match_id(driver->id_table, client));
	if (status) {
		// A failed probe must leave neither a driver pointer nor driver data, since i2c_cmd takes
		// a non-null client->driver as a sign that the client is bound.
		client->driver = nullptr;
		i2c_set_clientdata(client, nullptr);
	}
	return status;
}

static int i2c_device_remove(device *dev)
{
	i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return 0;
	i2c_driver *driver = to_i2c_driver(dev->driver);
	// A driver without a remove method counts as success. If remove returns an error, the driver
	// pointer and the client data stay in place and the error is passed on.
	int status = driver->remove ? driver->remove(client) : 0;
	if (!status) {
		client->driver = nullptr;
		i2c_set_clientdata(client, nullptr);
	}
	return status;
}

static void i2c_device_shutdown(device *dev)
{
	i2c_client *client = i2c_verify_client(dev);
	if (client && dev->driver && to_i2c_driver(dev->driver)->shutdown)
		to_i2c_driver(dev->driver)->shutdown(client);
}

bus_type i2c_bus_type = {
	.name = "i2c",
	.match = i2c_device_match,
	.probe = i2c_device_probe,
	.remove = i2c_device_remove,
	.shutdown = i2c_device_shutdown,
};

// Runs when the last reference to a registered client is dropped. From device_register onwards a
// client is therefore given up with put_device or device_unregister, not with kfree.
static void i2c_client_dev_release(device *dev) { kfree(to_i2c_client(dev)); }

// Shared by the client and the adapter attribute groups, hence the type check to pick which
// structure holds the name.
static ssize_t show_name(device *dev, device_attribute *, char *buf)
{
	i2c_client *client = i2c_verify_client(dev);
	return sprintf(buf, "%s\n", client ? client->name : to_i2c_adapter(dev)->name);
}

static ssize_t show_modalias(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s%s\n", "i2c:", to_i2c_client(dev)->name);
}

static device_attribute dev_attr_name = __ATTR(name, 0444, show_name, nullptr);
static device_attribute dev_attr_modalias = __ATTR(modalias, 0444, show_modalias, nullptr);

static attribute *i2c_dev_attrs[] = { &dev_attr_name.attr, &dev_attr_modalias.attr, nullptr };
static const attribute_group i2c_dev_attr_group = { .attrs = i2c_dev_attrs };
static const attribute_group *i2c_dev_attr_groups[] = { &i2c_dev_attr_group, nullptr };

const device_type i2c_client_type = {
	.groups = i2c_dev_attr_groups,
	.uevent = i2c_device_uevent,
	.release = i2c_client_dev_release,
};

// Compares the address of the device type, which i2c_new_device sets before registration. It is
// the test that makes the cast to i2c_client valid; the device itself must not be null.
i2c_client *i2c_verify_client(device *dev)
{
	return dev->type == &i2c_client_type ? to_i2c_client(dev) : nullptr;
}

i2c_adapter *i2c_verify_adapter(device *dev)
{
	return dev->type == &i2c_adapter_type ? to_i2c_adapter(dev) : nullptr;
}

// The lenient check, for addresses someone has stated outright. Seven-bit addresses run from 0x01
// to 0x7f, reserved ones included, and ten-bit ones from 0 to 0x3ff.
static int i2c_check_client_addr_validity(const i2c_client *client)
{
	if (client->flags & I2C_CLIENT_TEN)
		return client->addr > 0x3ff ? -EINVAL : 0;
	return (client->addr == 0x00 || client->addr > 0x7f) ? -EINVAL : 0;
}

// The strict check, for addresses about to be probed: it leaves out the ranges I2C reserves at
// both ends. 0x03 is refused here, yet i2c_check_client_addr_validity accepts it for a declared
// device.
static int i2c_check_addr_validity(unsigned short addr)
{
	return (addr < 0x08 || addr > 0x77) ? -EINVAL : 0;
}

// Search key handed through the device walks. With bound_only set, a client counts as a conflict
// only once a driver is bound to it.
struct addr_probe {
	int addr;
	bool bound_only;
};

// A nonzero return ends the device walk, so the first conflict becomes the result. Children that
// are not clients, such as mux adapters, never conflict here.
static int __i2c_check_addr_busy(device *dev, void *data)
{
	const addr_probe *p = static_cast<const addr_probe *>(data);
	i2c_client *client = i2c_verify_client(dev);
	if (client && client->addr == p->addr && (!p->bound_only || dev->driver))
		return -EBUSY;
	return 0;
}

// Looks at the clients directly on this adapter, then climbs towards the root. Child adapters met
// on the way are not entered, so sibling mux segments may use the same address.
static int i2c_check_mux_parents(i2c_adapter *adap, addr_probe *p)
{
	i2c_adapter *parent = adap->dev.parent ? i2c_verify_adapter(adap->dev.parent) : nullptr;
	int result = device_for_each_child(&adap->dev, p, __i2c_check_addr_busy);
	if (!result && parent)
		result = i2c_check_mux_parents(parent, p);
	return result;
}

// Goes down through nested adapters by recursion and tests each client found, since a chip behind
// a mux can appear on the segment above it.
static int i2c_check_mux_children(device *dev, void *data)
{
	addr_probe *p = static_cast<addr_probe *>(data);
	if (dev->type == &i2c_adapter_type)
		return device_for_each_child(dev, p, i2c_check_mux_children);
	return __i2c_check_addr_busy(dev, p);
}

// Returns 0 if the address is free and -EBUSY if not, searching the ancestors first and then
// everything below. Take bus 0 with mux segments 1 and 2 and a chip at 0x50 on bus 1: 0x50 is
// still free on bus 2, because the climb to bus 0 skips bus 1, but busy on bus 0, because the
// descent enters bus 1.
int i2c_check_addr_in_use(i2c_adapter *adap, int addr, bool bound_only)
{
	addr_probe p = { addr, bound_only };
	i2c_adapter *parent = adap->dev.parent ? i2c_verify_adapter(adap->dev.parent) : nullptr;
	int result = parent ? i2c_check_mux_parents(parent, &p) : 0;
	if (!result)
		result = device_for_each_child(&adap->dev, &p, i2c_check_mux_children);
	return result;
}

int i2c_check_addr_busy(i2c_adapter *adap, int addr) { return i2c_check_addr_in_use(adap, addr, false); }

// Climbs while the parent is itself an adapter and stops at the first parent of another type, such
// as the controller's own device.
i2c_adapter *i2c_root_adapter(i2c_adapter *adap)
{
	while (adap->dev.parent) {
		i2c_adapter *parent = i2c_verify_adapter(adap->dev.parent);
		if (!parent)
			break;
		adap = parent;
	}
	return adap;
}

// Mux segments share the wires of their root, so the root's lock is taken for the whole tree.
// Locking each segment by itself would let transfers on two segments overlap.
void i2c_lock_adapter(i2c_adapter *adap) { rt_mutex_lock(&i2c_root_adapter(adap)->bus_lock); }
void i2c_unlock_adapter(i2c_adapter *adap) { rt_mutex_unlock(&i2c_root_adapter(adap)->bus_lock); }

// Creates and registers one client, returning null on any failure. The strings and flags of info
// are copied into the client, but platform_data is passed on as a pointer, so what it points to
// must outlive the client.
i2c_client *i2c_new_device(i2c_adapter *adap, const i2c_board_info *info)
{
	i2c_client *client = static_cast<i2c_client *>(kmalloc(sizeof(*client), GFP_KERNEL | __GFP_ZERO));
	if (!client)
		return nullptr;
	client->adapter = adap;
	client->dev.platform_data = info->platform_data;
	client->flags = info->flags;
	client->addr = info->addr;
	client->irq = info->irq;
	// This one link serves either the adapter's userspace_clients or a driver's clients list, so a
	// client may be on at most one of them.
	INIT_LIST_HEAD(&client->detected);
	strlcpy(client->name, info->type, sizeof(client->name));

	int status = i2c_check_client_addr_validity(client);
	if (status) {
		dev_err(&adap->dev, "Invalid %d-bit I2C address 0x%02hx\n", client->flags & I2C_CLIENT_TEN ? 10 : 7,
			client->addr);
		kfree(client);
		return nullptr;
	}
	status = i2c_check_addr_busy(adap, client->addr);
	if (status)
		goto out_err;

	client->dev.parent = &adap->dev;
	client->dev.bus = &i2c_bus_type;
	client->dev.type = &i2c_client_type;
	// The ten-bit marker keeps the two address spaces apart in device names. On bus 1, seven-bit
	// 0x50 becomes "1-0050" and ten-bit 0x50 becomes "1-a050".
	dev_set_name(&client->dev, "%d-%04x", i2c_adapter_id(adap),
		     client->addr | ((client->flags & I2C_CLIENT_TEN) ? 0xa000 : 0));
	status = device_register(&client->dev);
	if (status) {
		dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", client->name, client->addr,
			status);
		// After device_register the structure is reference counted even on failure, so dropping
		// the reference frees it through i2c_client_dev_release. The paths before that call use
		// kfree.
		put_device(&client->dev);
		return nullptr;
	}
	return client;

out_err:
	dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", client->name, client->addr, status);
	kfree(client);
	return nullptr;
}

// Does not touch client->detected, so a caller whose client is on one of the lists must unlink it
// first, or the list keeps a pointer to freed memory.
void i2c_unregister_device(i2c_client *client) { device_unregister(&client->dev); }

static int dummy_probe(i2c_client *, const i2c_device_id *) { return 0; }
static int dummy_remove(i2c_client *) { return 0; }
static const i2c_device_id dummy_id[] = { { "dummy", 0 }, {} };
// A driver that does nothing but bind. It makes a dummy client count as in use even when
// i2c_check_addr_in_use looks at bound clients only.
static i2c_driver dummy_driver = {
	.probe = dummy_probe,
	.remove = dummy_remove,
	.driver = { .name = "dummy" },
	.id_table = dummy_id,
};

// Claims an extra address for a chip that answers on several. The name must stay "dummy", as it
// selects dummy_driver and is what __unregister_client tests for.
i2c_client *i2c_new_dummy(i2c_adapter *adap, u16 address)
{
	i2c_board_info info = {};
	strcpy(info.type, "dummy");
	info.addr = address;
	return i2c_new_device(adap, &info);
}

// Takes a reference that i2c_release_client gives back. Null passes through both.
i2c_client *i2c_use_client(i2c_client *client)
{
	if (client && get_device(&client->dev))
		return client;
	return nullptr;
}

void i2c_release_client(i2c_client *client)
{
	if (client)
		put_device(&client->dev);
}

// Signals i2c_del_adapter that the last reference is gone. Nothing is freed, because the adapter
// structure belongs to whoever registered it.
static void i2c_adapter_dev_release(device *dev) { complete(&to_i2c_adapter(dev)->dev_released); }

/* "new_device" and "delete_device" of the adapter dev: "%hi" then nothing but a newline. */
static int parse_addr(device *dev, const char *what, const char *s, unsigned short *addr)
{
	char end;
	// The second conversion catches whatever follows the number. "0x50\n" gives 2 with a newline
	// in end, "0x50" gives 1, and both pass; "0x50 1" gives 2 with a blank in end and is refused.
	int res = sscanf(s, "%hi%c", addr, &end);
	if (res < 1) {
		dev_err(dev, "%s: Can't parse I2C address\n", what);
		return -EINVAL;
	}
	if (res > 1 && end != '\n') {
		dev_err(dev, "%s: Extra parameters\n", what);
		return -EINVAL;
	}
	return 0;
}

// Input is a name, one blank and an address. For "eeprom 0x50\n" the blank is at offset 6, so six
// bytes go to info.type and the rest to parse_addr.
static ssize_t i2c_sysfs_new_device(device *dev, device_attribute *, const char *buf, size_t count)
{
	i2c_adapter *adap = to_i2c_adapter(dev);
	i2c_board_info info = {};
	const char *blank = strchr(buf, ' ');
	if (!blank) {
		dev_err(dev, "%s: Missing parameters\n", "new_device");
		return -EINVAL;
	}
	// Leaves room for the terminator, which the zeroed info supplies after the memcpy.
	if ((size_t)(blank - buf) > I2C_NAME_SIZE - 1) {
		dev_err(dev, "%s: Invalid device name\n", "new_device");
		return -EINVAL;
	}
	memcpy(info.type, buf, (size_t)(blank - buf));
	if (parse_addr(dev, "new_device", blank + 1, &info.addr))
		return -EINVAL;
	i2c_client *client = i2c_new_device(adap, &info);
	if (!client)
		return -EINVAL;
	mutex_lock(&adap->userspace_clients_lock);
	// Being on this list is what allows delete_device to remove the client; those from board
	// tables or detection are not on it.
	list_add_tail(&client->detected, &adap->userspace_clients);
	mutex_unlock(&adap->userspace_clients_lock);
	dev_info(dev, "%s: Instantiated device %s at 0x%02hx\n", "new_device", info.type, info.addr);
	return (ssize_t)count;
}

static ssize_t i2c_sysfs_delete_device(device *dev, device_attribute *, const char *buf, size_t count)
{
	i2c_adapter *adap = to_i2c_adapter(dev);
	unsigned short addr;
	if (parse_addr(dev, "delete_device", buf, &addr))
		return -EINVAL;
	ssize_t res = -ENOENT;
	mutex_lock(&adap->userspace_clients_lock);
	i2c_client *client, *next;
	// The safe form of the walk is needed because unregistering can free the entry. The name is
	// printed before that for the same reason.
	list_for_each_entry_safe(client, next, &adap->userspace_clients, detected) {
		if (client->addr != addr)
			continue;
		dev_info(dev, "%s: Deleting device %s at 0x%02hx\n", "delete_device", client->name, client->addr);
		list_del(&client->detected);
		i2c_unregister_device(client);
		res = (ssize_t)count;
		break;
	}
	mutex_unlock(&adap->userspace_clients_lock);
	if (res < 0)
		dev_err(dev, "%s: Can't find device in list\n", "delete_device");
	return res;
}

static device_attribute dev_attr_new_device = __ATTR(new_device, 0200, nullptr, i2c_sysfs_new_device);
static device_attribute dev_attr_delete_device = __ATTR(delete_device, 0200, nullptr, i2c_sysfs_delete_device);
static attribute *i2c_adapter_attrs[] = { &dev_attr_name.attr, &dev_attr_new_device.attr,
					  &dev_attr_delete_device.attr, nullptr };
static const attribute_group i2c_adapter_attr_group = { .attrs = i2c_adapter_attrs };
static const attribute_group *i2c_adapter_attr_groups[] = { &i2c_adapter_attr_group, nullptr };

const device_type i2c_adapter_type = {
	.groups = i2c_adapter_attr_groups,
	.release = i2c_adapter_dev_release,
};

// Looks up an adapter by number and takes a reference on its owner's module, both under core_lock
// so the idr entry cannot be removed in between. Returns null if there is no such adapter or its
// module is going away; pair with i2c_put_adapter.
i2c_adapter *i2c_get_adapter(int nr)
{
	mutex_lock(&core_lock);
	i2c_adapter *adap = static_cast<i2c_adapter *>(idr_find(&i2c_adapter_idr, nr));
	if (adap && !try_module_get(adap->owner))
		adap = nullptr;
	mutex_unlock(&core_lock);
	return adap;
}

void i2c_put_adapter(i2c_adapter *adap) { module_put(adap->owner); }

// fn sees adapters as well as clients and a nonzero return ends the walk. It runs with core_lock
// held, so it must not call i2c_get_adapter or add or remove adapters.
int i2c_for_each_dev(void *data, int (*fn)(device *dev, void *data))
{
	mutex_lock(&core_lock);
	int res = bus_for_each_dev(&i2c_bus_type, nullptr, data, fn);
	mutex_unlock(&core_lock);
	return res;
}

u32 i2c_get_functionality(i2c_adapter *adap) { return adap->algo->functionality(adap); }

/* A device answers when the probing transfer does not fail. */
static int i2c_default_probe(i2c_adapter *adap, unsigned short addr)
{
	u32 func = i2c_get_functionality(adap);
	i2c_smbus_data dummy;
	int err;
	// Covers 0x30 to 0x37 and 0x50 to 0x5f, for example 0x57 & ~0x0f == 0x50. Some EEPROMs there
	// can be upset by a quick write, so these addresses are probed with a byte read.
	bool eeprom_like = (addr & ~0x07) == 0x30 || (addr & ~0x0f) == 0x50;
	if (!eeprom_like && (func & I2C_FUNC_SMBUS_QUICK)) {
		err = i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
	} else if (func & I2C_FUNC_SMBUS_READ_BYTE) {
		err = i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &dummy);
	} else {
		dev_warn(&adap->dev, "No suitable probing method supported\n");
		err = -EOPNOTSUPP;
	}
	return err >= 0;
}

int i2c_probe_func_quick_read(i2c_adapter *adap, unsigned short addr)
{
	return i2c_smbus_xfer(adap, addr, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_QUICK, nullptr) >= 0;
}

// Creates a client at the first free address that answers and stores that address in info. The
// list must end with I2C_CLIENT_END. If creation then fails, null is returned and later addresses
// are not tried.
i2c_client *i2c_new_probed_device(i2c_adapter *adap, i2c_board_info *info, const unsigned short *addr_list,
				  int (*probe)(i2c_adapter *adap, unsigned short addr))
{
	if (!probe)
		probe = i2c_default_probe;
	for (int i = 0; addr_list[i] != I2C_CLIENT_END; i++) {
		if (i2c_check_addr_validity(addr_list[i])) {
			dev_warn(&adap->dev, "Invalid 7-bit address 0x%02x\n", addr_list[i]);
			continue;
		}
		if (i2c_check_addr_busy(adap, addr_list[i]))
			continue;
		if (probe(adap, addr_list[i])) {
			info->addr = addr_list[i];
			return i2c_new_device(adap, info);
		}
	}
	return nullptr;
}

// Returns 0 to carry on with the next address, even when nothing was found or creation failed; a
// negative result ends the scan in i2c_detect. The busy test comes first so that a chip already
// claimed is not disturbed by probing.
static int i2c_detect_address(i2c_client *temp_client, i2c_driver *driver)
{
	i2c_adapter *adapter = temp_client->adapter;
	int addr = temp_client->addr;
	if (i2c_check_addr_validity((unsigned short)addr)) {
		dev_warn(&adapter->dev, "Invalid probe address 0x%02x\n", addr);
		return -EINVAL;
	}
	if (i2c_check_addr_busy(adapter, addr) || !i2c_default_probe(adapter, (unsigned short)addr))
		return 0;
	i2c_board_info info = {};
	info.addr = (unsigned short)addr;
	int err = driver->detect(temp_client, &info);
	// -ENODEV is the driver's ordinary way of saying the chip is not its own, so it does not stop
	// the scan.
	if (err)
		return err == -ENODEV ? 0 : err;
	if (!info.type[0]) {
		dev_err(&adapter->dev, "%s detection function provided no name for 0x%x\n", driver->driver.name, addr);
		return 0;
	}
	i2c_client *client = i2c_new_device(adapter, &info);
	if (client)
		list_add_tail(&client->detected, &driver->clients);
	else
		dev_err(&adapter->dev, "Failed creating %s at 0x%02x\n", info.type, info.addr);
	return 0;
}

static void i2c_detect(i2c_adapter *adapter, i2c_driver *driver)
{
	// Detection is opt-in on both sides: adapter and driver must share at least one class bit.
	if (!driver->detect || !driver->address_list || !(adapter->cls & driver->cls))
		return;
	// A scratch client, never registered, reused for each address and freed at the end. A detect
	// method must not keep a pointer to it.
	i2c_client *temp = static_cast<i2c_client *>(kmalloc(sizeof(*temp), GFP_KERNEL | __GFP_ZERO));
	if (!temp)
		return;
	temp->adapter = adapter;
	for (int i = 0; driver->address_list[i] != I2C_CLIENT_END; i++) {
		temp->addr = driver->address_list[i];
		if (i2c_detect_address(temp, driver))
			break;
	}
	kfree(temp);
}

static void i2c_do_add_adapter(i2c_driver *driver, i2c_adapter *adap)
{
	i2c_detect(adap, driver);
	if (driver->attach_adapter) {
		dev_warn(&adap->dev, "%s: attach_adapter method is deprecated\n", driver->driver.name);
		dev_warn(&adap->dev, "Please use another way to instantiate your i2c_client\n");
		driver->attach_adapter(adap);
	}
}

static int __process_new_adapter(device_driver *d, void *data)
{
	i2c_do_add_adapter(to_i2c_driver(d), static_cast<i2c_adapter *>(data));
	return 0;
}

// Entries stay on the list after use. Clients are created, and may be probed, with the lock held
// for reading, so a probe must not call i2c_register_board_info.
static void i2c_scan_static_board_info(i2c_adapter *adapter)
{
	down_read(&__i2c_board_lock);
	i2c_devinfo *devinfo;
	list_for_each_entry(devinfo, &__i2c_board_list, list) {
		if (devinfo->busnum == adapter->nr && !i2c_new_device(adapter, &devinfo->board_info))
			dev_err(&adapter->dev, "Can't create device at 0x%02x\n", devinfo->board_info.addr);
	}
	up_read(&__i2c_board_lock);
}

// Each entry is copied, so the caller's array may go away afterwards. If memory runs out, the
// entries already added stay and -ENOMEM is returned.
int i2c_register_board_info(int busnum, const i2c_board_info *info, unsigned n)
{
	down_write(&__i2c_board_lock);
	if (busnum >= __i2c_first_dynamic_bus_num)
		__i2c_first_dynamic_bus_num = busnum + 1;
	int status = 0;
	for (unsigned i = 0; i < n; i++, info++) {
		i2c_devinfo *devinfo = static_cast<i2c_devinfo *>(kmalloc(sizeof(*devinfo), GFP_KERNEL | __GFP_ZERO));
		if (!devinfo) {
			status = -ENOMEM;
			break;
		}
		devinfo->busnum = busnum;
		devinfo->board_info = *info;
		list_add_tail(&devinfo->list, &__i2c_board_list);
	}
	up_write(&__i2c_board_lock);
	return status;
}

// Expects adap->nr to be reserved in the idr already; a failure up to and including
// device_register gives the number back.
static int i2c_register_adapter(i2c_adapter *adap)
{
	int res;
	if (!i2c_bus_registered) {
		WARN(1, "i2c-core: adapter registered before the bus\n");
		res = -EAGAIN;
		goto out_list;
	}
	if (!adap->name[0]) {
		pr_err("i2c-core: Attempt to register an adapter with no name!\n");
		res = -EINVAL;
		goto out_list;
	}
	if (!adap->algo) {
		pr_err("i2c-core: Attempt to register adapter '%s' with no algo!\n", adap->name);
		res = -EINVAL;
		goto out_list;
	}
	__rt_mutex_init(&adap->bus_lock, "i2c bus lock");
	mutex_init(&adap->userspace_clients_lock);
	INIT_LIST_HEAD(&adap->userspace_clients);
	init_completion(&adap->dev_released);
	// Counted in jiffies, as the i2c-dev timeout ioctl also sets it; zero means the adapter's
	// driver stated none.
	if (adap->timeout == 0)
		adap->timeout = 1000;
	dev_set_name(&adap->dev, "i2c-%d", adap->nr);
	adap->dev.bus = &i2c_bus_type;
	adap->dev.type = &i2c_adapter_type;
	res = device_register(&adap->dev);
	if (res)
		goto out_list;
	if (class_compat_create_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent))
		dev_warn(&adap->dev, "Failed to create compatibility class link\n");
	// Board clients come before driver detection, so their addresses are already busy when
	// detection runs and are not probed.
	if (adap->nr < __i2c_first_dynamic_bus_num)
		i2c_scan_static_board_info(adap);
	mutex_lock(&core_lock);
	bus_for_each_drv(&i2c_bus_type, nullptr, adap, __process_new_adapter);
	mutex_unlock(&core_lock);
	return 0;

out_list:
	mutex_lock(&core_lock);
	idr_remove(&i2c_adapter_idr, adap->nr);
	mutex_unlock(&core_lock);
	return res;
}

int i2c_add_adapter(i2c_adapter *adap)
{
	mutex_lock(&core_lock);
	// An end of 0 means no upper limit, so the lowest free number from the dynamic start upwards
	// is taken.
	int id = idr_alloc(&i2c_adapter_idr, adap, __i2c_first_dynamic_bus_num, 0, GFP_KERNEL);
	mutex_unlock(&core_lock);
	if (id < 0)
		return id;
	adap->nr = id;
	return i2c_register_adapter(adap);
}

int i2c_add_numbered_adapter(i2c_adapter *adap)
{
	if (adap->nr == -1)
		return i2c_add_adapter(adap);
	mutex_lock(&core_lock);
	// The end is exclusive: nr 4 gives the range 4 to 5, which holds just 4. A taken number shows
	// up as -ENOSPC and is reported as -EBUSY.
	int id = idr_alloc(&i2c_adapter_idr, adap, adap->nr, adap->nr + 1, GFP_KERNEL);
	mutex_unlock(&core_lock);
	if (id < 0)
		return id == -ENOSPC ? -EBUSY : id;
	return i2c_register_adapter(adap);
}

// Drops the clients this driver detected on the one adapter and leaves those on other adapters
// alone. A nonzero result from detach_adapter ends the driver walk in i2c_del_adapter.
static int i2c_do_del_adapter(i2c_driver *driver, i2c_adapter *adapter)
{
	i2c_client *client, *next;
	list_for_each_entry_safe(client, next, &driver->clients, detected) {
		if (client->adapter != adapter)
			continue;
		list_del(&client->detected);
		i2c_unregister_device(client);
	}
	if (!driver->detach_adapter)
		return 0;
	dev_warn(&adapter->dev, "%s: detach_adapter method is deprecated\n", driver->driver.name);
	int res = driver->detach_adapter(adapter);
	if (res)
		dev_err(&adapter->dev, "detach_adapter failed (%d) for driver [%s]\n", res, driver->driver.name);
	return res;
}

static int __process_removed_adapter(device_driver *d, void *data)
{
	return i2c_do_del_adapter(to_i2c_driver(d), static_cast<i2c_adapter *>(data));
}

// Dummies are left for a second pass, because the driver that made one may unregister it from its
// own remove method during this pass.
static int __unregister_client(device *dev, void *)
{
	i2c_client *client = i2c_verify_client(dev);
	if (client && strcmp(client->name, "dummy"))
		i2c_unregister_device(client);
	return 0;
}

static int __unregister_dummy(device *dev, void *)
{
	if (i2c_client *client = i2c_verify_client(dev))
		i2c_unregister_device(client);
	return 0;
}

// Removes clients first, then the device, then the number. It sleeps until the last reference to
// the device is dropped, so a caller holding one would wait forever.
int i2c_del_adapter(i2c_adapter *adap)
{
	mutex_lock(&core_lock);
	i2c_adapter *found = static_cast<i2c_adapter *>(idr_find(&i2c_adapter_idr, adap->nr));
	mutex_unlock(&core_lock);
	// Catches an adapter that was never registered, or whose number now belongs to another.
	if (found != adap)
		return -EINVAL;

	mutex_lock(&core_lock);
	int res = bus_for_each_drv(&i2c_bus_type, nullptr, adap, __process_removed_adapter);
	mutex_unlock(&core_lock);
	if (res)
		return res;

	mutex_lock(&adap->userspace_clients_lock);
	i2c_client *client, *next;
	list_for_each_entry_safe(client, next, &adap->userspace_clients, detected) {
		list_del(&client->detected);
		i2c_unregister_device(client);
	}
	mutex_unlock(&adap->userspace_clients_lock);

	device_for_each_child(&adap->dev, nullptr, __unregister_client);
	device_for_each_child(&adap->dev, nullptr, __unregister_dummy);
	class_compat_remove_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent);

	// Reset before device_unregister, as the release callback may run inside that call.
	init_completion(&adap->dev_released);
	device_unregister(&adap->dev);
	wait_for_completion(&adap->dev_released);

	mutex_lock(&core_lock);
	// The number is freed only after the old device is gone, so a new adapter cannot meet a
	// leftover "i2c-N" of the same name.
	idr_remove(&i2c_adapter_idr, adap->nr);
	mutex_unlock(&core_lock);
	memset(&adap->dev, 0, sizeof(adap->dev));
	return 0;
}

static int __process_new_driver(device *dev, void *data)
{
	if (i2c_adapter *adap = i2c_verify_adapter(dev))
		i2c_do_add_adapter(static_cast<i2c_driver *>(data), adap);
	return 0;
}

static int __process_removed_driver(device *dev, void *data)
{
	if (i2c_adapter *adap = i2c_verify_adapter(dev))
		i2c_do_del_adapter(static_cast<i2c_driver *>(data), adap);
	return 0;
}

int i2c_register_driver(module *owner, i2c_driver *driver)
{
	if (!i2c_bus_registered) {
		WARN(1, "i2c-core: driver registered before the bus\n");
		return -EAGAIN;
	}
	driver->driver.owner = owner;
	driver->driver.bus = &i2c_bus_type;
	int res = driver_register(&driver->driver);
	if (res)
		return res;
	// The legacy methods are only reported here; registration goes on.
	if (driver->suspend)
		pr_warn("i2c-core: driver [%s] using legacy suspend method\n", driver->driver.name);
	if (driver->resume)
		pr_warn("i2c-core: driver [%s] using legacy resume method\n", driver->driver.name);
	INIT_LIST_HEAD(&driver->clients);
	mutex_lock(&core_lock);
	bus_for_each_dev(&i2c_bus_type, nullptr, driver, __process_new_driver);
	mutex_unlock(&core_lock);
	return 0;
}

// Detected clients are removed while the driver is still registered, so its remove method runs for
// them. Clients from other sources are merely unbound by driver_unregister.
void i2c_del_driver(i2c_driver *driver)
{
	mutex_lock(&core_lock);
	bus_for_each_dev(&i2c_bus_type, nullptr, driver, __process_removed_driver);
	mutex_unlock(&core_lock);
	driver_unregister(&driver->driver);
}

struct client_command {
	unsigned int cmd;
	void *arg;
};

// Skips clients with no bound driver, and drops the command's result so that one failure does not
// end the walk.
static int i2c_cmd(device *dev, void *data)
{
	i2c_client *client = i2c_verify_client(dev);
	const client_command *c = static_cast<const client_command *>(data);
	if (client && client->driver && client->driver->command)
		client->driver->command(client, c->cmd, c->arg);
	return 0;
}

void i2c_clients_command(i2c_adapter *adap, unsigned int cmd, void *arg)
{
	client_command c = { cmd, arg };
	device_for_each_child(&adap->dev, &c, i2c_cmd);
}

static int __init i2c_init()
{
	int retval = bus_register(&i2c_bus_type);
	if (retval)
		return retval;
	i2c_bus_registered = true;
	i2c_adapter_compat_class = class_compat_register("i2c-adapter");
	if (!i2c_adapter_compat_class) {
		retval = -ENOMEM;
		goto bus_err;
	}
	// Needs i2c_bus_registered to be true already, since i2c_register_driver refuses otherwise.
	retval = i2c_add_driver(&dummy_driver);
	if (retval)
		goto class_err;
	return 0;

// Cleanup undoes the steps in reverse, each label falling through to the next.
class_err:
	class_compat_unregister(i2c_adapter_compat_class);
bus_err:
	i2c_bus_registered = false;
	bus_unregister(&i2c_bus_type);
	return retval;
}

postcore_initcall(i2c_init, 010);

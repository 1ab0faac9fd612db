/*
 * The I2C core, until it exists: clients are plain records that are not
 * in the device model, bound when made (or when their driver registers)
 * to the first driver whose id table names their type; transfers go
 * straight to the adapter's algorithm.
 */
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

list_head drivers = LIST_HEAD_INIT(drivers);
list_head clients = LIST_HEAD_INIT(clients);

const i2c_device_id *match(const i2c_driver *driver, const i2c_client *client)
{
	for (const i2c_device_id *id = driver->id_table; id && id->name[0]; id++)
		if (!strcmp(id->name, client->name))
			return id;
	return nullptr;
}

void bind(i2c_driver *driver, i2c_client *client)
{
	const i2c_device_id *id = match(driver, client);
	if (!id || client->driver)
		return;
	client->driver = driver;
	if (driver->probe(client, id))
		client->driver = nullptr;
}

/* The record is freed by i2c_unregister_device itself. */
void client_release(device *) {}

} // namespace

int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num)
{
	return adap->algo && adap->algo->master_xfer ? adap->algo->master_xfer(adap, msgs, num) : -EOPNOTSUPP;
}

int i2c_master_send(const i2c_client *client, const u8 *buf, int count)
{
	i2c_msg msg = { client->addr, 0, (u16)count, const_cast<u8 *>(buf) };
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : ret;
}

int i2c_master_recv(const i2c_client *client, u8 *buf, int count)
{
	i2c_msg msg = { client->addr, I2C_M_RD, (u16)count, buf };
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : ret;
}

int i2c_register_driver(module *, i2c_driver *driver)
{
	list_add_tail(&driver->node, &drivers);
	i2c_client *client;
	list_for_each_entry(client, &clients, node)
		bind(driver, client);
	return 0;
}

void i2c_del_driver(i2c_driver *driver)
{
	i2c_client *client;
	list_for_each_entry(client, &clients, node) {
		if (client->driver == driver) {
			if (driver->remove)
				driver->remove(client);
			client->driver = nullptr;
		}
	}
	list_del(&driver->node);
}

i2c_client *i2c_new_device(i2c_adapter *adap, const i2c_board_info *info)
{
	auto *client = static_cast<i2c_client *>(kmalloc(sizeof(i2c_client), GFP_KERNEL | __GFP_ZERO));
	if (!client)
		return nullptr;
	client->adapter = adap;
	client->addr = info->addr;
	client->flags = info->flags;
	client->irq = info->irq;
	client->dev.platform_data = info->platform_data;
	client->dev.parent = &adap->dev;
	client->dev.release = client_release;
	strlcpy(client->name, info->type, sizeof(client->name));
	device_initialize(&client->dev);
	dev_set_name(&client->dev, "%d-%04x", adap->nr, info->addr);
	list_add_tail(&client->node, &clients);
	i2c_driver *driver;
	list_for_each_entry(driver, &drivers, node)
		bind(driver, client);
	return client;
}

void i2c_unregister_device(i2c_client *client)
{
	if (!client)
		return;
	if (client->driver && client->driver->remove)
		client->driver->remove(client);
	list_del(&client->node);
	put_device(&client->dev);
	kfree(client);
}

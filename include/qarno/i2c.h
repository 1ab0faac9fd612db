/*
 * I2C buses: adapters move messages to and from the chips at their 7-bit
 * addresses; a client is one chip on an adapter, bound to the driver
 * whose id table names its type.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/list.h>
#include <qarno/types.h>

constexpr unsigned I2C_NAME_SIZE = 20;
enum : u16 { I2C_M_RD = 0x0001 };

struct i2c_msg {
	u16 addr;
	u16 flags;	/* I2C_M_RD: a read */
	u16 len;
	u8 *buf;
};

struct i2c_adapter;

struct i2c_algorithm {
	/* Performs the messages as one transaction: how many were done, or a negative error. */
	int (*master_xfer)(i2c_adapter *adap, i2c_msg *msgs, int num);
};

struct i2c_adapter {
	const i2c_algorithm *algo;
	int nr;			/* bus number */
	char name[48];
	::device dev;
	void *algo_data;
};

struct i2c_client {
	u16 flags;
	u16 addr;		/* 7-bit */
	char name[I2C_NAME_SIZE];
	i2c_adapter *adapter;
	struct i2c_driver *driver;
	::device dev;
	int irq;
	list_head node;		/* on the clients of the bus */
};

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	unsigned long driver_data;
};

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	u16 flags;
	u16 addr;
	void *platform_data;
	int irq;
};

struct i2c_driver {
	int (*probe)(i2c_client *client, const i2c_device_id *id);
	int (*remove)(i2c_client *client);
	device_driver driver;
	const i2c_device_id *id_table;
	list_head node;		/* on the registered drivers */
};

inline void *i2c_get_clientdata(const i2c_client *client) { return dev_get_drvdata(&client->dev); }
inline void i2c_set_clientdata(i2c_client *client, void *data) { dev_set_drvdata(&client->dev, data); }

int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num);
int i2c_master_send(const i2c_client *client, const u8 *buf, int count);
int i2c_master_recv(const i2c_client *client, u8 *buf, int count);
int i2c_register_driver(module *owner, i2c_driver *driver);
void i2c_del_driver(i2c_driver *driver);
i2c_client *i2c_new_device(i2c_adapter *adap, const i2c_board_info *info);
void i2c_unregister_device(i2c_client *client);

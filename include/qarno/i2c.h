/*
 * The I2C bus: adapters (bus masters), the clients behind them and the
 * chip drivers that bind to clients by name; plain message transfers and
 * SMBus transactions, emulated over messages where the adapter has no
 * native SMBus operation.
 *
 * Locks: core_lock guards adapter numbering and the walks that tell
 * drivers about adapters; the root adapter's bus lock serialises the
 * transfers of one adapter tree.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/completion.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rtmutex.h>
#include <qarno/types.h>

struct module;

constexpr unsigned I2C_NAME_SIZE = 20;
constexpr unsigned short I2C_CLIENT_END = 0xfffe;

/* Client flags. */
constexpr u16 I2C_CLIENT_PEC = 0x0004;
constexpr u16 I2C_CLIENT_TEN = 0x0010;
constexpr u16 I2C_CLIENT_WAKE = 0x0080;
constexpr u16 I2C_CLIENT_SCCB = 0x9000;

/* Message flags. */
constexpr u16 I2C_M_RD = 0x0001;
constexpr u16 I2C_M_TEN = 0x0010;
constexpr u16 I2C_M_RECV_LEN = 0x0400;

struct i2c_msg {
	u16 addr;
	u16 flags;
	u16 len;
	u8 *buf;
};

constexpr unsigned I2C_SMBUS_BLOCK_MAX = 32;
union i2c_smbus_data {
	u8 byte;
	u16 word;
	u8 block[I2C_SMBUS_BLOCK_MAX + 2]; /* length, data, room for a PEC byte */
};

constexpr char I2C_SMBUS_READ = 1;
constexpr char I2C_SMBUS_WRITE = 0;

enum {
	I2C_SMBUS_QUICK,
	I2C_SMBUS_BYTE,
	I2C_SMBUS_BYTE_DATA,
	I2C_SMBUS_WORD_DATA,
	I2C_SMBUS_PROC_CALL,
	I2C_SMBUS_BLOCK_DATA,
	I2C_SMBUS_I2C_BLOCK_BROKEN,
	I2C_SMBUS_BLOCK_PROC_CALL,
	I2C_SMBUS_I2C_BLOCK_DATA,
};

/* Functionality bits. */
constexpr u32 I2C_FUNC_I2C = 0x00000001;
constexpr u32 I2C_FUNC_10BIT_ADDR = 0x00000002;
constexpr u32 I2C_FUNC_SMBUS_PEC = 0x00000008;
constexpr u32 I2C_FUNC_SMBUS_QUICK = 0x00010000;
constexpr u32 I2C_FUNC_SMBUS_READ_BYTE = 0x00020000;
constexpr u32 I2C_FUNC_SMBUS_EMUL = 0x0eff0008;

struct i2c_adapter;
struct i2c_client;

struct i2c_algorithm {
	/* Messages done, or a negative error. */
	int (*master_xfer)(i2c_adapter *adap, i2c_msg *msgs, int num);
	int (*smbus_xfer)(i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
			  int size, i2c_smbus_data *data);
	u32 (*functionality)(i2c_adapter *adap);
};

struct i2c_adapter {
	module *owner;
	unsigned int cls;
	const i2c_algorithm *algo;
	void *algo_data;
	rt_mutex bus_lock;
	int timeout; /* ticks; 0 at registration becomes one second */
	int retries;
	device dev;
	int nr; /* -1 asks for a dynamic number */
	char name[48];
	completion dev_released;
	::mutex userspace_clients_lock;
	list_head userspace_clients;
};

inline i2c_adapter *to_i2c_adapter(device *d) { return container_of(d, i2c_adapter, dev); }
inline void *i2c_get_adapdata(const i2c_adapter *a) { return dev_get_drvdata(&a->dev); }
inline void i2c_set_adapdata(i2c_adapter *a, void *data) { dev_set_drvdata(&a->dev, data); }
inline int i2c_adapter_id(const i2c_adapter *a) { return a->nr; }

struct i2c_driver;

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	i2c_adapter *adapter;
	i2c_driver *driver;
	device dev;
	int irq;
	list_head detected;
};

inline i2c_client *to_i2c_client(device *d) { return container_of(d, i2c_client, dev); }
inline void *i2c_get_clientdata(const i2c_client *c) { return dev_get_drvdata(&c->dev); }
inline void i2c_set_clientdata(i2c_client *c, void *data) { dev_set_drvdata(&c->dev, data); }

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	unsigned long driver_data;
};

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	void *platform_data;
	void *archdata;
	void *of_node;
	int irq;
};

struct i2c_driver {
	unsigned int cls;
	int (*attach_adapter)(i2c_adapter *adap);
	int (*detach_adapter)(i2c_adapter *adap);
	int (*probe)(i2c_client *client, const i2c_device_id *id);
	int (*remove)(i2c_client *client);
	void (*shutdown)(i2c_client *client);
	int (*suspend)(i2c_client *client, unsigned long mesg);
	int (*resume)(i2c_client *client);
	void (*alert)(i2c_client *client, unsigned int data);
	int (*command)(i2c_client *client, unsigned int cmd, void *arg);
	device_driver driver;
	const i2c_device_id *id_table;
	int (*detect)(i2c_client *client, i2c_board_info *info);
	const unsigned short *address_list;
	list_head clients;
};

inline i2c_driver *to_i2c_driver(device_driver *d) { return container_of(d, i2c_driver, driver); }

extern bus_type i2c_bus_type;
extern const device_type i2c_adapter_type;
extern const device_type i2c_client_type;

int i2c_add_adapter(i2c_adapter *adap);
int i2c_add_numbered_adapter(i2c_adapter *adap);
int i2c_del_adapter(i2c_adapter *adap);
i2c_adapter *i2c_verify_adapter(device *dev);
i2c_client *i2c_verify_client(device *dev);
i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(i2c_adapter *adap);
int i2c_for_each_dev(void *data, int (*fn)(device *dev, void *data));
/* 0 when no client on the adapter tree has addr, else -EBUSY. */
int i2c_check_addr_busy(i2c_adapter *adap, int addr);
/* The same, counting only clients a driver is bound to when bound_only. */
int i2c_check_addr_in_use(i2c_adapter *adap, int addr, bool bound_only);
/* The bus lock's owner: the adapter at the root of a multiplexed tree. */
i2c_adapter *i2c_root_adapter(i2c_adapter *adap);
u32 i2c_get_functionality(i2c_adapter *adap);

i2c_client *i2c_new_device(i2c_adapter *adap, const i2c_board_info *info);
i2c_client *i2c_new_dummy(i2c_adapter *adap, u16 address);
i2c_client *i2c_new_probed_device(i2c_adapter *adap, i2c_board_info *info, const unsigned short *addr_list,
				  int (*probe)(i2c_adapter *adap, unsigned short addr));
int i2c_probe_func_quick_read(i2c_adapter *adap, unsigned short addr);
void i2c_unregister_device(i2c_client *client);
i2c_client *i2c_use_client(i2c_client *client);
void i2c_release_client(i2c_client *client);
void i2c_clients_command(i2c_adapter *adap, unsigned int cmd, void *arg);

int i2c_register_driver(module *owner, i2c_driver *driver);
#define i2c_add_driver(driver) i2c_register_driver(nullptr, driver)
void i2c_del_driver(i2c_driver *driver);

int i2c_register_board_info(int busnum, const i2c_board_info *info, unsigned n);

void i2c_lock_adapter(i2c_adapter *adap);
void i2c_unlock_adapter(i2c_adapter *adap);
int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num);
int __i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num);
int i2c_master_send(const i2c_client *client, const char *buf, int count);
int i2c_master_recv(const i2c_client *client, char *buf, int count);
int i2c_smbus_xfer(i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command, int protocol,
		   i2c_smbus_data *data);
/* The packet error code of one byte run, continuing from crc. */
u8 i2c_smbus_pec(u8 crc, const u8 *p, size_t count);

s32 i2c_smbus_read_byte(const i2c_client *client);
s32 i2c_smbus_write_byte(const i2c_client *client, u8 value);
s32 i2c_smbus_read_byte_data(const i2c_client *client, u8 command);
s32 i2c_smbus_write_byte_data(const i2c_client *client, u8 command, u8 value);
s32 i2c_smbus_read_word_data(const i2c_client *client, u8 command);
s32 i2c_smbus_write_word_data(const i2c_client *client, u8 command, u16 value);
s32 i2c_smbus_read_block_data(const i2c_client *client, u8 command, u8 *values);
s32 i2c_smbus_write_block_data(const i2c_client *client, u8 command, u8 length, const u8 *values);
s32 i2c_smbus_read_i2c_block_data(const i2c_client *client, u8 command, u8 length, u8 *values);
s32 i2c_smbus_write_i2c_block_data(const i2c_client *client, u8 command, u8 length, const u8 *values);

/*
 * /dev/i2c-N: user programs talking to the chips of adapter N directly.
 * The ioctl numbers are plain values, without direction or size.
 */
#pragma once

#include <qarno/i2c.h>
#include <qarno/types.h>

constexpr unsigned I2C_MAJOR = 89;

constexpr unsigned I2C_RETRIES = 0x0701;
constexpr unsigned I2C_TIMEOUT = 0x0702; /* units of 10 ms */
constexpr unsigned I2C_SLAVE = 0x0703;
constexpr unsigned I2C_TENBIT = 0x0704;
constexpr unsigned I2C_FUNCS = 0x0705;
constexpr unsigned I2C_SLAVE_FORCE = 0x0706;
constexpr unsigned I2C_RDWR = 0x0707;
constexpr unsigned I2C_PEC = 0x0708;
constexpr unsigned I2C_SMBUS = 0x0720;

constexpr unsigned I2C_RDWR_IOCTL_MAX_MSGS = 42;
constexpr unsigned I2C_DEV_MAX_XFER = 8192;

/* The records as user space passes them (32-bit pointers). */
struct i2c_rdwr_ioctl_data {
	i2c_msg *msgs;
	u32 nmsgs;
};
static_assert(sizeof(i2c_msg) == 12 && sizeof(i2c_rdwr_ioctl_data) == 8);

struct i2c_smbus_ioctl_data {
	u8 read_write;
	u8 command;
	u32 size;
	i2c_smbus_data *data;
};
static_assert(sizeof(i2c_smbus_ioctl_data) == 12 && sizeof(i2c_smbus_data) == 34);

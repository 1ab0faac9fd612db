/*
 * Transfers on an I2C adapter: plain messages, and SMBus transactions,
 * natively or emulated over messages with packet error checking.
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/i2c.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

/* Attempts while the adapter says it lost arbitration, within its retries and timeout. */
template <typename Op> static int i2c_retry(i2c_adapter *adap, Op op)
{
	unsigned long orig_jiffies = jiffies;
	int ret = 0;
	for (int tries = 0; tries <= adap->retries; tries++) {
		ret = op();
		if (ret != -EAGAIN)
			break;
		if (time_after(jiffies, orig_jiffies + (unsigned long)adap->timeout))
			break;
	}
	return ret;
}

int __i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num)
{
	return i2c_retry(adap, [&] { return adap->algo->master_xfer(adap, msgs, num); });
}

int i2c_transfer(i2c_adapter *adap, i2c_msg *msgs, int num)
{
	if (!adap->algo->master_xfer)
		return -EOPNOTSUPP;
	rt_mutex *lock = &i2c_root_adapter(adap)->bus_lock;
	if (preempt_count() || irqs_disabled()) {
		if (!rt_mutex_trylock(lock))
			return -EAGAIN;
	} else {
		rt_mutex_lock(lock);
	}
	int ret = __i2c_transfer(adap, msgs, num);
	rt_mutex_unlock(lock);
	return ret;
}

static int i2c_master_one(const i2c_client *client, char *buf, int count, u16 flags)
{
	i2c_msg msg = { client->addr, (u16)((client->flags & I2C_M_TEN) | flags), (u16)count,
			reinterpret_cast<u8 *>(buf) };
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : ret;
}

int i2c_master_send(const i2c_client *client, const char *buf, int count)
{
	return i2c_master_one(client, const_cast<char *>(buf), count, 0);
}

int i2c_master_recv(const i2c_client *client, char *buf, int count)
{
	return i2c_master_one(client, buf, count, I2C_M_RD);
}

/* CRC-8, polynomial x^8 + x^2 + x + 1. */
u8 i2c_smbus_pec(u8 crc, const u8 *p, size_t count)
{
	while (count--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (u8)(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
	}
	return crc;
}

static u8 i2c_smbus_msg_pec(u8 pec, const i2c_msg *msg)
{
	u8 addr = (u8)((msg->addr << 1) | !!(msg->flags & I2C_M_RD));
	pec = i2c_smbus_pec(pec, &addr, 1);
	return i2c_smbus_pec(pec, msg->buf, msg->len);
}

static void i2c_smbus_add_pec(i2c_msg *msg)
{
	msg->buf[msg->len] = i2c_smbus_msg_pec(0, msg);
	msg->len++;
}

static int i2c_smbus_check_pec(u8 cpec, i2c_msg *msg)
{
	u8 rpec = msg->buf[--msg->len];
	cpec = i2c_smbus_msg_pec(cpec, msg);
	return rpec != cpec ? -EBADMSG : 0;
}

/* A block length from the chip: one above 32 would overrun the caller's record. */
static int i2c_smbus_block_len(u8 len) { return len > I2C_SMBUS_BLOCK_MAX ? -EPROTO : 0; }

static s32 i2c_smbus_xfer_emulated(i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command,
				   int size, i2c_smbus_data *data)
{
	u8 msgbuf0[I2C_SMBUS_BLOCK_MAX + 3];
	u8 msgbuf1[I2C_SMBUS_BLOCK_MAX + 2];
	int num = read_write == I2C_SMBUS_READ ? 2 : 1;
	i2c_msg msg[2] = { { addr, flags, 1, msgbuf0 }, { addr, (u16)(flags | I2C_M_RD), 0, msgbuf1 } };
	bool pec = flags & I2C_CLIENT_PEC;
	u8 partial_pec = 0;
	msgbuf0[0] = command;

	switch (size) {
	case I2C_SMBUS_QUICK:
		msg[0].len = 0;
		msg[0].flags = (u16)(flags | (read_write == I2C_SMBUS_READ ? I2C_M_RD : 0));
		num = 1;
		break;
	case I2C_SMBUS_BYTE:
		if (read_write == I2C_SMBUS_READ) {
			msg[0].flags = (u16)(I2C_M_RD | flags);
			num = 1;
		}
		break;
	case I2C_SMBUS_BYTE_DATA:
		if (read_write == I2C_SMBUS_READ) {
			msg[1].len = 1;
		} else {
			msg[0].len = 2;
			msgbuf0[1] = data->byte;
		}
		break;
	case I2C_SMBUS_WORD_DATA:
		if (read_write == I2C_SMBUS_READ) {
			msg[1].len = 2;
		} else {
			msg[0].len = 3;
			msgbuf0[1] = (u8)(data->word & 0xff);
			msgbuf0[2] = (u8)(data->word >> 8);
		}
		break;
	case I2C_SMBUS_PROC_CALL:
		num = 2;
		read_write = I2C_SMBUS_READ;
		msg[0].len = 3;
		msg[1].len = 2;
		msgbuf0[1] = (u8)(data->word & 0xff);
		msgbuf0[2] = (u8)(data->word >> 8);
		break;
	case I2C_SMBUS_BLOCK_DATA:
	case I2C_SMBUS_BLOCK_PROC_CALL:
		if (size == I2C_SMBUS_BLOCK_PROC_CALL) {
			num = 2;
			read_write = I2C_SMBUS_READ;
		}
		if (read_write == I2C_SMBUS_READ) {
			msg[1].flags |= I2C_M_RECV_LEN;
			msg[1].len = 1;
		}
		if (read_write == I2C_SMBUS_WRITE || size == I2C_SMBUS_BLOCK_PROC_CALL) {
			unsigned limit = size == I2C_SMBUS_BLOCK_PROC_CALL ? I2C_SMBUS_BLOCK_MAX : I2C_SMBUS_BLOCK_MAX + 2;
			unsigned need = size == I2C_SMBUS_BLOCK_PROC_CALL ? data->block[0] : data->block[0] + 2u;
			if (need > limit) {
				dev_err(&adap->dev, "Invalid block write size %d\n", data->block[0]);
				return -EINVAL;
			}
			msg[0].len = (u16)(data->block[0] + 2);
			memcpy(msgbuf0 + 1, data->block, data->block[0] + 1u);
		}
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		if (read_write == I2C_SMBUS_READ) {
			if (data->block[0] > I2C_SMBUS_BLOCK_MAX)
				return -EINVAL;
			msg[1].len = data->block[0];
		} else {
			if (data->block[0] + 1u > I2C_SMBUS_BLOCK_MAX + 1) {
				dev_err(&adap->dev, "Invalid block write size %d\n", data->block[0]);
				return -EINVAL;
			}
			msg[0].len = (u16)(data->block[0] + 1);
			memcpy(msgbuf0 + 1, data->block + 1, data->block[0]);
		}
		break;
	default:
		dev_err(&adap->dev, "Unsupported transaction %d\n", size);
		return -EOPNOTSUPP;
	}

	pec = pec && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
	if (pec) {
		if (!(msg[0].flags & I2C_M_RD)) {
			if (num == 1)
				i2c_smbus_add_pec(&msg[0]);
			else
				partial_pec = i2c_smbus_msg_pec(0, &msg[0]);
		}
		if (msg[num - 1].flags & I2C_M_RD)
			msg[num - 1].len++;
	}

	int status = i2c_transfer(adap, msg, num);
	if (status < 0)
		return status;

	if (pec && (msg[num - 1].flags & I2C_M_RD)) {
		status = i2c_smbus_check_pec(partial_pec, &msg[num - 1]);
		if (status < 0)
			return status;
	}

	if (read_write != I2C_SMBUS_READ)
		return 0;
	switch (size) {
	case I2C_SMBUS_BYTE:
		data->byte = msgbuf0[0];
		break;
	case I2C_SMBUS_BYTE_DATA:
		data->byte = msgbuf1[0];
		break;
	case I2C_SMBUS_WORD_DATA:
	case I2C_SMBUS_PROC_CALL:
		data->word = (u16)(msgbuf1[0] | (msgbuf1[1] << 8));
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		memcpy(data->block + 1, msgbuf1, data->block[0]);
		break;
	case I2C_SMBUS_BLOCK_DATA:
	case I2C_SMBUS_BLOCK_PROC_CALL:
		if (i2c_smbus_block_len(msgbuf1[0]))
			return -EPROTO;
		memcpy(data->block, msgbuf1, msgbuf1[0] + 1u);
		break;
	}
	return 0;
}

int i2c_smbus_xfer(i2c_adapter *adap, u16 addr, unsigned short flags, char read_write, u8 command, int protocol,
		   i2c_smbus_data *data)
{
	flags &= I2C_M_TEN | I2C_CLIENT_PEC | I2C_CLIENT_SCCB;
	if (adap->algo->smbus_xfer) {
		i2c_lock_adapter(adap);
		int res = i2c_retry(adap, [&] {
			return adap->algo->smbus_xfer(adap, addr, flags, read_write, command, protocol, data);
		});
		i2c_unlock_adapter(adap);
		if (res != -EOPNOTSUPP || !adap->algo->master_xfer)
			return res;
	}
	return i2c_smbus_xfer_emulated(adap, addr, flags, read_write, command, protocol, data);
}

static s32 client_xfer(const i2c_client *client, char read_write, u8 command, int protocol, i2c_smbus_data *data)
{
	return i2c_smbus_xfer(client->adapter, client->addr, client->flags, read_write, command, protocol, data);
}

/* A byte or word read: the value, or the error. */
static s32 client_read(const i2c_client *client, u8 command, int protocol)
{
	i2c_smbus_data data;
	s32 status = client_xfer(client, I2C_SMBUS_READ, command, protocol, &data);
	if (status < 0)
		return status;
	return protocol == I2C_SMBUS_WORD_DATA ? data.word : data.byte;
}

static s32 client_write(const i2c_client *client, u8 command, int protocol, u16 value)
{
	i2c_smbus_data data;
	if (protocol == I2C_SMBUS_WORD_DATA)
		data.word = value;
	else
		data.byte = (u8)value;
	return client_xfer(client, I2C_SMBUS_WRITE, command, protocol, &data);
}

s32 i2c_smbus_read_byte(const i2c_client *client) { return client_read(client, 0, I2C_SMBUS_BYTE); }

s32 i2c_smbus_write_byte(const i2c_client *client, u8 value)
{
	return client_xfer(client, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE, nullptr);
}

s32 i2c_smbus_read_byte_data(const i2c_client *client, u8 command)
{
	return client_read(client, command, I2C_SMBUS_BYTE_DATA);
}

s32 i2c_smbus_write_byte_data(const i2c_client *client, u8 command, u8 value)
{
	return client_write(client, command, I2C_SMBUS_BYTE_DATA, value);
}

s32 i2c_smbus_read_word_data(const i2c_client *client, u8 command)
{
	return client_read(client, command, I2C_SMBUS_WORD_DATA);
}

s32 i2c_smbus_write_word_data(const i2c_client *client, u8 command, u16 value)
{
	return client_write(client, command, I2C_SMBUS_WORD_DATA, value);
}

s32 i2c_smbus_read_block_data(const i2c_client *client, u8 command, u8 *values)
{
	i2c_smbus_data data;
	s32 status = client_xfer(client, I2C_SMBUS_READ, command, I2C_SMBUS_BLOCK_DATA, &data);
	if (status)
		return status;
	memcpy(values, &data.block[1], data.block[0]);
	return data.block[0];
}

s32 i2c_smbus_write_block_data(const i2c_client *client, u8 command, u8 length, const u8 *values)
{
	i2c_smbus_data data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(&data.block[1], values, length);
	return client_xfer(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA, &data);
}

s32 i2c_smbus_read_i2c_block_data(const i2c_client *client, u8 command, u8 length, u8 *values)
{
	i2c_smbus_data data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	s32 status = client_xfer(client, I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &data);
	if (status < 0)
		return status;
	memcpy(values, &data.block[1], data.block[0]);
	return data.block[0];
}

s32 i2c_smbus_write_i2c_block_data(const i2c_client *client, u8 command, u8 length, const u8 *values)
{
	i2c_smbus_data data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(data.block + 1, values, length);
	return client_xfer(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_I2C_BLOCK_DATA, &data);
}

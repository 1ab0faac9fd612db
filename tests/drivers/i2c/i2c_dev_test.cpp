/*
 * Drives the /dev/i2c-N character device through its file operations and compares the results with
 * what the EEPROM model received. A test sets up the device nodes and an adapter, then opens the
 * minor equal to the adapter's number. I2C_SLAVE chooses the chip for later reads, writes and
 * SMBus requests and so comes before them, while I2C_RDWR messages carry their own addresses.
 */
#include <qarno/errno.h>
#include <qarno/i2c-dev.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/i2c/eeprom_model.h"
#include "tests/ktest/log_text.h"

using namespace i2ct;

namespace {

// An open device file, closed on destruction. Declare it after the nodes and the adapter_scope it
// depends on: destructors run in reverse, so the file closes before theirs. A failed open leaves
// an error pointer in f, so check it with IS_ERR() before calling the other methods.
struct node {
	file *f;
	node(chardevt::nodes &t, int nr) : f(t.open(I2C_MAJOR, (unsigned)nr)) {}
	~node()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	node(const node &) = delete;
	long ioctl(unsigned cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); }
	// With this overload a plain literal 0 as the argument would be ambiguous between a number and
	// a null pointer, hence 0ul in the tests.
	long ioctl(unsigned cmd, const void *arg) { return ioctl(cmd, (unsigned long)arg); }
	long read(void *buf, size_t n)
	{
		// The file position starts at 0 in every call; what moves from one transfer to the next is
		// the chip's own address pointer.
		loff_t pos = 0;
		return vfs_read(f, static_cast<char *>(buf), n, &pos);
	}
	long write(const void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_write(f, static_cast<const char *>(buf), n, &pos);
	}
	long smbus(u8 rw, u8 command, u32 protocol, i2c_smbus_data *data)
	{
		// Passes the values on unchecked, so a test can hand the ioctl a bad direction, protocol
		// or data pointer.
		i2c_smbus_ioctl_data req = { rw, command, protocol, data };
		return ioctl(I2C_SMBUS, &req);
	}
};

const i2c_device_id bound_ids[] = { { "qbound", 0 }, {} };
int bound_probe(i2c_client *, const i2c_device_id *) { return 0; }
i2c_driver bound_driver;

} // namespace

KTEST(i2c_dev, opens_only_adapters_that_exist)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	KT_EXPECT_EQ(chardevt::open_error(t.open(I2C_MAJOR, (unsigned)s.nr + 3)), -ENODEV);
	node n(t, s.nr);
	KT_ASSERT_TRUE(!IS_ERR(n.f));
	u32 funcs = 0;
	KT_EXPECT_EQ(n.ioctl(I2C_FUNCS, &funcs), 0);
	KT_EXPECT_EQ(funcs, I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL);
	KT_EXPECT_EQ(n.ioctl(0x0709, 0ul), -ENOTTY);
	KT_EXPECT_EQ(n.ioctl(I2C_RETRIES, 3ul), 0);
	KT_EXPECT_EQ(s.adap()->retries, 3);
	// The argument counts units of 10 ms, so 5 becomes 50 ms, kept on the adapter in jiffies.
	KT_EXPECT_EQ(n.ioctl(I2C_TIMEOUT, 5ul), 0);
	KT_EXPECT_EQ(s.adap()->timeout, (int)msecs_to_jiffies(50));
}

KTEST(i2c_dev, chip_address_rules)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	bound_driver.driver.name = "qbound";
	bound_driver.id_table = bound_ids;
	bound_driver.probe = bound_probe;
	KT_ASSERT_EQ(i2c_add_driver(&bound_driver), 0);
	i2c_board_info info = {};
	strcpy(info.type, "qbound");
	info.addr = 0x50;
	KT_ASSERT_NOT_NULL(i2c_new_device(s.adap(), &info));
	strcpy(info.type, "qloose");
	info.addr = 0x51;
	KT_ASSERT_NOT_NULL(i2c_new_device(s.adap(), &info));
	node n(t, s.nr);
	// Each row builds on the state left by those before it. 0x50 is busy because a driver is bound
	// there, though the force command still takes it; 0x51 has a client but no driver and is free
	// to use. Turning ten-bit mode on lifts the limit from 0x7f to 0x3ff, and turning it off
	// brings the old limit back.
	struct {
		unsigned cmd;
		unsigned long arg;
		long result;
	} cases[] = {
		{ I2C_SLAVE, 0x50, -EBUSY },  { I2C_SLAVE_FORCE, 0x50, 0 }, { I2C_SLAVE, 0x51, 0 },
		{ I2C_SLAVE, 0x80, -EINVAL }, { I2C_TENBIT, 1, 0 },          { I2C_SLAVE, 0x80, 0 },
		{ I2C_SLAVE, 0x3ff, 0 },      { I2C_SLAVE, 0x400, -EINVAL }, { I2C_TENBIT, 0, 0 },
		{ I2C_SLAVE, 0x3ff, -EINVAL },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(n.ioctl(c.cmd, c.arg), c.result);
	i2c_del_adapter(s.adap());
	// The adapter is already gone, so the scope's destructor must not delete it again.
	s.nr = -1;
	i2c_del_driver(&bound_driver);
}

KTEST(i2c_dev, reads_and_writes_reach_the_chip)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	node n(t, s.nr);
	KT_ASSERT_EQ(n.ioctl(I2C_SLAVE, 0x50ul), 0);
	// The literal is split because a hex escape takes in every hex digit that follows, and a, b
	// and c are hex digits. The first byte sets the chip's pointer and three are stored from 0x10;
	// the one-byte write after it only moves the pointer back.
	KT_EXPECT_EQ(n.write("\x10" "abc", 4), 4);
	KT_EXPECT_EQ(n.write("\x10", 1), 1);
	char back[4] = {};
	KT_EXPECT_EQ(n.read(back, 3), 3);
	KT_EXPECT_STREQ(back, "abc");
	char *big = static_cast<char *>(kmalloc(10000, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(big);
	// A read is cut to 8192 bytes and returns that count, not an error.
	KT_EXPECT_EQ(n.read(big, 10000), 8192);
	KT_EXPECT_EQ(s.e.wire[0].sent_len, 8192);
	kfree(big);
	// Choosing an address does not contact the chip, so the absent one shows up only at the read.
	KT_EXPECT_EQ(n.ioctl(I2C_SLAVE, 0x51ul), 0);
	KT_EXPECT_EQ(n.read(back, 1), -ENXIO);
}

KTEST(i2c_dev, combined_transactions)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	node n(t, s.nr);
	u8 ptr[1] = { 0x20 }, got[4] = {};
	i2c_msg msgs[43];
	// All 43 entries are valid one-byte writes, so the later request for 43 can fail only on the
	// number of messages.
	for (auto &m : msgs)
		m = { EEPROM_ADDR, 0, 1, ptr };
	msgs[1] = { EEPROM_ADDR, I2C_M_RD, 4, got };
	i2c_rdwr_ioctl_data req = { msgs, 2 };
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), 2);
	const u8 want[] = { 0x20 ^ 0x5a, 0x21 ^ 0x5a, 0x22 ^ 0x5a, 0x23 ^ 0x5a };
	KT_EXPECT_MEMEQ(got, want, 4);

	req.nmsgs = 43;
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), -EINVAL);
	req.nmsgs = 2;
	// One byte over the 8192 limit, with the message count back at an accepted value.
	msgs[1].len = 8193;
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), -EINVAL);

	/* A length-read message: the first byte gives the extra bytes expected. */
	u8 lenbuf[33] = { 1 };
	// The buffer has room for the length byte and a full 32-byte block. Its first byte, 1, is the
	// length the adapter is first asked for, so the model sees 1 rather than 33 and adds the
	// chip's 2 itself.
	msgs[1] = { EEPROM_ADDR, I2C_M_RD | I2C_M_RECV_LEN, 33, lenbuf };
	s.e.recv_len = 2;
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), 2);
	KT_EXPECT_EQ(s.e.wire[1].sent_len, 1);
	msgs[1].len = 32;
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), -EINVAL);
	msgs[1].flags = I2C_M_RECV_LEN;
	msgs[1].len = 33;
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, &req), -EINVAL);
	KT_EXPECT_EQ(n.ioctl(I2C_RDWR, nullptr), -EFAULT);
}

KTEST(i2c_dev, smbus_requests)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	node n(t, s.nr);
	KT_ASSERT_EQ(n.ioctl(I2C_SLAVE, 0x50ul), 0);
	i2c_smbus_data d;
	KT_EXPECT_EQ(n.smbus(2, 0, I2C_SMBUS_BYTE_DATA, &d), -EINVAL);
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_READ, 0, 9, &d), -EINVAL);
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, nullptr), -EINVAL);
	s.e.calls = 0;
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr), 0);
	KT_EXPECT_EQ(s.e.calls, 1);
	KT_EXPECT_EQ(s.e.wire[0].sent_len, 0);

	d.word = 0xc0de;
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_WRITE, 0x60, I2C_SMBUS_WORD_DATA, &d), 0);
	// Cleared so that the word cannot pass as read when it was only left over from the write.
	d.word = 0;
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_READ, 0x60, I2C_SMBUS_WORD_DATA, &d), 0);
	KT_EXPECT_EQ(d.word, 0xc0de);

	/* The old-style block read is a 32-byte block read, with the whole record copied back. */
	u8 rec[40];
	// The filler marks bytes nobody wrote. The record is 34 bytes long: the count 32 at index 0,
	// data from chip addresses 0x80 to 0x9f at 1 to 32, and a last byte copied back as 0. Index 34
	// lies beyond it and keeps 0xee.
	memset(rec, 0xee, sizeof(rec));
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_READ, 0x80, I2C_SMBUS_I2C_BLOCK_BROKEN, reinterpret_cast<i2c_smbus_data *>(rec)),
		     0);
	KT_EXPECT_EQ(s.e.wire[1].sent_len, 32);
	KT_EXPECT_EQ(rec[0], 32);
	KT_EXPECT_EQ(rec[1], 0x80 ^ 0x5a);
	KT_EXPECT_EQ(rec[32], 0x9f ^ 0x5a);
	KT_EXPECT_EQ(rec[33], 0);
	KT_EXPECT_EQ(rec[34], 0xee);

	/* A chip claiming a 200-byte block leaves the caller's record as it was. */
	memset(rec, 0xee, sizeof(rec));
	s.e.recv_len = 200;
	KT_EXPECT_EQ(n.smbus(I2C_SMBUS_READ, 0x80, I2C_SMBUS_BLOCK_DATA, reinterpret_cast<i2c_smbus_data *>(rec)),
		     -EPROTO);
	KT_EXPECT_EQ(rec[0], 0xee);
}

KTEST(i2c_dev, nodes_follow_adapters)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	char path[48];
	snprintf(path, sizeof(path), "class/i2c-dev/i2c-%d", s.nr);
	KT_EXPECT_TRUE(sysfs_tree::exists(path));
	eeprom far;
	u64 mark = ring_mark();
	// Adapter 300 registers normally and only its device node is missing. It is not held by a
	// scope, so the test has to delete it before far goes out of scope.
	KT_ASSERT_EQ(eeprom_up(&far, 300), 300);
	KT_EXPECT_TRUE(ring_logged_since(mark, "i2c-dev: Out of device minors (300)\n"));
	KT_EXPECT_FALSE(sysfs_tree::exists("class/i2c-dev/i2c-300"));
	i2c_del_adapter(&far.adap);
	i2c_del_adapter(s.adap());
	s.nr = -1;
	KT_EXPECT_FALSE(sysfs_tree::exists(path));
}

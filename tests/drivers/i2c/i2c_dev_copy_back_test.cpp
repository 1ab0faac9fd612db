/*
 * /dev/i2c-N with a caller's buffer that faults: needs the hosted user
 * memory's windows, so kept apart from the suites the board runs too.
 */
#include <qarno/errno.h>
#include <qarno/i2c-dev.h>
#include <qarno/ktest.h>
#include "sim/usermem.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/i2c/eeprom_model.h"

using namespace i2ct;

namespace {

/* The adapter's transfer succeeds, then the user buffer at USER_READ faults before it is copied back. */
constexpr unsigned long USER_READ = 0x10000000;
int xfer_then_unmap(i2c_adapter *a, i2c_msg *msgs, int num)
{
	int ret = eeprom_xfer(a, msgs, num);
	usermem_set_fault(USER_READ, USER_READ);
	return ret;
}
const i2c_algorithm unmapping_algo = { xfer_then_unmap, nullptr, eeprom_func };

} // namespace

KTEST(i2c_dev, a_read_that_cannot_be_copied_back_leaves_the_other_reads_delivered)
{
	chardevt::nodes t;
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	s.e.adap.algo = &unmapping_algo;
	file *f = t.open(I2C_MAJOR, (unsigned)s.nr);
	KT_ASSERT_TRUE(!IS_ERR(f));
	u8 ptr[1] = { 0x20 }, got[4] = {}, lost[4] = {};
	usermem_map(USER_READ, lost, sizeof(lost), ~0ul);
	i2c_msg msgs[] = {
		{ EEPROM_ADDR, 0, 1, ptr },
		{ EEPROM_ADDR, I2C_M_RD, 4, got },
		{ EEPROM_ADDR, I2C_M_RD, 4, reinterpret_cast<u8 *>(USER_READ) },
	};
	i2c_rdwr_ioctl_data req = { msgs, 3 };
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, I2C_RDWR, (unsigned long)&req), -EFAULT);
	usermem_reset();
	const u8 want[] = { 0x20 ^ 0x5a, 0x21 ^ 0x5a, 0x22 ^ 0x5a, 0x23 ^ 0x5a };
	KT_EXPECT_MEMEQ(got, want, 4);
	chardevt::close(f);
}

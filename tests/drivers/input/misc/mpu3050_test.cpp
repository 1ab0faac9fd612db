/*
 * The MPU-3050 driver against a chip model on a test adapter: the probe's
 * checks and register writes, refusals, and samples read on the chip's
 * interrupt and reported as three axes.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/i2c.h>
#include <qarno/input.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/input_recorder.h"
#include "tests/kernel/irq/irq_chip_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u16 ADDR = 0x68;
constexpr unsigned LINE = 121; /* no source on this board */

/* The chip: 256 registers behind a pointer set by a write's first byte; writes logged. */
struct gyro {
	i2c_adapter adap;
	u8 regs[256];
	u8 ptr;
	int fail_reg = -1;	/* a transfer touching it fails with -EIO */
	char writes[256];	/* "reg=value " for each register written */
};

gyro *model_of(i2c_adapter *a) { return container_of(a, gyro, adap); }

int gyro_xfer(i2c_adapter *a, i2c_msg *msgs, int num)
{
	gyro *g = model_of(a);
	for (int i = 0; i < num; i++) {
		i2c_msg *m = &msgs[i];
		if (m->addr != ADDR)
			return -ENXIO;
		for (unsigned j = 0; j < m->len; j++) {
			if (!(m->flags & I2C_M_RD) && j == 0) {
				g->ptr = m->buf[0];
			} else if (g->ptr == g->fail_reg) {
				return -EIO;
			} else if (m->flags & I2C_M_RD) {
				m->buf[j] = g->regs[g->ptr++];
			} else {
				size_t n = strlen(g->writes);
				snprintf(g->writes + n, sizeof(g->writes) - n, "%02x=%02x ", g->ptr, m->buf[j]);
				g->regs[g->ptr++] = m->buf[j];
			}
		}
	}
	return num;
}

u32 gyro_func(i2c_adapter *) { return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL; }

const i2c_algorithm gyro_algo = { gyro_xfer, nullptr, gyro_func };

/* The model on a new adapter, its interrupt line ready, and the recording handler. */
struct rig {
	gyro g = {};
	inrec::attached rec;
	i2c_client *client = nullptr;
	explicit rig(u8 id = 0x69, int fail_reg = -1, bool line_ready = true)
	{
		g.regs[0x00] = id;
		g.regs[0x3e] = 0x40;	/* asleep */
		g.fail_reg = fail_reg;
		strlcpy(g.adap.name, "mpu3050 model", sizeof(g.adap.name));
		g.adap.algo = &gyro_algo;
		g.adap.nr = -1;
		KT_ASSERT_EQ(i2c_add_adapter(&g.adap), 0);
		irq_set_chip_and_handler_name(LINE, line_ready ? &irqchipt::test_chip : &no_irq_chip, handle_edge_irq,
					      nullptr);
	}
	i2c_client *add()
	{
		i2c_board_info info = {};
		strlcpy(info.type, "mpu3050", sizeof(info.type));
		info.addr = ADDR;
		info.irq = LINE;
		client = i2c_new_device(&g.adap, &info);
		return client;
	}
	~rig()
	{
		if (client)
			i2c_unregister_device(client);
		i2c_del_adapter(&g.adap);
	}
	void sample(const u8 (&bytes)[6])
	{
		memcpy(&g.regs[0x1d], bytes, 6);
		{
			guard<irqsave> gi;
			irq_enter();
			generic_handle_irq(LINE);
			irq_exit();
		}
		sleept::settle();
	}
};

} // namespace

KTEST(input_mpu3050, the_probe_sets_the_chip_up_and_samples_become_three_axes)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.add());
	KT_ASSERT_NOT_NULL(r.client->dev.driver);
	/* Woken, reset, clocked from the gyro's PLL, divider 200, range and filter 3; then open enables interrupts. */
	KT_EXPECT_STREQ(r.g.writes, "3e=00 3e=80 3e=83 15=c7 16=1b 17=07 ");
	input_dev *dev = inrec::rec.target;
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_STREQ(dev->name, "MPU3050");
	KT_EXPECT_EQ(dev->id.bustype, 0x18);
	KT_EXPECT_TRUE(dev->dev.parent == &r.client->dev);
	for (unsigned axis = ABS_X; axis <= ABS_Z; axis++) {
		KT_EXPECT_EQ(dev->absinfo[axis].minimum, -32768);
		KT_EXPECT_EQ(dev->absinfo[axis].maximum, 32767);
	}

	r.sample({ 0xff, 0xfe, 0x00, 0x01, 0x7f, 0xff });
	static const inrec::value first[] = {
		{ EV_ABS, ABS_X, -2, 0 }, { EV_ABS, ABS_Y, 1, 0 }, { EV_ABS, ABS_Z, 32767, 0 }, { EV_SYN, SYN_REPORT, 0, 0 },
	};
	KT_EXPECT_TRUE(inrec::values_are(first, 4));
	/* The same sample again reports nothing; a change reports its axis alone. */
	r.sample({ 0xff, 0xfe, 0x00, 0x01, 0x7f, 0xff });
	KT_EXPECT_EQ(inrec::rec.n, 4u);
	r.sample({ 0xff, 0xfe, 0x80, 0x00, 0x7f, 0xff });
	static const inrec::value second[] = { { EV_ABS, ABS_Y, -32768, 0 }, { EV_SYN, SYN_REPORT, 0, 0 } };
	KT_EXPECT_TRUE(inrec::values_are(second, 2, 4));
	/* A failed read reports nothing. */
	r.g.fail_reg = 0x1d;
	r.sample({ 0, 0, 0, 0, 0, 0 });
	KT_EXPECT_EQ(inrec::rec.n, 6u);
}

KTEST(input_mpu3050, refused_chips_and_failed_steps_leave_no_input_device)
{
	kt_expect_warning("__irq_set_handler");
	static const struct {
		u8 id;
		int fail_reg;
		bool line_ready;
		const char *message;
	} cases[] = {
		{ 0x68, -1, true, "-0068: unsupported chip id\n" },
		{ 0x69, 0x00, true, "-0068: failed to detect device\n" },
		{ 0x69, 0x15, true, "-0068 failed with error -5\n" },
		{ 0x69, -1, false, "-0068: can't get IRQ 121, error -89\n" },
	};
	for (const auto &c : cases) {
		rig r(c.id, c.fail_reg, c.line_ready);
		u64 mark = ring_mark();
		KT_ASSERT_NOT_NULL(r.add());
		KT_EXPECT_NULL(r.client->dev.driver);
		KT_EXPECT_NULL(inrec::rec.target);
		size_t len;
		const char *text = ring_text_since(mark, &len);
		KT_EXPECT_TRUE(strstr(text, c.message) != nullptr);
		if (!strstr(text, c.message))
			printk(KERN_ERR "logged: %s\n", text);
	}
}

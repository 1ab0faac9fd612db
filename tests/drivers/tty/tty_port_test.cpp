/*
 * Terminal ports on a hand-built tty: opens that wait for carrier, for a
 * close or give up at a hang-up, the two kinds of close, the drain and
 * close delays on the virtual clock, console ports, and the last
 * reference.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/console_text.h"

using namespace handt;
using sleept::settle;
using sleept::spawn;

KTEST(tty_port, an_open_waits_for_carrier_unless_clocal_or_nonblocking)
{
	static const struct {
		const char *name;
		bool clocal, nonblock, carrier, baud;
		bool blocks;
		// Each pass of the waiting loop raises the lines. A blocked open makes one pass before it
		// sleeps and one after the wake-up, hence 2; an open that need not wait raises them once,
		// and at B0 they stay down.
		int dtr_raises;
	} cases[] = {
		{ "no carrier", false, false, false, true, true, 2 },
		{ "carrier", false, false, true, true, false, 1 },
		{ "CLOCAL", true, false, false, true, false, 1 },
		{ "O_NONBLOCK", false, true, false, true, false, 1 },
		{ "O_NONBLOCK, B0", false, true, false, false, false, 0 },
	};
	nonblocking_file.f_flags = O_NONBLOCK;
	for (const auto &c : cases) {
		hand_tty h;
		cur = &h;
		drv.carrier = c.carrier;
		if (c.clocal)
			h.tty->termios.c_cflag |= CLOCAL;
		if (!c.baud)
			h.tty->termios.c_cflag &= ~CBAUD;
		sleept::thread *t = spawn(open_port, c.nonblock ? &nonblocking_file : &blocking_file);
		// The device is activated and the tty attached before the wait for carrier, so these hold
		// for a blocked open as well.
		KT_EXPECT_EQ(drv.activates, 1);
		KT_EXPECT_EQ(h.port.tty, h.tty);
		KT_EXPECT_TRUE(h.port.flags & ASYNC_INITIALIZED);
		if (c.blocks) {
			KT_EXPECT_FALSE(t->done);
			KT_EXPECT_EQ(h.port.blocked_open, 1);
			// A sleeping open is counted in blocked_open and not in count; it moves over only when
			// it succeeds.
			KT_EXPECT_EQ(h.port.count, 0);
			KT_EXPECT_FALSE(h.port.flags & ASYNC_NORMAL_ACTIVE);
			// Carrier has to be set before the wake-up, or the opener would look, find none and go
			// back to sleep.
			drv.carrier = 1;
			wake_up_interruptible(&h.port.open_wait);
			settle();
		}
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, 0);
		KT_EXPECT_EQ(h.port.count, 1);
		KT_EXPECT_EQ(h.port.blocked_open, 0);
		KT_EXPECT_TRUE(h.port.flags & ASYNC_NORMAL_ACTIVE);
		KT_EXPECT_EQ(drv.dtr_rts_calls, c.dtr_raises);
		KT_EXPECT_EQ(drv.dtr_rts[0], c.dtr_raises ? 1 : 0);
	}
}

KTEST(tty_port, a_hang_up_ends_a_blocked_open)
{
	static const struct {
		// The flag picks the error: with ASYNC_HUP_NOTIFY the caller sees -EAGAIN, without it the
		// open is to be restarted.
		bool notify;
		long want;
	} cases[] = {
		{ false, -ERESTARTSYS },
		{ true, -EAGAIN },
	};
	for (const auto &c : cases) {
		hand_tty h;
		cur = &h;
		if (c.notify)
			h.port.flags |= ASYNC_HUP_NOTIFY;
		sleept::thread *t = spawn(open_port, &blocking_file);
		KT_ASSERT_FALSE(t->done);
		// Read once the open is blocked, so the count includes the reference the port holds on its
		// tty. The hang-up gives back exactly that one.
		int kref = h.tty->kref;
		tty_port_hangup(&h.port);
		settle();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, c.want);
		KT_EXPECT_EQ(drv.shutdowns, 1);
		KT_EXPECT_FALSE(h.port.flags & (ASYNC_INITIALIZED | ASYNC_NORMAL_ACTIVE));
		KT_EXPECT_TRUE(test_bit(TTY_IO_ERROR, &h.tty->flags));
		KT_EXPECT_NULL(h.port.tty);
		KT_EXPECT_EQ(h.tty->kref, kref - 1);
		KT_EXPECT_EQ(h.port.blocked_open, 0);
	}
}

KTEST(tty_port, a_hang_up_leaves_a_console_port_running)
{
	hand_tty h;
	cur = &h;
	nonblocking_file.f_flags = O_NONBLOCK;
	h.port.console = 1;
	// A non-blocking open finishes inside spawn, so its result can be read straight away.
	KT_ASSERT_EQ(spawn(open_port, &nonblocking_file)->result, 0);
	tty_port_hangup(&h.port);
	// The hang-up still drops the users and the tty, but the hardware stays initialised so that
	// the console can go on printing.
	KT_EXPECT_EQ(drv.shutdowns, 0);
	KT_EXPECT_TRUE(h.port.flags & ASYNC_INITIALIZED);
	KT_EXPECT_FALSE(h.port.flags & ASYNC_NORMAL_ACTIVE);
	KT_EXPECT_EQ(h.port.count, 0);
	KT_EXPECT_NULL(h.port.tty);
}

KTEST(tty_port, an_open_during_a_close_waits_for_it_then_asks_for_a_restart)
{
	hand_tty h;
	cur = &h;
	drv.carrier = 1;
	KT_ASSERT_EQ(spawn(open_port, &blocking_file)->result, 0);
	// Five characters left in the driver hold the close in its drain wait, which keeps
	// ASYNC_CLOSING set long enough for a second open to run into it.
	drv.chars_in_buffer = 5;
	sleept::thread *closer = spawn(close_port);
	KT_ASSERT_FALSE(closer->done); /* waiting for the output to drain */
	KT_EXPECT_TRUE(h.port.flags & ASYNC_CLOSING);
	sleept::thread *opener = spawn(open_port, &blocking_file);
	KT_EXPECT_FALSE(opener->done);
	// The buffer is emptied before the wake-up because the closer checks it again when it wakes
	// and would otherwise sleep on.
	drv.chars_in_buffer = 0;
	wake_up_interruptible(&h.tty->write_wait);
	settle();
	KT_EXPECT_TRUE(closer->done);
	KT_EXPECT_TRUE(opener->done);
	KT_EXPECT_EQ(opener->result, -ERESTARTSYS);
	KT_EXPECT_EQ(drv.wait_until_sent, 1);
	/* HUPCL is in the standard settings: the last close lowered the lines. */
	KT_EXPECT_EQ(drv.dtr_rts[drv.dtr_rts_calls - 1], 0);
	KT_EXPECT_EQ(drv.shutdowns, 1);
}

KTEST(tty_port, only_the_last_close_shuts_the_port_down)
{
	static const struct {
		int opens;
		bool console;
		// With two opens, the first close only calls the driver's drop. The last close shuts the
		// device down, except on a console, where the lines are lowered but the device stays
		// initialised.
		int drops, shutdowns;
		bool lowered;
	} cases[] = {
		{ 2, false, 1, 0, false },
		{ 1, false, 0, 1, true },
		{ 1, true, 0, 0, true },
	};
	for (const auto &c : cases) {
		hand_tty h;
		cur = &h;
		drv.carrier = 1;
		h.port.console = c.console;
		for (int i = 0; i < c.opens; i++)
			KT_ASSERT_EQ(spawn(open_port, &blocking_file)->result, 0);
		// The tty's count has to match the port's. A tty count of 1 against two port opens would
		// be reported as a mismatch and turn this into a last close.
		h.tty->count = c.opens;
		/* Output that never drains: only a close that does not wait can finish. */
		h.port.closing_wait = ASYNC_CLOSING_WAIT_NONE;
		drv.chars_in_buffer = 5;
		// The opens have already raised the lines, so the close is measured against this base.
		int raised = drv.dtr_rts_calls;
		KT_ASSERT_TRUE(spawn(close_port)->done);
		KT_EXPECT_EQ(drv.drops, c.drops);
		KT_EXPECT_EQ(drv.shutdowns, c.shutdowns);
		KT_EXPECT_EQ(drv.wait_until_sent, 0);
		KT_EXPECT_EQ(drv.dtr_rts_calls, raised + (c.lowered ? 1 : 0));
		KT_EXPECT_EQ(h.port.count, c.opens - 1);
		bool last = c.opens == 1;
		KT_EXPECT_EQ(h.port.tty == nullptr, last);
		KT_EXPECT_EQ(test_bit(TTY_IO_ERROR, &h.tty->flags) != 0, last);
		KT_EXPECT_EQ((h.port.flags & ASYNC_NORMAL_ACTIVE) != 0, !last);
		KT_EXPECT_EQ((h.port.flags & ASYNC_INITIALIZED) != 0, !last || c.console);
		KT_EXPECT_FALSE(h.port.flags & ASYNC_CLOSING);
	}
}

KTEST(tty_port, wrong_counts_at_close_are_reported_and_corrected)
{
	static const struct {
		// In the first row the tty's 1 overrides the port's 3, and the close takes it to 0. In the
		// second, 0 goes to -1 and is set back to 0; the tty count is 2 there so that the first
		// correction stays out of the way. In the third, 3 becomes 2 and the result 0 tells the
		// caller to stop, as others still have the port open.
		int tty_count, port_count;
		const char *message;
		int result, left;
	} cases[] = {
		{ 1, 3, "tty_port_close_start: tty->count = 1 port count = 3.\n", 1, 0 },
		{ 2, 0, "tty_port_close_start: count = -1\n", 1, 0 },
		{ 3, 3, "", 0, 2 },
	};
	for (const auto &c : cases) {
		hand_tty h;
		h.tty->count = c.tty_count;
		h.port.count = c.port_count;
		size_t mark = log_mark();
		tty_lock(h.tty);
		KT_EXPECT_EQ(tty_port_close_start(&h.port, h.tty, &blocking_file), c.result);
		tty_unlock(h.tty);
		KT_EXPECT_STREQ(console_since(mark), c.message);
		KT_EXPECT_EQ(h.port.count, c.left);
	}
}

namespace {

int destructs;
// A port with a destruct operation is freed by that operation, so the kfree here is the one that
// matches the test's kmalloc.
void count_destruct(tty_port *port)
{
	destructs++;
	kfree(port);
}
const tty_port_operations destruct_ops = { .destruct = count_destruct };

} // namespace

KTEST(tty_port, the_last_reference_frees_the_page_and_buffers_then_destructs)
{
	// The expected warning comes from linking a port at index 1 of a driver that has a single
	// line.
	kt_expect_warning("drivers/tty/tty_port");
	tty_port *port = static_cast<tty_port *>(kmalloc(sizeof(tty_port), GFP_KERNEL));
	tty_port_init(port);
	KT_EXPECT_EQ(port->close_delay, 500u);
	KT_EXPECT_EQ(port->closing_wait, 30000u);
	port->ops = &destruct_ops;
	KT_ASSERT_EQ(tty_port_alloc_xmit_buf(port), 0);
	KT_EXPECT_EQ(port->xmit_buf[4095], 0);
	// One character gives the port buffered input, so the final put has something to free besides
	// the page.
	tty_insert_flip_string(port, reinterpret_cast<const u8 *>("x"), 1);
	// Setting the count to 2 by hand makes the first put leave the port alone and the second one
	// destroy it. The port must not be touched after that.
	port->kref = 2;
	tty_port_put(port);
	KT_EXPECT_EQ(destructs, 0);
	tty_port_put(port);
	KT_EXPECT_EQ(destructs, 1);
	tty_port_put(nullptr);

	tty_driver driver = {};
	tty_port *ports[1] = {};
	tty_port other;
	driver.num = 1;
	driver.ports = ports;
	// With one line the only valid index is 0, so index 1 must leave the table untouched. Only the
	// address of other is stored, which is why it needs no initialisation.
	tty_port_link_device(&other, &driver, 1);
	KT_EXPECT_NULL(ports[0]);
	tty_port_link_device(&other, &driver, 0);
	KT_EXPECT_EQ(ports[0], &other);
}

/* Serial and other line drivers built as modules embed ports and run these sequences. */
KTEST(tty_port, the_port_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(tty_port_init), OFFERED(tty_port_link_device), OFFERED(tty_port_register_device),
		OFFERED(tty_port_register_device_attr), OFFERED(tty_port_install), OFFERED(tty_port_tty_get),
		OFFERED(tty_port_tty_set), OFFERED(tty_port_carrier_raised), OFFERED(tty_port_raise_dtr_rts),
		OFFERED(tty_port_lower_dtr_rts), OFFERED(tty_port_alloc_xmit_buf), OFFERED(tty_port_free_xmit_buf),
		OFFERED(tty_port_destroy), OFFERED(tty_port_put), OFFERED(tty_port_open), OFFERED(tty_port_block_til_ready),
		OFFERED(tty_port_close_start), OFFERED(tty_port_close_end), OFFERED(tty_port_close), OFFERED(tty_port_hangup),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

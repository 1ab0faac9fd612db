/*
 * Common-interface slots with a module model speaking the link layer: the
 * card information checks, link-buffer negotiation (and a module that
 * offers too small a buffer), fragments both ways, and the node's
 * commands.
 */
#include <qarno/delay.h>
#include <qarno/dvb_ca_en50221.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace chardevt;

namespace {

/* A module in slot 0: attribute memory holding its card information, and the command interface. */
struct cam {
	// Only even addresses carry card information, as put_tuple lays it out. The configuration
	// register at 0x200 lies just past the array, so write_attr handles it apart.
	u8 attr[0x200];
	int offer;                /* link buffer size it offers */
	u8 cmd;
	u8 out[600];              /* bytes it has for the host */
	int out_len, out_pos;
	u8 in[600];               /* what the host is writing */
	int in_len, in_want;
	// The first eight fragments are kept; write_ctrl drops later ones.
	u8 got[8][600];           /* fragments received */
	int got_len[8], ngot;
	int negotiated;
	bool size_write;          /* the next data the host writes is the buffer size */
	int config_written;
};
// The one module all register hooks work on. The host's register writes fill in and got, its
// register reads drain out, and the tests look at the result directly. Each bench clears it, so
// two benches cannot live at the same time.
cam c;

// Writes type, length and body to every second address and moves *at past them. A two-byte body at
// 0 uses addresses 0, 2, 4 and 6, and the next tuple starts at 8.
void put_tuple(int *at, u8 type, const u8 *body, int len)
{
	c.attr[*at] = type;
	c.attr[*at + 2] = (u8)len;
	for (int i = 0; i < len; i++)
		c.attr[*at + 4 + 2 * i] = body[i];
	*at += 4 + 2 * len;
}

/* The card information of a module of version ver. */
void make_cis(const char *ver)
{
	memset(c.attr, 0xff, sizeof(c.attr));
	int at = 0;
	const u8 d[2] = { 0, 0 };
	put_tuple(&at, 0x1d, d, 2);
	put_tuple(&at, 0x1c, d, 2);
	put_tuple(&at, 0x15, d, 2);
	const u8 manf[4] = { 0x34, 0x12, 0x78, 0x56 };
	put_tuple(&at, 0x20, manf, 4);
	u8 config[32] = { 0x01, 0x03, 0x00, 0x02 }; /* two base bytes: 0x200 */
	memcpy(config + 4, "\xc0\x0e\x41\x02", 4);
	memcpy(config + 8, "DVB_CI_V", 8);
	// Exactly four characters are copied, so ver must be as long as "1.00". The tuple's length of
	// 20 ends right behind them.
	memcpy(config + 16, ver, 4);
	put_tuple(&at, 0x1a, config, 20);
	// The first byte is the entry's configuration number, which the host writes to the register at
	// 0x200 once it accepts the module; the tests expect it in config_written.
	u8 entry[40] = { 0x0f };
	memcpy(entry + 2, "DVB_HOST", 8);
	memcpy(entry + 12, "DVB_CI_MODULE", 13);
	put_tuple(&at, 0x1b, entry, 30);
	c.attr[at] = 0xff;
}

int read_attr(dvb_ca_en50221 *, int, int address) { return address < (int)sizeof(c.attr) ? c.attr[address] : 0xff; }
int write_attr(dvb_ca_en50221 *, int, int address, u8 v)
{
	if (address == 0x200)
		c.config_written = v;
	return 0;
}

// Replaces whatever was queued, so the host must have read the previous message before the next
// call.
void queue_out(const u8 *b, int n)
{
	memcpy(c.out, b, (size_t)n);
	c.out_len = n;
	c.out_pos = 0;
}

int read_ctrl(dvb_ca_en50221 *, int, u8 reg)
{
	switch (reg) {
	case CTRLIF_STATUS:
		// The module can always take data; it has data to give until out_pos reaches out_len.
		return STATUSREG_FR | (c.out_pos < c.out_len ? STATUSREG_DA : 0);
	case CTRLIF_SIZE_HIGH:
		// The size registers give the length of the whole message, not what is left of it.
		return (c.out_len >> 8) & 0xff;
	case CTRLIF_SIZE_LOW:
		return c.out_len & 0xff;
	case CTRLIF_DATA: {
		int b = c.out[c.out_pos++];
		// Reading the last byte empties the queue, which also drops the data-available bit.
		if (c.out_pos == c.out_len)
			c.out_len = c.out_pos = 0;
		return b;
	}
	}
	return 0;
}

int write_ctrl(dvb_ca_en50221 *, int, u8 reg, u8 v)
{
	switch (reg) {
	case CTRLIF_COMMAND:
		c.cmd = v;
		// The flag outlives this command, as the size itself arrives later through the data
		// register.
		if (v & CMDREG_SW)
			c.size_write = true;
		if (v & CMDREG_SR) {
			// High byte first: an offer of 1024 goes out as 4, 0.
			const u8 size[2] = { (u8)(c.offer >> 8), (u8)c.offer };
			queue_out(size, 2);
		}
		break;
	case CTRLIF_SIZE_HIGH:
		// The high byte starts a new message and resets the count, so it must be written before
		// the low byte, which is only merged in.
		c.in_want = v << 8;
		c.in_len = 0;
		break;
	case CTRLIF_SIZE_LOW:
		c.in_want |= v;
		break;
	case CTRLIF_DATA:
		c.in[c.in_len++] = v;
		// A message is complete when the announced number of bytes has come. It is then either the
		// negotiated buffer size or a fragment for the test to inspect.
		if (c.in_len == c.in_want) {
			if (c.size_write) {
				c.size_write = false;
				c.negotiated = c.in[0] << 8 | c.in[1];
			} else if (c.ngot < 8) {
				memcpy(c.got[c.ngot], c.in, (size_t)c.in_len);
				c.got_len[c.ngot++] = c.in_len;
			}
		}
		break;
	}
	return 0;
}

int noop(dvb_ca_en50221 *, int) { return 0; }
int present(dvb_ca_en50221 *, int, int) { return DVB_CA_EN50221_POLL_CAM_PRESENT | DVB_CA_EN50221_POLL_CAM_READY; }

struct bench {
	nodes n;
	rxt::receiver rx;
	dvb_ca_en50221 pub{};
	dvb_ca_private *ca = nullptr;
	bench(int offer, const char *ver = "1.00", int flags = 0)
	{
		// The module must be complete before the controller is initialised, since from then on the
		// controller may call the hooks.
		memset(&c, 0, sizeof(c));
		c.offer = offer;
		make_cis(ver);
		pub.read_attribute_mem = read_attr;
		pub.write_attribute_mem = write_attr;
		pub.read_cam_control = read_ctrl;
		pub.write_cam_control = write_ctrl;
		pub.slot_reset = noop;
		pub.slot_shutdown = noop;
		pub.slot_ts_enable = noop;
		pub.poll_slot_status = present;
		KT_EXPECT_EQ(dvb_ca_en50221_init(&rx.adap, &pub, flags, 1), 0);
		ca = static_cast<dvb_ca_private *>(pub.priv);
	}
	~bench() { dvb_ca_en50221_release(&pub); }
	int state() { return ca->slot_info[0].slot_state; }
	/* Thread passes until the slot settles (running, invalid or none), at most n. */
	void settle(int n = 8)
	{
		// Runs the state machine by hand, so the tests need not wait for the controller's own
		// thread. The limit keeps a slot that never settles from hanging the test.
		for (int i = 0; i < n; i++) {
			dvb_ca_en50221_thread_pass(ca);
			int s = state();
			if (s == DVB_CA_SLOTSTATE_RUNNING || s == DVB_CA_SLOTSTATE_INVALID)
				return;
		}
	}
	file *open() { return n.open(DVB_MAJOR, (unsigned)ca->dvbdev->minor, O_RDWR | O_NONBLOCK); }
};

ssize_t write(file *f, const void *b, size_t n)
{
	loff_t pos = 0;
	return vfs_write(f, static_cast<const char *>(b), n, &pos);
}
ssize_t read(file *f, void *b, size_t n)
{
	loff_t pos = 0;
	return vfs_read(f, static_cast<char *>(b), n, &pos);
}

u8 msg[700];

} // namespace

KTEST(dvb_ca, link_buffer_offers_are_capped_at_512_and_used_as_given_below)
{
	struct offer_case {
		int offer, chosen;
	};
	// The host takes the smaller of the offer and 512. Three is the least that works: two header
	// bytes and one of payload.
	static const offer_case cases[] = { { 1024, 512 }, { 512, 512 }, { 128, 128 }, { 16, 16 }, { 15, 15 }, { 3, 3 } };
	for (const offer_case &oc : cases) {
		// Taken anew for each case, so that a message logged by an earlier one cannot satisfy the
		// check.
		u64 mark = ring_mark();
		bench b(oc.offer);
		b.settle();
		KT_EXPECT_EQ(b.state(), DVB_CA_SLOTSTATE_RUNNING);
		KT_EXPECT_EQ(c.negotiated, oc.chosen);
		KT_EXPECT_EQ(b.ca->slot_info[0].link_buf_size, oc.chosen);
		KT_EXPECT_EQ(c.config_written, 0x0f);
		KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_ca adapter 0: DVB CAM detected and initialised successfully\n"));
	}
}

KTEST(dvb_ca, a_module_offering_two_bytes_is_refused_instead_of_looping)
{
	// A fragment starts with two header bytes, so these sizes leave no room for payload and a
	// write could never advance.
	static const int offers[] = { 2, 1, 0 };
	for (int offer : offers) {
		u64 mark = ring_mark();
		bench b(offer);
		b.settle();
		KT_EXPECT_EQ(b.state(), DVB_CA_SLOTSTATE_INVALID);
		KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_ca adapter 0: DVB CAM link initialisation failed :(\n"));
	}
}

KTEST(dvb_ca, a_module_of_version_1_01_is_refused)
{
	u64 mark = ring_mark();
	bench b(128, "1.01");
	b.settle();
	KT_EXPECT_EQ(b.state(), DVB_CA_SLOTSTATE_INVALID);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Unsupported DVB CAM module version 1.01"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "dvb_ca adapter 0: Invalid PC card inserted :(\n"));
}

KTEST(dvb_ca, writes_are_cut_into_fragments_of_the_link_size)
{
	bench b(128);
	b.settle();
	file *f = b.open();
	KT_ASSERT_FALSE(IS_ERR(f));
	// A user message starts with the slot and the connection number; the payload follows from byte
	// 2.
	msg[0] = 0;
	msg[1] = 5;
	for (int i = 0; i < 300; i++)
		msg[2 + i] = (u8)i;
	KT_EXPECT_EQ(write(f, msg, 302), 302);
	// Each 128-byte fragment carries 126 bytes of payload, so 300 bytes split into 126, 126 and
	// 48.
	KT_ASSERT_EQ(c.ngot, 3);
	KT_EXPECT_EQ(c.got_len[0], 128);
	KT_EXPECT_EQ(c.got_len[1], 128);
	KT_EXPECT_EQ(c.got_len[2], 2 + 300 - 252);
	KT_EXPECT_EQ(c.got[0][0], 5);
	// 0x80 in the second header byte says that more fragments follow; the last one has 0.
	KT_EXPECT_EQ(c.got[0][1], 0x80);
	KT_EXPECT_EQ(c.got[2][1], 0x00);
	// The payload counts up from 0, so the second fragment begins with value 126.
	KT_EXPECT_EQ(c.got[1][2], 126);
	msg[0] = 1; /* no such slot */
	KT_EXPECT_EQ(write(f, msg, 10), -EINVAL);
	close(f);
}

KTEST(dvb_ca, the_smallest_link_buffer_carries_one_byte_a_fragment)
{
	bench b(3);
	b.settle();
	KT_ASSERT_EQ(b.state(), DVB_CA_SLOTSTATE_RUNNING);
	file *f = b.open();
	KT_ASSERT_FALSE(IS_ERR(f));
	const u8 m3[5] = { 0, 7, 'a', 'b', 'c' };
	KT_EXPECT_EQ(write(f, m3, 5), 5);
	// The slot byte is not sent on, and each of the three payload bytes travels behind its own
	// two-byte header.
	KT_ASSERT_EQ(c.ngot, 3);
	const u8 last[3] = { 7, 0x00, 'c' };
	KT_EXPECT_EQ(c.got_len[0], 3);
	KT_EXPECT_EQ(c.got[0][1], 0x80);
	KT_EXPECT_MEMEQ(c.got[2], last, 3);
	close(f);
}

KTEST(dvb_ca, reads_join_a_connections_fragments_and_leave_the_others)
{
	bench b(128);
	b.settle();
	file *f = b.open();
	KT_ASSERT_FALSE(IS_ERR(f));
	/* Fragments: conn 1 first part, conn 2 whole, conn 1 last part. */
	const u8 f1[5] = { 1, 0x80, 'a', 'b', 'c' }, f2[4] = { 2, 0x00, 'x', 'y' }, f3[4] = { 1, 0x00, 'd', 'e' };
	// The model holds one message at a time, so a thread pass must collect each fragment before
	// the next is queued.
	queue_out(f1, 5);
	dvb_ca_en50221_thread_pass(b.ca);
	queue_out(f2, 4);
	dvb_ca_en50221_thread_pass(b.ca);
	queue_out(f3, 4);
	dvb_ca_en50221_thread_pass(b.ca);
	u8 got[32];
	// Two header bytes, slot and connection, plus the five bytes of both fragments. Connection 2's
	// fragment, which arrived between them, stays for the next read.
	KT_EXPECT_EQ(read(f, got, sizeof(got)), 7);
	const u8 want1[7] = { 0, 1, 'a', 'b', 'c', 'd', 'e' };
	KT_EXPECT_MEMEQ(got, want1, 7);
	KT_EXPECT_EQ(read(f, got, 2), 2); /* the header only: the payload goes */
	KT_EXPECT_EQ(got[1], 2);
	KT_EXPECT_EQ(read(f, got, sizeof(got)), -EAGAIN);
	// A buffer that cannot hold the two-byte header is refused even though nothing is waiting.
	KT_EXPECT_EQ(read(f, got, 1), -EINVAL);
	close(f);
}

KTEST(dvb_ca, a_module_error_while_running_brings_the_thread_back_within_100_jiffies)
{
	/* Change and data-available interrupts: a running slot whose module has them leaves the thread 60 s. */
	bench b(128, "1.00", DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE | DVB_CA_EN50221_FLAG_IRQ_DA);
	// With the change interrupt flagged, the insertion has to be announced here instead of being
	// found by polling.
	dvb_ca_en50221_camchange_irq(&b.pub, 0, DVB_CA_EN50221_CAMCHANGE_INSERTED);
	for (int i = 0; i < 8 && b.state() != DVB_CA_SLOTSTATE_RUNNING; i++) {
		dvb_ca_en50221_camready_irq(&b.pub, 0);
		dvb_ca_en50221_thread_pass(b.ca);
	}
	KT_ASSERT_EQ(b.state(), DVB_CA_SLOTSTATE_RUNNING);
	// Set by hand because the model never raises a data interrupt; the 60-second delay depends on
	// it.
	b.ca->slot_info[0].da_irq_supported = 1;
	file *f = b.open();
	KT_ASSERT_FALSE(IS_ERR(f));
	msleep(5); /* the pass the open woke the thread for */
	KT_EXPECT_EQ(b.ca->delay, 60ul * HZ);
	/* A fragment longer than the link buffer: back to link initialisation, and the delay is that state's. */
	static u8 big[200];
	// 200 bytes exceed the negotiated 128, which the host treats as a link error.
	queue_out(big, sizeof(big));
	dvb_ca_en50221_thread_pass(b.ca);
	KT_EXPECT_EQ(b.state(), DVB_CA_SLOTSTATE_LINKINIT);
	KT_EXPECT_EQ(b.ca->delay, (unsigned long)HZ / 10);
	close(f);
}

KTEST(dvb_ca, capability_and_slot_information_commands)
{
	bench b(128);
	file *f = b.open();
	KT_ASSERT_FALSE(IS_ERR(f));
	ca_slot_info info = { 0, 0, 0 };
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, CA_GET_SLOT_INFO, (unsigned long)&info), 0);
	KT_EXPECT_EQ(info.flags, 0u);
	b.settle();
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, CA_GET_SLOT_INFO, (unsigned long)&info), 0);
	KT_EXPECT_EQ(info.type, 2);
	// Present (1) and ready (2) together; before the slot was settled neither was set.
	KT_EXPECT_EQ(info.flags, 3u);
	info.num = 1;
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, CA_GET_SLOT_INFO, (unsigned long)&info), -EINVAL);
	ca_caps caps{};
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, CA_GET_CAP, (unsigned long)&caps), 0);
	KT_EXPECT_EQ(caps.slot_num, 1u);
	KT_EXPECT_EQ(caps.slot_type, 2u);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, CA_RESET, 0), 0);
	// A reset only puts the slot back to its starting state; bringing the module up again is left
	// to later thread passes.
	KT_EXPECT_EQ(b.state(), DVB_CA_SLOTSTATE_NONE);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x20006f99, 0), -EINVAL);
	close(f);
}

KTEST(dvb_ca, the_controller_calls_are_exported_for_modules)
{
	// A controller driver built as a module binds to these by name, so a lost export would show
	// only when it is loaded.
	static const offered_symbol calls[] = {
		OFFERED(dvb_ca_en50221_init),	      OFFERED(dvb_ca_en50221_release),
		OFFERED(dvb_ca_en50221_camchange_irq), OFFERED(dvb_ca_en50221_camready_irq),
		OFFERED(dvb_ca_en50221_frda_irq),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

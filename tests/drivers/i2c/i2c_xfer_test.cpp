/*
 * Checks the core's transfer paths: plain messages, SMBus transactions emulated with them, and the
 * packet error code (PEC). Calls go straight to the core functions, and the model's record of the
 * last transfer shows the messages that were built. The tests steer the model through its force,
 * script and recv_len fields, which keep their values until changed, so a test resets them before
 * a step that needs ordinary behaviour.
 */
#include <qarno/i2c.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/i2c/eeprom_model.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace i2ct;

namespace {

// Built by hand and never registered with the core; the transfer calls here work from its adapter,
// address and flags alone.
i2c_client client_at(i2c_adapter *adap, u16 flags = 0)
{
	i2c_client c = {};
	c.adapter = adap;
	c.addr = EEPROM_ADDR;
	c.flags = flags;
	return c;
}

} // namespace

KTEST(i2c_xfer, arbitration_loss_is_retried_within_the_retry_count)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	u8 b[1] = { 0 };
	i2c_msg m = { EEPROM_ADDR, 0, 1, b };
	// The first try is not counted as a retry, so 2 retries make 3 calls and 0 make 1. With -1 the
	// adapter is never called and the result is 0, not an error.
	struct {
		int retries, calls, result;
	} cases[] = { { 2, 3, -EAGAIN }, { 0, 1, -EAGAIN }, { -1, 0, 0 } };
	for (auto &c : cases) {
		s.e.force = -EAGAIN;
		s.e.calls = 0;
		s.adap()->retries = c.retries;
		KT_EXPECT_EQ(i2c_transfer(s.adap(), &m, 1), c.result);
		KT_EXPECT_EQ(s.e.calls, c.calls);
	}
}

KTEST(i2c_xfer, master_send_and_recv_give_the_count_or_the_error)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	i2c_client c = client_at(s.adap());
	// The count includes the pointer byte, so three stored bytes give 4. The one-byte send that
	// follows rewinds the pointer for the read.
	KT_EXPECT_EQ(i2c_master_send(&c, "\x10wxy", 4), 4);
	KT_EXPECT_EQ(i2c_master_send(&c, "\x10", 1), 1);
	char back[3];
	KT_EXPECT_EQ(i2c_master_recv(&c, back, 3), 3);
	KT_EXPECT_MEMEQ(back, "wxy", 3);
	KT_EXPECT_EQ(s.e.wire[0].flags, I2C_M_RD);
	s.e.force = -EIO;
	KT_EXPECT_EQ(i2c_master_send(&c, "\x10wxy", 4), -EIO);
	c.addr = 0x51;
	// A forced result is returned before the model looks at the address, so it must be cleared for
	// -ENXIO to appear.
	s.e.force = 0;
	KT_EXPECT_EQ(i2c_master_recv(&c, back, 1), -ENXIO);
}

KTEST(i2c_xfer, emulated_smbus_puts_these_bytes_on_the_wire)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// What one SMBus call should turn into: the number of messages, the length and bytes of the
	// first, and the length of the second, 0 when there is none. Words travel low byte first, so
	// 0x1234 to command 0x20 is 20 34 12. A PEC adds one byte to the last message: the byte write
	// sends 10 68, and the byte-data read asks for 2 bytes.
	struct wire_case {
		const char *what;
		int protocol;
		char rw;
		u16 flags;
		u8 command;
		u16 word;
		int nmsgs;
		u16 len0;
		u8 bytes0[4];
		u16 len1;
	} cases[] = {
		{ "quick write", I2C_SMBUS_QUICK, I2C_SMBUS_WRITE, 0, 0, 0, 1, 0, {}, 0 },
		{ "byte write with PEC", I2C_SMBUS_BYTE, I2C_SMBUS_WRITE, I2C_CLIENT_PEC, 0x10, 0, 1, 2, { 0x10, 0x68 }, 0 },
		{ "byte-data write", I2C_SMBUS_BYTE_DATA, I2C_SMBUS_WRITE, 0, 0x11, 0xab, 1, 2, { 0x11, 0xab }, 0 },
		{ "word-data write", I2C_SMBUS_WORD_DATA, I2C_SMBUS_WRITE, 0, 0x20, 0x1234, 1, 3, { 0x20, 0x34, 0x12 }, 0 },
		{ "word-data read", I2C_SMBUS_WORD_DATA, I2C_SMBUS_READ, 0, 0x20, 0, 2, 1, { 0x20 }, 2 },
		{ "process call", I2C_SMBUS_PROC_CALL, I2C_SMBUS_WRITE, 0, 0x30, 0xbeef, 2, 3, { 0x30, 0xef, 0xbe }, 2 },
		{ "byte-data read with PEC", I2C_SMBUS_BYTE_DATA, I2C_SMBUS_READ, I2C_CLIENT_PEC, 0x00, 0, 2, 1, { 0x00 },
		  2 },
	};
	for (auto &c : cases) {
		i2c_smbus_data d = {};
		d.word = c.word;
		// The data is a union, so the byte is set through its own member; on a big-endian machine
		// the word's first byte would be the high one.
		if (c.protocol == I2C_SMBUS_BYTE_DATA)
			d.byte = (u8)c.word;
		if (c.flags & I2C_CLIENT_PEC && c.rw == I2C_SMBUS_READ) {
			// The model computes no PEC, so the script supplies the data byte 0x80 followed by its
			// matching code 0x7b.
			static const u8 good[] = { 0x80, 0x7b };
			s.e.script = good;
		}
		int r = i2c_smbus_xfer(s.adap(), EEPROM_ADDR, c.flags, c.rw, c.command, c.protocol, &d);
		// The two scripted bytes are used up and the pointer stands past their end, so a later
		// read must go back to the memory.
		s.e.script = nullptr;
		KT_EXPECT_EQ(r, 0);
		KT_EXPECT_EQ(s.e.nmsgs, c.nmsgs);
		KT_EXPECT_EQ(s.e.wire[0].sent_len, c.len0);
		KT_EXPECT_MEMEQ(s.e.wire[0].bytes, c.bytes0, c.len0);
		if (c.nmsgs == 2) {
			KT_EXPECT_EQ(s.e.wire[1].sent_len, c.len1);
			KT_EXPECT_EQ(s.e.wire[1].flags & I2C_M_RD, I2C_M_RD);
		}
		if (c.flags & I2C_CLIENT_PEC && c.rw == I2C_SMBUS_READ)
			KT_EXPECT_EQ(d.byte, 0x80);
	}
	/* The word written at 0x20 reads back low byte first. */
	i2c_client cl = client_at(s.adap());
	KT_EXPECT_EQ(i2c_smbus_read_word_data(&cl, 0x20), 0x1234);
}

KTEST(i2c_xfer, a_wrong_pec_byte_is_a_bad_message)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	i2c_client c = client_at(s.adap(), I2C_CLIENT_PEC);
	// The same data byte as in the good answer, but with 0x00 where 0x7b belongs.
	static const u8 bad[] = { 0x80, 0x00 };
	s.e.script = bad;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(i2c_smbus_read_byte_data(&c, 0x00), -EBADMSG);
	/* The caller learns of it from the result alone. */
	KT_EXPECT_FALSE(ring_logged_since(mark, "PEC"));
}

KTEST(i2c_xfer, block_sizes_are_checked_before_anything_is_sent)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	i2c_smbus_data d = {};
	d.block[0] = 33;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(i2c_smbus_xfer(s.adap(), EEPROM_ADDR, 0, I2C_SMBUS_WRITE, 1, I2C_SMBUS_BLOCK_DATA, &d), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Invalid block write size 33\n"));
	// For this protocol block[0] is the requested length even on a read, and 40 is over the limit
	// of 32.
	d.block[0] = 40;
	KT_EXPECT_EQ(i2c_smbus_xfer(s.adap(), EEPROM_ADDR, 0, I2C_SMBUS_READ, 1, I2C_SMBUS_I2C_BLOCK_DATA, &d), -EINVAL);
	KT_EXPECT_EQ(i2c_smbus_xfer(s.adap(), EEPROM_ADDR, 0, I2C_SMBUS_READ, 1, I2C_SMBUS_I2C_BLOCK_BROKEN, &d),
		     -EOPNOTSUPP);
	// None of the three refused requests reached the adapter.
	KT_EXPECT_EQ(s.e.calls, 0);

	d.block[0] = 32;
	KT_EXPECT_EQ(i2c_smbus_xfer(s.adap(), EEPROM_ADDR, 0, I2C_SMBUS_WRITE, 1, I2C_SMBUS_BLOCK_DATA, &d), 0);
	// Command, count and 32 data bytes make 34; the count is the second byte sent.
	KT_EXPECT_EQ(s.e.wire[0].sent_len, 34);
	KT_EXPECT_EQ(s.e.wire[0].bytes[1], 32);
}

KTEST(i2c_xfer, block_reads_take_the_length_from_the_chip_and_bound_it)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	i2c_client c = client_at(s.adap());
	u8 vals[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	KT_ASSERT_EQ(i2c_smbus_write_i2c_block_data(&c, 0x40, 8, vals), 0);
	u8 back[40] = {};
	KT_EXPECT_EQ(i2c_smbus_read_i2c_block_data(&c, 0x40, 8, back), 8);
	KT_EXPECT_MEMEQ(back, vals, 8);

	/* The chip's length byte (4) is followed by that many data bytes. */
	s.e.recv_len = 4;
	memset(back, 0, sizeof(back));
	// The command is 0x3f, one below the data: the model spends the byte at 0x3f on the length,
	// putting 4 in its place, and the block itself then comes from 0x40 onward.
	KT_EXPECT_EQ(i2c_smbus_read_block_data(&c, 0x3f, back), 4);
	KT_EXPECT_MEMEQ(back, vals, 4);
	KT_EXPECT_EQ(s.e.wire[1].flags & I2C_M_RECV_LEN, I2C_M_RECV_LEN);

	/* An empty block is a length of 0 and nothing after it. */
	s.e.recv_len = 0;
	memset(back, 0xee, sizeof(back));
	KT_EXPECT_EQ(i2c_smbus_read_block_data(&c, 0x3f, back), 0);
	// With a length of 0 nothing is copied, so the filler survives.
	KT_EXPECT_EQ(back[0], 0xee);

	/* A chip claiming more than a block holds must not overrun the record. */
	static const int claims[] = { 33, 255 };
	for (int claimed : claims) {
		struct {
			i2c_smbus_data d;
			// Lies right behind the record, so a copy running past its end would change guard[0].
			// The record itself must keep its filler too, as the call fails.
			u8 guard[224];
		} rec;
		memset(&rec, 0xee, sizeof(rec));
		s.e.recv_len = claimed;
		KT_EXPECT_EQ(i2c_smbus_xfer(s.adap(), EEPROM_ADDR, 0, I2C_SMBUS_READ, 0x3f, I2C_SMBUS_BLOCK_DATA, &rec.d),
			     -EPROTO);
		KT_EXPECT_EQ(rec.guard[0], 0xee);
		KT_EXPECT_EQ(rec.d.block[0], 0xee);
	}
}

KTEST(i2c_xfer, an_smbus_operation_that_declines_falls_back_to_messages)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// Swapped in after registration, since eeprom_up() installs the plain algorithm.
	s.adap()->algo = &eeprom_algo_smbus_fallback;
	i2c_client c = client_at(s.adap());
	KT_EXPECT_EQ(i2c_smbus_write_byte_data(&c, 0x05, 0x5f), 0);
	KT_EXPECT_EQ(i2c_smbus_read_byte_data(&c, 0x05), 0x5f);
	// Each call first tries the native operation, which adds 100 and declines, and then sends
	// messages, which adds 1: twice 101 is 202.
	KT_EXPECT_EQ(s.e.calls, 202);
	s.adap()->algo = &eeprom_algo;
}

KTEST(i2c_xfer, pec_is_the_crc8_of_address_and_data)
{
	/* Host-computed: CRC-8 (0x07) of a0 10, and of a0 00 a1 80. */
	const u8 w[] = { 0xa0, 0x10 }, r[] = { 0xa0, 0x00, 0xa1, 0x80 };
	// 0xa0 is address 0x50 shifted left with the write bit clear, and 0xa1 is the same with the
	// read bit set. The code covers these address bytes though they are not in any message buffer,
	// and a read's code spans both messages.
	KT_EXPECT_EQ(i2c_smbus_pec(0, w, 2), 0x68);
	KT_EXPECT_EQ(i2c_smbus_pec(0, r, 4), 0x7b);
}

KTEST(i2c_xfer, transfers_and_the_smbus_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(i2c_transfer),
		OFFERED(__i2c_transfer),
		OFFERED(i2c_master_send),
		OFFERED(i2c_master_recv),
		OFFERED(i2c_smbus_xfer),
		OFFERED(i2c_smbus_read_byte),
		OFFERED(i2c_smbus_write_byte),
		OFFERED(i2c_smbus_read_byte_data),
		OFFERED(i2c_smbus_write_byte_data),
		OFFERED(i2c_smbus_read_word_data),
		OFFERED(i2c_smbus_write_word_data),
		OFFERED(i2c_smbus_read_block_data),
		OFFERED(i2c_smbus_write_block_data),
		OFFERED(i2c_smbus_read_i2c_block_data),
		OFFERED(i2c_smbus_write_i2c_block_data),
	};
	// The comparison is with an empty string, so a failure shows the text not_exported() returned.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

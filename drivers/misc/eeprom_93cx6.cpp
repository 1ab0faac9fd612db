/*
 * 93Cx6 EEPROM access: commands are a start bit, a two-bit opcode and the
 * address, clocked in most significant bit first; the chip answers a read
 * with 16 bits on DO and signals the end of a write by raising DO.
 */
#include <qarno/delay.h>
#include <qarno/eeprom_93cx6.h>
#include <qarno/printk.h>
#include <qarno/timer.h>

namespace {

constexpr u32 PCI_EEPROM_READ_OPCODE = 0x06;
constexpr u32 PCI_EEPROM_WRITE_OPCODE = 0x05;
constexpr u32 PCI_EEPROM_EWEN_OPCODE = 0x13;
constexpr u32 PCI_EEPROM_EWDS_OPCODE = 0x10;
/* The start bit and the two opcode bits before the address. */
constexpr u16 PCI_EEPROM_WIDTH_OPCODE_BITS = 3;

/* Half a clock period: the slowest parts need 450 ns each way. */
constexpr unsigned long EEPROM_HALF_PERIOD_NS = 450;

void eeprom_93cx6_pulse_high(eeprom_93cx6 *eeprom)
{
	eeprom->reg_data_clock = 1;
	eeprom->register_write(eeprom);
	ndelay(EEPROM_HALF_PERIOD_NS);
}

void eeprom_93cx6_pulse_low(eeprom_93cx6 *eeprom)
{
	eeprom->reg_data_clock = 0;
	eeprom->register_write(eeprom);
	ndelay(EEPROM_HALF_PERIOD_NS);
}

void eeprom_93cx6_startup(eeprom_93cx6 *eeprom)
{
	eeprom->register_read(eeprom);
	eeprom->reg_data_in = 0;
	eeprom->reg_data_out = 0;
	eeprom->reg_data_clock = 0;
	eeprom->drive_data = 1;
	eeprom->reg_chip_select = 1;
	eeprom->register_write(eeprom);
	eeprom_93cx6_pulse_high(eeprom);
	eeprom_93cx6_pulse_low(eeprom);
}

void eeprom_93cx6_cleanup(eeprom_93cx6 *eeprom)
{
	eeprom->register_read(eeprom);
	eeprom->reg_data_in = 0;
	eeprom->reg_chip_select = 0;
	eeprom->register_write(eeprom);
	eeprom_93cx6_pulse_high(eeprom);
	eeprom_93cx6_pulse_low(eeprom);
}

void eeprom_93cx6_write_bits(eeprom_93cx6 *eeprom, u16 data, u16 count)
{
	eeprom->register_read(eeprom);
	eeprom->reg_data_out = 0;
	eeprom->drive_data = 1;
	for (unsigned i = count; i > 0; i--) {
		eeprom->reg_data_in = !!(data & (1u << (i - 1)));
		eeprom->register_write(eeprom);
		eeprom_93cx6_pulse_high(eeprom);
		eeprom_93cx6_pulse_low(eeprom);
	}
	eeprom->reg_data_in = 0;
	eeprom->register_write(eeprom);
}

void eeprom_93cx6_read_bits(eeprom_93cx6 *eeprom, u16 *data, u16 count)
{
	u16 buf = 0;
	eeprom->register_read(eeprom);
	eeprom->reg_data_in = 0;
	eeprom->reg_data_out = 0;
	eeprom->drive_data = 0;
	for (unsigned i = count; i > 0; i--) {
		eeprom_93cx6_pulse_high(eeprom);
		eeprom->register_read(eeprom);
		eeprom->reg_data_in = 0;
		if (eeprom->reg_data_out)
			buf |= 1u << (i - 1);
		eeprom_93cx6_pulse_low(eeprom);
	}
	*data = buf;
}

} // namespace

void eeprom_93cx6_read(eeprom_93cx6 *eeprom, u8 word, u16 *data)
{
	eeprom_93cx6_startup(eeprom);
	u16 command = (PCI_EEPROM_READ_OPCODE << eeprom->width) | word;
	eeprom_93cx6_write_bits(eeprom, command, PCI_EEPROM_WIDTH_OPCODE_BITS + eeprom->width);
	eeprom_93cx6_read_bits(eeprom, data, 16);
	eeprom_93cx6_cleanup(eeprom);
}

void eeprom_93cx6_multiread(eeprom_93cx6 *eeprom, u8 word, u16 *data, int words)
{
	for (int i = 0; i < words; i++) {
		u16 tmp;
		eeprom_93cx6_read(eeprom, (u8)(word + i), &tmp);
		u8 *out = reinterpret_cast<u8 *>(&data[i]);
		out[0] = tmp & 0xff;
		out[1] = tmp >> 8;
	}
}

void eeprom_93cx6_wren(eeprom_93cx6 *eeprom, bool enable)
{
	eeprom_93cx6_startup(eeprom);
	u16 command = (enable ? PCI_EEPROM_EWEN_OPCODE : PCI_EEPROM_EWDS_OPCODE) << (eeprom->width - 2);
	eeprom_93cx6_write_bits(eeprom, command, PCI_EEPROM_WIDTH_OPCODE_BITS + eeprom->width);
	eeprom_93cx6_cleanup(eeprom);
}

void eeprom_93cx6_write(eeprom_93cx6 *eeprom, u8 addr, u16 data)
{
	eeprom_93cx6_startup(eeprom);
	u16 command = (PCI_EEPROM_WRITE_OPCODE << eeprom->width) | addr;
	eeprom_93cx6_write_bits(eeprom, command, PCI_EEPROM_WIDTH_OPCODE_BITS + eeprom->width);
	eeprom_93cx6_write_bits(eeprom, data, 16);

	/* The chip shows busy on DO, then raises it when the word is programmed. */
	eeprom->drive_data = 0;
	eeprom->reg_chip_select = 1;
	eeprom->register_write(eeprom);
	usleep_range(1000, 2000);
	int polls;
	for (polls = 0; polls < 100; polls++) {
		eeprom->register_read(eeprom);
		if (eeprom->reg_data_out)
			break;
		usleep_range(1000, 2000);
	}
	if (polls == 100)
		printk(KERN_ERR "%s: timeout\n", __func__);
	eeprom_93cx6_cleanup(eeprom);
}

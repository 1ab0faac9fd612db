/* A Microwire serial EEPROM behind an adapter register: see eeprom_93cx6.h. */
#include "eeprom_93cx6.h"
#include "sim.h"

namespace sim {

namespace {

enum phase { IDLE, COMMAND, READING, WRITE_DATA, DONE };

// The chip and its adapter register in one: reg holds the host's last written bits, except DO,
// which only the model sets.
struct chip {
	unsigned width;
	u16 words[256];
	u64 write_ns;
	bool write_enabled;
	u8 reg;
	phase ph;
	unsigned shift, nbits; /* command bits gathered */
	u16 data;              /* read output or write input */
	unsigned data_bits;
	unsigned addr;
	u64 busy_until;
	u64 last_edge_ns;
	eeprom93_log log;
};
constinit chip ee = {};

// With width 6, the bits 1 10 000101 give op 2 and address 5, a read.
void decode_command()
{
	unsigned op = ee.shift >> ee.width & 3;
	unsigned addr = ee.shift & ((1u << ee.width) - 1);
	ee.addr = addr;
	if (op == 2) {
		ee.data = ee.words[addr];
		ee.data_bits = 0;
		ee.ph = READING;
	} else if (op == 1) {
		ee.data = 0;
		ee.data_bits = 0;
		ee.ph = WRITE_DATA;
	} else {
		// Op 0 takes its meaning from the top two address bits: 3 enables writes, 0 disables them.
		// Reads and writes are counted later, once their 16 data bits have passed.
		unsigned sub = addr >> (ee.width - 2);
		if (op == 0 && sub == 3)
			ee.write_enabled = true;
		else if (op == 0 && sub == 0)
			ee.write_enabled = false;
		ee.log.commands++;
		ee.ph = DONE;
	}
}

void rising_edge(u8 v)
{
	bool di = v & EE93_DI;
	// Zeros clocked before the start bit are neither logged nor checked, nor are the edges of a
	// read, where DI carries nothing.
	if (ee.ph != READING && (ee.ph != IDLE || di)) {
		if (!(v & EE93_DRIVE))
			ee.log.protocol_errors++;
		if (ee.log.bits < sizeof(ee.log.bit))
			ee.log.bit[ee.log.bits] = di;
		ee.log.bits++;
	}
	switch (ee.ph) {
	case IDLE:
		if (di) {
			ee.ph = COMMAND;
			ee.shift = 1;
			ee.nbits = 1;
		}
		break;
	case COMMAND:
		ee.shift = ee.shift << 1 | di;
		// Start bit, two opcode bits and the address: 9 bits for width 6, 11 for width 8.
		if (++ee.nbits == ee.width + 3)
			decode_command();
		break;
	case READING:
		if (ee.data_bits < 16) {
			ee.reg = (ee.reg & ~EE93_DO) | ((ee.data >> (15 - ee.data_bits)) & 1);
			if (++ee.data_bits == 16)
				ee.log.commands++;
		} else {
			ee.reg &= ~EE93_DO;
		}
		break;
	case WRITE_DATA:
		ee.data = ee.data << 1 | di;
		if (++ee.data_bits == 16) {
			if (ee.write_enabled) {
				ee.words[ee.addr] = ee.data;
				// EE93_NEVER is kept as it is, since adding it to the clock would wrap around.
				ee.busy_until = ee.write_ns == EE93_NEVER ? EE93_NEVER : clock_ns() + ee.write_ns;
			}
			ee.log.commands++;
			ee.ph = DONE;
		}
		break;
	case DONE:
		break;
	}
}

} // namespace

// The width must not exceed 8, whose 256 words fill the array; words must hold 2^width entries.
void eeprom93_reset(unsigned width, const u16 *words, u64 write_ns)
{
	ee = {};
	ee.width = width;
	for (unsigned i = 0; i < (1u << width); i++)
		ee.words[i] = words[i];
	ee.write_ns = write_ns;
	ee.log.min_high_ns = ee.log.min_low_ns = ~0ull;
}

u8 eeprom93_reg_read()
{
	// Busy ends by the clock alone, with no register write, so DO is worked out at each read.
	u8 v = ee.reg;
	/* Between commands a selected chip shows its ready state on DO. */
	if ((v & EE93_CS) && ee.ph == DONE && ee.busy_until)
		v = (v & ~EE93_DO) | (clock_ns() >= ee.busy_until ? EE93_DO : 0);
	return v;
}

void eeprom93_reg_write(u8 value)
{
	u8 old = ee.reg;
	u8 v = (value & ~EE93_DO) | (old & EE93_DO);
	if ((v ^ old) & EE93_SK) {
		u64 now = clock_ns();
		if (ee.last_edge_ns) {
			// A rising edge ends a low phase and a falling edge a high one.
			u64 &min = (v & EE93_SK) ? ee.log.min_low_ns : ee.log.min_high_ns;
			if (now - ee.last_edge_ns < min)
				min = now - ee.last_edge_ns;
		}
		ee.last_edge_ns = now;
	}
	if ((v & EE93_CS) && !(old & EE93_CS)) {
		ee.ph = IDLE;
		ee.busy_until = 0;
		ee.log.bits = 0;
		ee.reg = v & ~EE93_DO;
		v = ee.reg;
	}
	// Dropping chip select abandons an unfinished command; a write short of its 16 bits changes no
	// word.
	if (!(v & EE93_CS)) {
		ee.ph = IDLE;
		v &= ~EE93_DO;
	}
	// Stored before rising_edge runs, which puts the next DO bit into ee.reg; storing v afterwards
	// would lose it.
	ee.reg = v;
	ee.log.cs = v & EE93_CS;
	if ((v & EE93_CS) && (v & EE93_SK) && !(old & EE93_SK))
		rising_edge(v);
}

u16 eeprom93_word(unsigned addr) { return ee.words[addr]; }
const eeprom93_log &eeprom93_state() { return ee.log; }

} // namespace sim

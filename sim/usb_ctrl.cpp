/* The USB block's control registers: see usb_ctrl.h. 32-bit accesses only. */
#include "sim.h"
#include "usb_ctrl.h"

namespace sim {

namespace {

constexpr unsigned long BASE = 0x10480200, SIZE = 0x100;

constinit u32 words[SIZE / 4];
constinit unsigned accesses;

void check(unsigned long offset, unsigned size)
{
	// Runs before the callers index words, so the division by 4 is exact.
	if (size != 4 || (offset & 3))
		fatal("usb_ctrl: access that is not a 32-bit word at", BASE + offset);
	accesses++;
}

u32 usb_ctrl_read(unsigned long offset, unsigned size)
{
	check(offset, size);
	return words[offset / 4];
}

void usb_ctrl_write(unsigned long offset, unsigned size, u32 value)
{
	check(offset, size);
	words[offset / 4] = value;
}

unsigned long index_of(unsigned long phys)
{
	// The lower bound is tested first because the unsigned subtraction would wrap for a smaller
	// address. 0x10480204 becomes index 1.
	if (phys < BASE || phys - BASE >= SIZE || (phys & 3))
		fatal("usb_ctrl: no such register", phys);
	return (phys - BASE) / 4;
}

} // namespace

void usb_ctrl_reset()
{
	for (u32 &w : words)
		w = 0;
	accesses = 0;
}

// The hooks take a physical address rather than an offset and go around check, so a test's own
// reads and writes do not add to the access count.
void usb_ctrl_set(unsigned long phys, u32 value) { words[index_of(phys)] = value; }
u32 usb_ctrl_get(unsigned long phys) { return words[index_of(phys)]; }
unsigned usb_ctrl_accesses() { return accesses; }

extern const mmio_device usb_ctrl_device = { "usb_ctrl", BASE, SIZE, usb_ctrl_read, usb_ctrl_write };

} // namespace sim

/*
 * The USB block's control registers (physical 0x10480200-0x104802ff):
 * words that keep what is written. Tests set what the boot firmware left
 * and count the accesses.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* Power-on: every word 0 (the firmware set no overcurrent polarity), no access counted. */
void usb_ctrl_reset();
void usb_ctrl_set(unsigned long phys, u32 value);
u32 usb_ctrl_get(unsigned long phys);
/* Reads and writes since the last reset. */
unsigned usb_ctrl_accesses();

} // namespace sim

/*
 * The chip's two OHCI controllers (register windows 0x10480400 and
 * 0x10480600, interrupts 64 and 59), companions of the EHCI controllers:
 * the registers and root-hub ports of an OpenHCI 1.0a controller that,
 * while operational, runs one frame each millisecond of virtual time. A
 * frame advances the frame number in the HCCA, walks the interrupt list
 * of its slot, then the control and bulk lists, each TD against the
 * device model on its port, and writes the done queue back when the
 * done-head interrupt is clear. A frame carries what a full-speed bus
 * can (1500 bytes); a TD that starts runs whole. Port i of controller h
 * sees the device the EHCI model hands over on its port i, or one
 * attached here.
 */
#pragma once

#include "ehci.h"

namespace sim {

constexpr unsigned OHCI_SIM_CONTROLLERS = 2, OHCI_SIM_PORTS = 15; /* the most a root hub has room for */

/* Power-on: both controllers in reset, no device, the chip's root hub. */
void ohci_sim_reset();
/* HcRhDescriptorA from the next power-on or ohci_sim_set_rh_a (tests of other hardware). */
void ohci_sim_set_rh_a(unsigned hc, u32 rh_a);
/* A full- or low-speed device plugs in, or with null goes. */
void ohci_sim_attach(unsigned hc, unsigned port, ehci_device_model *dev);
/* The firmware owns the controller (interrupt routing set); it lets go when asked only if releases. */
void ohci_sim_firmware(unsigned hc, bool releases);
/* The controller's software reset never ends. */
void ohci_sim_reset_stuck(unsigned hc, bool stuck);
/* The controller goes (every register reads as all ones, one last interrupt) or comes back at power-on. */
void ohci_sim_gone(unsigned hc, bool gone);
/* An unrecoverable error. */
void ohci_sim_unrecoverable(unsigned hc);

struct ohci_sim_state {
	u32 control, intrenable, intrstatus, fminterval, periodicstart, rh_b;
	u32 portstatus[OHCI_SIM_PORTS];
	unsigned hc_resets;  /* software resets the controller saw */
	unsigned tds_done;
	u64 bytes;
	unsigned max_reg;    /* the highest register offset accessed */
	u64 last_control_write_ns;
	u64 oper_since_ns;   /* when it last went operational */
	u64 reset_state_since_ns; /* when HcControl last went to the reset state */
};
const ohci_sim_state &ohci_sim_state_of(unsigned hc);

/* Called by the EHCI model: the device its port now shows the companion, null for none. */
void ohci_sim_route(unsigned hc, unsigned port, ehci_device_model *dev);

} // namespace sim

/*
 * The chip's two EHCI controllers (register windows 0x10480300 and
 * 0x10480500, interrupts 62 and 63): the registers and ports of an EHCI
 * 1.0 controller and a controller that walks its schedules in RAM. Once
 * a frame (1 ms of virtual time; frames begin on the millisecond) while
 * running it executes the isochronous descriptors of the frame that has
 * just ended (each active iTD micro-frame as one transaction, each siTD
 * as one full-speed transaction behind its TT, results written back with
 * lengths and error bits), the periodic list's interrupt QHs for the
 * frame beginning, and then every QH on the asynchronous ring, each qTD
 * against the device model on its port.
 * A frame carries what a high-speed bus can (53248 bytes); a qTD that
 * does not fit waits for the next. Devices behind a port are models the
 * tests give: one call per transaction of a whole qTD.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* What a device answers a transaction: bytes moved, or one of these. */
constexpr int EHCI_NAK = -1000, EHCI_STALL = -1001, EHCI_XACT = -1002, EHCI_BABBLE = -1003, EHCI_DBE = -1004;

constexpr unsigned EHCI_PID_OUT = 0, EHCI_PID_IN = 1, EHCI_PID_SETUP = 2;

struct ehci_device_model {
	int speed; /* 1 low, 2 full, 3 high (usb_device_speed) */
	/*
	 * One transaction on an endpoint of this address: SETUP carries the
	 * 8 bytes, OUT len bytes; IN fills at most len bytes. maxp is the QH's.
	 */
	int (*transfer)(ehci_device_model *dev, unsigned addr, unsigned ep, unsigned pid, u8 *buf, unsigned len,
			unsigned maxp);
	void *ctx;
	/* Kept by the controller model: the address the device answers (SET_ADDRESS takes effect at its status stage). */
	unsigned address;
	int pending_address;
};

constexpr unsigned EHCI_SIM_CONTROLLERS = 2, EHCI_SIM_PORTS = 2;

/* Power-on: both controllers halted, no device, the chip's parameters. */
void ehci_sim_reset();
/* The capability words a controller shows from its next reset on (tests of other hardware). */
void ehci_sim_set_params(unsigned hc, u32 hcsparams, u32 hccparams);
/* A device plugs in (connect status and change) or, with null, goes. */
void ehci_sim_attach(unsigned hc, unsigned port, ehci_device_model *dev);
/*
 * A full- or low-speed device behind port hub_port of the high-speed hub
 * at hub_addr (which the test models itself), at the address it has;
 * null takes it away. Split transactions to that hub and port reach it.
 */
void ehci_sim_attach_behind_tt(unsigned hc, unsigned hub_addr, unsigned hub_port, ehci_device_model *dev);
/* The port's over-current input. */
void ehci_sim_overcurrent(unsigned hc, unsigned port, bool on);
/*
 * The controller goes: one last interrupt, then every register reads as
 * all ones and writes are lost; back, it is as after a reset.
 */
void ehci_sim_gone(unsigned hc, bool gone);
/* Sets status bits (0-5) as the controller's own events would, without raising its line. */
void ehci_sim_set_status(unsigned hc, u32 bits);
/* A host system error; a controller that does not halt ignores stop and reset until ehci_sim_gone(hc, false). */
void ehci_sim_fatal(unsigned hc, bool halts);

/* A controller model's part in SET_ADDRESS: the device answers its new address after the status stage. */
void ehci_sim_track_address(ehci_device_model *dev, unsigned ep, unsigned pid, const u8 *data, unsigned len, int r);

/* What a controller saw. */
struct ehci_sim_state {
	u32 usbcmd, usbsts, configflag;
	u32 vendor84, vendor8c;
	u32 portsc[EHCI_SIM_PORTS];
	unsigned accesses;
	unsigned qtds_done;   /* qTDs the controller finished */
	unsigned iso_transactions; /* iTD micro-frames and siTDs it ran */
	u64 bytes;            /* data bytes moved */
};
const ehci_sim_state &ehci_sim_state_of(unsigned hc);

} // namespace sim

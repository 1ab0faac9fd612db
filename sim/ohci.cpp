/* The chip's OHCI controllers and their lists: see ohci.h. */
#include "ohci.h"
#include "intc.h"
#include "sim.h"
#include "timers.h"
#include <qarno/string.h>

namespace sim {

namespace {

// Models two OHCI host controllers, keeping the state of both in hcs. Register accesses reach
// ohci_read and ohci_write, and a write that makes a controller operational or starts a port reset
// arms the shared tick event. At each millisecond boundary frame_tick ends due port resets, runs
// one frame per operational controller and arms itself again while work remains. A frame passes
// TDs to the attached device models, and finished ones collect in a done queue until the driver
// can take them. Code that changes interrupt status or enables leaves the line to update_irq,
// which derives it afresh. ohci_sim_reset has to run first, since zeroed state has no root-hub
// ports.
constexpr unsigned long BASES[OHCI_SIM_CONTROLLERS] = { 0x10480400, 0x10480600 };
constexpr unsigned IRQS[OHCI_SIM_CONTROLLERS] = { 64, 59 };
constexpr unsigned long SIZE = 0x100;
constexpr u64 FRAME_NS = 1000000;
constexpr int FRAME_BYTES = 1500;
constexpr u64 PORT_RESET_NS = 5000000;
/* 2 ports, no power switching, no over-current protection, 2 ms to power good. */
constexpr u32 RH_A_CHIP = 0x01001202;
constexpr u32 FMINTERVAL_RESET = 0x27782edf;

/* HcControl, HcCommandStatus, interrupts, ports (OpenHCI 1.0a). */
constexpr u32 PLE = 1 << 2, IE = 1 << 3, CLE = 1 << 4, BLE = 1 << 5, HCFS = 3 << 6, OPER = 2 << 6,
	      SUSPEND = 3 << 6, IR = 1 << 8;
constexpr u32 HCR = 1, CLF = 2, BLF = 4, OCR = 8;
constexpr u32 I_WDH = 2, I_SF = 4, I_UE = 0x10, I_RHSC = 0x40, I_OC = 1u << 30, I_MIE = 1u << 31;
constexpr u32 CCS = 1, PES = 2, PSS = 4, PRS = 0x10, PPS = 0x100, LSDA = 0x200, CSC = 1 << 16, PESC = 1 << 17,
	      PSSC = 1 << 18, OCIC = 1 << 19, PRSC = 1 << 20;
constexpr u32 CC_STALL = 4, CC_NOT_RESPONDING = 5, CC_OVERRUN = 8, CC_UNDERRUN = 9, CC_BUFFER_UNDERRUN = 13;

// A device in own hides one in routed. A zero reset_end_ns means that no reset is running.
struct port {
	u32 ps;
	ehci_device_model *own;    /* attached here */
	ehci_device_model *routed; /* handed over by the EHCI controller */
	u64 reset_end_ns;
	ehci_device_model *dev() const { return own ? own : routed; }
};

struct controller {
	u32 rh_a_power_on;
	u32 control, cmdstatus, intrstatus, intrenable, hcca, ctrl_head, ctrl_cur, bulk_head, bulk_cur;
	u32 fminterval, periodicstart, lsthreshold, rh_a, rh_b, rh_status;
	u16 frame;         /* the frame last run */
	u16 frame_at_oper; /* the frame number when it last went operational */
	u64 oper_since_ns;
	u32 done;      /* the done queue not yet written back */
	// Bytes the current frame may still carry. It goes negative when a long TD overruns the frame,
	// and later frames pay that back.
	int budget;
	port ports[OHCI_SIM_PORTS];
	bool gone, firmware_releases, reset_stuck;
	ohci_sim_state seen;
};

constinit controller hcs[OHCI_SIM_CONTROLLERS];

void frame_tick();
// One event serves both controllers. A zero due_ns means it is not armed.
constinit device_event tick = { 0, frame_tick };

// Gives a reference into RAM, so a caller that keeps it, as run_ed does with the ED's head
// pointer, updates the driver's list in place.
u32 &word(u32 phys)
{
	if (phys >= RAM_SIZE - 4 || (phys & 3))
		fatal("ohci: list word outside RAM at", phys);
	return *reinterpret_cast<u32 *>(RAM_CACHED + phys);
}
u8 &byte(u32 phys)
{
	if (phys >= RAM_SIZE)
		fatal("ohci: buffer outside RAM at", phys);
	return *reinterpret_cast<u8 *>(RAM_CACHED + phys);
}

bool operational(const controller &c) { return !c.gone && (c.control & HCFS) == OPER; }

/* The frame number runs with virtual time while operational, whether or not a frame has work. */
u16 frame_now(const controller &c)
{
	if (!operational(c))
		return c.frame;
	// Going operational at frame 10 and asking 3.7 ms later gives 13. The cast wraps the count
	// from 65535 to 0, as a 16-bit frame counter does.
	return u16(c.frame_at_oper + (clock_ns() - c.oper_since_ns) / FRAME_NS);
}

void sync_hcca_frame(controller &c)
{
	if (c.hcca)
		*reinterpret_cast<u16 *>(&byte(c.hcca + 0x80)) = frame_now(c);
}

/* Every frame is run while operational: the driver reads the frame number from the area at any time. */
bool busy(const controller &c) { return operational(c); }

// The line is a level computed from status and enables, so call this after changing either. The
// master enable is masked out of the second test because it is no interrupt source itself.
void update_irq(unsigned hc)
{
	const controller &c = hcs[hc];
	if (!c.gone && (c.intrenable & I_MIE) && (c.intrstatus & c.intrenable & ~I_MIE))
		intc_raise(IRQS[hc]);
	else
		intc_lower(IRQS[hc]);
}

void arm_tick()
{
	bool any = false;
	for (const controller &c : hcs)
		any |= busy(c);
	// A port reset needs the tick even when its controller is not operational, or its end would
	// raise no interrupt until the driver read a register.
	for (const controller &c : hcs)
		for (const port &p : c.ports)
			any |= p.reset_end_ns != 0;
	if (!any)
		return;
	// The next boundary strictly after now: 2.3 ms gives 3 ms, and exactly 3 ms gives 4 ms, so a
	// tick that arms itself again cannot fall due twice at one instant.
	u64 due = (clock_ns() / FRAME_NS + 1) * FRAME_NS;
	if (!tick.due_ns || tick.due_ns > due)
		tick.due_ns = due;
	device_event_add(&tick);
}

// Records the change only. The caller must still run update_irq to move the line.
void port_change(unsigned hc, port &p, u32 bits)
{
	p.ps |= bits;
	hcs[hc].intrstatus |= I_RHSC;
}

// before is what dev() gave before the caller changed own or routed. Comparing the effective
// device means that a change to routed behind an attached own device raises nothing.
void connect(unsigned hc, port &p, ehci_device_model *before)
{
	ehci_device_model *now = p.dev();
	if (now == before)
		return;
	if (now) {
		now->address = 0;
		now->pending_address = -1;
		p.ps = (p.ps & ~(PES | PSS | LSDA)) | CCS | (now->speed == 1 ? LSDA : 0);
		port_change(hc, p, CSC);
	} else {
		// The enable change bit is reported only if the port was enabled. Clearing the reset time
		// drops a running reset, so it cannot complete on an empty port.
		u32 was_enabled = p.ps & PES;
		p.ps &= ~(CCS | PES | PSS | LSDA | PRS);
		p.reset_end_ns = 0;
		port_change(hc, p, CSC | (was_enabled ? PESC : 0));
	}
	update_irq(hc);
}

// Runs from the tick and from each register read, so a driver polling the port sees the reset end
// as soon as its time has passed.
void finish_port_resets(unsigned hc)
{
	controller &c = hcs[hc];
	for (port &p : c.ports)
		if (p.reset_end_ns && clock_ns() >= p.reset_end_ns) {
			p.reset_end_ns = 0;
			p.ps &= ~PRS;
			if (p.ps & CCS)
				p.ps |= PES;
			port_change(hc, p, PRSC);
		}
	update_irq(hc);
}

// Disabled and suspended ports do not answer. Devices fresh from reset share address 0, so the
// first match in port order wins if two are enabled at once.
ehci_device_model *device_for(controller &c, unsigned addr)
{
	for (port &p : c.ports)
		if (p.dev() && (p.ps & PES) && !(p.ps & PSS) && p.dev()->address == addr)
			return p.dev();
	return nullptr;
}

void retire(controller &c, u32 td_addr, u32 cc)
{
	u32 &info = word(td_addr);
	info = (info & 0x0fffffffu) | cc << 28;
	// The done queue is built newest first through the TDs' own next fields. If 0x1000 and then
	// 0x1020 finish, done is 0x1020, which links to 0x1000. This overwrites the link to the
	// following TD, so callers must have read it before.
	word(td_addr + 8) = (word(td_addr + 8) & 0xfu) | c.done;
	c.done = td_addr;
	c.seen.tds_done++;
}

// The difference matters to run_list: waits keeps the list-filled bit set so that a later frame
// tries again, while nothing lets it clear.
enum class ran { nothing, waits, done };

/* Runs the first TD of an ED: nothing queued (or halted, skipped), a TD that waits (a NAK, no time left), or one done. */
ran run_ed(controller &c, u32 ed_addr, bool periodic)
{
	u32 info = word(ed_addr);
	u32 tail = word(ed_addr + 4) & ~0xfu;
	// Besides the TD address this word holds the halted flag in bit 0 and the toggle carry in bit
	// 1, so updates have to keep or rebuild the low bits.
	u32 &headp = word(ed_addr + 8);
	if ((info & (1 << 14)) || (headp & 1) || (headp & ~0xfu) == tail)
		return ran::nothing;
	u32 td_addr = headp & ~0xfu;
	u32 tdinfo = word(td_addr);
	u32 cbp = word(td_addr + 4), next = word(td_addr + 8), be = word(td_addr + 12);
	unsigned addr = info & 0x7f, ep = (info >> 7) & 0xf, maxp = (info >> 16) & 0x7ff;
	bool iso = info & (1 << 15);

	if (iso) {
		if (!periodic)
			return ran::nothing;
		u16 start = u16(tdinfo & 0xffff);
		// The signed 16-bit difference survives wrapping: frame 0xfffe against start 1 gives -3,
		// so the TD waits, and frame 2 against start 0xffff gives 3, so it is late.
		s16 rel = s16(u16(c.frame - start));
		if (rel < 0)
			return ran::waits; /* not yet */
		u16 *psw = reinterpret_cast<u16 *>(&byte(td_addr + 0x10));
		// The page comes from cbp and the offset from the first status word: cbp 0x5000 with
		// 0xe040 gives 0x5040. With be at 0x50ff, the last byte included, the length is 192.
		u32 first = (cbp & ~0xfffu) | (psw[0] & 0xfff);
		unsigned len = be >= first ? be - first + 1 : 0;
		unsigned dir = (info >> 11) & 3;
		ehci_device_model *dev = device_for(c, addr);
		u32 cc = 0, size = 0;
		if (rel > 0) {
			cc = CC_OVERRUN; /* its frame has passed */
		} else if (!dev) {
			cc = CC_NOT_RESPONDING;
		} else {
			static u8 data[1024];
			len = len > sizeof(data) ? sizeof(data) : len;
			if (dir == 1)
				for (unsigned i = 0; i < len; i++)
					data[i] = byte(first + i);
			int r = dev->transfer(dev, addr, ep, dir == 2 ? EHCI_PID_IN : EHCI_PID_OUT, data, len, maxp);
			if (r < 0) {
				cc = CC_NOT_RESPONDING;
			} else {
				size = unsigned(r) > len ? len : unsigned(r);
				if (dir == 2) {
					for (unsigned i = 0; i < size; i++)
						byte(first + i) = data[i];
					if (size < len)
						cc = CC_UNDERRUN;
				}
				c.seen.bytes += size;
			}
		}
		// The result replaces the offset read above. An IN packet of 100 bytes into a 192-byte
		// buffer stores 0x9064: underrun in the top four bits, the size below.
		psw[0] = u16(cc << 12 | (dir == 2 ? size : 0));
		headp = (headp & 0xfu) | (next & ~0xfu);
		// Isochronous errors stay in the status word. The TD retires with code 0 and the ED is not
		// halted.
		retire(c, td_addr, 0);
		return ran::done;
	}

	unsigned dir = (info >> 11) & 3;
	unsigned pid;
	if (dir == 1 || dir == 2)
		pid = dir == 2 ? EHCI_PID_IN : EHCI_PID_OUT;
	else
		pid = ((tdinfo >> 19) & 3) == 0 ? EHCI_PID_SETUP : ((tdinfo >> 19) & 3) == 1 ? EHCI_PID_OUT : EHCI_PID_IN;
	// A zero cbp marks an empty packet. Otherwise be is the last byte itself, so 0x2000 to 0x2007
	// is 8 bytes.
	unsigned len = cbp ? be - cbp + 1 : 0;
	// Tested only before a TD starts, so one that starts may overdraw the budget. Periodic TDs are
	// not held back, but their bytes still come off what control and bulk may use.
	if (!periodic && c.budget <= 0)
		return ran::waits;
	ehci_device_model *dev = device_for(c, addr);
	static u8 data[8192];
	if (len > sizeof(data))
		fatal("ohci: TD longer than two pages", len);
	if (pid != EHCI_PID_IN)
		for (unsigned i = 0; i < len; i++)
			data[i] = byte(cbp + i);
	int r = dev ? dev->transfer(dev, addr, ep, pid, data, len, maxp) : EHCI_XACT;
	ehci_sim_track_address(dev, ep, pid, data, len, r);
	// Nothing has been written back yet, so the same TD runs again later with the same toggle.
	if (r == EHCI_NAK)
		return ran::waits;

	// With bit 25 set the TD brings its own toggle in bit 24. Otherwise the carry in the ED's head
	// pointer applies.
	u32 toggle = (tdinfo & (2u << 24)) ? (tdinfo >> 24) & 1 : (headp >> 1) & 1;
	u32 cc = 0;
	if (r >= 0) {
		unsigned n = unsigned(r) > len ? len : unsigned(r);
		if (pid == EHCI_PID_IN)
			for (unsigned i = 0; i < n; i++)
				byte(cbp + i) = data[i];
		// Only the parity of the packet count changes the toggle: 20 bytes at a maximum of 8 are 3
		// packets and flip it, 16 bytes are 2 and do not. An empty transfer still counts as one
		// packet.
		unsigned packets = maxp ? (n + maxp - 1) / maxp : 1;
		if (n == 0)
			packets = 1;
		toggle ^= packets & 1;
		if (n < len) {
			// After a short transfer cbp points at the first byte not transferred, from which the
			// driver works out the length. Zero means the whole buffer was used. Bit 18 of the TD
			// accepts a short transfer without an error.
			word(td_addr + 4) = cbp + n;
			if (!(tdinfo & (1 << 18)))
				cc = CC_UNDERRUN;
		} else {
			word(td_addr + 4) = 0;
		}
		c.seen.bytes += n;
		c.budget -= int(n);
	} else {
		switch (r) {
		case EHCI_STALL: cc = CC_STALL; break;
		case EHCI_BABBLE: cc = CC_OVERRUN; break;
		case EHCI_DBE: cc = CC_BUFFER_UNDERRUN; break;
		default: cc = CC_NOT_RESPONDING; break;
		}
	}
	word(td_addr) = (word(td_addr) & ~(3u << 24)) | (2u | toggle) << 24;
	// Advances to the next TD and stores the toggle for it. A nonzero code also sets the halted
	// bit, so the ED is passed over until the driver clears it.
	headp = (next & ~0xfu) | (toggle << 1) | (cc ? 1u : 0u);
	retire(c, td_addr, cc);
	return ran::done;
}

/* A control or bulk list; false when no ED had a TD queued (the list-filled bit then clears). */
bool run_list(controller &c, u32 head)
{
	bool any = false;
	// The limit ends the walk if the driver's list forms a loop.
	for (int guard = 0; head && guard < 256; guard++) {
		ran r;
		while ((r = run_ed(c, head, false)) == ran::done)
			any = true;
		if (r == ran::waits)
			any = true;
		head = word(head + 12) & ~0xfu;
	}
	return any;
}

void run_frame(unsigned hc)
{
	controller &c = hcs[hc];
	if (!busy(c))
		return;
	c.frame = frame_now(c);
	if (c.hcca) {
		sync_hcca_frame(c);
		c.intrstatus |= I_SF;
	}
	// Debt carries over but unused room does not. A 5000-byte TD in a fresh frame leaves -3500, so
	// the next frames start at -2000, -500 and 1000, and control and bulk wait through the first
	// two.
	c.budget = c.budget < 0 ? c.budget + FRAME_BYTES : FRAME_BYTES;
	if (c.hcca && (c.control & PLE)) {
		// The area starts with 32 list heads, one for each frame modulo 32: frame 70 uses slot 6,
		// at offset 24. Each ED found there gets at most one TD per frame.
		u32 at = word(c.hcca + 4 * (c.frame % 32)) & ~0xfu;
		for (int guard = 0; at && guard < 256; guard++) {
			if (!(word(at) & (1 << 15)) || (c.control & IE))
				run_ed(c, at, true);
			at = word(at + 12) & ~0xfu;
		}
	}
	// The walk starts from the head each frame. The filled bit drops in the first frame that finds
	// no TD, not in the one that finishes the last.
	if ((c.control & CLE) && (c.cmdstatus & CLF) && !run_list(c, c.ctrl_head))
		c.cmdstatus &= ~CLF;
	if ((c.control & BLE) && (c.cmdstatus & BLF) && !run_list(c, c.bulk_head))
		c.cmdstatus &= ~BLF;
	// The driver owns the done head until it clears the interrupt. Until then finished TDs keep
	// gathering in c.done, so none are overwritten.
	if (c.done && c.hcca && !(c.intrstatus & I_WDH)) {
		word(c.hcca + 0x84) = c.done;
		c.done = 0;
		c.intrstatus |= I_WDH;
	}
	update_irq(hc);
}

void frame_tick()
{
	tick.due_ns = 0;
	for (unsigned hc = 0; hc < OHCI_SIM_CONTROLLERS; hc++) {
		finish_port_resets(hc);
		run_frame(hc);
	}
	arm_tick();
}

/* HcCommandStatus's reset: registers to their reset values, the controller suspended. */
void software_reset(controller &c)
{
	c.seen.hc_resets++;
	// Interrupt routing survives a software reset, as do the ports and root-hub registers, which
	// are not touched here.
	u32 keep_ir = c.control & IR;
	c.control = SUSPEND | keep_ir;
	c.cmdstatus = c.reset_stuck ? HCR : 0;
	c.intrstatus = 0;
	c.intrenable = 0;
	c.hcca = c.ctrl_head = c.ctrl_cur = c.bulk_head = c.bulk_cur = 0;
	c.fminterval = FMINTERVAL_RESET;
	c.periodicstart = 0;
	c.done = 0;
	c.frame = 0;
}

// Keeps the routed devices, the root-hub setting and the counters. The rest is zeroed, so a device
// from ohci_sim_attach and the firmware and stuck-reset settings must be given again.
void power_on(controller &c)
{
	ehci_device_model *routed[OHCI_SIM_PORTS];
	for (unsigned i = 0; i < OHCI_SIM_PORTS; i++)
		routed[i] = c.ports[i].routed;
	u32 rh_a = c.rh_a_power_on ? c.rh_a_power_on : RH_A_CHIP;
	ohci_sim_state seen = c.seen;
	memset(&c, 0, sizeof(c));
	c.seen = seen;
	c.rh_a_power_on = rh_a;
	c.rh_a = rh_a;
	c.fminterval = FMINTERVAL_RESET;
	for (unsigned i = 0; i < OHCI_SIM_PORTS; i++) {
		port &p = c.ports[i];
		p.routed = routed[i];
		p.ps = PPS;
		if (p.dev()) {
			p.ps |= CCS | CSC | (p.dev()->speed == 1 ? LSDA : 0);
			c.intrstatus |= I_RHSC;
		}
	}
}

unsigned nports(const controller &c) { return c.rh_a & 0xff; }

u32 ohci_read(unsigned hc, unsigned long off, unsigned size)
{
	controller &c = hcs[hc];
	if (size != 4 || (off & 3))
		fatal("ohci: access that is not a 32-bit word at", BASES[hc] + off);
	if (off > c.seen.max_reg)
		c.seen.max_reg = unsigned(off);
	if (c.gone) {
		// ohci_sim_gone raised the line. The first read of the vanished controller drops it, which
		// makes it one last interrupt.
		intc_lower(IRQS[hc]);
		return ~0u;
	}
	finish_port_resets(hc);
	switch (off) {
	case 0x00: return 0x10; /* OpenHCI 1.0 */
	case 0x04: return c.control;
	case 0x08: return c.cmdstatus;
	case 0x0c: return c.intrstatus;
	case 0x10:
	case 0x14: return c.intrenable;
	case 0x18: return c.hcca;
	case 0x1c: return 0;
	case 0x20: return c.ctrl_head;
	case 0x24: return c.ctrl_cur;
	case 0x28: return c.bulk_head;
	case 0x2c: return c.bulk_cur;
	case 0x30: return 0;
	case 0x34: return c.fminterval;
	case 0x38: return 0;
	case 0x3c: return frame_now(c);
	case 0x40: return c.periodicstart;
	case 0x44: return c.lsthreshold;
	case 0x48: return c.rh_a;
	case 0x4c: return c.rh_b;
	case 0x50: return c.rh_status;
	}
	unsigned i = unsigned(off - 0x54) / 4;
	if (i < nports(c) && i < OHCI_SIM_PORTS)
		return c.ports[i].ps;
	return 0;
}

// Change bits are cleared first so that one raised further down, such as the resume change,
// survives the same write.
void write_port(unsigned hc, port &p, u32 v)
{
	/* Change bits: write 1 to clear. */
	p.ps &= ~(v & (CSC | PESC | PSSC | OCIC | PRSC));
	if (v & 0x01) /* clear port enable */
		p.ps &= ~(PES | PSS);
	if ((v & 0x02) && (p.ps & CCS))
		p.ps |= PES;
	if ((v & 0x04) && (p.ps & PES))
		p.ps |= PSS;
	if ((v & 0x08) && (p.ps & PSS)) /* clear suspend: resume */
		port_change(hc, p, PSSC), p.ps &= ~PSS;
	if ((v & 0x10) && (p.ps & CCS)) {
		/* A reset device answers address 0 again. */
		p.dev()->address = 0;
		p.dev()->pending_address = -1;
		p.ps = (p.ps | PRS) & ~PES;
		p.reset_end_ns = clock_ns() + PORT_RESET_NS;
		arm_tick();
	}
	if (v & 0x100)
		p.ps |= PPS;
}

void ohci_write(unsigned hc, unsigned long off, unsigned size, u32 v)
{
	controller &c = hcs[hc];
	if (size != 4 || (off & 3))
		fatal("ohci: access that is not a 32-bit word at", BASES[hc] + off);
	if (off > c.seen.max_reg)
		c.seen.max_reg = unsigned(off);
	if (c.gone)
		return;
	switch (off) {
	case 0x04: {
		u32 old = c.control;
		// Must be read before control changes, because frame_now depends on the old state. The
		// number then continues from here on start and freezes here on stop.
		u16 frame = frame_now(c);
		c.control = (v & ~IR) | (old & IR);
		c.seen.last_control_write_ns = clock_ns();
		if ((v & HCFS) == OPER && (old & HCFS) != OPER) {
			c.seen.oper_since_ns = c.oper_since_ns = clock_ns();
			c.frame_at_oper = frame;
		} else if ((v & HCFS) != OPER && (old & HCFS) == OPER) {
			c.frame = frame;
		}
		/* Frames that ran no work still counted: the area shows the number before the next is run. */
		sync_hcca_frame(c);
		if ((v & HCFS) == 0 && (old & HCFS) != 0)
			c.seen.reset_state_since_ns = clock_ns();
		arm_tick();
		break;
	}
	case 0x08:
		if (v & HCR) {
			software_reset(c);
			break;
		}
		// The driver asks for ownership here. Routing clears only if the firmware is set to
		// release it, since writes to the control register keep that bit as it was.
		if ((v & OCR) && (c.control & IR) && c.firmware_releases) {
			c.control &= ~IR;
			c.intrstatus |= I_OC;
		}
		c.cmdstatus |= v & (CLF | BLF);
		break;
	case 0x0c: c.intrstatus &= ~v; break;
	case 0x10: c.intrenable |= v; break;
	case 0x14: c.intrenable &= ~v; break;
	case 0x18: c.hcca = v & ~0xffu; break;
	case 0x20: c.ctrl_head = v & ~0xfu; break;
	case 0x24: c.ctrl_cur = v & ~0xfu; break;
	case 0x28: c.bulk_head = v & ~0xfu; break;
	case 0x2c: c.bulk_cur = v & ~0xfu; break;
	case 0x34: c.fminterval = v; break;
	case 0x40: c.periodicstart = v & 0x3fff; break;
	case 0x44: c.lsthreshold = v & 0xfff; break;
	// The port count in the low byte is read-only.
	case 0x48: c.rh_a = (c.rh_a & 0xff) | (v & ~0xffu); break;
	case 0x4c: c.rh_b = v; break;
	case 0x50:
		if (v & OCIC)
			c.rh_status &= ~OCIC;
		break;
	default: {
		unsigned i = unsigned(off - 0x54) / 4;
		if (off >= 0x54 && i < nports(c) && i < OHCI_SIM_PORTS)
			write_port(hc, c.ports[i], v);
		break;
	}
	}
	update_irq(hc);
}

u32 read0(unsigned long off, unsigned size) { return ohci_read(0, off, size); }
u32 read1(unsigned long off, unsigned size) { return ohci_read(1, off, size); }
void write0(unsigned long off, unsigned size, u32 v) { ohci_write(0, off, size, v); }
void write1(unsigned long off, unsigned size, u32 v) { ohci_write(1, off, size, v); }

} // namespace

void ohci_sim_reset()
{
	for (controller &c : hcs) {
		memset(&c, 0, sizeof(c));
		power_on(c);
	}
	tick.due_ns = 0;
	for (unsigned hc = 0; hc < OHCI_SIM_CONTROLLERS; hc++)
		intc_lower(IRQS[hc]);
}

// Takes effect at once and survives the controller going and coming back, but not ohci_sim_reset.
// A zero brings back the chip's value at the next power-on.
void ohci_sim_set_rh_a(unsigned hc, u32 rh_a)
{
	hcs[hc].rh_a_power_on = rh_a;
	hcs[hc].rh_a = rh_a;
}

void ohci_sim_attach(unsigned hc, unsigned port_index, ehci_device_model *dev)
{
	port &p = hcs[hc].ports[port_index];
	ehci_device_model *before = p.dev();
	p.own = dev;
	connect(hc, p, before);
}

void ohci_sim_route(unsigned hc, unsigned port_index, ehci_device_model *dev)
{
	if (hc >= OHCI_SIM_CONTROLLERS || port_index >= OHCI_SIM_PORTS)
		return;
	port &p = hcs[hc].ports[port_index];
	ehci_device_model *before = p.dev();
	p.routed = dev;
	connect(hc, p, before);
}

void ohci_sim_firmware(unsigned hc, bool releases)
{
	hcs[hc].control |= IR;
	hcs[hc].firmware_releases = releases;
}

void ohci_sim_reset_stuck(unsigned hc, bool stuck) { hcs[hc].reset_stuck = stuck; }

void ohci_sim_gone(unsigned hc, bool gone)
{
	controller &c = hcs[hc];
	c.gone = gone;
	if (gone) {
		intc_raise(IRQS[hc]);
		return;
	}
	power_on(c);
	update_irq(hc);
}

void ohci_sim_unrecoverable(unsigned hc)
{
	hcs[hc].intrstatus |= I_UE;
	update_irq(hc);
}

// Register values are copied at the call, so a kept reference shows old ones until the next call,
// while the counters in it move on.
const ohci_sim_state &ohci_sim_state_of(unsigned hc)
{
	controller &c = hcs[hc];
	c.seen.control = c.control;
	c.seen.intrenable = c.intrenable;
	c.seen.intrstatus = c.intrstatus;
	c.seen.fminterval = c.fminterval;
	c.seen.periodicstart = c.periodicstart;
	c.seen.rh_b = c.rh_b;
	for (unsigned i = 0; i < OHCI_SIM_PORTS; i++)
		c.seen.portstatus[i] = c.ports[i].ps;
	return c.seen;
}

extern const mmio_device ohci0_device = { "ohci0", BASES[0], SIZE, read0, write0 };
extern const mmio_device ohci1_device = { "ohci1", BASES[1], SIZE, read1, write1 };

} // namespace sim

/* The chip's EHCI controllers and their schedules: see ehci.h. */
#include "ehci.h"
#include "ohci.h"
#include "intc.h"
#include "sim.h"
#include "timers.h"
#include <qarno/string.h>

namespace sim {

namespace {

constexpr unsigned long BASES[EHCI_SIM_CONTROLLERS] = { 0x10480300, 0x10480500 };
constexpr unsigned IRQS[EHCI_SIM_CONTROLLERS] = { 62, 63 };
constexpr unsigned long SIZE = 0x100;
constexpr unsigned CAPLENGTH = 0x10;
constexpr u32 CAP0 = 0x01000000 | CAPLENGTH; /* EHCI 1.0 */
constexpr u32 HCSPARAMS_CHIP = 0x00001202;    /* 2 ports, one companion, no port power switching */
constexpr u32 HCCPARAMS_CHIP = 0x00000016;    /* 512-entry frame list possible, park, threshold 1 */
constexpr u64 FRAME_NS = 1000000;
/* What one frame of a high-speed bus carries at most: 13 packets of 512 bytes in each micro-frame. */
constexpr unsigned FRAME_BYTES = 8 * 13 * 512;

/* Register bits (EHCI 1.0). */
constexpr u32 RUN = 1, HCRESET = 2, PSE = 1 << 4, ASE = 1 << 5, IAAD = 1 << 6;
constexpr u32 S_INT = 1, S_ERR = 2, S_PCD = 4, S_FATAL = 1 << 4, S_IAA = 1 << 5, S_HALT = 1 << 12,
	      S_PSS = 1 << 14, S_ASS = 1 << 15;
constexpr u32 P_CCS = 1, P_CSC = 2, P_PE = 4, P_PEC = 8, P_OCA = 16, P_OCC = 32, P_FPR = 64, P_SUSP = 128,
	      P_PR = 256, P_LS = 3 << 10, P_PP = 1 << 12, P_OWNER = 1 << 13, P_RWC = P_CSC | P_PEC | P_OCC;
constexpr u32 T_ACTIVE = 1 << 7, T_HALT = 1 << 6, T_DBE = 1 << 5, T_BABBLE = 1 << 4, T_XACT = 1 << 3,
	      T_IOC = 1 << 15, T_TOGGLE = 1u << 31;
/* iTD transaction words and siTD results. */
constexpr u32 I_ACTIVE = 1u << 31, I_DBE = 1 << 30, I_BABBLE = 1 << 29, I_XACT = 1 << 28, I_IOC = 1 << 15;
constexpr u32 SI_IOC = 1u << 31, SI_ACTIVE = 1 << 7, SI_DBE = 1 << 5, SI_BABBLE = 1 << 4, SI_XACT = 1 << 3;

struct port {
	u32 sc;
	ehci_device_model *dev;
};

/* A full- or low-speed device behind a high-speed hub's TT: split transactions to that hub and port reach it. */
struct tt_child {
	unsigned hub_addr, hub_port;
	ehci_device_model *dev;
};
constexpr unsigned TT_CHILDREN = 4;

struct controller {
	u32 hcsparams, hccparams;
	u32 usbcmd, usbsts, usbintr, ctrldsseg, periodicbase, asyncaddr, configflag;
	u32 frindex_at_run; /* FRINDEX when it last started counting */
	u64 run_since_ns;
	u32 vendor[(SIZE - CAPLENGTH - 0x80) / 4];
	unsigned frame_bytes; /* left in the frame being run */
	port ports[EHCI_SIM_PORTS];
	tt_child behind_tt[TT_CHILDREN];
	bool gone;
	bool stuck; /* never halts again */
	ehci_sim_state seen;
};

constinit controller hcs[EHCI_SIM_CONTROLLERS];

void frame_tick();
constinit device_event tick = { 0, frame_tick };

u32 &word(u32 phys)
{
	if (phys >= RAM_SIZE - 4 || (phys & 3))
		fatal("ehci: schedule word outside RAM at", phys);
	return *reinterpret_cast<u32 *>(RAM_CACHED + phys);
}

unsigned nports(const controller &c) { return c.hcsparams & 0xf; }

u32 frindex(const controller &c)
{
	if (!(c.usbcmd & RUN))
		return c.frindex_at_run;
	return (c.frindex_at_run + u32((clock_ns() - c.run_since_ns) / 125000)) & 0x3fff;
}

void update_irq(unsigned hc)
{
	const controller &c = hcs[hc];
	if (c.usbsts & c.usbintr & 0x3f)
		intc_raise(IRQS[hc]);
	else
		intc_lower(IRQS[hc]);
}

void arm_tick()
{
	u64 due = 0;
	for (const controller &c : hcs)
		if ((c.usbcmd & RUN) && (c.usbcmd & (ASE | PSE | IAAD)))
			due = (clock_ns() / FRAME_NS + 1) * FRAME_NS;
	if (due && (!tick.due_ns || tick.due_ns > due))
		tick.due_ns = due;
	if (due)
		device_event_add(&tick);
}

void reset_controller(controller &c)
{
	ehci_device_model *devs[EHCI_SIM_PORTS];
	for (unsigned i = 0; i < EHCI_SIM_PORTS; i++)
		devs[i] = c.ports[i].dev;
	tt_child behind[TT_CHILDREN];
	memcpy(behind, c.behind_tt, sizeof(behind));
	u32 hcs_p = c.hcsparams, hcc_p = c.hccparams;
	bool gone = c.gone;
	ehci_sim_state seen = c.seen;
	if (c.stuck)
		return;
	memset(&c, 0, sizeof(c));
	c.hcsparams = hcs_p;
	c.hccparams = hcc_p;
	c.gone = gone;
	c.seen = seen;
	memcpy(c.behind_tt, behind, sizeof(behind));
	c.usbcmd = 0x00080000 | ((c.hccparams & 4) ? 0x0b00 : 0);
	c.usbsts = S_HALT;
	for (unsigned i = 0; i < EHCI_SIM_PORTS; i++) {
		port &p = c.ports[i];
		p.dev = devs[i];
		/* Without CONFIGFLAG every port is the companions'. */
		p.sc = P_OWNER | ((c.hcsparams & 0x10) ? 0 : P_PP);
		if (p.dev)
			p.sc |= P_CCS | P_CSC | (p.dev->speed == 1 ? 1u << 10 : 2u << 10);
	}
}

/*
 * The device that answers an address: one on an enabled port this
 * controller owns, or, for a split transaction (hub address non-zero),
 * the one behind that hub's port.
 */
ehci_device_model *device_for(controller &c, unsigned addr, unsigned hub_addr = 0, unsigned hub_port = 0)
{
	if (hub_addr) {
		for (tt_child &t : c.behind_tt)
			if (t.dev && t.hub_addr == hub_addr && t.hub_port == hub_port && t.dev->address == addr)
				return t.dev;
		return nullptr;
	}
	for (port &p : c.ports)
		if (p.dev && (p.sc & P_PE) && !(p.sc & P_OWNER) && p.dev->address == addr)
			return p.dev;
	return nullptr;
}

/* The byte address of offset n into a qTD's five pages. */
u32 buf_addr(const u32 *bufs, unsigned n)
{
	unsigned off = (bufs[0] & 0xfff) + n;
	unsigned page = off / 4096;
	if (page > 4)
		fatal("ehci: qTD beyond its five pages", off);
	return (bufs[page] & ~0xfffu) + (off & 0xfff);
}

/*
 * Runs the transaction in a QH's overlay; false when the device NAKed
 * (the overlay stays active). Writes the result back to the qTD.
 */
bool execute(unsigned hc, u32 qh, ehci_device_model *dev)
{
	controller &c = hcs[hc];
	u32 info1 = word(qh + 4);
	u32 &token = word(qh + 0x18);
	unsigned total = (token >> 16) & 0x7fff;
	unsigned pid = (token >> 8) & 3;
	unsigned maxp = (info1 >> 16) & 0x7ff;
	unsigned addr = info1 & 0x7f, ep = (info1 >> 8) & 0xf;
	u32 bufs[5];
	for (int i = 0; i < 5; i++)
		bufs[i] = word(qh + 0x1c + 4 * u32(i));

	static u8 data[20480];
	if (total > sizeof(data))
		fatal("ehci: qTD longer than five pages", total);
	if (pid != EHCI_PID_IN)
		for (unsigned i = 0; i < total; i++)
			data[i] = *reinterpret_cast<u8 *>(RAM_CACHED + buf_addr(bufs, i));
	if (total > c.frame_bytes)
		return false; /* the rest of this frame is too short: the next one */
	int r = dev ? dev->transfer(dev, addr, ep, pid, data, total, maxp) : EHCI_XACT;
	ehci_sim_track_address(dev, ep, pid, data, total, r);
	if (r == EHCI_NAK)
		return false;
	u32 cerr = (token >> 10) & 3;
	if (r >= 0) {
		unsigned n = unsigned(r) > total ? total : unsigned(r);
		if (pid == EHCI_PID_IN)
			for (unsigned i = 0; i < n; i++)
				*reinterpret_cast<u8 *>(RAM_CACHED + buf_addr(bufs, i)) = data[i];
		unsigned packets = maxp ? (n + maxp - 1) / maxp : 1;
		if (n == 0)
			packets = 1;
		if (packets & 1)
			token ^= T_TOGGLE;
		token = (token & ~(0x7fffu << 16) & ~T_ACTIVE) | (total - n) << 16;
		c.seen.bytes += n;
		c.frame_bytes -= n;
	} else {
		token &= ~T_ACTIVE;
		switch (r) {
		case EHCI_STALL:
			token |= T_HALT;
			break;
		case EHCI_XACT:
			if (cerr > 1) {
				token = (token & ~(3u << 10)) | (cerr - 1) << 10 | T_XACT | T_ACTIVE;
				return false; /* tried again in the next frame */
			}
			token = (token & ~(3u << 10)) | T_XACT | T_HALT;
			break;
		case EHCI_BABBLE:
			token |= T_BABBLE | T_HALT;
			break;
		default:
			token = (token & ~(3u << 10)) | T_DBE | T_HALT;
			break;
		}
		c.usbsts |= S_ERR;
	}
	/* The result goes back to the qTD the overlay came from. */
	u32 qtd = word(qh + 0x0c) & ~0x1fu;
	word(qtd + 8) = token;
	c.seen.qtds_done++;
	if (token & T_IOC)
		c.usbsts |= S_INT;
	/* Advance: a short read follows the alternate pointer. */
	unsigned left = (token >> 16) & 0x7fff;
	u32 next = word(qh + 0x10);
	if (!(token & T_HALT) && left && pid == EHCI_PID_IN && !(word(qh + 0x14) & 1))
		next = word(qh + 0x14);
	word(qh + 0x10) = next;
	return true;
}

/* Works through a QH's queue: at most budget qTDs. */
void run_qh(unsigned hc, u32 qh, unsigned budget)
{
	controller &c = hcs[hc];
	u32 info1 = word(qh + 4), info2 = word(qh + 8);
	bool split = ((info1 >> 12) & 3) != 2;
	ehci_device_model *dev = device_for(c, info1 & 0x7f, split ? (info2 >> 16) & 0x7f : 0, (info2 >> 23) & 0x7f);
	while (budget--) {
		u32 &token = word(qh + 0x18);
		if (token & T_HALT)
			return;
		if (!(token & T_ACTIVE)) {
			u32 next = word(qh + 0x10);
			if (next & 1)
				return;
			next &= ~0x1fu;
			u32 qtoken = word(next + 8);
			if (!(qtoken & T_ACTIVE))
				return;
			/* Fetch the qTD into the overlay; the QH keeps its toggle unless the qTD carries it. */
			u32 toggle = token & T_TOGGLE;
			word(qh + 0x0c) = next;
			word(qh + 0x10) = word(next);
			word(qh + 0x14) = word(next + 4);
			for (u32 i = 0; i < 5; i++)
				word(qh + 0x1c + 4 * i) = word(next + 0x0c + 4 * i);
			token = qtoken;
			if (!(word(qh + 4) & (1 << 14)))
				token = (token & ~T_TOGGLE) | toggle;
		}
		if (!execute(hc, qh, dev))
			return;
	}
}

/* Moves a transaction's bytes between RAM and data: n bytes from offset off of page pointer pg on. */
void iso_copy(u32 at, unsigned pointers, unsigned pg, unsigned off, u8 *data, unsigned n, bool to_ram)
{
	for (unsigned i = 0; i < n; i++) {
		unsigned page = pg + (off + i) / 4096;
		if (page >= pointers)
			fatal("ehci: isochronous transaction beyond its page pointers", off + i);
		u32 a = (word(at + 4 * page) & ~0xfffu) + ((off + i) & 0xfff);
		u8 *b = reinterpret_cast<u8 *>(RAM_CACHED + a);
		if (to_ram)
			*b = data[i];
		else
			data[i] = *b;
	}
}

/* What an isochronous transaction's device answered: bytes moved, or the error bits of its kind. */
int iso_transfer(ehci_device_model *dev, unsigned addr, unsigned ep, bool in, u8 *data, unsigned len, unsigned maxp)
{
	if (!dev)
		return EHCI_XACT;
	int r = dev->transfer(dev, addr, ep, in ? EHCI_PID_IN : EHCI_PID_OUT, data, len, maxp);
	/* Isochronous endpoints neither NAK nor stall: an IN without data is a zero-length packet. */
	if (r == EHCI_NAK)
		return in ? 0 : EHCI_XACT;
	if (r == EHCI_STALL)
		return EHCI_XACT;
	if (r > int(len))
		return EHCI_BABBLE;
	return r;
}

/* An iTD: each active micro-frame's transaction, one call each. */
void run_itd(unsigned hc, u32 at)
{
	controller &c = hcs[hc];
	u32 buf0 = word(at + 0x24), buf1 = word(at + 0x28), buf2 = word(at + 0x2c);
	unsigned addr = buf0 & 0x7f, ep = (buf0 >> 8) & 0xf;
	bool in = buf1 & (1 << 11);
	unsigned maxp = (buf1 & 0x7ff) * ((buf2 & 3) ? (buf2 & 3) : 1);
	ehci_device_model *dev = device_for(c, addr);
	static u8 data[3 * 1024];
	for (u32 uf = 0; uf < 8; uf++) {
		u32 &t = word(at + 4 + 4 * uf);
		if (!(t & I_ACTIVE))
			continue;
		unsigned len = (t >> 16) & 0xfff, pg = (t >> 12) & 7, off = t & 0xfff;
		int r;
		if (len > maxp || len > sizeof(data)) {
			r = in ? EHCI_BABBLE : EHCI_XACT;
		} else {
			if (!in)
				iso_copy(at + 0x24, 7, pg, off, data, len, false);
			r = iso_transfer(dev, addr, ep, in, data, len, maxp);
		}
		t &= ~(I_ACTIVE | I_DBE | I_BABBLE | I_XACT);
		if (r >= 0) {
			if (in) {
				iso_copy(at + 0x24, 7, pg, off, data, unsigned(r), true);
				t = (t & ~(0xfffu << 16)) | u32(r) << 16;
			}
			c.seen.bytes += unsigned(r);
		} else {
			t |= r == EHCI_BABBLE ? I_BABBLE : r == EHCI_DBE ? I_DBE : I_XACT;
			c.usbsts |= S_ERR;
		}
		c.seen.iso_transactions++;
		if (t & I_IOC)
			c.usbsts |= S_INT;
	}
}

/* An siTD: its start- and complete-splits as one full-speed transaction on the device behind the TT. */
void run_sitd(unsigned hc, u32 at)
{
	controller &c = hcs[hc];
	u32 epw = word(at + 4);
	u32 &res = word(at + 0x0c);
	if (!(res & SI_ACTIVE))
		return;
	bool in = epw & (1u << 31);
	unsigned addr = epw & 0x7f, ep = (epw >> 8) & 0xf;
	ehci_device_model *dev = device_for(c, addr, (epw >> 16) & 0x7f, (epw >> 24) & 0x7f);
	u32 masks = word(at + 8);
	unsigned len = (res >> 16) & 0x3ff, off = word(at + 0x10) & 0xfff;
	static u8 data[1023];
	int r;
	/* A split needs a start; an IN needs its complete-splits too. */
	if (!(masks & 0xff) || (in && !(masks & 0xff00))) {
		r = EHCI_XACT;
	} else {
		if (!in)
			iso_copy(at + 0x10, 2, 0, off, data, len, false);
		r = iso_transfer(dev, addr, ep, in, data, len, 1023);
	}
	res &= ~(SI_ACTIVE | SI_DBE | SI_BABBLE | SI_XACT | 0x7f);
	if (r >= 0) {
		if (in)
			iso_copy(at + 0x10, 2, 0, off, data, unsigned(r), true);
		res = (res & ~(0x3ffu << 16)) | (len - unsigned(r)) << 16;
		c.seen.bytes += unsigned(r);
	} else {
		res |= r == EHCI_BABBLE ? SI_BABBLE : r == EHCI_DBE ? SI_DBE : SI_XACT;
		c.usbsts |= S_ERR;
	}
	c.seen.iso_transactions++;
	if (res & SI_IOC)
		c.usbsts |= S_INT;
}

/* A frame list's isochronous descriptors, at its head; the QHs after them run elsewhere. */
void run_iso(unsigned hc, unsigned size, unsigned frame)
{
	controller &c = hcs[hc];
	u32 link = word((c.periodicbase & ~0xfffu) + 4 * (frame % size));
	for (int guard = 0; !(link & 1) && guard < 256; guard++) {
		u32 at = link & ~0x1fu;
		switch ((link >> 1) & 3) {
		case 0: run_itd(hc, at); break;
		case 2: run_sitd(hc, at); break;
		case 1: return;
		}
		link = word(at);
	}
}

void run_frame(unsigned hc)
{
	controller &c = hcs[hc];
	if (c.gone || !(c.usbcmd & RUN))
		return;
	c.frame_bytes = FRAME_BYTES;
	if (c.usbcmd & PSE) {
		unsigned size = (c.usbcmd & (1 << 2)) ? 512 : 1024;
		/* The frame that has just ended: its micro-frames are over. */
		run_iso(hc, size, (frindex(c) >> 3) + 2047);
		u32 link = word((c.periodicbase & ~0xfffu) + 4 * ((frindex(c) >> 3) % size));
		for (int guard = 0; !(link & 1) && guard < 256; guard++) {
			u32 at = link & ~0x1fu;
			if (((link >> 1) & 3) == 1 && (word(at + 8) & 0xff))
				run_qh(hc, at, 1);
			link = word(at);
		}
	}
	if (c.usbcmd & ASE) {
		u32 head = c.asyncaddr & ~0x1fu;
		u32 at = head;
		for (int guard = 0; guard < 256; guard++) {
			if (!(word(at + 4) & (1 << 15)))
				run_qh(hc, at, 64);
			at = word(at) & ~0x1fu;
			if (at == head)
				break;
		}
	}
	if (c.usbcmd & IAAD) {
		c.usbcmd &= ~IAAD;
		c.usbsts |= S_IAA;
	}
	update_irq(hc);
}

void frame_tick()
{
	for (unsigned hc = 0; hc < EHCI_SIM_CONTROLLERS; hc++)
		run_frame(hc);
	arm_tick();
}

void write_portsc(controller &c, unsigned i, u32 v)
{
	port &p = c.ports[i];
	u32 old = p.sc;
	u32 sc = old & ~(v & P_RWC);
	/* Software may disable a port, never enable one. */
	if (!(v & P_PE))
		sc &= ~P_PE;
	if (c.hcsparams & 0x10)
		sc = (sc & ~P_PP) | (v & P_PP);
	const u32 writable = P_FPR | P_SUSP | (0xf << 16) | (7 << 20);
	sc = (sc & ~writable) | (v & writable);
	if ((v & P_OWNER) != (old & P_OWNER)) {
		sc = (sc & ~(P_OWNER | P_PE)) | (v & P_OWNER);
		/* Ownership changes look like a disconnect and a connect to both controllers. */
		if (p.dev)
			sc |= P_CSC;
	}
	if (v & P_PR) {
		sc |= P_PR;
		sc &= ~P_PE;
	} else if (old & P_PR) {
		/* The reset ends: a high-speed device's port is enabled, others stay disabled. */
		sc &= ~P_PR;
		if (p.dev && p.dev->speed == 3)
			sc |= P_PE;
	}
	if (sc & P_SUSP && !(sc & P_PE))
		sc &= ~P_SUSP;
	if ((old & P_FPR) && !(sc & P_FPR))
		sc &= ~P_SUSP;
	p.sc = sc;
}

/* What each port shows its companion: the device while the companion owns the port. */
void route(unsigned hc)
{
	const controller &c = hcs[hc];
	for (unsigned i = 0; i < EHCI_SIM_PORTS; i++)
		ohci_sim_route(hc, i, (c.ports[i].sc & P_OWNER) ? c.ports[i].dev : nullptr);
}

u32 ehci_read(unsigned hc, unsigned long off, unsigned size)
{
	controller &c = hcs[hc];
	if (size != 4 || (off & 3))
		fatal("ehci: access that is not a 32-bit word at", BASES[hc] + off);
	c.seen.accesses++;
	if (c.gone) {
		/* The last interrupt it raised ends with it. */
		intc_lower(IRQS[hc]);
		return ~0u;
	}
	switch (off) {
	case 0x00: return CAP0;
	case 0x04: return c.hcsparams;
	case 0x08: return c.hccparams;
	case 0x0c: return 0;
	}
	if (off < CAPLENGTH)
		return 0;
	unsigned op = unsigned(off - CAPLENGTH);
	switch (op) {
	case 0x00: return c.usbcmd;
	case 0x04: return c.usbsts;
	case 0x08: return c.usbintr;
	case 0x0c: return frindex(c);
	case 0x10: return c.ctrldsseg;
	case 0x14: return c.periodicbase;
	case 0x18: return c.asyncaddr;
	case 0x40: return c.configflag;
	}
	if (op >= 0x44 && op < 0x44 + 4 * nports(c))
		return c.ports[(op - 0x44) / 4].sc;
	if (op >= 0x80)
		return c.vendor[(op - 0x80) / 4];
	return 0;
}

void ehci_write(unsigned hc, unsigned long off, unsigned size, u32 v)
{
	controller &c = hcs[hc];
	if (size != 4 || (off & 3))
		fatal("ehci: access that is not a 32-bit word at", BASES[hc] + off);
	c.seen.accesses++;
	if (c.gone || off < CAPLENGTH)
		return;
	unsigned op = unsigned(off - CAPLENGTH);
	switch (op) {
	case 0x00:
		if (v & HCRESET) {
			reset_controller(c);
			break;
		}
		if ((v & RUN) && !(c.usbcmd & RUN)) {
			/* Frames begin on the millisecond, where the model runs them. */
			u64 uf_now = clock_ns() / 125000;
			c.run_since_ns = (uf_now - ((uf_now - c.frindex_at_run) & 7)) * 125000;
			c.usbsts &= ~S_HALT;
		} else if (!(v & RUN) && (c.usbcmd & RUN) && !c.stuck) {
			c.frindex_at_run = frindex(c);
			c.usbsts |= S_HALT;
		}
		c.usbcmd = v;
		/* The schedules' status follows their enables at once. */
		c.usbsts = (c.usbsts & ~(S_ASS | S_PSS)) | ((v & RUN) ? ((v & ASE) ? S_ASS : 0) | ((v & PSE) ? S_PSS : 0) : 0);
		if ((v & IAAD) && !(v & RUN)) {
			c.usbcmd &= ~IAAD;
			c.usbsts |= S_IAA;
		}
		arm_tick();
		break;
	case 0x04:
		c.usbsts &= ~(v & 0x3f);
		break;
	case 0x08: c.usbintr = v & 0x3f; break;
	case 0x0c: if (!(c.usbcmd & RUN)) c.frindex_at_run = v & 0x3fff; break;
	case 0x10: c.ctrldsseg = v; break;
	case 0x14: c.periodicbase = v & ~0xfffu; break;
	case 0x18: c.asyncaddr = v & ~0x1fu; break;
	case 0x40:
		if ((v & 1) != (c.configflag & 1))
			for (unsigned i = 0; i < EHCI_SIM_PORTS; i++) {
				port &p = c.ports[i];
				p.sc = (p.sc & ~(P_OWNER | P_PE)) | ((v & 1) ? 0 : P_OWNER);
				if (p.dev)
					p.sc |= P_CSC;
			}
		c.configflag = v & 1;
		break;
	default:
		if (op >= 0x44 && op < 0x44 + 4 * nports(c)) {
			write_portsc(c, (op - 0x44) / 4, v);
		} else if (op >= 0x80 && op < SIZE - CAPLENGTH) {
			c.vendor[(op - 0x80) / 4] = v;
		}
		break;
	}
	route(hc);
	update_irq(hc);
}

u32 read0(unsigned long off, unsigned size) { return ehci_read(0, off, size); }
u32 read1(unsigned long off, unsigned size) { return ehci_read(1, off, size); }
void write0(unsigned long off, unsigned size, u32 v) { ehci_write(0, off, size, v); }
void write1(unsigned long off, unsigned size, u32 v) { ehci_write(1, off, size, v); }

void port_change(unsigned hc)
{
	controller &c = hcs[hc];
	c.usbsts |= S_PCD;
	update_irq(hc);
}

} // namespace

void ehci_sim_reset()
{
	for (controller &c : hcs) {
		memset(&c, 0, sizeof(c));
		c.hcsparams = HCSPARAMS_CHIP;
		c.hccparams = HCCPARAMS_CHIP;
		reset_controller(c);
	}
	tick.due_ns = 0;
	for (unsigned hc = 0; hc < EHCI_SIM_CONTROLLERS; hc++) {
		intc_lower(IRQS[hc]);
		route(hc);
	}
}

void ehci_sim_set_params(unsigned hc, u32 hcsparams, u32 hccparams)
{
	hcs[hc].hcsparams = hcsparams;
	hcs[hc].hccparams = hccparams;
}

void ehci_sim_attach(unsigned hc, unsigned port_index, ehci_device_model *dev)
{
	controller &c = hcs[hc];
	port &p = c.ports[port_index];
	p.dev = dev;
	if (dev) {
		dev->address = 0;
		dev->pending_address = -1;
	}
	if (dev)
		p.sc = (p.sc & ~P_LS) | P_CCS | P_CSC | (dev->speed == 1 ? 1u << 10 : 2u << 10);
	else
		p.sc = (p.sc & ~(P_CCS | P_PE | P_LS | P_SUSP)) | P_CSC | ((p.sc & P_PE) ? P_PEC : 0);
	if (!(p.sc & P_OWNER))
		port_change(hc);
	route(hc);
}

void ehci_sim_attach_behind_tt(unsigned hc, unsigned hub_addr, unsigned hub_port, ehci_device_model *dev)
{
	controller &c = hcs[hc];
	for (tt_child &t : c.behind_tt)
		if (t.dev && t.hub_addr == hub_addr && t.hub_port == hub_port)
			t.dev = nullptr;
	if (!dev)
		return;
	dev->pending_address = -1;
	for (tt_child &t : c.behind_tt)
		if (!t.dev) {
			t = { hub_addr, hub_port, dev };
			return;
		}
	fatal("ehci: too many devices behind TTs", hub_addr);
}

void ehci_sim_overcurrent(unsigned hc, unsigned port_index, bool on)
{
	port &p = hcs[hc].ports[port_index];
	p.sc = (p.sc & ~P_OCA) | (on ? P_OCA : 0) | P_OCC;
	if (on)
		p.sc &= ~P_PE;
	port_change(hc);
}

void ehci_sim_set_status(unsigned hc, u32 bits)
{
	hcs[hc].usbsts |= bits & 0x3f;
}

void ehci_sim_gone(unsigned hc, bool gone)
{
	controller &c = hcs[hc];
	c.gone = gone;
	if (gone) {
		intc_raise(IRQS[hc]);
		return;
	}
	/* Back at power-on state, as after a reset. */
	c.stuck = false;
	reset_controller(c);
	route(hc);
	update_irq(hc);
}

void ehci_sim_fatal(unsigned hc, bool halts)
{
	controller &c = hcs[hc];
	c.usbsts |= S_FATAL;
	if (halts) {
		c.usbsts |= S_HALT;
		c.usbcmd &= ~RUN;
	}
	c.stuck = !halts;
	update_irq(hc);
}

void ehci_sim_track_address(ehci_device_model *dev, unsigned ep, unsigned pid, const u8 *data, unsigned len, int r)
{
	if (!dev || ep != 0 || r < 0)
		return;
	if (pid == EHCI_PID_SETUP)
		dev->pending_address = (data[0] == 0 && data[1] == 5) ? data[2] & 0x7f : -1;
	else if (pid == EHCI_PID_IN && len == 0 && dev->pending_address >= 0) {
		dev->address = unsigned(dev->pending_address);
		dev->pending_address = -1;
	}
}

const ehci_sim_state &ehci_sim_state_of(unsigned hc)
{
	controller &c = hcs[hc];
	c.seen.usbcmd = c.usbcmd;
	c.seen.usbsts = c.usbsts;
	c.seen.configflag = c.configflag;
	c.seen.vendor84 = c.vendor[(0x84 - 0x80) / 4];
	c.seen.vendor8c = c.vendor[(0x8c - 0x80) / 4];
	for (unsigned i = 0; i < EHCI_SIM_PORTS; i++)
		c.seen.portsc[i] = c.ports[i].sc;
	return c.seen;
}

extern const mmio_device ehci0_device = { "ehci0", BASES[0], SIZE, read0, write0 };
extern const mmio_device ehci1_device = { "ehci1", BASES[1], SIZE, read1, write1 };

} // namespace sim

/*
 * The chip's two 16550A UARTs (32-bit registers, shift 2; byte accesses
 * reach the same registers). Every byte transmitted goes to the console
 * sink and the transmit log; in loopback it goes to the receiver instead.
 * The transmitter sends at once unless a test holds it. The interrupt
 * output follows the identification register and is wired to the level-1
 * controller.
 */
#include "sim.h"
#include "intc.h"
#include "uart.h"

namespace sim {

namespace {

enum : unsigned { RBR_THR_DLL = 0, IER_DLM = 1, IIR_FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };
constexpr u8 LCR_DLAB = 0x80;
constexpr u8 LSR_DR = 0x01, LSR_OE = 0x02, LSR_ERRORS = 0x1c, LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_FIFOE = 0x80;
constexpr u8 IER_RDI = 0x01, IER_THRI = 0x02, IER_RLSI = 0x04, IER_MSI = 0x08;
constexpr u8 IIR_NO_INT = 0x01, IIR_MSI = 0x00, IIR_THRI = 0x02, IIR_RDI = 0x04, IIR_RLSI = 0x06, IIR_TIMEOUT = 0x0c,
	     IIR_FIFO_ON = 0xc0;
constexpr u8 FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04;
constexpr u8 MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr u8 MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08;
// Indexed by the top two bits of FCR: 0x81 gives index 2, a trigger level of 8 bytes.
constexpr u8 TRIGGER[4] = { 1, 4, 8, 14 };
constexpr size_t TX_LOG = 65536;

struct uart_model {
	uart_registers regs;
	uart_fault fault;
	uart_kind kind;
	u8 efr, icr_index, acr; /* 16C950 */
	// thre_pending is a latched event, not the transmitter's state: reading the identification
	// clears it although the transmitter stays empty.
	bool fifo_on, tx_held, thre_pending, overrun;
	u8 inputs;      /* external modem inputs */
	u8 msr;         /* the inputs the UART sees, with the delta bits */
	u8 rx_data[UART_FIFO_SIZE], rx_cond[UART_FIFO_SIZE];
	// The receiver is a ring: rx_head is the oldest byte, and rx_cond runs parallel to rx_data.
	// The transmit FIFO needs no head because it is sent or cleared as a whole.
	unsigned rx_head, rx_count;
	u8 tx_fifo[UART_FIFO_SIZE];
	unsigned tx_count;
	unsigned long lsr_reads, tx_bytes;
	size_t log_len;
	u8 log[TX_LOG];
};

constexpr uart_model power_on()
{
	uart_model u{};
	u.regs = { .ier = 0, .fcr = 0, .lcr = UART_FIRMWARE_LCR, .mcr = 0x03, .dll = UART_FIRMWARE_DIVISOR, .dlm = 0, .scr = 0 };
	// Both start equal, so the first update_msr records no false change.
	u.inputs = u.msr = UART_CTS | UART_DSR | UART_DCD;
	return u;
}

constinit uart_model uarts[2] = { power_on(), power_on() };

// Without a working FIFO the same arrays act as a one-byte holding register.
unsigned depth(const uart_model &u) { return u.fifo_on ? UART_FIFO_SIZE : 1; }
bool has_fifo(const uart_model &u) { return u.kind == uart_kind::i16550a || u.kind == uart_kind::i16c950; }
bool efr_bank(const uart_model &u) { return u.kind == uart_kind::i16c950 && u.regs.lcr == 0xbf; }
constexpr u8 ICR_ACR = 0x00, ICR_CSR = 0x0c, ACR_TXDIS = 0x02, ACR_ICRRD = 0x40;
/* The 16C950's identification: 0x16 0xc9 0x50, revision 1, at indexes 0x08 to 0x0b. */
constexpr u8 C950_ID[4] = { 0x16, 0xc9, 0x50, 0x01 };

/* Held by a test, or a 16C950 whose additional control register disables it: the FIFO keeps what is written. */
bool tx_off(const uart_model &u) { return u.tx_held || (u.kind == uart_kind::i16c950 && (u.acr & ACR_TXDIS)); }

u8 seen_inputs(const uart_model &u)
{
	u8 m = u.regs.mcr;
	if (!(m & MCR_LOOP))
		return u.inputs;
	// Loopback feeds the modem outputs back as inputs: MCR 0x1b (loop, OUT2, RTS, DTR) reads as
	// DCD, DSR and CTS, 0xb0.
	return ((m & MCR_RTS) ? UART_CTS : 0) | ((m & MCR_DTR) ? UART_DSR : 0) | ((m & MCR_OUT1) ? UART_RI : 0) |
	       ((m & MCR_OUT2) ? UART_DCD : 0);
}

/* The modem inputs changed (externally or through loopback): record their deltas. */
void update_msr(uart_model &u)
{
	// Deltas already recorded are carried over, so changes accumulate until MSR is read. RI
	// differs from the others in counting its falling edge alone.
	u8 old = u.msr & 0xf0, now = seen_inputs(u), delta = u.msr & 0x0f;
	if ((old ^ now) & UART_CTS)
		delta |= MSR_DCTS;
	if ((old ^ now) & UART_DSR)
		delta |= MSR_DDSR;
	if ((old & UART_RI) && !(now & UART_RI))
		delta |= MSR_TERI;
	if ((old ^ now) & UART_DCD)
		delta |= MSR_DDCD;
	u.msr = now | delta;
}

// Tests the sources from highest to lowest priority and returns the first that is enabled and
// active. It changes nothing, so update_irq can call it freely; the clearing on a register read is
// done in uart_read.
u8 identify(const uart_model &u)
{
	u8 ier = u.regs.ier, fifo = u.fifo_on ? IIR_FIFO_ON : 0;
	// fifo_on stays false for this kind, so the answer is taken from the FCR value instead.
	if (u.kind == uart_kind::i16550 && (u.regs.fcr & FCR_ENABLE))
		fifo = 0x80; /* the FIFO answers as enabled but is unusable */
	if ((ier & IER_RLSI) && (u.overrun || (u.rx_count && u.rx_cond[u.rx_head])))
		return fifo | IIR_RLSI;
	if ((ier & IER_RDI) && u.rx_count) {
		// With FCR 0x81, three waiting bytes give 0xcc (time-out) and eight give 0xc4 (data
		// ready).
		if (u.fifo_on && u.rx_count < TRIGGER[u.regs.fcr >> 6])
			return fifo | IIR_TIMEOUT;
		return fifo | IIR_RDI;
	}
	if ((ier & IER_THRI) && u.thre_pending)
		return fifo | IIR_THRI;
	if ((ier & IER_MSI) && (u.msr & 0x0f))
		return fifo | IIR_MSI;
	return fifo | IIR_NO_INT;
}

// Recomputes the output level from the current state, so it has to run after a change that can
// affect identify. The interrupt number comes from the position in uarts, so u must be an element
// of that array, not a copy.
void update_irq(uart_model &u)
{
	unsigned irq = UART_IRQ[&u - uarts];
	if (u.fault != uart_fault::absent && !(identify(u) & IIR_NO_INT))
		intc_raise(irq);
	else
		intc_lower(irq);
}

void rx_push(uart_model &u, u8 byte, u8 cond)
{
	// The new byte is the one lost; those already stored stay as they are.
	if (u.rx_count == depth(u)) {
		u.overrun = true;
		return;
	}
	// Head 14 with 3 bytes stored puts the next one at 17 % 16 = 1.
	unsigned i = (u.rx_head + u.rx_count++) % UART_FIFO_SIZE;
	u.rx_data[i] = byte;
	u.rx_cond[i] = cond & (LSR_ERRORS | LSR_OE);
}

void send(uart_model &u, u8 byte)
{
	u.tx_bytes++;
	// A full log stops growing, but the byte still counts and still reaches the console.
	if (u.log_len < TX_LOG)
		u.log[u.log_len++] = byte;
	char c = (char)byte;
	console_write(&c, 1);
}

void transmit(uart_model &u, u8 byte)
{
	// The write withdraws the transmit interrupt. It is raised again below once the byte has left;
	// a held transmitter returns early and leaves it withdrawn until tx_resume. Bytes beyond the
	// FIFO's depth are dropped.
	u.thre_pending = false;
	if (u.regs.mcr & MCR_LOOP) {
		rx_push(u, byte, 0);
	} else if (tx_off(u)) {
		if (u.tx_count < depth(u))
			u.tx_fifo[u.tx_count++] = byte;
		return;
	} else {
		send(u, byte);
	}
	u.thre_pending = true;
}

/* The transmitter runs again: what its FIFO held goes out. */
void tx_resume(uart_model &u, bool was_off)
{
	// The caller samples was_off before its change. A 16C950 can be stopped both by a test and by
	// its control register, and releasing one of them sends nothing while the other still holds.
	if (!was_off || tx_off(u))
		return;
	for (unsigned i = 0; i < u.tx_count; i++)
		send(u, u.tx_fifo[i]);
	u.tx_count = 0;
	u.thre_pending = true;
}

u8 rx_pop(uart_model &u)
{
	if (!u.rx_count)
		return 0;
	u8 c = u.rx_data[u.rx_head];
	u.rx_head = (u.rx_head + 1) % UART_FIFO_SIZE;
	u.rx_count--;
	return c;
}

// Reading has side effects: it clears the overrun flag and the conditions of the oldest byte, so a
// second call can give a different answer.
u8 line_status(uart_model &u)
{
	u8 lsr = u.tx_count || tx_off(u) ? 0 : LSR_THRE | LSR_TEMT;
	if (u.rx_count) {
		lsr |= LSR_DR | u.rx_cond[u.rx_head];
		// The scan has to precede the clearing below, or an error on the oldest byte would be
		// missing from the FIFO error bit.
		for (unsigned i = 0; u.fifo_on && i < u.rx_count; i++)
			if (u.rx_cond[(u.rx_head + i) % UART_FIFO_SIZE] & LSR_ERRORS)
				lsr |= LSR_FIFOE;
		u.rx_cond[u.rx_head] = 0; /* reading LSR clears the error bits it showed */
	}
	if (u.overrun)
		lsr |= LSR_OE;
	u.overrun = false;
	return lsr;
}

void write_fcr(uart_model &u, u8 v)
{
	u.regs.fcr = v;
	bool on = (v & FCR_ENABLE) && has_fifo(u);
	// Switching the FIFO on or off empties both directions, even without the clear bits.
	if (on != u.fifo_on || (v & FCR_CLEAR_RX))
		u.rx_count = u.rx_head = 0;
	if (on != u.fifo_on || (v & FCR_CLEAR_TX))
		u.tx_count = 0;
	u.fifo_on = on;
	if (!u.tx_count && !tx_off(u) && (u.regs.ier & IER_THRI))
		u.thre_pending = true;
}

// The size test avoids shifting a 32-bit value by 32, which is undefined. Size 1 gives 0xff.
u32 all_ones(unsigned size) { return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1; }

u32 uart_read(uart_model &u, unsigned long offset, unsigned size)
{
	unsigned reg = (offset >> 2) & 7;
	// Counted before the fault test, so polls of an absent UART show up too.
	if (reg == LSR)
		u.lsr_reads++;
	if (u.fault == uart_fault::absent)
		return all_ones(size);
	uart_registers &r = u.regs;
	bool dlab = r.lcr & LCR_DLAB;
	u32 v;
	switch (reg) {
	case RBR_THR_DLL: v = dlab ? r.dll : rx_pop(u); break;
	case IER_DLM: v = dlab ? r.dlm : r.ier; break;
	case IIR_FCR:
		if (efr_bank(u)) {
			v = u.efr;
			break;
		}
		v = identify(u);
		// The event is cleared only when it is what was reported. If a higher-priority source was
		// returned, the transmit interrupt stays pending for a later read.
		if ((v & 0x0f) == IIR_THRI)
			u.thre_pending = false;
		break;
	case LCR: v = r.lcr; break;
	case MCR: v = r.mcr; break;
	case LSR:
		// With read-back enabled, LSR returns an indexed register: index 0x09 yields 0xc9. Line
		// status, and the clearing it does, is bypassed.
		if (u.kind == uart_kind::i16c950 && (u.acr & ACR_ICRRD) && u.icr_index != ICR_ACR) {
			v = u.icr_index >= 0x08 && u.icr_index <= 0x0b ? C950_ID[u.icr_index - 0x08] : 0;
			break;
		}
		v = u.fault == uart_fault::tx_stuck ? 0 : line_status(u);
		break;
	case MSR:
		v = u.msr;
		// The deltas are consumed, but the upper half must stay: update_msr compares against it to
		// find the next change.
		u.msr &= 0xf0;
		break;
	default: v = u.kind == uart_kind::i8250 ? 0xff : r.scr; break;
	}
	update_irq(u);
	return v;
}

void uart_write(uart_model &u, unsigned long offset, u32 value)
{
	if (u.fault == uart_fault::absent)
		return;
	uart_registers &r = u.regs;
	bool dlab = r.lcr & LCR_DLAB;
	u8 v = (u8)value;
	switch ((offset >> 2) & 7) {
	case RBR_THR_DLL:
		if (dlab)
			r.dll = v;
		else
			transmit(u, v);
		break;
	case IER_DLM:
		if (dlab) {
			r.dlm = v;
		} else {
			/* Enabling the transmit interrupt on an empty transmitter raises it at once. */
			if ((v & IER_THRI) && !(r.ier & IER_THRI) && !u.tx_count && !tx_off(u))
				u.thre_pending = true;
			r.ier = v & 0x0f;
		}
		break;
	case IIR_FCR:
		if (efr_bank(u))
			u.efr = v;
		else
			write_fcr(u, v);
		break;
	case LCR: r.lcr = v; break;
	case MCR:
		r.mcr = v & 0x1f;
		// MCR can switch loopback or drive the looped inputs, so what MSR shows may change here.
		update_msr(u);
		break;
	case SCR:
		r.scr = v;
		// On a 16C950 the scratch value doubles as the index for later LSR accesses.
		u.icr_index = v;
		break;
	case LSR:
		/* The 16C950's indexed registers: the value for the index in SCR; 0 in CSR resets the part. */
		if (u.kind == uart_kind::i16c950 && (u.icr_index == ICR_ACR || (u.icr_index == ICR_CSR && !v))) {
			bool was_off = tx_off(u);
			u.acr = u.icr_index == ICR_ACR ? v : 0;
			tx_resume(u, was_off);
		}
		break;
	default: break; /* MSR is read-only */
	}
	update_irq(u);
}

// The device callbacks carry no instance argument, so each UART has its own pair.
u32 uart0_read(unsigned long offset, unsigned size) { return uart_read(uarts[0], offset, size); }
u32 uart1_read(unsigned long offset, unsigned size) { return uart_read(uarts[1], offset, size); }
void uart0_write(unsigned long offset, unsigned, u32 value) { uart_write(uarts[0], offset, value); }
void uart1_write(unsigned long offset, unsigned, u32 value) { uart_write(uarts[1], offset, value); }

uart_model &model(unsigned n) { return uarts[n & 1]; }

} // namespace

extern const mmio_device uart0_device = { "uart0", 0x10400b00, 0x40, uart0_read, uart0_write };
extern const mmio_device uart1_device = { "uart1", 0x10400b40, 0x40, uart1_read, uart1_write };

void uart_reset(unsigned n)
{
	uart_model &u = model(n);
	// Replaces the whole model, including kind, fault, hold and log. With IER at 0 the update that
	// follows lowers the interrupt.
	u = power_on();
	update_irq(u);
}

void uart_set_kind(unsigned n, uart_kind kind) { model(n).kind = kind; }

void uart_set_fault(unsigned n, uart_fault fault)
{
	model(n).fault = fault;
	update_irq(model(n));
}

const uart_registers &uart_regs(unsigned n) { return model(n).regs; }
unsigned long uart_lsr_reads(unsigned n) { return model(n).lsr_reads; }
unsigned long uart_tx_bytes(unsigned n) { return model(n).tx_bytes; }

void uart_receive(unsigned n, u8 byte, u8 conditions)
{
	uart_model &u = model(n);
	if (u.regs.mcr & MCR_LOOP)
		return; /* the line is disconnected in loopback */
	rx_push(u, byte, conditions);
	update_irq(u);
}

void uart_set_modem_inputs(unsigned n, u8 inputs)
{
	uart_model &u = model(n);
	// In loopback the new inputs are stored but not seen; a difference is recorded once MCR leaves
	// loopback.
	u.inputs = inputs & 0xf0;
	update_msr(u);
	update_irq(u);
}

void uart_hold_tx(unsigned n, bool hold)
{
	uart_model &u = model(n);
	bool was_off = tx_off(u);
	u.tx_held = hold;
	tx_resume(u, was_off);
	update_irq(u);
}

// The pointer refers to the model's own buffer, so later sends, a clear or a reset change what it
// shows.
const u8 *uart_tx_log(unsigned n, size_t *len)
{
	*len = model(n).log_len;
	return model(n).log;
}

// Resets the length alone; the transmitted-byte count keeps running.
void uart_tx_log_clear(unsigned n) { model(n).log_len = 0; }

bool uart_irq_asserted(unsigned n) { return !(identify(model(n)) & IIR_NO_INT) && model(n).fault != uart_fault::absent; }

} // namespace sim

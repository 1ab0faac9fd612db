/*
 * The emulated board's south-bridge interrupt controllers: COM1's
 * transmitter-empty interrupt reaches its handler as number 4 through the
 * master 8259 on the processor's line IP2, and the clock chip's periodic
 * interrupt as number 8 through the slave behind the master's line 2; and
 * the processor keeps seeing a request while the timer is programmed.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqdesc.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "arch/mips/malta/i8259.h"

namespace {

constexpr unsigned long COM1 = 0x3f8, UART_IER = 1, UART_IIR = 2, UART_MCR = 4;
constexpr u8 UART_IER_THRI = 0x02, UART_MCR_OUT2 = 0x08, UART_IIR_NO_INT = 0x01;
constexpr unsigned long RTC_INDEX = 0x70, RTC_DATA = 0x71;
constexpr u8 RTC_REG_B = 0x0b, RTC_REG_C = 0x0c, RTC_PIE = 0x40;
constexpr unsigned RTC_IRQ = I8259A_IRQ_BASE + 8;

void out(u8 v, unsigned long port) { __raw_writeb(v, mips_io_port_base + port); }
u8 in(unsigned long port) { return __raw_readb(mips_io_port_base + port); }

u8 rtc_read(u8 reg)
{
	out(reg, RTC_INDEX);
	return in(RTC_DATA);
}

void rtc_write(u8 reg, u8 v)
{
	out(reg, RTC_INDEX);
	out(v, RTC_DATA);
}

struct seen {
	int calls;
	int in_hardirq;
	int irq;
};

/* Takes the UART's interrupt away: IIR names it, IER stops the next. */
irqreturn_t com1_handler(int irq, void *dev_id)
{
	seen *s = static_cast<seen *>(dev_id);
	if (in(COM1 + UART_IIR) & UART_IIR_NO_INT)
		return IRQ_NONE;
	out(0, COM1 + UART_IER);
	s->calls++;
	s->in_hardirq += in_irq();
	s->irq = irq;
	return IRQ_HANDLED;
}

irqreturn_t rtc_handler(int irq, void *dev_id)
{
	seen *s = static_cast<seen *>(dev_id);
	rtc_read(RTC_REG_C); /* acknowledges the periodic flag */
	s->calls++;
	s->in_hardirq += in_irq();
	s->irq = irq;
	return IRQ_HANDLED;
}

/* Lets interrupts in for up to 100 ms, until the handler ran want times. */
void wait_for(const seen &s, int want)
{
	local_irq_enable();
	for (int i = 0; i < 1000 && s.calls < want; i++)
		udelay(100);
	local_irq_disable();
}

} // namespace

KTEST(emul_i8259, com1_interrupt_reaches_its_handler_through_the_master)
{
	static seen s;
	s = {};
	u8 ier = in(COM1 + UART_IER), mcr = in(COM1 + UART_MCR);
	KT_ASSERT_EQ(request_irq(MALTA_COM1_IRQ, com1_handler, IRQF_SHARED, "emul_i8259", &s), 0);
	/* Counted from here: starting the line may take an edge it saw with no handler. */
	unsigned on_line = kstat_irqs(MALTA_COM1_IRQ);
	/* Whatever the serial driver left enabled stays quiet while OUT2 opens the line. */
	out(0, COM1 + UART_IER);
	out(mcr | UART_MCR_OUT2, COM1 + UART_MCR);
	out(UART_IER_THRI, COM1 + UART_IER);
	wait_for(s, 1);
	free_irq(MALTA_COM1_IRQ, &s);
	out(ier, COM1 + UART_IER);
	out(mcr, COM1 + UART_MCR);

	KT_EXPECT_EQ(s.calls, 1);
	KT_EXPECT_EQ(s.in_hardirq, 1);
	KT_EXPECT_EQ(s.irq, 4);
	KT_EXPECT_EQ(kstat_irqs(MALTA_COM1_IRQ) - on_line, 1u);
}

KTEST(emul_i8259, clock_chip_interrupt_comes_through_the_cascade)
{
	static seen s;
	s = {};
	u8 b = rtc_read(RTC_REG_B);
	rtc_read(RTC_REG_C);
	KT_ASSERT_EQ(request_irq(RTC_IRQ, rtc_handler, 0, "emul_i8259", &s), 0);
	rtc_write(RTC_REG_B, b | RTC_PIE);
	wait_for(s, 3);
	rtc_write(RTC_REG_B, b & ~RTC_PIE);
	free_irq(RTC_IRQ, &s);

	KT_EXPECT_GE(s.calls, 3); /* each periodic interrupt was ended, so the next came */
	KT_EXPECT_EQ(s.in_hardirq, s.calls);
	KT_EXPECT_EQ(s.irq, 8);
	KT_EXPECT_EQ(kstat_irqs(RTC_IRQ), (unsigned)s.calls);
}

KTEST(emul_i8259, the_cascade_line_cannot_be_requested_and_masked_lines_stay_quiet)
{
	static seen s;
	KT_EXPECT_EQ(request_irq(I8259_CASCADE_IRQ, rtc_handler, 0, "emul_i8259", &s), -EINVAL);
	/* The periodic interrupt with nobody on the line: the line is masked, nothing is counted. */
	s = {};
	unsigned before = kstat_irqs(RTC_IRQ);
	u8 b = rtc_read(RTC_REG_B);
	rtc_write(RTC_REG_B, b | RTC_PIE);
	wait_for(s, 1);
	rtc_write(RTC_REG_B, b & ~RTC_PIE);
	rtc_read(RTC_REG_C);
	KT_EXPECT_EQ(kstat_irqs(RTC_IRQ), before);
}

namespace {

constexpr unsigned long MASTER_CMD = 0x20, MASTER_IMR = 0x21;
constexpr u8 OCW3_READ_IRR = 0x0a, OCW3_READ_ISR = 0x0b;
constexpr u8 RTC_REG_A = 0x0a, RTC_RATE_8192 = 0x03;

/* The master 8259 drives its output: a request it lets through and none in service. */
bool master_asserts()
{
	out(OCW3_READ_ISR, MASTER_CMD);
	u8 isr = in(MASTER_CMD);
	out(OCW3_READ_IRR, MASTER_CMD);
	u8 irr = in(MASTER_CMD);
	return !isr && (irr & ~in(MASTER_IMR));
}

} // namespace

/*
 * The emulator updates Cause without its lock when Compare is written, so
 * the master's output raised at that moment by the emulator's I/O thread
 * (here the clock chip's periodic interrupt, which runs on the host's
 * clock) can vanish from Cause.IP2 while the 8259 holds it: the processor
 * would not see the line again until the 8259 changes. Programming the
 * timer must leave Cause showing what the master drives.
 */
KTEST(emul_i8259, a_request_stays_seen_while_the_timer_is_programmed)
{
	static seen s;
	s = {};
	u8 a = rtc_read(RTC_REG_A), b = rtc_read(RTC_REG_B);
	rtc_read(RTC_REG_C);
	KT_ASSERT_EQ(request_irq(RTC_IRQ, rtc_handler, 0, "emul_i8259", &s), 0);
	rtc_write(RTC_REG_A, (a & 0xf0) | RTC_RATE_8192);
	rtc_write(RTC_REG_B, b | RTC_PIE);
	clock_event_device *cd = &mips_clockevent_device;
	unsigned long far = mips_hpt_frequency / 100;
	int asserted = 0, unseen = 0;
	constexpr int ROUNDS = 10000;
	for (int round = 0; round < ROUNDS; round++) {
		for (int i = 0; i < 500; i++)
			cd->set_next_event(far, cd);
		if (master_asserts()) {
			asserted++;
			if (!(read_c0_cause() & CAUSEF_IP2)) {
				unseen++;
				out(in(MASTER_IMR), MASTER_IMR); /* the 8259 raises its output again */
			}
		}
		/* The handler takes the request; the next period raises the next. */
		local_irq_enable();
		local_irq_disable();
	}
	rtc_write(RTC_REG_B, b & ~RTC_PIE);
	rtc_write(RTC_REG_A, a);
	free_irq(RTC_IRQ, &s);
	rtc_read(RTC_REG_C);
	cd->set_next_event(mips_hpt_frequency / 1000, cd);

	/* Before the board re-asserted the 8259, about one request in 200,000 went unseen here. */
	KT_EXPECT_GT(asserted, ROUNDS / 20);
	KT_EXPECT_EQ(unseen, 0);
}

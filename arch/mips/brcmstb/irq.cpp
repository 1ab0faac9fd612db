/*
 * The chip's level-1 interrupt controller and the board's interrupt
 * dispatcher. The controller gathers 96 sources in three 32-bit words and
 * raises the processor's line IP2; sources are numbers 1-96, the
 * processor's own lines 97-104. Masks change by writes to the set and
 * clear registers, one bit per source, so no read-modify-write of a shared
 * mask is needed; each write is read back so that it has reached the
 * controller before the code goes on.
 */
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>

namespace {

constexpr unsigned L1_WORDS = 3;
constexpr unsigned long PERIPH_IRQ_WORD = 0x10400780;
constexpr unsigned long HIF_WORD_10 = 0x10001010, HIF_WORD_08 = 0x10001008;

unsigned long l1_reg(unsigned long reg, unsigned word) { return KSEG1ADDR(BCHIP_L1_BASE + reg + 4 * word); }

void write_back(u32 v, unsigned long addr)
{
	__raw_writel(v, addr);
	(void)__raw_readl(addr);
}

/* The source's bit in its word's set or clear register; numbers outside 1-96 touch nothing. */
void l1_write_bit(unsigned long reg, long irq)
{
	if (irq < (long)BRCM_IRQ_BASE || irq >= (long)(BRCM_IRQ_BASE + BRCM_NR_IRQS))
		return;
	unsigned n = (unsigned)irq - BRCM_IRQ_BASE;
	write_back(1u << (n % 32), l1_reg(reg, n / 32));
}

/* The lowest set bit's index: count-leading-zeros of the isolated bit. */
unsigned lowest_bit(u32 x) { return 31 - __builtin_clz(x & -x); }

} // namespace

void brcm_intc_enable(irq_data *d) { l1_write_bit(BCHIP_L1_MASK_CLEAR, d->irq); }
void brcm_intc_disable(irq_data *d) { l1_write_bit(BCHIP_L1_MASK_SET, d->irq); }

constinit irq_chip brcm_intc_type = {
	.name = "BRCM L1",
	.ack = brcm_intc_disable,
	.mask = brcm_intc_disable,
	.mask_ack = brcm_intc_disable,
	.unmask = brcm_intc_enable,
};

void arch_init_irq()
{
	mips_cpu_irq_init();
	for (unsigned w = 0; w < L1_WORDS; w++)
		write_back(~0u, l1_reg(BCHIP_L1_MASK_SET, w));
	write_c0_status(read_c0_status() & ~(ST0_IM | ST0_IE));
	for (unsigned irq = BRCM_IRQ_BASE; irq < BRCM_IRQ_BASE + BRCM_NR_IRQS; irq++)
		irq_set_chip_and_handler_name(irq, &brcm_intc_type, handle_level_irq, nullptr);
	write_c0_status(read_c0_status() | STATUSF_IP2);
	write_back(0x70000, KSEG1ADDR(PERIPH_IRQ_WORD));
	write_back(~0u, KSEG1ADDR(HIF_WORD_10));
	write_back(~0u, KSEG1ADDR(HIF_WORD_08));
}

extern "C" void plat_irq_dispatch()
{
	u32 pending = (read_c0_cause() & read_c0_status() & ST0_IM) >> CAUSEB_IP;
	while (pending) {
		unsigned line = lowest_bit(pending);
		pending &= pending - 1;
		if (line != 2) {
			do_IRQ(MIPS_CPU_IRQ_BASE + line);
			continue;
		}
		write_c0_status(read_c0_status() & ~STATUSF_IP2);
		for (unsigned w = 0; w < L1_WORDS; w++) {
			u32 status = __raw_readl(l1_reg(BCHIP_L1_STATUS, w));
			u32 src = status & ~__raw_readl(l1_reg(BCHIP_L1_MASK_STATUS, w));
			for (; src; src &= src - 1)
				do_IRQ(BRCM_IRQ_BASE + 32 * w + lowest_bit(src));
		}
		write_c0_status(read_c0_status() | STATUSF_IP2);
	}
}

constinit u32 brcm_irq_state[4];

void brcm_irq_standby_enter(int wake_irq)
{
	for (unsigned w = 0; w < L1_WORDS; w++) {
		brcm_irq_state[w] = __raw_readl(l1_reg(BCHIP_L1_MASK_STATUS, w));
		write_back(~0u, l1_reg(BCHIP_L1_MASK_SET, w));
		if (w == 0)
			brcm_irq_state[3] = 0;
	}
	l1_write_bit(BCHIP_L1_MASK_CLEAR, wake_irq);
}

void brcm_irq_standby_exit()
{
	for (unsigned w = 0; w < L1_WORDS; w++) {
		write_back(~0u, l1_reg(BCHIP_L1_MASK_SET, w));
		write_back(~brcm_irq_state[w], l1_reg(BCHIP_L1_MASK_CLEAR, w));
	}
}

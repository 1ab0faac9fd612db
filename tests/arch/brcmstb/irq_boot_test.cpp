/*
 * Early interrupt set-up after the board's: early_irq_init takes every line
 * back from the board's controller chip, whatever the board installed.
 */
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/ktest.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/irq.h>
#include "tests/ktest/console_text.h"

KTEST(kernel_irq_boot, early_set_up_resets_every_line_and_reports_the_count)
{
	arch_init_irq();
	KT_EXPECT_EQ(irq_to_desc(1)->irq_data.chip, &brcm_intc_type);
	size_t mark = log_mark();
	KT_EXPECT_EQ(early_irq_init(), 0);
	KT_EXPECT_TRUE(logged_since(mark, "NR_IRQS:128\n"));
	for (unsigned irq = 0; irq < NR_IRQS; irq++) {
		irq_desc *d = irq_to_desc(irq);
		KT_ASSERT_EQ(d->irq_data.irq, irq);
		KT_ASSERT_EQ(d->irq_data.chip, &no_irq_chip);
		KT_ASSERT_EQ(d->handle_irq, handle_bad_irq);
		KT_ASSERT_EQ(d->depth, 1u);
		KT_ASSERT_TRUE(irqd_irq_disabled(&d->irq_data));
		KT_ASSERT_EQ(kstat_irqs(irq), 0u);
	}
}

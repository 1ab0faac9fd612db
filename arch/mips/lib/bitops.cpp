/*
 * The interrupt-masked forms of the atomic bit operations, for processors
 * without LL/SC (and the hosted build): with interrupts off nothing else
 * runs on this uniprocessor, so the plain read-modify-write is indivisible.
 */
#include <asm/bitops.h>
#include <asm/irqflags.h>

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	*a = *a | mask;
	arch_local_irq_restore(flags);
}

void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	*a = *a & ~mask;
	arch_local_irq_restore(flags);
}

void __mips_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	*a = *a ^ mask;
	arch_local_irq_restore(flags);
}

int __mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	unsigned long old = *a;
	*a = old | mask;
	arch_local_irq_restore(flags);
	return (old & mask) != 0;
}

int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	unsigned long old = *a;
	*a = old & ~mask;
	arch_local_irq_restore(flags);
	return (old & mask) != 0;
}

int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	volatile unsigned long *a = addr + (nr >> 5);
	unsigned long mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	unsigned long old = *a;
	*a = old ^ mask;
	arch_local_irq_restore(flags);
	return (old & mask) != 0;
}

int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return __mips_test_and_set_bit(nr, addr);
}

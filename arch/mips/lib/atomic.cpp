/*
 * The interrupt-masked forms of the atomic word operations, for processors
 * without LL/SC (and the hosted build): with interrupts off nothing else
 * runs on this uniprocessor, so the plain read-modify-write is indivisible.
 */
#include <asm/atomic.h>
#include <asm/irqflags.h>

/* Wrapping arithmetic, as the LL/SC addu does. */
int __mips_atomic_add_return(int i, volatile int *v)
{
	unsigned long flags = arch_local_irq_save();
	int r = (int)((unsigned int)*v + (unsigned int)i);
	*v = r;
	arch_local_irq_restore(flags);
	return r;
}

int __mips_atomic_sub_return(int i, volatile int *v)
{
	unsigned long flags = arch_local_irq_save();
	int r = (int)((unsigned int)*v - (unsigned int)i);
	*v = r;
	arch_local_irq_restore(flags);
	return r;
}

int __mips_xchg(volatile int *p, int n)
{
	unsigned long flags = arch_local_irq_save();
	int old = *p;
	*p = n;
	arch_local_irq_restore(flags);
	return old;
}

int __mips_cmpxchg(volatile int *p, int old, int n)
{
	unsigned long flags = arch_local_irq_save();
	int cur = *p;
	if (cur == old)
		*p = n;
	arch_local_irq_restore(flags);
	return cur;
}

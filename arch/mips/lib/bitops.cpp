/*
 * The interrupt-masked forms of the atomic bit operations, for processors
 * without LL/SC (and the hosted build): with interrupts off nothing else
 * runs on this uniprocessor, so the plain read-modify-write is indivisible.
 */
#include <asm/bitops.h>
#include <asm/irqflags.h>

namespace {

enum class bit_op { set, clear, change };

/* One indivisible update of bit nr; the word's old value comes back. */
template <bit_op op> unsigned long masked_update(unsigned long nr, volatile unsigned long *addr, unsigned long *mask)
{
	volatile unsigned long *a = addr + (nr >> 5);
	*mask = 1ul << (nr & 31);
	unsigned long flags = arch_local_irq_save();
	unsigned long old = *a;
	if constexpr (op == bit_op::set)
		*a = old | *mask;
	else if constexpr (op == bit_op::clear)
		*a = old & ~*mask;
	else
		*a = old ^ *mask;
	arch_local_irq_restore(flags);
	return old;
}

template <bit_op op> int masked_test_and(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long mask;
	return (masked_update<op>(nr, addr, &mask) & mask) != 0;
}

} // namespace

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr) { (void)masked_test_and<bit_op::set>(nr, addr); }
void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr) { (void)masked_test_and<bit_op::clear>(nr, addr); }
void __mips_change_bit(unsigned long nr, volatile unsigned long *addr) { (void)masked_test_and<bit_op::change>(nr, addr); }

int __mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr) { return masked_test_and<bit_op::set>(nr, addr); }
int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr) { return masked_test_and<bit_op::clear>(nr, addr); }
int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr) { return masked_test_and<bit_op::change>(nr, addr); }

int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return __mips_test_and_set_bit(nr, addr);
}

/*
 * The scaled delays. The factors are 2^32 / 10^6 and 2^32 / 10^9 rounded
 * up, so a delay is never shorter than asked for by more than the loop's
 * rounding; the 64-bit product is cut to 32 bits.
 */
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <asm/cpu-info.h>

void __udelay(unsigned long usecs)
{
	unsigned long lpj = cpu_data[0].udelay_val;
	__delay((unsigned long)(((u64)usecs * 0x000010c7ull * HZ * lpj) >> 32));
}

void __ndelay(unsigned long nsecs)
{
	unsigned long lpj = cpu_data[0].udelay_val;
	__delay((unsigned long)(((u64)nsecs * 0x00000005ull * HZ * lpj) >> 32));
}

/*
 * Computes 2^32 / k rounded up, for k above 1; 3 gives 1431655766.
 */
#include <qarno/math64.h>
#include <qarno/reciprocal_div.h>

u32 reciprocal_value(u32 k)
{
	u64 val = (1ull << 32) + (k - 1);
	do_div(val, k);
	return (u32)val;
}

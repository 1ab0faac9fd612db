#include <qarno/average.h>
#include <qarno/bug.h>

namespace {

bool is_power_of_2(unsigned long n) { return n != 0 && (n & (n - 1)) == 0; }

/* Floor of log2; 0 for 0, so that a bad argument cannot make a shift undefined. */
unsigned long ilog2(unsigned long n) { return n ? 31 - __builtin_clzl(n) : 0; }

} // namespace

void ewma_init(ewma *avg, unsigned long factor, unsigned long weight)
{
	WARN_ON_AT(!is_power_of_2(weight) || !is_power_of_2(factor), "lib/average", 39);
	avg->weight = ilog2(weight);
	avg->factor = ilog2(factor);
	avg->internal = 0;
}

ewma *ewma_add(ewma *avg, unsigned long val)
{
	if (avg->internal)
		avg->internal = ((avg->internal << avg->weight) - avg->internal + (val << avg->factor)) >>
				avg->weight;
	else
		avg->internal = val << avg->factor;
	return avg;
}

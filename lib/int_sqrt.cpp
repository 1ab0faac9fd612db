/* Integer square root, digit by digit over powers of four. */
#include <qarno/kernel.h>

unsigned long int_sqrt(unsigned long x)
{
	unsigned long m = 1ul << 30, y = 0;

	if (x == 0)
		return 0;
	while (m > x)
		m >>= 2;

	for (; m; m >>= 2) {
		unsigned long t = y + m;
		y >>= 1;
		if (x >= t) {
			x -= t;
			y += m;
		}
	}
	return y;
}

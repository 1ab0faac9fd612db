/*
 * Computes the greatest common divisor by Euclid's remainders, and derives the least common
 * multiple from it.
 */
#include <qarno/gcd.h>

unsigned long gcd(unsigned long a, unsigned long b)
{
	if (a < b) {
		unsigned long t = a;
		a = b;
		b = t;
	}
	// Also keeps a zero divisor out of the loop's modulo.
	if (!b)
		return a;
	for (unsigned long r; (r = a % b) != 0;) {
		a = b;
		b = r;
	}
	return b;
}

unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a * b) / gcd(a, b);
	return b ? b : a;
}

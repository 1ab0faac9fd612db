/* Greatest common divisor and least common multiple of 32-bit values. */
#pragma once

/* gcd(a, 0) is a; gcd(0, 0) is 0. */
unsigned long gcd(unsigned long a, unsigned long b);
/* The product a * b must fit 32 bits. lcm(a, 0) is a; lcm(0, 0) is 0. */
unsigned long lcm(unsigned long a, unsigned long b);

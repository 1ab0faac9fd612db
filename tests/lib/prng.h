/* A deterministic xorshift generator: the same seed gives the same workload. */
#pragma once

#include <qarno/types.h>

struct prng {
	u32 s;
	u32 next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	u32 below(u32 n) { return next() % n; }
};

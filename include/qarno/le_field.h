/*
 * A little-endian number kept as bytes, for on-media records whose fields
 * sit at any offset: MIPS traps on misaligned loads.
 */
#pragma once

#include <qarno/types.h>

template <typename T> struct le_field {
	u8 b[sizeof(T)];
	T get() const
	{
		T v = 0;
		for (int i = int(sizeof(T)) - 1; i >= 0; i--)
			v = T(v << 8 | b[i]);
		return v;
	}
	void set(T v)
	{
		for (unsigned i = 0; i < sizeof(T); i++, v = T(v >> 8))
			b[i] = u8(v);
	}
};
static_assert(sizeof(le_field<u64>) == 8 && alignof(le_field<u64>) == 1);

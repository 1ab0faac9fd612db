/* What the NOR chip models leave of a program the power cut short. */
#pragma once

#include <qarno/types.h>

namespace sim {

/* The word old on its way to want with half of the bits to clear cleared: the low ones. */
inline u16 half_programmed(u16 old, u16 want)
{
	u16 to_clear = u16(old & ~want), cleared = 0;
	for (unsigned k = unsigned(__builtin_popcount(to_clear)) / 2; k; k--) {
		cleared |= u16(to_clear & -to_clear);
		to_clear &= u16(to_clear - 1);
	}
	return u16(old & ~cleared);
}

} // namespace sim

/*
 * Exponentially weighted moving average of unsigned samples, kept scaled
 * up by 2^factor for precision; a new sample has the weight 1 / 2^weight.
 * Not locked: the caller serialises updates.
 */
#pragma once

struct ewma {
	unsigned long internal; /* average << factor; 0: no sample yet */
	unsigned long factor; /* log2 of the scaling factor */
	unsigned long weight; /* log2 of the reciprocal weight of a new sample */
};

/* factor and weight must be powers of two (a warning otherwise). */
void ewma_init(ewma *avg, unsigned long factor, unsigned long weight);
ewma *ewma_add(ewma *avg, unsigned long val);

inline unsigned long ewma_read(const ewma *avg) { return avg->internal >> avg->factor; }

/*
 * Flexible arrays: a fixed number of equal-size elements that never need
 * more than one page of contiguous memory. The one-page base holds the
 * elements themselves when they fit, else pointers to one-page parts
 * allocated when first written. Unwritten bytes hold FLEX_ARRAY_FREE
 * unless the storage was allocated zeroed. No locking: the owner
 * serialises changes.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>

constexpr unsigned FLEX_ARRAY_PART_SIZE = 4096;
constexpr unsigned FLEX_ARRAY_BASE_SIZE = 4096;
constexpr unsigned FLEX_ARRAY_BASE_BYTES_LEFT = FLEX_ARRAY_BASE_SIZE - 16;
constexpr unsigned FLEX_ARRAY_NR_BASE_PTRS = FLEX_ARRAY_BASE_BYTES_LEFT / sizeof(void *);
constexpr u8 FLEX_ARRAY_FREE = 0x6c;

struct flex_array_part {
	char elements[FLEX_ARRAY_PART_SIZE];
};

struct flex_array {
	unsigned element_size;
	unsigned total_nr_elements;
	unsigned elts_per_part;
	u32 reciprocal_elems;
	union {
		flex_array_part *parts[FLEX_ARRAY_NR_BASE_PTRS];
		char elements[FLEX_ARRAY_BASE_BYTES_LEFT];
	};
};
static_assert(sizeof(flex_array) == FLEX_ARRAY_BASE_SIZE);

flex_array *flex_array_alloc(int element_size, unsigned total, gfp_t flags);
void flex_array_free(flex_array *fa);
void flex_array_free_parts(flex_array *fa);
int flex_array_prealloc(flex_array *fa, unsigned start, unsigned nr_elements, gfp_t flags);
int flex_array_put(flex_array *fa, unsigned element_nr, const void *src, gfp_t flags);
int flex_array_clear(flex_array *fa, unsigned element_nr);
void *flex_array_get(flex_array *fa, unsigned element_nr);
void *flex_array_get_ptr(flex_array *fa, unsigned element_nr);
int flex_array_shrink(flex_array *fa);

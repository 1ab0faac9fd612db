/*
 * Flexible arrays: elements in the one-page base when they fit, else in
 * one-page parts reached through the base's pointers, allocated on first
 * write.
 */
#include <qarno/errno.h>
#include <qarno/flex_array.h>
#include <qarno/reciprocal_div.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Picks the layout for every accessor. Size and count are set once in flex_array_alloc, so the
// answer stays the same for the array's life.
bool elements_fit_in_base(const flex_array *fa)
{
	return (unsigned long long)fa->element_size * fa->total_nr_elements <= FLEX_ARRAY_BASE_BYTES_LEFT;
}

// With 100 elements per part, element 250 gives part 2, and index_inside_part then takes slot 50,
// at byte 50 * element_size.
unsigned fa_element_to_part_nr(const flex_array *fa, unsigned element_nr)
{
	/* One element a part: the reciprocal of 1 is no use. */
	if (fa->elts_per_part == 1)
		return element_nr;
	return reciprocal_divide(element_nr, fa->reciprocal_elems);
}

unsigned index_inside_part(const flex_array *fa, unsigned element_nr, unsigned part_nr)
{
	return (element_nr - part_nr * fa->elts_per_part) * fa->element_size;
}

// Takes no lock: two callers that both find the slot null would each store a part, so callers must
// serialise writes.
flex_array_part *fa_get_part(flex_array *fa, unsigned part_nr, gfp_t flags)
{
	flex_array_part *part = fa->parts[part_nr];
	if (!part) {
		part = static_cast<flex_array_part *>(kmalloc(sizeof(flex_array_part), flags));
		if (!part)
			return nullptr;
		// Marks the bytes as unused for part_is_free; with __GFP_ZERO the caller gets zeros
		// instead.
		if (!(flags & __GFP_ZERO))
			memset(part, FLEX_ARRAY_FREE, sizeof(flex_array_part));
		fa->parts[part_nr] = part;
	}
	return part;
}

/* Where an element lives; with alloc its missing part is made with flags. Null: no part. */
char *fa_element(flex_array *fa, unsigned element_nr, bool alloc, gfp_t flags)
{
	if (elements_fit_in_base(fa))
		return &fa->elements[element_nr * fa->element_size];
	unsigned part_nr = fa_element_to_part_nr(fa, element_nr);
	flex_array_part *part = alloc ? fa_get_part(fa, part_nr, flags) : fa->parts[part_nr];
	return part ? &part->elements[index_inside_part(fa, element_nr, part_nr)] : nullptr;
}

bool part_is_free(const flex_array_part *part)
{
	// Plain char may be signed, so without the cast a mark above 127 would never match.
	for (char c : part->elements)
		if ((u8)c != FLEX_ARRAY_FREE)
			return false;
	return true;
}

} // namespace

flex_array *flex_array_alloc(int element_size, unsigned total, gfp_t flags)
{
	// Only whole elements count, so none straddles two parts. A size of zero, below zero or above
	// a part gives 0, and then only an empty array passes the check on total.
	unsigned elems_per_part = element_size > 0 ? FLEX_ARRAY_PART_SIZE / (unsigned)element_size : 0;
	unsigned max_size = FLEX_ARRAY_NR_BASE_PTRS * elems_per_part;
	if (total > max_size)
		return nullptr;
	// Zeroed whatever the flags, because fa_get_part reads a null pointer as a part not yet made.
	auto *ret = static_cast<flex_array *>(kmalloc(sizeof(flex_array), flags | __GFP_ZERO));
	if (!ret)
		return nullptr;
	ret->element_size = (unsigned)element_size;
	ret->total_nr_elements = total;
	ret->elts_per_part = elems_per_part;
	ret->reciprocal_elems = elems_per_part ? reciprocal_value(elems_per_part) : 0;
	if (elements_fit_in_base(ret) && !(flags & __GFP_ZERO))
		memset(ret->elements, FLEX_ARRAY_FREE, FLEX_ARRAY_BASE_BYTES_LEFT);
	return ret;
}

// Leaves the part pointers as they are, so no element may be touched afterwards.
void flex_array_free_parts(flex_array *fa)
{
	if (elements_fit_in_base(fa))
		return;
	for (flex_array_part *part : fa->parts)
		kfree(part);
}

void flex_array_free(flex_array *fa)
{
	flex_array_free_parts(fa);
	kfree(fa);
}

// Copies element_size bytes from src. The flags matter only when the element's part has yet to be
// allocated.
int flex_array_put(flex_array *fa, unsigned element_nr, const void *src, gfp_t flags)
{
	if (element_nr >= fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;
	char *dst = fa_element(fa, element_nr, true, flags);
	if (!dst)
		return -ENOMEM;
	memcpy(dst, src, fa->element_size);
	return 0;
}

// Only marks the bytes as free; flex_array_shrink gives the memory back. An element whose part was
// never made yields -EINVAL.
int flex_array_clear(flex_array *fa, unsigned element_nr)
{
	if (element_nr >= fa->total_nr_elements)
		return -ENOSPC;
	if (!fa->element_size)
		return 0;
	char *dst = fa_element(fa, element_nr, false, 0);
	if (!dst)
		return -EINVAL;
	memset(dst, FLEX_ARRAY_FREE, fa->element_size);
	return 0;
}

int flex_array_prealloc(flex_array *fa, unsigned start, unsigned nr_elements, gfp_t flags)
{
	if (!start && !nr_elements)
		return 0;
	if (start >= fa->total_nr_elements)
		return -ENOSPC;
	if (!nr_elements)
		return 0;
	unsigned end = start + nr_elements - 1;
	// The second test catches wrap-around: start 5 with 0xffffffff elements gives end 3.
	if (end >= fa->total_nr_elements || end < start)
		return -ENOSPC;
	if (!fa->element_size || elements_fit_in_base(fa))
		return 0;
	unsigned start_part = fa_element_to_part_nr(fa, start);
	unsigned end_part = fa_element_to_part_nr(fa, end);
	// On failure the parts already made stay linked, and flex_array_free_parts releases them
	// later.
	for (unsigned part_nr = start_part; part_nr <= end_part; part_nr++)
		if (!fa_get_part(fa, part_nr, flags))
			return -ENOMEM;
	return 0;
}

// Returns a pointer into the array, not a copy; it is valid until the part is shrunk away or
// freed.
void *flex_array_get(flex_array *fa, unsigned element_nr)
{
	if (!fa->element_size || element_nr >= fa->total_nr_elements)
		return nullptr;
	return fa_element(fa, element_nr, false, 0);
}

// For arrays whose elements are themselves pointers: returns the stored pointer, not the address
// of its slot.
void *flex_array_get_ptr(flex_array *fa, unsigned element_nr)
{
	void **tmp = static_cast<void **>(flex_array_get(fa, element_nr));
	return tmp ? *tmp : nullptr;
}

int flex_array_shrink(flex_array *fa)
{
	if (!fa->total_nr_elements || !fa->element_size || elements_fit_in_base(fa))
		return 0;
	int ret = 0;
	// By reference, so that the base's own pointer is nulled and a later put makes a new part.
	for (flex_array_part *&part : fa->parts) {
		if (part && part_is_free(part)) {
			kfree(part);
			part = nullptr;
			ret++;
		}
	}
	return ret;
}

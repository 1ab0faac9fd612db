/* The hosted build's user windows for tests/ktest/user_window.h. */
#include <qarno/bootmem.h>
#include "sim/usermem.h"
#include "tests/ktest/user_window.h"

namespace {
// Lends tests one page-aligned user window at a time: a second map is refused until the first is
// unmapped.
constinit bool mapped;
}

int ktest_map_user(unsigned long base, void *backing, size_t len)
{
	unsigned long mask = PAGE_SIZE - 1;
	if (mapped || !len || len > 32768 || (base & mask) || ((unsigned long)backing & mask) || (len & mask))
		return -1;
	usermem_reset();
	// A failed map leaves the flag clear, so another attempt is allowed.
	if (usermem_map(base, backing, len, ~0ul))
		return -1;
	mapped = true;
	return 0;
}

void ktest_unmap_user()
{
	usermem_reset();
	mapped = false;
}

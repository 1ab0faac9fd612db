/*
 * Exception tables: sorting at start-up and module load, the binary search
 * the fault path runs, and the trimming of a module's table once its
 * initialisation code is freed.
 */
#include <qarno/module.h>
#include <qarno/sort.h>
#include <qarno/uaccess.h>

namespace {

int cmp_ex(const void *a, const void *b)
{
	u32 x = static_cast<const extable_entry *>(a)->insn;
	u32 y = static_cast<const extable_entry *>(b)->insn;
	return x < y ? -1 : x > y;
}

} // namespace

void sort_extable(extable_entry *first, extable_entry *end)
{
	sort(first, end - first, sizeof(extable_entry), cmp_ex, nullptr);
}

const extable_entry *search_extable(const extable_entry *first, const extable_entry *last,
				    unsigned long value)
{
	/* Signed indices: an empty range has hi = -1. */
	long lo = 0, hi = last - first;
	while (lo <= hi) {
		long mid = lo + (hi - lo) / 2;
		u32 insn = first[mid].insn;
		if (insn < value)
			lo = mid + 1;
		else if (insn > value)
			hi = mid - 1;
		else
			return &first[mid];
	}
	return nullptr;
}

void trim_init_extable(module *m)
{
	auto in_init = [m](const extable_entry &e) {
		return e.insn - (unsigned long)m->module_init < m->init_size;
	};
	while (m->num_exentries && in_init(m->extable[0])) {
		m->extable++;
		m->num_exentries--;
	}
	while (m->num_exentries && in_init(m->extable[m->num_exentries - 1]))
		m->num_exentries--;
}

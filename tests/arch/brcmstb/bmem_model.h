/*
 * What the "bmem" option promises for one value, written apart from its
 * code, and values to try it with: for the generated-input suites of the
 * option and of the boot memory map.
 */
#pragma once

#include <qarno/kernel.h>
#include <asm/bmem.h>
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"

namespace bmem_model {

using namespace number_model;

constexpr u64 KB = 1024;

struct model_regions {
	int n;
	bmem_region r[MAX_BMEM_REGIONS];
	bool disabled;
};

/* One "bmem" value on a board of dram_mb: what is recorded, and the message it gives ("" for none). */
inline void model_bmem(const char *v, unsigned long dram_mb, model_regions *m, char *msg, size_t room)
{
	msg[0] = '\0';
	if (!v) {
		snprintf(msg, room, "Malformed early option 'bmem'\n");
		return;
	}
	u64 limit = min((u64)dram_mb, 256ull) << 20;
	int used, more;
	u64 size = model_memparse(v, &used), addr = 0;
	bool has_addr = v[used] == '@';
	if (has_addr)
		addr = model_memparse(v + used + 1, &more);
	if (size > (1ull << 30) || addr > (2ull << 30)) {
		snprintf(msg, room, "bmem: argument '%s' is out of range, ignoring\n", v);
		return;
	}
	if (size == 0) {
		snprintf(msg, room, "bmem: disabling reserved memory\n");
		m->disabled = true;
		return;
	}
	if (size % (4 * KB) || addr % (4 * KB)) {
		snprintf(msg, room, "bmem: ignoring invalid range '%s' (is it missing an 'M' suffix?)\n", v);
		return;
	}
	if (!has_addr) {
		if (size >= limit) {
			snprintf(msg, room, "bmem: '%s' is larger than lower memory (%llu MB), ignoring\n", v, limit >> 20);
			return;
		}
		addr = limit - size;
	}
	if (m->n == MAX_BMEM_REGIONS) {
		snprintf(msg, room, "bmem: too many regions, ignoring extras\n");
		return;
	}
	m->r[m->n++] = { (u32)addr, (u32)size, 0 };
}

/* A bmem value: sizes and addresses of any magnitude, suffix or alignment. */
inline void bmem_value(fuzz_rng &r, char *buf, size_t size)
{
	static const char *const sizes[] = { "16M", "144M", "0", "100", "4K", "1G", "1025M", "2G", "256M", "255M",
					     "0x1000", "64m", "3g", "8k", "4097" };
	static const char *const addrs[] = { "", "", "", "@64M", "@0", "@2G", "@2049M", "@3G", "@0x1000800", "@112M",
					     "@248M", "@0x7ffff000", "@", "@x" };
	if (r.one_in(4)) {
		char a[24], b[24];
		fuzz_number_text(r, a, sizeof(a));
		fuzz_number_text(r, b, sizeof(b));
		snprintf(buf, size, r.one_in(2) ? "%s@%s" : "%s", a, b);
		fuzz_one_word(buf);
		return;
	}
	snprintf(buf, size, "%s%s", sizes[r.below(ARRAY_SIZE(sizes))], addrs[r.below(ARRAY_SIZE(addrs))]);
}

} // namespace bmem_model

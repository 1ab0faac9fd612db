/*
 * The "bmem" option with hostile values, checked against a model of its
 * rules: sizes and addresses of any magnitude and suffix, missing
 * addresses, and boards of any size the firmware may report.
 */
#include <qarno/ctype.h>
#include <qarno/ktest.h>
#include "../../ktest/console_text.h"
#include "../../ktest/fuzz.h"
#include "../../lib/number_model.h"
#include "../cpu/boot_memory.h"

using namespace boot_memory;

KTEST(arch_bmem_fuzz, lower_memory_of_4096_mb_or_more_is_256_mb)
{
	static const unsigned long sizes_mb[] = { 4096, 4352, 65536, ~0ul };
	for (unsigned long mb : sizes_mb) {
		board(mb);
		size_t mark = log_mark();
		early("bmem=144M");
		KT_EXPECT_FALSE(logged_since(mark, "bmem:"));
		KT_EXPECT_EQ(n_bmem_regions, 1);
		KT_EXPECT_EQ(bmem_regions[0].addr, 112 * MB);
		KT_EXPECT_EQ(bmem_regions[0].size, 144 * MB);

		/* without the option, the default region up to 256 MB */
		board(mb);
		KT_ASSERT_TRUE(boot());
		KT_EXPECT_EQ(n_bmem_regions, 1);
		KT_EXPECT_EQ(bmem_regions[0].addr, 64 * MB);
		KT_EXPECT_EQ(bmem_regions[0].size, 192 * MB);
		KT_EXPECT_EQ(bmem_regions[0].valid, 1);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with %lu MB\n", mb);
			return;
		}
	}
}

namespace {

using namespace number_model;

constexpr u64 KB = 1024;

u64 model_memparse(const char *s, const char **end)
{
	int used;
	u64 v = model_lenient(s, 0, &used);
	s += used;
	int shift = 0;
	switch (*s) {
	case 'G': case 'g': shift = 30; break;
	case 'M': case 'm': shift = 20; break;
	case 'K': case 'k': shift = 10; break;
	}
	if (shift) {
		v <<= shift;
		s++;
	}
	*end = s;
	return v;
}

struct model_regions {
	int n;
	bmem_region r[MAX_BMEM_REGIONS];
	bool disabled;
};

/* One "bmem" value on a board of dram_mb: what is recorded, and the message it gives ("" for none). */
void model_bmem(const char *v, unsigned long dram_mb, model_regions *m, char *msg, size_t room)
{
	msg[0] = '\0';
	if (!v) {
		snprintf(msg, room, "Malformed early option 'bmem'\n");
		return;
	}
	u64 limit = min((u64)dram_mb, 256ull) << 20;
	const char *end;
	u64 size = model_memparse(v, &end), addr = 0;
	bool has_addr = *end == '@';
	if (has_addr)
		addr = model_memparse(end + 1, &end);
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
void bmem_value(fuzz_rng &r, char *buf, size_t size)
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
		/* one word: blanks and quotes would make it more */
		for (char *p = buf; *p; p++)
			if (isspace(*p) || *p == '"')
				*p = 'x';
		return;
	}
	snprintf(buf, size, "%s%s", sizes[r.below(ARRAY_SIZE(sizes))], addrs[r.below(ARRAY_SIZE(addrs))]);
}

} // namespace

KTEST(arch_bmem_fuzz, values_match_the_model)
{
	fuzz_quiet quiet;
	fuzz_rng r(0x626d656d);
	static const unsigned long boards[] = { 32, 64, 128, 256, 512, 4096, 0x100000 };
	char line[300], value[64], msg[160];
	for (int iter = 0; iter < 6000; iter++) {
		unsigned long dram = boards[r.below(ARRAY_SIZE(boards))];
		board(dram);
		model_regions m = {};
		int words = 1 + r.below(6);
		size_t len = 0;
		u64 mark = ring_mark();
		bool all_logged = true;
		for (int k = 0; k < words; k++) {
			bool bare = r.one_in(20);
			bmem_value(r, value, sizeof(value));
			len += snprintf(line + len, sizeof(line) - len, bare ? "bmem " : "bmem=%s ", value);
			/* each word alone, so that its message is looked for right after it */
			char word[80];
			snprintf(word, sizeof(word), bare ? "bmem" : "bmem=%s", value);
			model_bmem(bare ? nullptr : value, dram, &m, msg, sizeof(msg));
			early(word);
			if (*msg && !ring_logged_since(mark, msg)) {
				all_logged = false;
				break;
			}
			mark = ring_mark();
		}
		FUZZ_EXPECT_TRUE(all_logged, "on %lu MB, \"%s\": missing \"%s\"\n", dram, fuzz_show(line), fuzz_show(msg));
		FUZZ_EXPECT_EQ(n_bmem_regions, m.n, "on %lu MB, \"%s\"\n", dram, fuzz_show(line));
		FUZZ_EXPECT_EQ(bmem_disabled, (int)m.disabled, "on %lu MB, \"%s\"\n", dram, fuzz_show(line));
		FUZZ_EXPECT_TRUE(!memcmp(bmem_regions, m.r, sizeof(m.r[0]) * m.n), "on %lu MB, \"%s\"\n", dram,
				 fuzz_show(line));
	}
}

/*
 * Generated clear_page and copy_page: the product's routines word for word,
 * the parameters per processor family, the generator's checks, and each
 * routine run by a small interpreter of the instructions it uses, which
 * checks what it writes, reads and prefetches.
 */
#include <asm/page-gen.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

constexpr size_t PAGE = 4096;

/* The product: the 34K-class core, with usable prefetch and 32-byte lines, MIPS32 release 2. */
constexpr page_gen_cpu product = {
	.options = 0x0045228b,
	.isa_level = 0x63,
	.processor_id = 0x00019500,
	.scache_line_size = 0,
	.family = PAGE_GEN_OTHER,
};

/* The product's routines as the generator must lay them out, assembled by mipsel-linux-gnu-as. */
constexpr u32 product_clear[] = {
	0x34860f80, 0xcc9e0000, 0xcc9e0020, 0xcc9e0040, 0xcc9e0060, 0xcc9e0080, 0xac800000,
	0xac800004, 0xac800008, 0xac80000c, 0x24840020, 0xac80fff0, 0xac80fff4, 0xac80fff8,
	0x1486fff6, 0xac80fffc, 0x24860080, 0xac800000, 0xac800004, 0xac800008, 0xac80000c,
	0x24840020, 0xac80fff0, 0xac80fff4, 0xac80fff8, 0x1486fff7, 0xac80fffc, 0x03e00008,
	0x00000000,
};
static_assert(ARRAY_SIZE(product_clear) == 29);

constexpr u32 product_copy[] = {
	0x34860f00, 0xcca40000, 0xcca40020, 0xcca40040, 0xcca40060, 0xcca40080, 0xcca400a0,
	0xcca400c0, 0xcca400e0, 0xcc9e0000, 0xcc9e0020, 0xcc9e0040, 0xcc9e0060, 0xcca40100,
	0x8ca80000, 0x8ca90004, 0x8caa0008, 0x8cab000c, 0xcc9e0080, 0xac880000, 0xac890004,
	0xac8a0008, 0xac8b000c, 0x24a50020, 0x24840020, 0x8ca8fff0, 0x8ca9fff4, 0x8caafff8,
	0x8cabfffc, 0xac88fff0, 0xac89fff4, 0xac8afff8, 0x14c4ffec, 0xac8bfffc, 0x24860080,
	0x8ca80000, 0x8ca90004, 0x8caa0008, 0x8cab000c, 0xcc9e0080, 0xac880000, 0xac890004,
	0xac8a0008, 0xac8b000c, 0x24a50020, 0x24840020, 0x8ca8fff0, 0x8ca9fff4, 0x8caafff8,
	0x8cabfffc, 0xac88fff0, 0xac89fff4, 0xac8afff8, 0x14c4ffed, 0xac8bfffc, 0x24860080,
	0x8ca80000, 0x8ca90004, 0x8caa0008, 0x8cab000c, 0xac880000, 0xac890004, 0xac8a0008,
	0xac8b000c, 0x24a50020, 0x24840020, 0x8ca8fff0, 0x8ca9fff4, 0x8caafff8, 0x8cabfffc,
	0xac88fff0, 0xac89fff4, 0xac8afff8, 0x14c4ffee, 0xac8bfffc, 0x03e00008, 0x00000000,
};
static_assert(ARRAY_SIZE(product_copy) == 77);

} // namespace

KTEST(arch_page, code_areas_have_their_fixed_sizes)
{
	KT_EXPECT_EQ((size_t)(__clear_page_end - __clear_page_start), CLEAR_PAGE_AREA_WORDS);
	KT_EXPECT_EQ((size_t)((char *)__clear_page_end - (char *)__clear_page_start), 296u);
	KT_EXPECT_EQ((size_t)(__copy_page_end - __copy_page_start), COPY_PAGE_AREA_WORDS);
	KT_EXPECT_EQ((size_t)((char *)__copy_page_end - (char *)__copy_page_start), 1352u);
}

KTEST(arch_page, product_routines_word_for_word)
{
	/* Mark the areas so that words past the routines show whether they were touched. */
	for (u32 *w = __clear_page_start; w < __clear_page_end; w++)
		*w = 0xdeadbeef;
	for (u32 *w = __copy_page_start; w < __copy_page_end; w++)
		*w = 0xdeadbeef;

	build_clear_page(&product);
	build_copy_page(&product);

	KT_EXPECT_MEMEQ(__clear_page_start, product_clear, sizeof(product_clear));
	KT_EXPECT_EQ(__clear_page_start[0], 0x34860f80u);  /* ori a2, a0, 0xf80 */
	KT_EXPECT_EQ(__clear_page_start[28], 0x00000000u); /* nop after jr ra */
	KT_EXPECT_EQ(__clear_page_start[29], 0xdeadbeefu);
	KT_EXPECT_MEMEQ(__copy_page_start, product_copy, sizeof(product_copy));
	KT_EXPECT_EQ(__copy_page_start[0], 0x34860f00u);  /* ori a2, a0, 0xf00 */
	KT_EXPECT_EQ(__copy_page_start[75], 0x03e00008u); /* jr ra */
	KT_EXPECT_EQ(__copy_page_start[77], 0xdeadbeefu);
	KT_EXPECT_EQ(__copy_page_end[-1], 0xdeadbeefu);
}

namespace {

struct params_case {
	const char *name;
	page_gen_cpu cpu;
	/* clear word, line, clear bias, load bias, store bias, src hint, dst hint, half clear, half copy */
	int want[9];
};

constexpr params_case params_cases[] = {
	{ "product", product, { 4, 32, 128, 256, 128, 4, 30, 16, 16 } },
	{ "R10000 (MIPS IV)", { 0x40000, 0x0f, 0x0900, 64, PAGE_GEN_R10000 },
	  { 8, 32, 512, 256, 256, 4, 5, 32, 16 } },
	{ "R5500", { 0x40800, 0x0f, 0x5500, 0, PAGE_GEN_R5500 }, { 8, 32, 0, 256, 0, 0, 0, 32, 16 } },
	{ "SB1 revision 1", { 0x40000, 0xbf, 0x00040101, 0, PAGE_GEN_SB1 },
	  { 8, 32, 128, 128, 128, 0, 1, 32, 16 } },
	{ "SB1 revision 2", { 0x40000, 0xbf, 0x00040102, 0, PAGE_GEN_SB1 },
	  { 8, 32, 128, 128, 128, 4, 5, 32, 16 } },
	{ "SB1A", { 0x40000, 0xbf, 0x00041100, 0, PAGE_GEN_SB1A }, { 8, 32, 128, 128, 128, 4, 5, 32, 16 } },
	{ "no prefetch, primary create-dirty-exclusive", { 0x800, 0x63, 0, 0, PAGE_GEN_OTHER },
	  { 4, 32, 0, 0, 0, 0, 0, 16, 16 } },
	{ "secondary create-dirty-exclusive, 128-byte lines", { 0x1800, 0x63, 0, 128, PAGE_GEN_OTHER },
	  { 4, 128, 0, 0, 0, 0, 0, 64, 64 } },
	{ "neither", { 0x0001228b, 0x63, 0, 0, PAGE_GEN_OTHER }, { 4, 0, 0, 0, 0, 0, 0, 16, 16 } },
	{ "MIPS64 release 2 with prefetch", { 0x40000, 0x1ff, 0, 0, PAGE_GEN_OTHER },
	  { 8, 32, 128, 256, 128, 4, 30, 32, 16 } },
};

} // namespace

KTEST(arch_page, prefetch_parameters_per_processor)
{
	for (const params_case &c : params_cases) {
		page_gen_params p;
		memset(&p, 0xa5, sizeof(p));
		set_prefetch_parameters(&c.cpu, &p);
		const int got[9] = { p.clear_word_size, p.cache_line_size, p.pref_bias_clear_store,
				     p.pref_bias_copy_load, p.pref_bias_copy_store, p.pref_src_mode,
				     p.pref_dst_mode, p.half_clear_loop_size, p.half_copy_loop_size };
		bool same = memcmp(got, c.want, sizeof(got)) == 0;
		if (!same)
			printk("case: %s\n", c.name);
		KT_EXPECT_MEMEQ(got, c.want, sizeof(got));
		KT_EXPECT_EQ(p.copy_word_size, 4);
	}
}

namespace {

/* Pages for the interpreter: guards around the destination and the source. */
constexpr size_t NPAGES = 5;
constexpr size_t DST = 1, SRC = 3;
alignas(4096) u8 pages[NPAGES][PAGE];

struct run_result {
	bool ok;
	const char *fault;
	unsigned branch_runs[400]; /* per word: times a branch there was executed */
	unsigned prefs, cache_ops;
};

bool inside(u32 addr, size_t len, size_t page)
{
	u32 base = (u32)(uintptr_t)pages[page];
	return addr >= base && addr + len <= base + PAGE;
}

/*
 * Runs the instructions the generators emit, with their delay slots. Every
 * store must land in the destination page, every load come from the source
 * page, every prefetch or create-dirty-exclusive fall inside its page with
 * the expected hint or operation.
 */
void run(const u32 *code, size_t n, const page_gen_params &p, run_result *res)
{
	constexpr u32 RETURNED = 0xffffffff;
	u32 r[32] = {};
	r[4] = (u32)(uintptr_t)pages[DST];
	r[5] = (u32)(uintptr_t)pages[SRC];
	r[31] = 0x80001234;
	memset(res, 0, sizeof(*res));
	res->fault = "no return";

	u32 pc = 0, npc = 1;
	for (unsigned steps = 0; steps < 100000; steps++) {
		if (pc == RETURNED) {
			res->ok = true;
			res->fault = nullptr;
			return;
		}
		if (pc >= n || pc >= ARRAY_SIZE(res->branch_runs)) {
			res->fault = "ran off the code";
			return;
		}
		u32 w = code[pc];
		unsigned op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
		unsigned sa = (w >> 6) & 31, func = w & 63;
		s32 imm = (s16)(w & 0xffff);
		u32 uimm = w & 0xffff, addr = r[rs] + imm;
		u32 nnpc = npc + 1;

		switch (op) {
		case 0x00:
			if (func == 0x21) {
				r[rd] = r[rs] + r[rt];
			} else if (func == 0x00) {
				r[rd] = r[rt] << sa;
			} else if (func == 0x08 && rs == 31 && r[31] == 0x80001234) {
				nnpc = RETURNED;
			} else {
				res->fault = "unexpected special instruction";
				return;
			}
			break;
		case 0x05: /* bne */
			res->branch_runs[pc]++;
			if (r[rs] != r[rt])
				nnpc = pc + 1 + imm;
			break;
		case 0x09: /* addiu */
			r[rt] = r[rs] + imm;
			break;
		case 0x0d: /* ori */
			r[rt] = r[rs] | uimm;
			break;
		case 0x0f: /* lui */
			r[rt] = uimm << 16;
			break;
		case 0x23: /* lw */
			if (!inside(addr, 4, SRC) || rs != 5) {
				res->fault = "load outside the source page";
				return;
			}
			r[rt] = *(u32 *)(uintptr_t)addr;
			break;
		case 0x2b: /* sw */
			if (!inside(addr, 4, DST) || rs != 4) {
				res->fault = "store outside the destination page";
				return;
			}
			*(u32 *)(uintptr_t)addr = r[rt];
			break;
		case 0x3f: /* sd, of $0 only */
			if (!inside(addr, 8, DST) || rs != 4 || rt != 0 || (addr & 7)) {
				res->fault = "bad 64-bit store";
				return;
			}
			memset((void *)(uintptr_t)addr, 0, 8);
			break;
		case 0x33: /* pref */
			res->prefs++;
			if (!(rs == 4 && rt == (unsigned)p.pref_dst_mode && inside(addr, 1, DST)) &&
			    !(rs == 5 && rt == (unsigned)p.pref_src_mode && inside(addr, 1, SRC))) {
				res->fault = "prefetch outside its page or with the wrong hint";
				return;
			}
			break;
		case 0x2f: /* cache: create dirty exclusive of a destination line */
			res->cache_ops++;
			if (rs != 4 || (rt != 13 && rt != 15) || !inside(addr, 1, DST) ||
			    p.cache_line_size <= 0 || addr % p.cache_line_size) {
				res->fault = "bad cache operation";
				return;
			}
			break;
		default:
			res->fault = "unexpected instruction";
			return;
		}
		r[0] = 0;
		pc = npc;
		npc = nnpc;
	}
}

void fill_pages()
{
	for (size_t i = 0; i < NPAGES; i++)
		for (size_t j = 0; j < PAGE; j++)
			pages[i][j] = (u8)(i * 37 + j * 7 + (j >> 8));
}

bool page_is(size_t page, const u8 *want)
{
	return memcmp(pages[page], want, PAGE) == 0;
}

u32 generated[COPY_PAGE_AREA_WORDS];

/* A routine must do its page's work and nothing else, whatever the parameters. */
void check_routines(const char *name, const page_gen_params &p, unsigned want_clear_loops,
		    unsigned want_copy_loops)
{
	static u8 before[NPAGES][PAGE];
	static u8 zero[PAGE];
	run_result res;

	int n = page_gen_clear(&p, generated, CLEAR_PAGE_AREA_WORDS);
	KT_ASSERT_GT(n, 0);
	fill_pages();
	memcpy(before, pages, sizeof(pages));
	run(generated, n, p, &res);
	if (!res.ok)
		printk("case %s: clear_page: %s\n", name, res.fault);
	KT_EXPECT_TRUE(res.ok);
	KT_EXPECT_TRUE(page_is(DST, zero));
	for (size_t i = 0; i < NPAGES; i++)
		if (i != DST)
			KT_EXPECT_TRUE(page_is(i, before[i]));
	unsigned loops = 0;
	for (unsigned runs : res.branch_runs)
		loops += runs;
	KT_EXPECT_EQ(loops, want_clear_loops);

	n = page_gen_copy(&p, generated, COPY_PAGE_AREA_WORDS);
	KT_ASSERT_GT(n, 0);
	fill_pages();
	memcpy(before, pages, sizeof(pages));
	run(generated, n, p, &res);
	if (!res.ok)
		printk("case %s: copy_page: %s\n", name, res.fault);
	KT_EXPECT_TRUE(res.ok);
	KT_EXPECT_TRUE(page_is(DST, before[SRC]));
	for (size_t i = 0; i < NPAGES; i++)
		if (i != DST)
			KT_EXPECT_TRUE(page_is(i, before[i]));
	loops = 0;
	for (unsigned runs : res.branch_runs)
		loops += runs;
	KT_EXPECT_EQ(loops, want_copy_loops);
}

} // namespace

KTEST(arch_page, product_routines_run_clear_and_copy_the_page_only)
{
	page_gen_params p;
	set_prefetch_parameters(&product, &p);
	run_result res;

	KT_ASSERT_EQ(page_gen_clear(&p, generated, CLEAR_PAGE_AREA_WORDS), 29);
	fill_pages();
	run(generated, 29, p, &res);
	KT_ASSERT_TRUE(res.ok);
	/* The prefetching loop 124 times, the tail loop 4 times; one prefetch per line and 4 ahead. */
	KT_EXPECT_EQ(res.branch_runs[14], 124u);
	KT_EXPECT_EQ(res.branch_runs[25], 4u);
	KT_EXPECT_EQ(res.prefs, 4u + 124u);

	KT_ASSERT_EQ(page_gen_copy(&p, generated, COPY_PAGE_AREA_WORDS), 77);
	fill_pages();
	run(generated, 77, p, &res);
	KT_ASSERT_TRUE(res.ok);
	KT_EXPECT_EQ(res.branch_runs[32], 120u);
	KT_EXPECT_EQ(res.branch_runs[53], 4u);
	KT_EXPECT_EQ(res.branch_runs[73], 4u);
	KT_EXPECT_EQ(res.prefs, 8u + 4u + 120u * 2 + 4u);

	check_routines("product", p, 128, 128);
}

KTEST(arch_page, every_family_gets_routines_that_stay_in_the_page)
{
	for (const params_case &c : params_cases) {
		page_gen_params p;
		set_prefetch_parameters(&c.cpu, &p);
		unsigned clear_step = 2 * p.half_clear_loop_size, copy_step = 2 * p.half_copy_loop_size;
		check_routines(c.name, p, PAGE / clear_step, PAGE / copy_step);
	}
}

KTEST(arch_page, create_dirty_exclusive_without_prefetch)
{
	/* Each 32-byte step starts with cache 13 at its line; no pref; no tail loop. */
	static constexpr u32 want[] = {
		0x24861000, 0xbc8d0000, 0xac800000, 0xac800004, 0xac800008, 0xac80000c, 0x24840020,
		0xac80fff0, 0xac80fff4, 0xac80fff8, 0x1486fff6, 0xac80fffc, 0x03e00008, 0x00000000,
	};
	page_gen_cpu cpu = { 0x800, 0x63, 0, 0, PAGE_GEN_OTHER };
	page_gen_params p;
	set_prefetch_parameters(&cpu, &p);
	KT_ASSERT_EQ(page_gen_clear(&p, generated, CLEAR_PAGE_AREA_WORDS), (int)ARRAY_SIZE(want));
	KT_EXPECT_MEMEQ(generated, want, sizeof(want));

	run_result res;
	fill_pages();
	run(generated, ARRAY_SIZE(want), p, &res);
	KT_EXPECT_TRUE(res.ok);
	KT_EXPECT_EQ(res.cache_ops, 128u);
	KT_EXPECT_EQ(res.prefs, 0u);
}

KTEST(arch_page, sixty_four_bit_isa_clears_with_sd)
{
	/* sd $0 in 8-byte steps; a 32-byte half loop on 32-byte lines, so a pref in each half. */
	static constexpr u32 want_head[] = {
		0x34860f80, 0xcc9e0000, 0xcc9e0020, 0xcc9e0040, 0xcc9e0060, 0xcc9e0080,
		0xfc800000, 0xfc800008, 0xfc800010, 0xfc800018, 0x24840040, 0xcc9e0060,
		0xfc80ffe0, 0xfc80ffe8, 0xfc80fff0, 0x1486fff5, 0xfc80fff8, 0x24860080,
	};
	page_gen_cpu cpu = { 0x40000, 0x1ff, 0, 0, PAGE_GEN_OTHER };
	page_gen_params p;
	set_prefetch_parameters(&cpu, &p);
	int n = page_gen_clear(&p, generated, CLEAR_PAGE_AREA_WORDS);
	KT_ASSERT_EQ(n, (int)ARRAY_SIZE(want_head) + 12);
	KT_EXPECT_MEMEQ(generated, want_head, sizeof(want_head));
}

KTEST(arch_page, routine_longer_than_its_area_is_refused_untouched)
{
	page_gen_params p;
	set_prefetch_parameters(&product, &p);
	u32 out[COPY_PAGE_AREA_WORDS];
	memset(out, 0xee, sizeof(out));
	KT_EXPECT_EQ(page_gen_clear(&p, out, 28), -ENOSPC);
	KT_EXPECT_EQ(page_gen_copy(&p, out, 76), -ENOSPC);
	KT_EXPECT_EQ(out[0], 0xeeeeeeeeu);
	KT_EXPECT_EQ(page_gen_clear(&p, out, 29), 29);
	KT_EXPECT_EQ(page_gen_copy(&p, out, 77), 77);
}

KTEST(arch_page, biases_against_the_rules_are_refused)
{
	page_gen_params base;
	set_prefetch_parameters(&product, &base);
	u32 out[COPY_PAGE_AREA_WORDS];

	static constexpr int bad_clear[] = { 4, 12, 4096 + 32, -32 };
	for (int bias : bad_clear) {
		page_gen_params p = base;
		p.pref_bias_clear_store = bias;
		KT_EXPECT_EQ(page_gen_clear(&p, out, CLEAR_PAGE_AREA_WORDS), -EINVAL);
	}
	static constexpr struct {
		int load, store;
	} bad_copy[] = { { 256, 16 }, { 48, 0 }, { 128, 256 }, { 4096 + 32, 0 } };
	for (const auto &b : bad_copy) {
		page_gen_params p = base;
		p.pref_bias_copy_load = b.load;
		p.pref_bias_copy_store = b.store;
		KT_EXPECT_EQ(page_gen_copy(&p, out, COPY_PAGE_AREA_WORDS), -EINVAL);
	}
}

/*
 * The loops end only when a0 meets the end marker exactly and run at least
 * once: a bias of the whole page, or one the loop step does not divide,
 * would keep clearing or copying past the page. Such biases are refused.
 */
KTEST(arch_page, bias_that_would_run_past_the_page_is_refused)
{
	page_gen_params base;
	set_prefetch_parameters(&product, &base);
	u32 out[COPY_PAGE_AREA_WORDS];

	page_gen_params p = base;
	p.pref_bias_clear_store = 4096;
	KT_EXPECT_EQ(page_gen_clear(&p, out, CLEAR_PAGE_AREA_WORDS), -EINVAL);
	p.pref_bias_clear_store = 8; /* a multiple of two words, not of the 32-byte step */
	KT_EXPECT_EQ(page_gen_clear(&p, out, CLEAR_PAGE_AREA_WORDS), -EINVAL);

	p = base;
	p.pref_bias_copy_load = 4096;
	p.pref_bias_copy_store = 4096;
	KT_EXPECT_EQ(page_gen_copy(&p, out, COPY_PAGE_AREA_WORDS), -EINVAL);
	p.pref_bias_copy_load = 256;
	p.pref_bias_copy_store = 160; /* a multiple of eight words, not of the 128-byte step */
	p.half_copy_loop_size = 64;
	KT_EXPECT_EQ(page_gen_copy(&p, out, COPY_PAGE_AREA_WORDS), -EINVAL);

	/* The largest bias allowed still stays inside the page: one prefetching step, then the tail. */
	p = base;
	p.pref_bias_clear_store = 4096 - 32;
	p.pref_bias_copy_load = 4096 - 32;
	p.pref_bias_copy_store = 4096 - 32;
	check_routines("largest biases", p, 128, 128);
}

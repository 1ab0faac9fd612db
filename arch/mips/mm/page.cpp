/*
 * Generated clear_page and copy_page.
 *
 * Each routine is one loop over the page unrolled across a cache line (two
 * half loops, the loop branch's delay slot filled by the last store), with
 * one prefetch (or create-dirty-exclusive operation) per line a fixed
 * distance ahead; the last bias-sized part of the page runs in loops with
 * fewer prefetches, so that no prefetch reaches beyond the page. The code is
 * built in a start-up work buffer and copied into its area only once it is
 * known to fit, so an oversized routine never overwrites what follows.
 */
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/page-gen.h>
#include <asm/uasm.h>
#include <qarno/bug.h>
#include <qarno/compiler.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>

asm(PAGE_GEN_AREA(clear_page, 74) PAGE_GEN_AREA(copy_page, 338));

namespace {

constexpr int PAGE_BYTES = (int)PAGE_SIZE; /* the generator reckons in ints */

/* ISA levels with 64-bit registers. */
constexpr u32 ISA_64BIT = MIPS_CPU_ISA_III | MIPS_CPU_ISA_IV | MIPS_CPU_ISA_V | MIPS_CPU_ISA_M64R1 | MIPS_CPU_ISA_M64R2;

/* PREF hints. */
constexpr int PREF_LOAD = 0, PREF_STORE = 1, PREF_LOAD_STREAMED = 4, PREF_STORE_STREAMED = 5,
	      PREF_PREPARE_FOR_STORE = 30;

enum page_label : int {
	label_clear_nopref = 1,
	label_clear_pref = 2,
	label_copy_nopref = 3,
	label_copy_pref_both = 4,
	label_copy_pref_store = 5,
};

/*
 * Worst case of either routine: at most one prefetch per stored word, half
 * loops of at most 16 words, three loops of the copy: well below 512 words.
 */
constexpr size_t WORK_WORDS = 512;

struct gen_state {
	const page_gen_params *p;
	u32 *buf;
	uasm_label *l;
	uasm_reloc *r;
};

__initdata u32 work[WORK_WORDS];
__initdata uasm_label labels[5];
__initdata uasm_reloc relocs[5];

__init void start(gen_state *g, const page_gen_params *p)
{
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	g->p = p;
	g->buf = work;
	g->l = labels;
	g->r = relocs;
}

/* Resolve the branches and move the routine to out when it fits. */
__init int finish(gen_state *g, u32 *out, size_t max_words)
{
	size_t n = g->buf - work;
	BUG_ON(n > WORK_WORDS);
	if (n > max_words)
		return -ENOSPC;
	uasm_resolve_relocs(relocs, labels);
	/* The branches are PC-relative and all inside the routine: it moves as is. */
	memcpy(out, work, n * sizeof(u32));
	return (int)n;
}

__init void add_imm(gen_state *g, unsigned rd, unsigned rs, int imm)
{
	if (imm > 0x7fff) {
		uasm_i_lui(&g->buf, REG_T9, uasm_rel_hi(imm));
		uasm_i_addiu(&g->buf, REG_T9, REG_T9, uasm_rel_lo(imm));
		uasm_i_addu(&g->buf, rd, rs, REG_T9);
	} else {
		uasm_i_addiu(&g->buf, rd, rs, imm);
	}
}

/* a2 = a0 + (page size - bias): the page is aligned, so ori when a bias leaves room. */
__init void set_end_marker(gen_state *g, int bias)
{
	if (bias)
		uasm_i_ori(&g->buf, REG_A2, REG_A0, PAGE_BYTES - bias);
	else
		add_imm(g, REG_A2, REG_A0, PAGE_BYTES);
}

/* A line size of 0 has only 0 as a multiple. */
__init bool on_line(const page_gen_params *p, int off)
{
	return p->cache_line_size ? off % p->cache_line_size == 0 : off == 0;
}

/* Prefetch of the destination line at off (a0): pref ahead, or create it dirty in the cache. */
__init void dst_pref(gen_state *g, int off, int bias, int half_loop)
{
	const page_gen_params *p = g->p;
	if (!on_line(p, off))
		return;
	if (bias) {
		uasm_i_pref(&g->buf, p->pref_dst_mode, bias + off, REG_A0);
	} else if (p->cache_line_size == 2 * half_loop) {
		if (p->options & MIPS_CPU_CACHE_CDEX_S)
			uasm_i_cache(&g->buf, Create_Dirty_Excl_SD, off, REG_A0);
		else if (p->options & MIPS_CPU_CACHE_CDEX_P)
			uasm_i_cache(&g->buf, Create_Dirty_Excl_D, off, REG_A0);
	}
}

__init void clear_pref(gen_state *g, int off)
{
	dst_pref(g, off, g->p->pref_bias_clear_store, g->p->half_clear_loop_size);
}

__init void copy_store_pref(gen_state *g, int off)
{
	dst_pref(g, off, g->p->pref_bias_copy_store, g->p->half_copy_loop_size);
}

__init void copy_load_pref(gen_state *g, int off)
{
	const page_gen_params *p = g->p;
	if (on_line(p, off) && p->pref_bias_copy_load)
		uasm_i_pref(&g->buf, p->pref_src_mode, p->pref_bias_copy_load + off, REG_A1);
}

__init void clear_store(gen_state *g, int off)
{
	if (g->p->clear_word_size == 8)
		uasm_i_sd(&g->buf, REG_ZERO, off, REG_A0);
	else
		uasm_i_sw(&g->buf, REG_ZERO, off, REG_A0);
}

/* Number of bytes warmed up before the loop: up to eight lines of the bias. */
__init int warm_up_bytes(const page_gen_params *p, int bias)
{
	if (!p->cache_line_size)
		return 0;
	return min(8, bias / p->cache_line_size) * p->cache_line_size;
}

__init void clear_loop(gen_state *g, bool pref, int label)
{
	const page_gen_params *p = g->p;
	int ws = p->clear_word_size;
	int off;

	uasm_build_label(&g->l, g->buf, label);
	for (off = 0; off < p->half_clear_loop_size; off += ws) {
		if (pref)
			clear_pref(g, off);
		clear_store(g, off);
	}
	add_imm(g, REG_A0, REG_A0, 2 * off);
	for (off = -off; off < 0; off += ws) {
		if (pref)
			clear_pref(g, off);
		/* The last store fills the branch's delay slot. */
		if (off == -ws)
			uasm_il_bne(&g->buf, &g->r, REG_A0, REG_A2, label);
		clear_store(g, off);
	}
}

__init void copy_group(gen_state *g, int off, bool load_pref, bool store_pref, int label)
{
	static constexpr unsigned regs[4] = { REG_T0, REG_T1, REG_T2, REG_T3 };
	int ws = g->p->copy_word_size;

	for (int i = 0; i < 4; i++) {
		if (load_pref)
			copy_load_pref(g, off + i * ws);
		uasm_i_lw(&g->buf, regs[i], off + i * ws, REG_A1);
	}
	for (int i = 0; i < 4; i++) {
		if (store_pref)
			copy_store_pref(g, off + i * ws);
		/* The last store of the loop fills the branch's delay slot. */
		if (label && i == 3)
			uasm_il_bne(&g->buf, &g->r, REG_A2, REG_A0, label);
		uasm_i_sw(&g->buf, regs[i], off + i * ws, REG_A0);
	}
}

__init void copy_loop(gen_state *g, bool load_pref, bool store_pref, int label)
{
	const page_gen_params *p = g->p;
	int group = 4 * p->copy_word_size;
	int off;

	uasm_build_label(&g->l, g->buf, label);
	for (off = 0; off < p->half_copy_loop_size; off += group)
		copy_group(g, off, load_pref, store_pref, 0);
	add_imm(g, REG_A1, REG_A1, 2 * off);
	add_imm(g, REG_A0, REG_A0, 2 * off);
	for (off = -off; off < 0; off += group)
		copy_group(g, off, load_pref, store_pref, off == -group ? label : 0);
}

/*
 * A half loop of whole units (words, or groups of four words) within the
 * unrolling limit, whose two halves divide the page: the parameters always
 * give one; anything else could not end on its marker.
 */
__init bool loop_fits_page(int half, int unit, int limit)
{
	return half > 0 && half <= limit && half % unit == 0 && PAGE_BYTES % (2 * half) == 0;
}

__init void jr_ra(gen_state *g)
{
	uasm_i_jr(&g->buf, REG_RA);
	uasm_i_nop(&g->buf);
}

} // namespace

__init void set_prefetch_parameters(const page_gen_cpu *cpu, page_gen_params *p)
{
	*p = {};
	p->options = cpu->options;
	p->clear_word_size = (cpu->isa_level & ISA_64BIT) ? 8 : 4;
	p->copy_word_size = 4;

	if (cpu->options & MIPS_CPU_PREFETCH) {
		p->cache_line_size = 32;
		switch (cpu->family) {
		case PAGE_GEN_R5500:
			p->pref_bias_clear_store = 0;
			p->pref_bias_copy_load = 256;
			p->pref_bias_copy_store = 0;
			p->pref_src_mode = PREF_LOAD;
			p->pref_dst_mode = PREF_LOAD;
			break;
		case PAGE_GEN_R10000:
			p->pref_bias_clear_store = 512;
			p->pref_bias_copy_load = 256;
			p->pref_bias_copy_store = 256;
			p->pref_src_mode = PREF_LOAD_STREAMED;
			p->pref_dst_mode = PREF_STORE_STREAMED;
			break;
		case PAGE_GEN_SB1:
		case PAGE_GEN_SB1A:
			p->pref_bias_clear_store = 128;
			p->pref_bias_copy_load = 128;
			p->pref_bias_copy_store = 128;
			if (cpu->family == PAGE_GEN_SB1A || PRID_REV(cpu->processor_id) >= 2) {
				p->pref_src_mode = PREF_LOAD_STREAMED;
				p->pref_dst_mode = PREF_STORE_STREAMED;
			} else {
				p->pref_src_mode = PREF_LOAD;
				p->pref_dst_mode = PREF_STORE;
			}
			break;
		case PAGE_GEN_OTHER:
			p->pref_bias_clear_store = 128;
			p->pref_bias_copy_load = 256;
			p->pref_bias_copy_store = 128;
			p->pref_src_mode = PREF_LOAD_STREAMED;
			p->pref_dst_mode = PREF_PREPARE_FOR_STORE;
			break;
		}
	} else if (cpu->options & MIPS_CPU_CACHE_CDEX_S) {
		p->cache_line_size = (int)cpu->scache_line_size;
	} else if (cpu->options & MIPS_CPU_CACHE_CDEX_P) {
		p->cache_line_size = 32;
	}

	p->half_clear_loop_size = min(16 * p->clear_word_size,
				      max(p->cache_line_size / 2, 4 * p->clear_word_size));
	p->half_copy_loop_size = min(16 * p->copy_word_size,
				     max(p->cache_line_size / 2, 4 * p->copy_word_size));
}

__init int page_gen_clear(const page_gen_params *p, u32 *out, size_t max_words)
{
	int bias = p->pref_bias_clear_store;
	int ws = p->clear_word_size;

	int step = 2 * p->half_clear_loop_size;

	if ((ws != 4 && ws != 8) || !loop_fits_page(p->half_clear_loop_size, ws, 16 * ws) ||
	    p->cache_line_size < 0)
		return -EINVAL;
	if (bias < 0 || bias % (2 * ws) || bias > PAGE_BYTES)
		return -EINVAL;
	/*
	 * The loops end when a0 meets the end marker exactly and run at least
	 * once: a bias off the loop step, or of the whole page, would let the
	 * routine run past the page.
	 */
	if (bias % step || bias == PAGE_BYTES)
		return -EINVAL;

	gen_state g;
	start(&g, p);
	set_end_marker(&g, bias);
	for (int off = warm_up_bytes(p, bias); off > 0; off -= p->cache_line_size)
		clear_pref(&g, -off);
	clear_loop(&g, true, label_clear_pref);
	if (bias) {
		add_imm(&g, REG_A2, REG_A0, bias);
		clear_loop(&g, false, label_clear_nopref);
	}
	jr_ra(&g);
	return finish(&g, out, max_words);
}

__init int page_gen_copy(const page_gen_params *p, u32 *out, size_t max_words)
{
	int load = p->pref_bias_copy_load;
	int store = p->pref_bias_copy_store;
	int ws = p->copy_word_size;

	int step = 2 * p->half_copy_loop_size;

	if (ws != 4 || !loop_fits_page(p->half_copy_loop_size, 4 * ws, 16 * ws) ||
	    p->cache_line_size < 0)
		return -EINVAL;
	if (load < 0 || store < 0 || load % (8 * ws) || store % (8 * ws) || load > PAGE_BYTES ||
	    store > load)
		return -EINVAL;
	/* As for clearing: every loop must meet its end marker inside the page. */
	if (load % step || store % step || load == PAGE_BYTES)
		return -EINVAL;

	gen_state g;
	start(&g, p);
	set_end_marker(&g, load);
	for (int off = warm_up_bytes(p, load); off > 0; off -= p->cache_line_size)
		copy_load_pref(&g, -off);
	for (int off = warm_up_bytes(p, store); off > 0; off -= p->cache_line_size)
		copy_store_pref(&g, -off);
	copy_loop(&g, true, true, label_copy_pref_both);
	if (load - store) {
		add_imm(&g, REG_A2, REG_A0, load - store);
		copy_loop(&g, false, true, label_copy_pref_store);
	}
	if (store) {
		add_imm(&g, REG_A2, REG_A0, store);
		copy_loop(&g, false, false, label_copy_nopref);
	}
	jr_ra(&g);
	return finish(&g, out, max_words);
}

static __initdata page_gen_params page_gen;

__init void build_clear_page(const page_gen_cpu *cpu)
{
	set_prefetch_parameters(cpu, &page_gen);
	BUG_ON(page_gen_clear(&page_gen, __clear_page_start, __clear_page_end - __clear_page_start) < 0);
}

__init void build_copy_page(const page_gen_cpu *cpu)
{
	set_prefetch_parameters(cpu, &page_gen);
	BUG_ON(page_gen_copy(&page_gen, __copy_page_start, __copy_page_end - __copy_page_start) < 0);
}

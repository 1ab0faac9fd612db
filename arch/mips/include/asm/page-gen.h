/*
 * clear_page and copy_page, generated at start-up into two fixed code
 * areas so that unrolling, prefetch distance and hint, and create-dirty-
 * exclusive cache operations match the processor found.
 *
 * The generators take the few facts of the processor record they need as a
 * page_gen_cpu; the cache set-up fills it from cpu_data once the caches are
 * probed, and calls build_clear_page, then build_copy_page, before it
 * flushes the caches (which makes the new code visible to instruction
 * fetch). Start-up code, one processor, no locking.
 */
#pragma once

#include <qarno/types.h>
#ifndef __mips__
#include <qarno/string.h>
#endif

/* Processor families with prefetch settings of their own. */
enum page_gen_family : u8 {
	PAGE_GEN_OTHER,  /* every other type, the target's 34K among them */
	PAGE_GEN_R5500,  /* R5500 and the TX49 family */
	PAGE_GEN_R10000, /* R10000, R12000, R14000 */
	PAGE_GEN_SB1,
	PAGE_GEN_SB1A,
};

struct page_gen_cpu {
	u32 options;          /* cpu_data option bits: MIPS_CPU_PREFETCH, MIPS_CPU_CACHE_CDEX_P/_S */
	u32 isa_level;        /* cpu_data ISA level bits */
	u32 processor_id;     /* PRId; bits 7:0 are the SB1 revision */
	u32 scache_line_size; /* bytes; used with create-dirty-exclusive on the secondary cache */
	page_gen_family family;
};

/* Generation parameters; sizes and biases in bytes, 0 = none. */
struct page_gen_params {
	int clear_word_size;       /* 8 (sd $0) with a 64-bit ISA, else 4 (sw $0) */
	int copy_word_size;        /* 4 */
	int cache_line_size;       /* line stepped by prefetch or create-dirty-exclusive; 0 = neither */
	int pref_bias_clear_store; /* prefetch distance ahead of the current position */
	int pref_bias_copy_load;
	int pref_bias_copy_store;
	int pref_src_mode; /* PREF hint for the source */
	int pref_dst_mode; /* PREF hint for the destination */
	int half_clear_loop_size;
	int half_copy_loop_size;
	u32 options; /* the processor's option bits: which create-dirty-exclusive works */
};

void set_prefetch_parameters(const page_gen_cpu *cpu, page_gen_params *p);

/*
 * Generate into out (room for max_words words). Returns the number of words
 * written; -EINVAL when a bias breaks the alignment or ordering rules or
 * would keep a loop from meeting its end marker inside the page (biases
 * must be multiples of the loop step, two half loops, and below the page
 * size); -ENOSPC when the routine does not fit. out is untouched on failure.
 */
int page_gen_clear(const page_gen_params *p, u32 *out, size_t max_words);
int page_gen_copy(const page_gen_params *p, u32 *out, size_t max_words);

/* Generate into the code areas; a failure stops start-up (kernel bug trap). */
void build_clear_page(const page_gen_cpu *cpu);
void build_copy_page(const page_gen_cpu *cpu);

/* The code areas: 74 and 338 words; until generated each parks the caller (j self; nop). */
extern "C" u32 __clear_page_start[], __clear_page_end[];
extern "C" u32 __copy_page_start[], __copy_page_end[];
constexpr size_t CLEAR_PAGE_AREA_WORDS = 74;
constexpr size_t COPY_PAGE_AREA_WORDS = 338;

/*
 * The routines. Both addresses must be page aligned; callable once the
 * cache set-up has generated them, in any context.
 */
#ifdef __mips__
extern "C" void clear_page(void *page);
extern "C" void copy_page(void *to, void *from);
#else
/* The hosted build cannot run the generated code: its areas are only checked. */
inline void clear_page(void *page) { memset(page, 0, 4096); }
inline void copy_page(void *to, void *from) { memcpy(to, from, 4096); }
#endif

/*
 * The areas' assembly (page.cpp): kernel text in the image, where the
 * routines run; plain data in the hosted build, where they are only written.
 */
#ifdef __mips__
#define PAGE_GEN_AREA(name, words)                                                     \
	"	.section .text.page_gen,\"ax\",@progbits\n"                               \
	"	.balign 32\n"                                                             \
	"	.globl __" #name "_start, __" #name "_end, " #name "\n"                   \
	"	.type " #name ", @function\n"                                             \
	"__" #name "_start:\n"                                                          \
	#name ":\n"                                                                     \
	"	.set push\n	.set noreorder\n"                                         \
	"	j " #name "\n	nop\n"                                                    \
	"	.set pop\n"                                                               \
	"	.fill " #words " - 2, 4, 0\n"                                             \
	"__" #name "_end:\n"                                                            \
	"	.size " #name ", . - " #name "\n"                                         \
	"	.previous\n"
#else
#define PAGE_GEN_AREA(name, words)                                                     \
	"	.section .data.page_gen,\"aw\",@progbits\n"                               \
	"	.balign 32\n"                                                             \
	"	.globl __" #name "_start, __" #name "_end\n"                              \
	"__" #name "_start:\n"                                                          \
	"	.fill " #words ", 4, 0\n"                                                 \
	"__" #name "_end:\n"                                                            \
	"	.previous\n"
#endif

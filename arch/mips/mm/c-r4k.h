/*
 * The whole-cache and per-page routines chosen by the cache probe, shared
 * by the cache files of this directory. Set once by r4k_cache_init; each
 * takes nothing (whole cache) or the address of one 4 KB page.
 */
#pragma once

extern void (*r4k_blast_dcache_page)(unsigned long page);
extern void (*r4k_blast_dcache)();
extern void (*r4k_blast_icache_page)(unsigned long page);
extern void (*r4k_blast_icache)();
extern void (*r4k_blast_scache_page)(unsigned long page);
extern void (*r4k_blast_scache)();

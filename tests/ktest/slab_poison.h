/*
 * A hunting aid, on for a whole run of the hosted program with -P and of
 * the poisoned emulator image (tests/emul/poison): objects given back to
 * the object allocator are filled with POISON_BYTE and held back from
 * reuse for a while, so that a read after the free sees the fill (a
 * pointer read from it faults) and a write after it, or a second free,
 * stops the machine when it is found. The allocator wrappers of
 * tests/kernel/fork_fault_test.cpp (hosted) and of the image call it.
 * Counts of live objects (slabinfo) then include the held ones: run it on
 * the suites of a hunt.
 */
#pragma once
#include <qarno/types.h>

struct kmem_cache;

namespace slabpoison {

constexpr u8 POISON_BYTE = 0x6b;

/* A test may turn it on for itself. */
extern bool enabled;
/* On for the whole run: -P (tests/ktest/slab_poison_sim.cpp), or the poisoned image. */
bool whole_run();
/* A test may make the opportunistic compound page requests fail for itself, as a whole run does. */
extern bool compound_fails;
/* Takes an object being freed at site (c null: a kmalloc object) when poisoning is on; true when it did. */
bool hold(kmem_cache *c, const void *p, const void *site);
/* Gives back every held object of c (all when null): before the cache goes. */
void release_all(kmem_cache *c);
/* Gives back every held page (page_poison.cpp: single pages whose last reference went). */
void release_pages();

} // namespace slabpoison

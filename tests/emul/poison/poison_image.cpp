/*
 * The poisoned emulator image (make mips-poison): the board's image with
 * the hunting aid of tests/ktest/slab_poison.h on from boot, so that a
 * use after a free that only an interrupt at an arbitrary instruction
 * brings about (the board's interrupts come when the device raises them,
 * the hosted program's only when the processor waits) shows there too.
 * The link wraps the object frees here, and the page frees and the page
 * allocator in page_poison.cpp.
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include "tests/ktest/slab_poison.h"

bool slabpoison::whole_run()
{
	return true;
}

extern "C" void __real__Z15kmem_cache_freeP10kmem_cachePv(kmem_cache *c, void *p);
extern "C" void __real__Z5kfreePKv(const void *p);

extern "C" void __wrap__Z15kmem_cache_freeP10kmem_cachePv(kmem_cache *c, void *p)
{
	if (!slabpoison::hold(c, p, __builtin_return_address(0)))
		__real__Z15kmem_cache_freeP10kmem_cachePv(c, p);
}

extern "C" void __wrap__Z5kfreePKv(const void *p)
{
	if (!slabpoison::hold(nullptr, p, __builtin_return_address(0)))
		__real__Z5kfreePKv(p);
}

/* A test's console shows that it ran on this image. */
static int __init poison_image_banner()
{
	printk(KERN_INFO "poisoned image: every free filled and held back\n");
	return 0;
}
late_initcall(poison_image_banner, 900);

/* The slab allocator's hot paths: allocation and free of one small object, again and again. */
#include <qarno/ktest.h>
#include <qarno/slab.h>

namespace {

constexpr unsigned long ROUNDS = 4000000;

/* A size the compiler cannot see, for the by-size path. */
volatile size_t runtime_64 = 64;

} // namespace

/* The class chosen at compile time: kmem_cache_alloc on size-64 and kfree. */
KTEST(bench_slab, kmalloc_64_kfree)
{
	for (unsigned long i = 0; i < ROUNDS; i++) {
		void *p = kmalloc(64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
		kfree(p);
	}
	kt_bench(ROUNDS, "round trips");
}

/* The class looked up by size each time. */
KTEST(bench_slab, kmalloc_by_size_64_kfree)
{
	for (unsigned long i = 0; i < ROUNDS; i++) {
		void *p = __kmalloc(runtime_64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(p);
		kfree(p);
	}
	kt_bench(ROUNDS, "round trips");
}

/*
 * Slab tuning and reporting: a cache's slabinfo line and the header, the
 * write that retunes a cache (with its refusals and the out-of-range
 * numbers it accepts without effect), an accounting fault reported beside
 * the line, and the reaper trimming per-CPU arrays after a pass of grace.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>
#include "mm/slab.h"
#include "tests/ktest/console_text.h"

namespace {

struct test_cache {
	kmem_cache *c;
	test_cache(const char *name, size_t size) : c(kmem_cache_create(name, size, 0, 0, nullptr)) {}
	~test_cache()
	{
		if (c)
			kmem_cache_destroy(c);
	}
};

/* One cache's report line, as show prints it. */
const char *line_of(kmem_cache *c)
{
	static char buf[256];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	slabinfo_op.show(&m, &c->list);
	buf[m.count] = 0;
	return buf;
}

/* Writes from kernel memory, as if from a user buffer. */
ssize_t write_text(const char *s, size_t n)
{
	unsigned long saved = get_addr_limit();
	set_addr_limit(0);
	ssize_t r = slabinfo_write(nullptr, s, n, nullptr);
	set_addr_limit(saved);
	return r;
}
ssize_t write_text(const char *s) { return write_text(s, strlen(s)); }

} // namespace

KTEST(mm_slab_tune, a_cache_line_counts_its_slabs_and_objects)
{
	test_cache t("t_info", 100);
	KT_ASSERT_NOT_NULL(t.c);
	/* 104-byte slots, 37 to a page beside the descriptor: 40 objects take two slabs, one of them partial. */
	void *objs[40];
	for (void *&o : objs)
		o = kmem_cache_alloc(t.c, GFP_KERNEL);
	kmem_cache_shrink(t.c);
	KT_EXPECT_STREQ(line_of(t.c), "t_info                40     74    104   37    1 : tunables  120   60    0"
				      " : slabdata      2      2      0\n");
	for (void *o : objs)
		kmem_cache_free(t.c, o);
	kmem_cache_shrink(t.c);
	KT_EXPECT_STREQ(line_of(t.c), "t_info                 0      0    104   37    1 : tunables  120   60    0"
				      " : slabdata      0      0      0\n");

	/* The header comes with the first read, and the newest cache leads. */
	static char buf[512];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	loff_t pos = 0;
	void *v = slabinfo_op.start(&m, &pos);
	KT_EXPECT_EQ(v, (void *)&t.c->list);
	slabinfo_op.stop(&m, v);
	buf[m.count] = 0;
	KT_EXPECT_STREQ(buf, "slabinfo - version: 2.1\n"
			     "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
			     " : tunables <limit> <batchcount> <sharedfactor>"
			     " : slabdata <active_slabs> <num_slabs> <sharedavail>\n");
}

KTEST(mm_slab_tune, an_accounting_fault_is_reported_and_the_line_still_printed)
{
	test_cache t("t_acct", 100);
	KT_ASSERT_NOT_NULL(t.c);
	void *o = kmem_cache_alloc(t.c, GFP_KERNEL);
	kmem_cache_shrink(t.c);
	size_t mark = log_mark();
	t.c->nodelists[0]->free_objects++;
	const char *l = line_of(t.c);
	t.c->nodelists[0]->free_objects--;
	KT_EXPECT_TRUE(logged_since(mark, "slab: cache t_acct error: free_objects accounting error\n"));
	KT_EXPECT_EQ(strncmp(l, "t_acct                 1     37", 31), 0);
	kmem_cache_free(t.c, o);
}

KTEST(mm_slab_tune, a_write_retunes_one_cache_or_refuses)
{
	test_cache t("t_tune", 100);
	KT_ASSERT_NOT_NULL(t.c);
	static char long_line[130];
	memset(long_line, ' ', sizeof(long_line));
	memcpy(long_line, "t_tune 8 4 0", 12);
	static const struct {
		const char *text;
		size_t len;
		ssize_t result;
	} cases[] = {
		{ "t_tune 0 0 0", 0, 12 },     /* out of range: accepted, nothing changes */
		{ "t_tune 8 9 0", 0, 12 },     /* batch beyond the limit */
		{ "t_tune 8 4 -1", 0, 13 },
		{ "t_tun 8 4 0", 0, -EINVAL }, /* names match whole */
		{ "t_tune", 0, -EINVAL },      /* no blank */
		{ "t_tune 8 4", 0, -EINVAL },  /* three numbers */
		{ long_line, 129, -EINVAL },
		{ "t_tune 2000000 1 0", 0, -ENOMEM }, /* an array beyond the largest kmalloc class */
	};
	for (const auto &c : cases) {
		size_t n = c.len ? c.len : strlen(c.text);
		KT_EXPECT_EQ(write_text(c.text, n), c.result);
		KT_EXPECT_EQ(t.c->limit, 120u);
		KT_EXPECT_EQ(t.c->array[0]->limit, 120u);
	}
	KT_EXPECT_EQ(write_text(long_line, 128), 128);
	KT_EXPECT_EQ(t.c->limit, 8u);

	/* A shared array too large fails after the per-CPU array is in place. */
	KT_EXPECT_EQ(write_text("t_tune 16 8 1000000"), -ENOMEM);
	KT_EXPECT_EQ(t.c->array[0]->limit, 16u);
	KT_EXPECT_NULL(t.c->nodelists[0]->shared);

	KT_ASSERT_EQ(write_text("t_tune 32 16 2\n"), 15);
	array_cache *ac = t.c->array[0], *shared = t.c->nodelists[0]->shared;
	KT_EXPECT_EQ(ac->limit, 32u);
	KT_EXPECT_EQ(ac->batchcount, 16u);
	KT_ASSERT_NOT_NULL(shared);
	KT_EXPECT_EQ(shared->limit, 32u);
	KT_EXPECT_EQ(shared->batchcount, BAD_ALIEN_MAGIC);
	KT_EXPECT_EQ(t.c->nodelists[0]->free_limit, 2 * 16u + 37);
	KT_EXPECT_NOT_NULL(strstr(line_of(t.c), " : tunables   32   16    2 : slabdata"));
}

KTEST(mm_slab_tune, the_reaper_trims_untouched_arrays_by_a_fifth_of_the_limit)
{
	test_cache t("t_reap", 100);
	KT_ASSERT_NOT_NULL(t.c);
	static void *objs[100];
	for (void *&o : objs)
		o = kmem_cache_alloc(t.c, GFP_KERNEL);
	kmem_cache_shrink(t.c);
	for (void *o : objs)
		kmem_cache_free(t.c, o);
	array_cache *ac = t.c->array[0];
	KT_ASSERT_EQ(ac->avail, 100u);
	KT_EXPECT_EQ(ac->touched, 1u);

	delayed_work pass;
	INIT_DELAYED_WORK(&pass, cache_reap);
	cache_reap(&pass.work);
	KT_EXPECT_EQ(ac->avail, 100u); /* used since the last pass: only unmarked */
	KT_EXPECT_EQ(ac->touched, 0u);
	cache_reap(&pass.work);
	KT_EXPECT_EQ(ac->avail, 76u);
	/* The oldest entries went; the newest stay in order at the bottom. */
	KT_EXPECT_EQ(ac->entry[0], objs[24]);
	KT_EXPECT_EQ(ac->entry[75], objs[99]);
	cancel_delayed_work_sync(&pass);

	/* Fewer than a fifth of the limit: half of them, rounded up. */
	ac->avail = 10;
	drain_array(t.c, ac, false);
	KT_EXPECT_EQ(ac->avail, 5u);
	drain_array(t.c, ac, true);
	KT_EXPECT_EQ(ac->avail, 0u);
}

/* A due node trim spares free slabs once after the node took one, then releases a fifth of the free limit's worth. */
KTEST(mm_slab_tune, the_node_trim_releases_free_slabs_after_a_pass_of_grace)
{
	test_cache t("t_trim", 100);
	KT_ASSERT_NOT_NULL(t.c);
	/* 37 to a slab: 74 objects fill two slabs, which are free again once the array gives them back. */
	static void *objs[74];
	for (void *&o : objs)
		o = kmem_cache_alloc(t.c, GFP_KERNEL);
	for (void *o : objs)
		kmem_cache_free(t.c, o);
	drain_array(t.c, t.c->array[0], true);
	kmem_list3 *l3 = t.c->nodelists[0];
	auto free_slabs = [l3] {
		unsigned n = 0;
		for (const list_head *p = l3->slabs_free.next; p != &l3->slabs_free; p = p->next)
			n++;
		return n;
	};
	KT_ASSERT_EQ(free_slabs(), 2u);
	KT_ASSERT_EQ(l3->free_limit, 2 * 60u + 37);
	KT_EXPECT_EQ(l3->free_touched, 1);

	delayed_work pass;
	INIT_DELAYED_WORK(&pass, cache_reap);
	/* Not due yet: nothing happens to the node. */
	l3->next_reap = jiffies + 1000;
	cache_reap(&pass.work);
	KT_EXPECT_EQ(free_slabs(), 2u);
	KT_EXPECT_EQ(l3->free_touched, 1);
	/* Due, but touched: only unmarked, and the next trim 4 s on. */
	l3->next_reap = jiffies;
	unsigned long before = jiffies;
	cache_reap(&pass.work);
	KT_EXPECT_EQ(free_slabs(), 2u);
	KT_EXPECT_EQ(l3->free_touched, 0);
	KT_EXPECT_GE(l3->next_reap, before + 4000);
	KT_EXPECT_LE(l3->next_reap, jiffies + 4000);
	/* (157 + 185 - 1) / 185: one slab a trim. */
	l3->next_reap = jiffies;
	cache_reap(&pass.work);
	KT_EXPECT_EQ(free_slabs(), 1u);
	KT_EXPECT_EQ(l3->free_objects, 37ul);
	cancel_delayed_work_sync(&pass);
}

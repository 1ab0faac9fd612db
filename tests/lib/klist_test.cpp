/* Reference-counted lists: deletion under walkers, dead-node skipping, and klist_remove's wait. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/klist.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/console_text.h"

namespace {

struct item {
	int id;
	klist_node node;
};

constinit int gets, puts, last_put;

void item_get(klist_node *) { gets++; }
void item_put(klist_node *n) { puts++; last_put = container_of(n, item, node)->id; }

/* A list of count items with ids 1..count, in order. */
void make_list(klist *k, item *items, int count)
{
	gets = puts = last_put = 0;
	klist_init(k, item_get, item_put);
	for (int i = 0; i < count; i++) {
		items[i].id = i + 1;
		klist_add_tail(&items[i].node, k);
	}
}

int id_of(klist_node *n) { return n ? container_of(n, item, node)->id : 0; }

/* Deletes node while the walker hold stands on it: the node stays linked but dead. */
void del_under_walker(klist *k, klist_iter *hold, klist_node *node)
{
	klist_iter_init_node(k, hold, node);
	klist_del(node);
}

} // namespace

KTEST(lib_klist, adds_place_nodes_and_call_get)
{
	klist k;
	item it[5];
	make_list(&k, it, 2);
	it[2].id = 3;
	klist_add_head(&it[2].node, &k);
	it[3].id = 4;
	klist_add_before(&it[3].node, &it[1].node);
	it[4].id = 5;
	klist_add_after(&it[4].node, &it[2].node);
	KT_EXPECT_EQ(gets, 5);
	KT_EXPECT_EQ(it[4].node.n_klist, reinterpret_cast<unsigned long>(&k));
	klist_iter i;
	klist_iter_init(&k, &i);
	int order[5] = {};
	for (int n = 0; n < 5; n++)
		order[n] = id_of(klist_next(&i));
	KT_EXPECT_NULL(klist_next(&i));
	klist_iter_exit(&i);
	const int want[5] = { 3, 5, 1, 4, 2 };
	KT_EXPECT_MEMEQ(order, want, sizeof(want));
	KT_EXPECT_EQ(puts, 0);
}

KTEST(lib_klist, del_of_an_unwalked_node_releases_it_at_once)
{
	klist k;
	item it[2];
	make_list(&k, it, 2);
	klist_del(&it[0].node);
	KT_EXPECT_EQ(klist_node_attached(&it[0].node), 0);
	KT_EXPECT_EQ(puts, 1);
	KT_EXPECT_EQ(last_put, 1);
	KT_EXPECT_EQ(k.list.next, &it[1].node.n_node);
}

KTEST(lib_klist, a_node_deleted_under_a_walker_stays_linked_until_the_walker_moves_on)
{
	klist k;
	item it[3];
	make_list(&k, it, 3);
	klist_iter i;
	klist_iter_init(&k, &i);
	KT_EXPECT_EQ(id_of(klist_next(&i)), 1);
	KT_EXPECT_EQ(id_of(klist_next(&i)), 2);
	klist_del(&it[1].node);
	KT_EXPECT_EQ(klist_node_attached(&it[1].node), 1);
	KT_EXPECT_EQ(puts, 0);
	KT_EXPECT_EQ(it[0].node.n_node.next, &it[1].node.n_node);

	KT_EXPECT_EQ(id_of(klist_next(&i)), 3);
	KT_EXPECT_EQ(puts, 1);
	KT_EXPECT_EQ(last_put, 2);
	KT_EXPECT_EQ(klist_node_attached(&it[1].node), 0);
	KT_EXPECT_EQ(it[0].node.n_node.next, &it[2].node.n_node);
	KT_EXPECT_NULL(klist_next(&i));
	klist_iter_exit(&i);
	KT_EXPECT_EQ(puts, 1);
}

KTEST(lib_klist, a_walk_skips_a_dead_node_and_exit_releases_the_one_stood_on)
{
	klist k;
	item it[3];
	make_list(&k, it, 3);
	klist_iter hold;
	del_under_walker(&k, &hold, &it[1].node);

	klist_iter i;
	klist_iter_init(&k, &i);
	KT_EXPECT_EQ(id_of(klist_next(&i)), 1);
	KT_EXPECT_EQ(id_of(klist_next(&i)), 3);
	klist_iter_exit(&i);
	KT_EXPECT_EQ(puts, 0);

	/* Started at a node, the walk goes on after it. */
	KT_EXPECT_EQ(id_of(klist_next(&hold)), 3);
	KT_EXPECT_EQ(last_put, 2);
	klist_iter_exit(&hold);
	KT_EXPECT_NULL(hold.i_cur);
	KT_EXPECT_EQ(puts, 1);
}

KTEST(lib_klist, an_empty_list_walks_to_null)
{
	klist k;
	make_list(&k, nullptr, 0);
	klist_iter i;
	klist_iter_init(&k, &i);
	KT_EXPECT_NULL(klist_next(&i));
	klist_iter_exit(&i);
	KT_EXPECT_EQ(puts, 0);
}

namespace {

struct remover {
	klist_node *node;
	int done;
};

int remove_thread(void *data)
{
	remover *r = static_cast<remover *>(data);
	klist_remove(r->node);
	r->done = 1;
	return 0;
}

} // namespace

KTEST(lib_klist, remove_returns_only_after_the_walker_has_moved_past)
{
	static klist k;
	static item it[2];
	make_list(&k, it, 2);
	klist_iter i;
	klist_iter_init(&k, &i);
	KT_ASSERT_EQ(id_of(klist_next(&i)), 1);

	static remover r;
	r = { &it[0].node, 0 };
	task_struct *t = kthread_create(remove_thread, &r, "klist-remove");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	sleept::settle();
	KT_EXPECT_EQ(r.done, 0);
	KT_EXPECT_EQ(klist_node_attached(&it[0].node), 1);

	KT_EXPECT_EQ(id_of(klist_next(&i)), 2);
	sleept::settle();
	KT_EXPECT_EQ(r.done, 1);
	KT_EXPECT_EQ(last_put, 1);
	klist_iter_exit(&i);
}

KTEST(lib_klist, deleting_a_dead_node_warns_and_drops_one_more_reference)
{
	kt_expect_warning("lib/klist");
	klist k;
	item it[1];
	make_list(&k, it, 1);
	klist_iter hold;
	del_under_walker(&k, &hold, &it[0].node);
	size_t mark = log_mark();
	klist_iter_exit(&hold);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	KT_EXPECT_EQ(puts, 1);

	make_list(&k, it, 1);
	del_under_walker(&k, &hold, &it[0].node);
	mark = log_mark();
	klist_del(&it[0].node);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/klist:"));
	KT_EXPECT_EQ(klist_node_attached(&it[0].node), 0);
	KT_EXPECT_EQ(puts, 1);
}

KTEST(lib_klist, a_walk_from_a_node_without_references_is_reported)
{
	kt_expect_warning("include/qarno/kref");
	klist k;
	item it[1];
	make_list(&k, it, 1);
	int refs = it[0].node.n_ref;
	it[0].node.n_ref = 0;
	size_t mark = log_mark();
	klist_iter i;
	klist_iter_init_node(&k, &i, &it[0].node);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/include/qarno/kref:43 "));
	KT_EXPECT_EQ(it[0].node.n_ref, 1);
	it[0].node.n_ref = refs + 1;
	klist_iter_exit(&i);
	KT_EXPECT_EQ(it[0].node.n_ref, refs);
}

/* Red-black trees (plain and augmented), timer queues and priority lists. */
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/plist.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/timerqueue.h>
#include "tests/ktest/console_text.h"
#include "prng.h"
#include "tests/ktest/exported.h"

namespace {

/* Warnings the running test printed since mark that name file. */
unsigned warnings_since(size_t mark, const char *file)
{
	size_t n;
	const char *log = ktest_console_text(&n);
	unsigned count = 0;
	// The console text is treated as a buffer of n bytes, so the searches here carry the space
	// left rather than rely on a terminator.
	for (const char *p = log + mark; p < log + n;) {
		const char *w = strnstr(p, "WARNING: at ", log + n - p);
		if (!w)
			break;
		// The file name has to stand on the warning's own line; without this bound a name printed
		// further down would count for an earlier warning.
		const char *eol = strnchr(w, log + n - w, '\n');
		if (!eol)
			eol = log + n;
		if (strnstr(w, file, eol - w))
			count++;
		// Going on from the line's end counts a warning once, even if its line names the file
		// twice. A last line without a newline has eol at the end of the text, which ends the
		// loop.
		p = eol;
	}
	return count;
}

// One element for both the plain and the augmented tests. The tree links only the embedded node;
// entry() leads back from it to the item.
struct item {
	rb_node node;
	int key;
	u32 seq; /* insertion order, to check that equal keys stay in it */
	u32 size; /* augmented: nodes in the subtree */
	// Kept by the tests, not by the tree: whoever erases a node must clear it, or the workloads
	// would erase the item a second time instead of inserting it.
	bool in_tree;
};

constexpr unsigned POOL = 400;
item pool[POOL];
// Shared by insert_item() and aug_insert(), and restarted by reset_pool(). No two insertions of a
// test get the same number, so before() never ties.
u32 next_seq;

item *entry(rb_node *n) { return rb_entry(n, item, node); }
// A missing child counts as 0, so the sums over both children need no null checks.
u32 size_of(rb_node *n) { return n ? entry(n)->size : 0; }

// Key first, then insertion order. With keys 5 (seq 3) and 5 (seq 9) the older item comes first,
// which is where a tree that puts new equals behind old ones has it.
bool before(const item *a, const item *b) { return a->key < b->key || (a->key == b->key && a->seq < b->seq); }

// Carried through the whole recursive walk. ok only ever goes from true to false, so one broken
// node is remembered while the walk goes on; prev is the node visited last, null before the first.
struct check_state {
	bool ok;
	unsigned count;
	rb_node *prev;
	bool (*in_order)(rb_node *a, rb_node *b); /* a may precede b */
	bool augmented;
};

/* Returns the black height of the subtree, checking every invariant on the way. */
int check_subtree(rb_node *n, rb_node *parent, check_state &st)
{
	if (!n)
		return 1;
	// parent_color holds the parent's address with the colour in bit 0 (1 is black). Bit 1 belongs
	// to neither and must stay clear.
	if (rb_parent(n) != parent || (n->parent_color & 2))
		st.ok = false;
	bool red = !(n->parent_color & 1);
	// A red node may not have a red child. Missing children count as black.
	if (red && ((n->left && !(n->left->parent_color & 1)) || (n->right && !(n->right->parent_color & 1))))
		st.ok = false;
	// Left subtree, node, right subtree: prev is then the in-order predecessor, and comparing
	// neighbours is enough to prove the order of the whole tree.
	int lh = check_subtree(n->left, n, st);
	if (st.prev && !st.in_order(st.prev, n))
		st.ok = false;
	st.prev = n;
	st.count++;
	int rh = check_subtree(n->right, n, st);
	if (lh != rh)
		st.ok = false;
	// The children's own sizes are checked by their recursive calls, so comparing one level here
	// proves the count for the whole subtree.
	if (st.augmented && entry(n)->size != 1 + size_of(n->left) + size_of(n->right))
		st.ok = false;
	// Only black nodes add to the height. A black root with two red leaves: each leaf gives 1 + 0
	// = 1, the root 1 + 1 = 2.
	return lh + !red;
}

/* Shape, colours, order, and that the walks in both directions agree with it. */
bool check_rb(rb_root *root, unsigned expected, bool (*in_order)(rb_node *, rb_node *), bool augmented)
{
	check_state st = { true, 0, nullptr, in_order, augmented };
	// Exact equality covers two rules at once: the root has no parent and is black.
	if (root->node && root->node->parent_color != RB_BLACK)
		st.ok = false;
	check_subtree(root->node, nullptr, st);
	if (st.count != expected)
		st.ok = false;
	unsigned fwd = 0, back = 0;
	// Stopping one past the expected count turns a loop in damaged links into a failed check
	// instead of a hang.
	for (rb_node *n = rb_first(root); n && fwd <= expected; n = rb_next(n))
		fwd++;
	for (rb_node *n = rb_last(root); n && back <= expected; n = rb_prev(n))
		back++;
	if (fwd != expected || back != expected)
		st.ok = false;
	return st.ok;
}

bool items_in_order(rb_node *a, rb_node *b) { return before(entry(a), entry(b)); }

// augmented must stay false for trees built with insert_item(), which leaves size at 0 and would
// fail the subtree count.
bool check_tree(rb_root *root, unsigned expected, bool augmented = false)
{
	return check_rb(root, expected, items_in_order, augmented);
}

bool item_less(rb_node *a, rb_node *b) { return before(entry(a), entry(b)); }

void insert_item(rb_root *root, item *it, int key)
{
	// Key and sequence must be set before rb_add(), because item_less() reads them on the way
	// down.
	it->key = key;
	it->seq = next_seq++;
	it->in_tree = true;
	rb_add(&it->node, root, item_less);
}

/* Augmented callbacks keeping subtree sizes. */
void aug_rotate(rb_node *old, rb_node *nw)
{
	// nw now heads the same set of nodes that old headed, so it takes over the old count before
	// that is recomputed from old's new children. If old had a leaf on one side and nw with two
	// leaves on the other, nw gets 5 and old becomes 1 + 1 + 1 = 3.
	entry(nw)->size = entry(old)->size;
	entry(old)->size = 1 + size_of(old->left) + size_of(old->right);
}

void aug_copy(rb_node *old, rb_node *nw) { entry(nw)->size = entry(old)->size; }

void aug_propagate(rb_node *n, rb_node *stop)
{
	// Works upwards, since a node's count is built from its children's. stop itself is not
	// touched; a null stop carries the recount through the root, whose parent is null.
	while (n != stop) {
		entry(n)->size = 1 + size_of(n->left) + size_of(n->right);
		n = rb_parent(n);
	}
}

void aug_insert(rb_root *root, item *it, int key)
{
	it->key = key;
	it->seq = next_seq++;
	it->size = 1;
	it->in_tree = true;
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		// The new node will end up below each node passed here, so the counts are raised on the
		// way down. They are right before rebalancing starts, and aug_rotate() has only to
		// preserve them.
		entry(parent)->size++;
		// link is the address of the pointer to fill, so an empty tree (root->node, null parent)
		// needs no case of its own. Equal keys go right, behind the older ones.
		link = item_less(&it->node, parent) ? &parent->left : &parent->right;
	}
	rb_link_node(&it->node, parent, link);
	__rb_insert_augmented(&it->node, root, aug_rotate);
}

void aug_erase(rb_root *root, item *it)
{
	// The two callbacks correct the counts for the node taken out. A non-null result is where the
	// colours still need repair, and the rotations of that repair keep the counts through
	// aug_rotate().
	rb_node *rebalance = __rb_erase_augmented(&it->node, root, aug_copy, aug_propagate);
	if (rebalance)
		__rb_erase_color(rebalance, root, aug_rotate);
	it->in_tree = false;
}

void reset_pool()
{
	for (item &it : pool) {
		it = item{};
		// Must follow the assignment, which would wipe the empty mark. The pool is shared, and
		// earlier tests leave stale links in it.
		RB_CLEAR_NODE(&it.node);
	}
	next_seq = 0;
}

} // namespace

KTEST(lib_rbtree, single_node_and_empty_tree)
{
	reset_pool();
	rb_root root = RB_ROOT;
	KT_EXPECT_NULL(rb_first(&root));
	KT_EXPECT_NULL(rb_last(&root));
	KT_EXPECT_NULL(rb_next(&pool[0].node)); /* marked empty */
	KT_EXPECT_NULL(rb_prev(&pool[0].node));

	insert_item(&root, &pool[0], 7);
	KT_EXPECT_EQ(pool[0].node.parent_color, 1ul);
	KT_EXPECT_EQ(rb_first(&root), &pool[0].node);
	KT_EXPECT_EQ(rb_last(&root), &pool[0].node);
	KT_EXPECT_NULL(rb_next(&pool[0].node));
	KT_EXPECT_NULL(rb_prev(&pool[0].node));
	rb_erase(&pool[0].node, &root);
	KT_EXPECT_NULL(root.node);
}

KTEST(lib_rbtree, red_leaf_erase_keeps_colours)
{
	reset_pool();
	rb_root root = RB_ROOT;
	insert_item(&root, &pool[0], 2);
	insert_item(&root, &pool[1], 1);
	insert_item(&root, &pool[2], 3);
	// Asserted because the raw values below are built from this node's address: parent pool[0]
	// with bit 0 clear, which is red.
	KT_ASSERT_EQ(root.node, &pool[0].node);
	KT_EXPECT_EQ(pool[1].node.parent_color, reinterpret_cast<unsigned long>(&pool[0].node)); /* red */
	KT_EXPECT_EQ(pool[2].node.parent_color, reinterpret_cast<unsigned long>(&pool[0].node));
	// Taking out a red leaf changes no path's black count, so the remaining nodes must keep their
	// colours exactly.
	rb_erase(&pool[2].node, &root);
	KT_EXPECT_EQ(pool[0].node.parent_color, RB_BLACK);
	KT_EXPECT_EQ(pool[1].node.parent_color, reinterpret_cast<unsigned long>(&pool[0].node));
	KT_EXPECT_NULL(pool[0].node.right);
	KT_EXPECT_TRUE(check_tree(&root, 2));
}

KTEST(lib_rbtree, replace_root_node)
{
	reset_pool();
	rb_root root = RB_ROOT;
	for (unsigned i = 0; i < 7; i++)
		insert_item(&root, &pool[i], (int)i * 10);
	rb_node *victim = root.node;
	rb_node *l = victim->left, *r = victim->right;
	// The children's colours share a word with the parent address that the replacement rewrites.
	// Inserting 0, 10 .. 60 in order leaves 10 at the root, with 0 black and 30 red below it, so
	// both colours are covered.
	unsigned long lc = l->parent_color & 1, rc = r->parent_color & 1;
	item *nw = &pool[10];
	// The replacement takes over a position without comparing anything, so the new item needs the
	// victim's key and sequence for check_tree() to find the order intact.
	nw->key = entry(victim)->key;
	nw->seq = entry(victim)->seq;
	rb_node saved = *victim;
	rb_replace_node(victim, &nw->node, &root);
	KT_EXPECT_EQ(root.node, &nw->node);
	KT_EXPECT_EQ(rb_parent(l), &nw->node);
	KT_EXPECT_EQ(rb_parent(r), &nw->node);
	KT_EXPECT_EQ(l->parent_color & 1, lc);
	KT_EXPECT_EQ(r->parent_color & 1, rc);
	KT_EXPECT_EQ(nw->node.parent_color, saved.parent_color);
	KT_EXPECT_EQ(nw->node.left, l);
	KT_EXPECT_EQ(nw->node.right, r);
	KT_EXPECT_MEMEQ(victim, &saved, sizeof(saved));
	KT_EXPECT_TRUE(check_tree(&root, 7));

	/* The typed helpers see the new node in the victim's place. */
	auto by_key = [](int key, rb_node *n) { return key - entry(n)->key; };
	KT_EXPECT_EQ(rb_find(nw->key, &root, by_key), &nw->node);
	// 35 would lie between 30 and 40, so the search runs off the tree and must give null.
	KT_EXPECT_NULL(rb_find(35, &root, by_key));
	item *pos;
	int want = 0;
	bool walk_ok = true;
	rb_for_each_entry(pos, &root, node) {
		walk_ok &= pos->key == want && (pos != entry(victim));
		want += 10;
	}
	KT_EXPECT_TRUE(walk_ok);
	// Seven items at steps of 10 leave want at 70; a walk cut short would leave it lower without
	// clearing walk_ok.
	KT_EXPECT_EQ(want, 70);
}

KTEST(lib_rbtree, random_workload_keeps_invariants)
{
	static const u32 seeds[] = { 1u, 0x2545f491u, 0xdeadbeefu };
	for (u32 seed : seeds) {
		reset_pool();
		prng rng = { seed };
		rb_root root = RB_ROOT;
		unsigned count = 0;
		bool ok = true;
		for (unsigned step = 0; step < 3000 && ok; step++) {
			// A picked item is inserted if absent and erased if present, so the tree drifts
			// towards half the pool, about 200 nodes, and both operations keep occurring.
			item *it = &pool[rng.below(POOL)];
			if (!it->in_tree) {
				insert_item(&root, it, (int)rng.below(64) - 32); /* many equal keys */
				count++;
			} else {
				rb_erase(&it->node, &root);
				it->in_tree = false;
				count--;
			}
			// Checked after each step, so the printed seed and step point at the operation that
			// broke the tree.
			ok = check_tree(&root, count);
			if (!ok)
				printk("seed %08x step %u\n", seed, step);
		}
		KT_EXPECT_TRUE(ok);
		/* Empty it again, always from the front. */
		while (rb_node *n = rb_first(&root)) {
			// The leftmost node has no left child, so this drains through the erase cases with at
			// most one child. in_tree stays set here; the next reset_pool() clears it.
			rb_erase(n, &root);
			count--;
		}
		KT_EXPECT_EQ(count, 0u);
		KT_EXPECT_NULL(root.node);
	}
}

KTEST(lib_rbtree, augmented_rotations_keep_subtree_values)
{
	reset_pool();
	prng rng = { 0x13579bdf };
	rb_root root = RB_ROOT;
	unsigned count = 0;
	bool ok = true;
	for (unsigned step = 0; step < 3000 && ok; step++) {
		item *it = &pool[rng.below(POOL)];
		if (!it->in_tree) {
			aug_insert(&root, it, (int)rng.below(1000));
			count++;
		} else {
			aug_erase(&root, it);
			count--;
		}
		// The per-node check compares sizes with one another; the root's size against count ties
		// them to a number kept outside the tree.
		ok = check_tree(&root, count, true) && size_of(root.node) == count;
		if (!ok)
			printk("augmented step %u\n", step);
	}
	KT_EXPECT_TRUE(ok);
}

/* ---- Timer queues ---- */

namespace {

struct timer {
	timerqueue_node tq;
	u32 seq;
	bool queued;
};

timer timers[200];

timer *timer_of(timerqueue_node *n) { return container_of(n, timer, tq); }

bool timers_in_order(rb_node *a, rb_node *b)
{
	// Two steps back: from the tree node to the queue node around it, then to the timer around
	// that.
	timer *x = timer_of(rb_entry(a, timerqueue_node, node)), *y = timer_of(rb_entry(b, timerqueue_node, node));
	return x->tq.expires < y->tq.expires || (x->tq.expires == y->tq.expires && x->seq < y->seq);
}

void reset_timers()
{
	for (timer &t : timers) {
		t = timer{};
		timerqueue_init(&t.tq);
	}
}

void add_timer(timerqueue_head *head, timer *t, ktime_t expires, u32 seq)
{
	// The expiry is the sort key and must be in place before the node is added.
	t->tq.expires = expires;
	t->seq = seq;
	t->queued = true;
	timerqueue_add(head, &t->tq);
}

/* next is the earliest, and iteration gives ascending expiry, equal ones in adding order. */
bool check_queue(timerqueue_head *head, unsigned expected)
{
	unsigned n = 0;
	bool ok = true;
	timerqueue_node *prev = nullptr;
	for (timerqueue_node *it = timerqueue_getnext(head); it && n <= expected; it = timerqueue_iterate_next(it)) {
		if (prev && (prev->expires > it->expires ||
			     (prev->expires == it->expires && timer_of(prev)->seq > timer_of(it)->seq)))
			ok = false;
		// The queue keeps its earliest node in head->next beside the tree, and this catches the
		// two drifting apart.
		if (!n && rb_first(&head->head) != &it->node)
			ok = false;
		prev = it;
		n++;
	}
	if (!expected && head->next)
		ok = false;
	return ok && n == expected && check_rb(&head->head, expected, timers_in_order, false);
}

} // namespace

KTEST(lib_rbtree, timerqueue_equal_expiry_keeps_adding_order)
{
	reset_timers();
	timerqueue_head head;
	timerqueue_init_head(&head);
	KT_EXPECT_NULL(timerqueue_getnext(&head));
	KT_EXPECT_TRUE(RB_EMPTY_NODE(&timers[0].tq.node));

	add_timer(&head, &timers[0], 5, 0);
	add_timer(&head, &timers[1], 5, 1);
	add_timer(&head, &timers[2], 5, 2);
	KT_EXPECT_EQ(timerqueue_getnext(&head), &timers[0].tq);
	KT_EXPECT_EQ(timerqueue_iterate_next(&timers[0].tq), &timers[1].tq);
	KT_EXPECT_EQ(timerqueue_iterate_next(&timers[1].tq), &timers[2].tq);
	KT_EXPECT_NULL(timerqueue_iterate_next(&timers[2].tq));
	KT_EXPECT_NULL(timerqueue_iterate_next(nullptr));

	timerqueue_del(&head, &timers[0].tq);
	KT_EXPECT_TRUE(RB_EMPTY_NODE(&timers[0].tq.node));
	KT_EXPECT_EQ(timerqueue_getnext(&head), &timers[1].tq);
	// Removing a node that is not the earliest must leave next alone; removing the earliest,
	// before and after this, must move it on.
	timerqueue_del(&head, &timers[2].tq);
	KT_EXPECT_EQ(timerqueue_getnext(&head), &timers[1].tq);
	timerqueue_del(&head, &timers[1].tq);
	KT_EXPECT_NULL(timerqueue_getnext(&head));
	KT_EXPECT_NULL(head.head.node);
}

KTEST(lib_rbtree, timerqueue_orders_as_signed_64_bit)
{
	reset_timers();
	timerqueue_head head;
	timerqueue_init_head(&head);
	/* Upper words compare signed, lower words unsigned. */
	static const ktime_t order[] = {
		(ktime_t)0x8000000000000000ull, -0x100000000ll, -1, 0, 0x7fffffff, 0x80000000, 0xffffffff,
		0x100000000ll, 0x7fffffffffffffffll,
	};
	// A permutation of the nine indexes, so adding order and sorted order differ. The first three
	// added are 0, the largest value and -0x100000000.
	static const unsigned add_order[] = { 3, 8, 1, 5, 0, 7, 2, 6, 4 };
	for (unsigned i = 0; i < ARRAY_SIZE(add_order); i++)
		add_timer(&head, &timers[i], order[add_order[i]], i);
	unsigned k = 0;
	bool ok = true;
	for (timerqueue_node *it = timerqueue_getnext(&head); it; it = timerqueue_iterate_next(it))
		ok &= k < ARRAY_SIZE(order) && it->expires == order[k++];
	KT_EXPECT_TRUE(ok);
	KT_EXPECT_EQ(k, (unsigned)ARRAY_SIZE(order));

	/* A negative expiry sorts before 0 and becomes next. */
	reset_timers();
	// The timers were wiped while the head still pointed at them, so the head has to be started
	// afresh too.
	timerqueue_init_head(&head);
	add_timer(&head, &timers[0], 0, 0);
	add_timer(&head, &timers[1], -1, 1);
	KT_EXPECT_EQ(timerqueue_getnext(&head), &timers[1].tq);
}

KTEST(lib_rbtree, timerqueue_misuse_damages_nothing)
{
	kt_expect_warning("lib/timerqueue");
	reset_timers();
	timerqueue_head head;
	timerqueue_init_head(&head);
	add_timer(&head, &timers[0], 10, 0);
	add_timer(&head, &timers[1], 20, 1);
	add_timer(&head, &timers[2], 30, 2);

	/* Adding a queued node again warns once per boot and leaves the queue as it was. */
	size_t mark = log_mark();
	// Changed in place while queued: were the second add to link the node again, expiry 1 would
	// bring it to the front and the check of next below would show it.
	timers[1].tq.expires = 1;
	timerqueue_add(&head, &timers[1].tq);
	// This count holds only while no earlier test in the same boot has set off the same warning.
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/timerqueue:"), 1u);
	timerqueue_add(&head, &timers[2].tq);
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/timerqueue:"), 1u);
	// Put back before check_queue(), which would otherwise see 10 followed by 1.
	timers[1].tq.expires = 20;
	KT_EXPECT_EQ(timerqueue_getnext(&head), &timers[0].tq);
	KT_EXPECT_TRUE(check_queue(&head, 3));

	/* Removing a node that is not queued changes nothing; its warning has its own flag. */
	timerqueue_del(&head, &timers[5].tq);
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/timerqueue:"), 2u);
	timerqueue_del(&head, &timers[6].tq);
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/timerqueue:"), 2u);
	KT_EXPECT_TRUE(RB_EMPTY_NODE(&timers[5].tq.node));
	KT_EXPECT_TRUE(check_queue(&head, 3));
}

KTEST(lib_rbtree, timerqueue_random_workload)
{
	reset_timers();
	prng rng = { 0xc0ffee11 };
	timerqueue_head head;
	timerqueue_init_head(&head);
	unsigned count = 0;
	u32 seq = 0;
	bool ok = true;
	for (unsigned step = 0; step < 3000 && ok; step++) {
		timer *t = &timers[rng.below(ARRAY_SIZE(timers))];
		if (!t->queued) {
			// Gives -25 to 24 plus 0, 1 or 2 times 2^32. For instance -25 + 2^32 is 0xffffffe7, a
			// zero upper word with a large lower one. That is 150 possible values for 200 timers,
			// so equal expiries occur and seq decides.
			add_timer(&head, t, (ktime_t)rng.below(50) - 25 + ((ktime_t)rng.below(3) << 32), seq++);
			count++;
		} else {
			timerqueue_del(&head, &t->tq);
			t->queued = false;
			count--;
			ok &= RB_EMPTY_NODE(&t->tq.node);
		}
		ok &= check_queue(&head, count);
		if (!ok)
			printk("timer step %u\n", step);
	}
	KT_EXPECT_TRUE(ok);
}

/* ---- Priority lists ---- */

namespace {

struct waiter {
	plist_node pn;
	u32 seq;
	bool listed;
};

waiter waiters[120];

waiter *waiter_of(plist_node *n) { return container_of(n, waiter, pn); }

void reset_waiters()
{
	for (waiter &w : waiters) {
		w = waiter{};
		// An empty list link points to itself, so zeroed links would not pass as empty.
		plist_node_init(&w.pn, 0);
	}
}

void add_waiter(plist_head *head, waiter *w, int prio, u32 seq)
{
	// Starts the links afresh, so this is only for waiters that are not listed. The test of adding
	// twice calls plist_add() directly for that reason.
	plist_node_init(&w->pn, prio);
	w->seq = seq;
	w->listed = true;
	plist_add(&w->pn, head);
}

/*
 * node_list ascending and first-in first-out among equals; the ring is
 * exactly the first node of each priority, ascending, or empty links
 * throughout when one priority is present.
 */
bool check_plist(plist_head *head, unsigned expected)
{
	bool ok = true;
	unsigned n = 0, distinct = 0;
	plist_node *pos, *prev = nullptr;
	plist_node *firsts[ARRAY_SIZE(waiters)];
	plist_for_each(pos, head) {
		// Ends the walk if damaged links never lead back to the head.
		if (n > expected)
			return false;
		bool first_of_prio = !prev || prev->prio != pos->prio;
		if (prev && (prev->prio > pos->prio || (!first_of_prio && waiter_of(prev)->seq > waiter_of(pos)->seq)))
			ok = false;
		if (first_of_prio)
			firsts[distinct++] = pos;
		else if (!list_empty(&pos->prio_list))
			ok = false;
		prev = pos;
		n++;
	}
	if (n != expected)
		return false;
	if (distinct == 1) {
		ok &= list_empty(&firsts[0]->prio_list);
	} else if (distinct > 1) {
		// Follows next from the lowest priority: each step must land on the next entry of firsts
		// with a matching back link, and after distinct steps the ring must close.
		list_head *r = &firsts[0]->prio_list;
		for (unsigned i = 0; i < distinct; i++) {
			ok &= r == &firsts[i]->prio_list;
			ok &= r->next->prev == r;
			r = r->next;
		}
		ok &= r == &firsts[0]->prio_list;
	}
	return ok;
}

} // namespace

KTEST(lib_rbtree, plist_equal_priorities_and_ring_handover)
{
	reset_waiters();
	PLIST_HEAD(head);
	KT_EXPECT_TRUE(plist_head_empty(&head));
	static const int prios[] = { 5, 3, 5, 3 };
	for (unsigned i = 0; i < 4; i++)
		add_waiter(&head, &waiters[i], prios[i], i);
	// Priority 3 holds waiters 1 and 3, priority 5 holds 0 and 2, in adding order. The ring
	// therefore links 1 and 0 only.
	static const unsigned want[] = { 1, 3, 0, 2 };
	unsigned k = 0;
	bool order_ok = true;
	plist_node *pos;
	plist_for_each(pos, &head)
		order_ok &= k < 4 && pos == &waiters[want[k++]].pn;
	KT_EXPECT_TRUE(order_ok);
	KT_EXPECT_FALSE(list_empty(&waiters[1].pn.prio_list));
	KT_EXPECT_FALSE(list_empty(&waiters[0].pn.prio_list));
	KT_EXPECT_TRUE(list_empty(&waiters[3].pn.prio_list));
	KT_EXPECT_TRUE(list_empty(&waiters[2].pn.prio_list));
	KT_EXPECT_TRUE(check_plist(&head, 4));
	KT_EXPECT_EQ(plist_first(&head), &waiters[1].pn);
	KT_EXPECT_EQ(plist_last(&head), &waiters[2].pn);

	// Waiter 1 stands on the ring for priority 3; with it gone, waiter 3 must take over its place
	// there and lead on to waiter 0.
	plist_del(&waiters[1].pn, &head);
	KT_EXPECT_TRUE(plist_node_empty(&waiters[1].pn));
	KT_EXPECT_TRUE(list_empty(&waiters[1].pn.prio_list));
	KT_EXPECT_FALSE(list_empty(&waiters[3].pn.prio_list));
	KT_EXPECT_EQ(waiters[3].pn.prio_list.next, &waiters[0].pn.prio_list);
	KT_EXPECT_TRUE(check_plist(&head, 3));

	/* A negative priority sorts before 0. */
	add_waiter(&head, &waiters[10], 0, 10);
	add_waiter(&head, &waiters[11], -1, 11);
	KT_EXPECT_EQ(plist_first_entry(&head, waiter, pn), &waiters[11]);
	KT_EXPECT_EQ(plist_last_entry(&head, waiter, pn), &waiters[2]);
	KT_EXPECT_TRUE(check_plist(&head, 5));
	static const int want_prios[] = { -1, 0, 3, 5, 5 };
	waiter *w;
	k = 0;
	order_ok = true;
	plist_for_each_entry(w, &head, pn)
		order_ok &= k < 5 && w->pn.prio == want_prios[k++];
	KT_EXPECT_TRUE(order_ok);
	KT_EXPECT_EQ(k, 5u);
}

KTEST(lib_rbtree, plist_add_of_listed_node_damages_nothing)
{
	kt_expect_warning("plist_add");
	kt_expect_warning("lib/plist");
	reset_waiters();
	PLIST_HEAD(head);
	add_waiter(&head, &waiters[0], 1, 0);
	add_waiter(&head, &waiters[1], 2, 1);
	add_waiter(&head, &waiters[2], 2, 2);
	/* Warns on every call, once per non-empty link, and leaves the list as it was. */
	size_t mark = log_mark();
	plist_add(&waiters[0].pn, &head); /* on the ring and the list */
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/plist:"), 2u);
	plist_add(&waiters[2].pn, &head); /* on the list only */
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/plist:"), 3u);
	KT_EXPECT_TRUE(check_plist(&head, 3));
	PLIST_HEAD(other);
	// Waiter 1 is the first of priority 2, so both its links are in use: two more warnings, 3 + 2
	// = 5, and the other list stays empty.
	plist_add(&waiters[1].pn, &other);
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/plist:"), 5u);
	KT_EXPECT_TRUE(plist_head_empty(&other));
	KT_EXPECT_TRUE(check_plist(&head, 3));
	plist_add(&waiters[9].pn, &other); /* a fresh node: no warning */
	KT_EXPECT_EQ(warnings_since(mark, "/usr/src/kernel/lib/plist:"), 5u);
}

KTEST(lib_rbtree, plist_random_workload)
{
	reset_waiters();
	prng rng = { 0x600dcafe };
	PLIST_HEAD(head);
	unsigned count = 0;
	u32 seq = 0;
	bool ok = true;
	for (unsigned step = 0; step < 4000 && ok; step++) {
		waiter *w = &waiters[rng.below(ARRAY_SIZE(waiters))];
		if (!w->listed) {
			// Nine priorities, -3 to 5, for 120 waiters, so long runs of equals form and the ring
			// often changes hands.
			add_waiter(&head, w, (int)rng.below(9) - 3, seq++);
			count++;
		} else {
			plist_del(&w->pn, &head);
			w->listed = false;
			count--;
			ok &= plist_node_empty(&w->pn) && list_empty(&w->pn.prio_list);
		}
		ok &= check_plist(&head, count);
		if (!ok)
			printk("plist step %u\n", step);
	}
	KT_EXPECT_TRUE(ok);
}

/* Drivers in modules keep their own trees, queues and lists. */
KTEST(lib_rbtree, interface_is_exported_to_modules)
{
	static const offered_symbol exports[] = {
		OFFERED(rb_insert_color), OFFERED(rb_erase), OFFERED(rb_first), OFFERED(rb_last), OFFERED(rb_next),
		OFFERED(rb_prev), OFFERED(rb_replace_node), OFFERED(__rb_insert_augmented),
		OFFERED(__rb_erase_color), OFFERED(timerqueue_add), OFFERED(timerqueue_del),
		OFFERED(timerqueue_iterate_next), OFFERED(plist_add), OFFERED(plist_del)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}

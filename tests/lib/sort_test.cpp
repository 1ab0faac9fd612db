/* Heap sort, list merge sort, binary search, and the list helpers they rest on. */
#include <qarno/ktest.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/sort.h>
#include "tests/ktest/exported.h"

namespace {

// Runs the array sort, the list sort, the binary search and the list helpers on small inputs,
// checking the results and, in places, the callbacks made on the way. The array callbacks count
// into shared variables, so a test that reads the counts must call reset_counts first. The list
// tests link nodes from one static array, sort them with a comparator that logs into a call_log,
// and hand the list to check_sorted, which verifies links, order and stability together.
unsigned cmp_calls, swap_calls, swaps_off_root;
// Address of element 0, the heap's root. It must be set through reset_counts for the array being
// sorted, or swaps_off_root means nothing.
const u8 *swap_base;

int cmp_u32(const void *a, const void *b)
{
	cmp_calls++;
	u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
	// Comparing instead of subtracting keeps the sign right for the full u32 range: 0 - 4294967295
	// would wrap to 1 and order the pair backwards.
	return x < y ? -1 : x > y;
}

/* Exchanges like the built-in one but records whether a swap left the root. */
void counting_swap(void *a, void *b, size_t size)
{
	swap_calls++;
	// Moving the largest element to the end involves the root, so an exchange without it comes
	// from sifting deeper in the heap.
	if (a != swap_base && b != swap_base)
		swaps_off_root++;
	u8 *x = static_cast<u8 *>(a), *y = static_cast<u8 *>(b);
	for (size_t i = 0; i < size; i++) {
		u8 t = x[i];
		x[i] = y[i];
		y[i] = t;
	}
}

void reset_counts(const void *base)
{
	cmp_calls = swap_calls = swaps_off_root = 0;
	swap_base = static_cast<const u8 *>(base);
}

/* Deterministic keys with many repeats. */
u32 key_at(unsigned i) { return (i * 2654435761u) >> 27; }

} // namespace

KTEST(lib_sort, sort_short_arrays_make_no_calls)
{
	u32 one[1] = { 7 };
	reset_counts(one);
	// With no elements the null base must not be read.
	sort(nullptr, 0, 4, cmp_u32, counting_swap);
	sort(one, 1, 4, cmp_u32, counting_swap);
	KT_EXPECT_EQ(cmp_calls, 0u);
	KT_EXPECT_EQ(swap_calls, 0u);
	KT_EXPECT_EQ(one[0], 7u);

	u32 two[2] = { 9, 3 };
	sort(two, 2, 4, cmp_u32, nullptr);
	KT_EXPECT_EQ(two[0], 3u);
	KT_EXPECT_EQ(two[1], 9u);
}

KTEST(lib_sort, sort_words_gives_sorted_permutation)
{
	static u32 a[257];
	// key_at keeps the top 5 bits of a 32-bit product, so its keys run from 0 to 31 and 32 slots
	// are enough.
	static unsigned count[32];
	static const unsigned sizes[] = { 3, 16, 100, 257 };
	for (unsigned n : sizes) {
		for (unsigned &c : count)
			c = 0;
		for (unsigned i = 0; i < n; i++) {
			a[i] = key_at(i);
			count[a[i]]++;
		}
		sort(a, n, sizeof(a[0]), cmp_u32, nullptr);
		// Input keys counted up and output keys counted down cancel to zero only if the sort kept
		// the same keys with the same repeats.
		for (unsigned i = 0; i < n; i++)
			count[a[i]]--;
		bool ordered = true, permutation = true;
		for (unsigned i = 1; i < n; i++)
			ordered &= a[i - 1] <= a[i];
		for (unsigned c : count)
			permutation &= c == 0;
		if (!ordered || !permutation)
			printk(KERN_ERR "%u elements\n", n);
		KT_EXPECT_TRUE(ordered);
		KT_EXPECT_TRUE(permutation);
	}
}

KTEST(lib_sort, sort_records_with_byte_swap)
{
	/* 8-byte records: each must move whole, its check word staying with its key. */
	struct rec {
		u32 key;
		u32 check;
	};
	static rec r[50];
	for (unsigned i = 0; i < ARRAY_SIZE(r); i++)
		r[i] = { key_at(i), ~key_at(i) ^ i << 8 };
	sort(r, ARRAY_SIZE(r), sizeof(r[0]), cmp_u32, nullptr);
	bool seen[ARRAY_SIZE(r)] = {};
	for (unsigned i = 0; i < ARRAY_SIZE(r); i++) {
		// Undoes the check word: ~key ^ check leaves the input index shifted by 8. For i = 1 the
		// key is 19, check is ~19 ^ 256, and the result is 256 >> 8 = 1.
		u32 orig = (~r[i].key ^ r[i].check) >> 8;
		// A record torn apart by a bad swap could decode to any number, so the range is tested
		// before it indexes seen.
		KT_ASSERT_LT(orig, ARRAY_SIZE(r));
		KT_EXPECT_EQ(key_at(orig), r[i].key);
		KT_EXPECT_FALSE(seen[orig]);
		seen[orig] = true;
		if (i)
			KT_EXPECT_LE(r[i - 1].key, r[i].key);
	}
}

namespace {
int cmp_u8x3(const void *a, const void *b)
{
	const u8 *x = static_cast<const u8 *>(a), *y = static_cast<const u8 *>(b);
	// Looks at the first byte alone, and the difference of two u8 values cannot overflow an int.
	return x[0] - y[0];
}
} // namespace

KTEST(lib_sort, sort_unaligned_words_and_odd_sizes)
{
	/* 4-byte records off a word boundary would fault under a word exchange. */
	static u8 buf[1 + 4 * 9] __aligned(4);
	// The array is aligned to 4, so starting one byte in puts each 4-byte record off a word
	// boundary.
	u8 *base = buf + 1;
	static const u8 keys[9] = { 5, 1, 4, 1, 5, 9, 2, 6, 5 };
	for (int i = 0; i < 9; i++) {
		base[4 * i] = keys[i];
		base[4 * i + 1] = base[4 * i + 2] = base[4 * i + 3] = 0;
	}
	sort(base, 9, 4, [](const void *a, const void *b) {
		return *static_cast<const u8 *>(a) - *static_cast<const u8 *>(b);
	}, nullptr);
	static const u8 sorted[9] = { 1, 1, 2, 4, 5, 5, 5, 6, 9 };
	for (int i = 0; i < 9; i++)
		KT_EXPECT_EQ(base[4 * i], sorted[i]);

	/* 3-byte records: a record's trailing bytes travel with it. */
	u8 three[9 * 3];
	for (int i = 0; i < 9; i++) {
		three[3 * i] = keys[i];
		// The trailing bytes are computed from the key, so they can be checked after sorting: key
		// 5 carries 15 and 250.
		three[3 * i + 1] = (u8)(keys[i] * 3);
		three[3 * i + 2] = (u8)~keys[i];
	}
	sort(three, 9, 3, cmp_u8x3, nullptr);
	for (int i = 0; i < 9; i++) {
		KT_EXPECT_EQ(three[3 * i], sorted[i]);
		KT_EXPECT_EQ(three[3 * i + 1], (u8)(sorted[i] * 3));
		KT_EXPECT_EQ(three[3 * i + 2], (u8)~sorted[i]);
	}
}

KTEST(lib_sort, sort_equal_elements_only_swap_the_root)
{
	/* Ties never sift: the only exchanges are root-with-last, one per step. */
	static u32 a[31];
	for (u32 &v : a)
		v = 42;
	reset_counts(a);
	sort(a, ARRAY_SIZE(a), 4, cmp_u32, counting_swap);
	// For 31 equal elements that is 30 exchanges, each putting the root in the last open place.
	KT_EXPECT_EQ(swap_calls, ARRAY_SIZE(a) - 1);
	KT_EXPECT_EQ(swaps_off_root, 0u);
}

KTEST(lib_sort, bsearch_finds_each_element_and_no_gap)
{
	static u32 a[9];
	for (unsigned n = 0; n <= ARRAY_SIZE(a); n++) {
		for (unsigned i = 0; i < n; i++)
			a[i] = 2 * i + 1;
		/* Odd keys are present, even keys fall in the gaps and beyond both ends. */
		for (u32 key = 0; key <= 2 * n + 1; key++) {
			reset_counts(a);
			void *r = bsearch(&key, n ? a : nullptr, n, sizeof(a[0]), cmp_u32);
			// Odd keys below 2n sit at index key / 2. With n = 3 the array is 1, 3, 5: key 5 gives
			// index 2, while key 7 lies past the end and gives null.
			const void *want = key & 1 && key < 2 * n ? &a[key / 2] : nullptr;
			if (r != want)
				printk(KERN_ERR "%u elements, key %u\n", n, key);
			KT_EXPECT_EQ(r, want);
		}
		if (!n)
			KT_EXPECT_EQ(cmp_calls, 0u);
	}

	// With repeated keys the search may land on any match, so the value is checked and not the
	// position.
	static const u32 dup[] = { 1, 2, 2, 2, 2, 3 };
	u32 key = 2;
	const u32 *r = static_cast<const u32 *>(bsearch(&key, dup, ARRAY_SIZE(dup), 4, cmp_u32));
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(*r, 2u);
}

namespace {

struct item {
	u32 key;
	u32 seq; /* input position */
	list_head link;
};

// Bounds both the node array and the log of self calls, so build must not be asked for more nodes
// than this.
constexpr unsigned MAX_ITEMS = 300;
item items[MAX_ITEMS];

// Reaches the comparator through list_sort's priv argument. Calls that pass one node as both
// arguments are kept apart from real comparisons, and the self array keeps their order.
struct call_log {
	unsigned calls;
	unsigned self_calls;
	unsigned last_real_call; /* index of the last call with two different nodes */
	const item *self[MAX_ITEMS];
};

int cmp_items(void *priv, list_head *a, list_head *b)
{
	call_log *log = static_cast<call_log *>(priv);
	if (a == b) {
		// Storing stops at the array's end but counting goes on, so extra calls show up as a wrong
		// total and not as an overrun.
		if (log->self_calls < MAX_ITEMS)
			log->self[log->self_calls] = container_of(a, item, link);
		log->self_calls++;
	} else {
		log->last_real_call = log->calls;
	}
	log->calls++;
	// The subtraction is sound because the keys used here are small. Keys of 2^31 and above would
	// break the signed difference.
	return (int)container_of(a, item, link)->key - (int)container_of(b, item, link)->key;
}

void build(list_head *head, const u32 *keys, unsigned n)
{
	INIT_LIST_HEAD(head);
	for (unsigned i = 0; i < n; i++) {
		// Reuses the shared nodes, so building a list invalidates the previous one.
		items[i] = { keys ? keys[i] : key_at(i), i, {} };
		list_add_tail(&items[i].link, head);
	}
}

/*
 * Walks next from head: n nodes, each prev pointing back, head->prev the
 * last, keys in order and equal keys in input order. 0 when all hold.
 */
int check_sorted(list_head *head, unsigned n)
{
	list_head *prev = head;
	const item *last = nullptr;
	unsigned count = 0;
	for (list_head *p = head->next; p != head; prev = p, p = p->next) {
		// The count limit also ends the walk if broken links form a loop that never returns to
		// head.
		if (p->prev != prev || ++count > n)
			return 1;
		const item *it = container_of(p, item, link);
		// Equal keys must keep rising seq values, which is how a lost input order is noticed.
		if (last && (last->key > it->key || (last->key == it->key && last->seq > it->seq)))
			return 2;
		last = it;
	}
	if (count != n)
		return 3;
	if (head->prev != prev)
		return 4;
	return 0;
}

call_log trace;

} // namespace

KTEST(lib_sort, list_sort_empty_list_untouched)
{
	LIST_HEAD(head);
	trace = {};
	list_sort(&trace, &head, cmp_items);
	KT_EXPECT_EQ(head.next, &head);
	KT_EXPECT_EQ(head.prev, &head);
	KT_EXPECT_EQ(trace.calls, 0u);
}

KTEST(lib_sort, list_sort_stable_with_links_rebuilt)
{
	list_head head;
	// Covers each length up to 70 and then steps by 23, landing exactly on 300.
	for (unsigned n = 1; n <= MAX_ITEMS; n += n < 70 ? 1 : 23) {
		build(&head, nullptr, n);
		trace = {};
		list_sort(&trace, &head, cmp_items);
		int bad = check_sorted(&head, n);
		if (bad)
			printk(KERN_ERR "%u elements: check %d failed\n", n, bad);
		KT_EXPECT_EQ(bad, 0);
	}
}

KTEST(lib_sort, list_sort_calls_back_once_per_tail_node)
{
	list_head head;

	/* 8 nodes merge into one run: the whole list is the final merge's tail. */
	static const u32 eight[] = { 3, 1, 2, 1, 0, 3, 2, 0 };
	build(&head, eight, 8);
	trace = {};
	list_sort(&trace, &head, cmp_items);
	KT_EXPECT_EQ(check_sorted(&head, 8), 0);
	KT_ASSERT_EQ(trace.self_calls, 8u);
	unsigned i = 0;
	for (list_head *p = head.next; p != &head; p = p->next, i++)
		KT_EXPECT_EQ(trace.self[i], container_of(p, item, link));
	// The last 8 calls have indexes calls - 8 to calls - 1, so the last real comparison must come
	// before them.
	KT_EXPECT_LT(trace.last_real_call, trace.calls - 8);

	/* Runs {10,11,12,13} and {0}: 0 goes first, then four nodes of tail. */
	static const u32 five[] = { 10, 11, 12, 13, 0 };
	build(&head, five, 5);
	trace = {};
	list_sort(&trace, &head, cmp_items);
	KT_EXPECT_EQ(check_sorted(&head, 5), 0);
	KT_ASSERT_EQ(trace.self_calls, 4u);
	for (unsigned k = 0; k < 4; k++)
		KT_EXPECT_EQ(trace.self[k], &items[k]);
	// Four self calls follow the last real comparison, which puts it fifth from the end.
	KT_EXPECT_EQ(trace.last_real_call, trace.calls - 5);
}

KTEST(lib_sort, list_helpers_link_and_poison)
{
	LIST_HEAD(head);
	item a = { 1, 0, {} }, b = { 2, 0, {} }, c = { 3, 0, {} };
	KT_EXPECT_TRUE(list_empty(&head));
	list_add_tail(&b.link, &head);
	list_add(&a.link, &head);
	list_add_tail(&c.link, &head);
	KT_EXPECT_FALSE(list_empty(&head));

	u32 order = 0, reverse = 0;
	item *pos, *n;
	// Each key becomes a decimal digit, so the visiting order can be read from one number.
	list_for_each_entry(pos, &head, link)
		order = order * 10 + pos->key;
	list_for_each_entry_reverse(pos, &head, link)
		reverse = reverse * 10 + pos->key;
	KT_EXPECT_EQ(order, 123u);
	KT_EXPECT_EQ(reverse, 321u);

	list_del(&b.link);
	// A removed node gets two distinct poison addresses, so later use of its links stands out from
	// a valid list.
	KT_EXPECT_EQ((uintptr_t)b.link.next, 0x100100u);
	KT_EXPECT_EQ((uintptr_t)b.link.prev, 0x200200u);
	KT_EXPECT_EQ(a.link.next, &c.link);
	KT_EXPECT_EQ(c.link.prev, &a.link);

	/* Removing every entry while walking leaves the head empty. */
	list_for_each_entry_safe(pos, n, &head, link)
		list_del(&pos->link);
	KT_EXPECT_TRUE(list_empty(&head));
	KT_EXPECT_EQ(head.prev, &head);
}

KTEST(lib_sort, routines_offered_to_modules)
{
	const offered_symbol calls[] = { OFFERED(sort), OFFERED(list_sort), OFFERED(bsearch) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

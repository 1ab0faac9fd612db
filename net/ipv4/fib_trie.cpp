/*
 * A routing table as a level-compressed bitwise trie keyed by the
 * destination in host order (bit 0 the most significant). Writers hold
 * the configuration lock; lookups and the /proc readers take no lock and
 * may run beside a writer, so every new node is complete before it is
 * published and nothing a reader may hold is freed before a grace period.
 */
#include "fib_lookup.h"
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/workqueue.h>

namespace {

using t_key = u32;
constexpr int KEYLENGTH = 32;
// Kept in the low bit of the parent word, which is free because nodes are aligned to at least four
// bytes.
constexpr unsigned long T_LEAF = 1;

/* The head every node starts with: the parent word (bit 0: leaf) and the key. */
struct rt_trie_node {
	unsigned long parent;
	t_key key;
};

struct leaf {
	unsigned long parent;
	t_key key;
	hlist_head list; /* leaf_info, longest prefix first */
	rcu_callback rcu;
};
static_assert(sizeof(leaf) == 20);

// One prefix length of a leaf, with the aliases for it in falh. It is linked before its first
// alias is added, so a reader may find falh empty.
struct leaf_info {
	hlist_node hlist;
	int plen;
	u32 mask_plen; /* network order */
	list_head falh;
	rcu_callback rcu;
};
static_assert(sizeof(leaf_info) == 32);

// Picks a child by the key's bits pos to pos + bits - 1: pos 8 and bits 3 give eight slots chosen
// by bits 8 to 10. Bits between the parent's range and pos are skipped on the way down; key holds
// their value.
struct tnode {
	unsigned long parent;
	t_key key;
	u8 pos;
	u8 bits;
	// Children that start right where this node's bits end. Only these let inflate take a level
	// out, so resize weighs them.
	u32 full_children;
	u32 empty_children;
	tnode *tnode_free; /* the deferred-free queue */
	tnode *vfree_next; /* wide nodes waiting for their release from a work item */
	rcu_callback rcu;
	rt_trie_node *child[];
};
// The sizes of leaf, leaf_info and tnode also stand as plain numbers in the /proc statistics
// below, so a change here must be made there too.
static_assert(sizeof(tnode) == 36);

/* A table's trie hangs off its root word. */
inline rt_trie_node *&trie_root(fib_table *tb) { return *reinterpret_cast<rt_trie_node **>(&tb->tb_root); }

inline bool IS_LEAF(const rt_trie_node *n) { return n->parent & T_LEAF; }
inline bool IS_TNODE(const rt_trie_node *n) { return !(n->parent & T_LEAF); }
inline tnode *node_parent(const rt_trie_node *n)
{
	return reinterpret_cast<tnode *>(__atomic_load_n(&n->parent, __ATOMIC_CONSUME) & ~T_LEAF);
}
inline tnode *node_parent(const tnode *n) { return node_parent(reinterpret_cast<const rt_trie_node *>(n)); }
inline tnode *node_parent(const leaf *n) { return node_parent(reinterpret_cast<const rt_trie_node *>(n)); }
inline void node_set_parent(rt_trie_node *n, tnode *tp)
{
	// The leaf bit survives a change of parent. The release store pairs with the consuming load in
	// node_parent.
	__atomic_store_n(&n->parent, reinterpret_cast<unsigned long>(tp) | (n->parent & T_LEAF), __ATOMIC_RELEASE);
}
inline rt_trie_node *as_node(tnode *tn) { return reinterpret_cast<rt_trie_node *>(tn); }
inline rt_trie_node *as_node(leaf *l) { return reinterpret_cast<rt_trie_node *>(l); }
inline tnode *as_tnode(rt_trie_node *n) { return reinterpret_cast<tnode *>(n); }
inline leaf *as_leaf(rt_trie_node *n) { return reinterpret_cast<leaf *>(n); }

inline unsigned tnode_child_length(const tnode *tn) { return 1u << tn->bits; }
inline rt_trie_node *tnode_get_child(const tnode *tn, unsigned i) { return rcu_dereference(tn->child[i]); }

// A length of 0 needs its own case, as a shift by the full 32 bits is undefined.
inline t_key mask_pfx(t_key k, unsigned l) { return l == 0 ? 0 : l >= 32 ? k : k & (~0u << (32 - l)); }

/* Bits [offset, offset + bits) of a, as a number. */
inline t_key tkey_extract_bits(t_key a, unsigned offset, unsigned bits)
{
	// Zero bits would shift by 32. As an example, 0xC0A80100 with offset 8 and 8 bits gives 0xA8.
	if (bits == 0 || offset >= (unsigned)KEYLENGTH)
		return 0;
	return (a << offset) >> (KEYLENGTH - bits);
}

inline bool tkey_sub_equals(t_key a, unsigned offset, int bits, t_key b)
{
	// No bits to compare counts as equal, which is the case for a node that skips nothing.
	if (bits <= 0 || offset >= (unsigned)KEYLENGTH)
		return true;
	return (((a ^ b) << offset) >> (KEYLENGTH - bits)) == 0;
}

/* The first bit at or after offset where a and b differ (0 when equal). */
inline int tkey_mismatch(t_key a, int offset, t_key b)
{
	// 0x0A000000 and 0x0A800000 differ by 0x00800000, so the answer from offset 0 is 8.
	t_key diff = a ^ b;
	if (!diff)
		return 0;
	int i = offset;
	while (!((diff << i) >> (KEYLENGTH - 1)))
		i++;
	return i;
}

// True when n is an internal node that begins directly after tn's bits, with none skipped between
// them.
inline bool tnode_full(const tnode *tn, const rt_trie_node *n)
{
	return n && IS_TNODE(n) && reinterpret_cast<const tnode *>(n)->pos == tn->pos + tn->bits;
}

kmem_cache *fn_alias_kmem;
kmem_cache *trie_leaf_kmem;

/* Deferred frees of replaced internal nodes, bounded in bytes before the writer waits. */
tnode *tnode_free_head;
size_t tnode_free_size;
// 524288 bytes, counted over as many flushes as it takes to get there.
constexpr size_t MAX_TNODE_FREE = 128 * 4096;

inline size_t tnode_size(unsigned bits) { return sizeof(tnode) + (sizeof(rt_trie_node *) << bits); }

/* Wide nodes came from the virtual area, whose release may sleep: a work item does it. */
tnode *vfree_list;
work_item vfree_work;

// Takes the whole list with software interrupts off, so that tnode_free_rcu can't push to it
// meanwhile, then releases the nodes where sleeping is allowed.
void tnode_vfree_work(work_item *)
{
	tnode *tn;
	local_bh_disable();
	tn = vfree_list;
	vfree_list = nullptr;
	local_bh_enable();
	while (tn) {
		// The link lies inside the node, so it is read before vfree.
		tnode *next = tn->vfree_next;
		vfree(tn);
		tn = next;
	}
}

void tnode_free_rcu(rcu_callback *head)
{
	tnode *tn = container_of(head, tnode, rcu);
	// The same limit as in tnode_new, which decides between kmalloc and the virtual area. Ten bits
	// make 36 + 4096 = 4132 bytes, the first size beyond it.
	if (tnode_size(tn->bits) <= 4096) {
		kfree(tn);
		return;
	}
	tn->vfree_next = vfree_list;
	vfree_list = tn;
	schedule_work(&vfree_work);
}

void leaf_free_rcu(rcu_callback *head) { kmem_cache_free(trie_leaf_kmem, container_of(head, leaf, rcu)); }
void leaf_info_free_rcu(rcu_callback *head) { kfree(container_of(head, leaf_info, rcu)); }
void alias_free_rcu(rcu_callback *head) { kmem_cache_free(fn_alias_kmem, container_of(head, fib_alias, rcu)); }

inline void free_leaf(leaf *l) { call_rcu_sched(&l->rcu, leaf_free_rcu); }
inline void free_leaf_info(leaf_info *li) { call_rcu_sched(&li->rcu, leaf_info_free_rcu); }
inline void alias_free_mem_rcu(fib_alias *fa) { call_rcu_sched(&fa->rcu, alias_free_rcu); }

/* A node never published: free at once. */
void tnode_free_now(tnode *tn)
{
	if (tnode_size(tn->bits) <= 4096)
		kfree(tn);
	else
		vfree(tn);
}

// The memory is zeroed, so every child starts null, and empty_children starts at the full slot
// count to agree. put_child keeps that in step from here on.
tnode *tnode_new(t_key key, int pos, int bits)
{
	size_t sz = tnode_size(bits);
	tnode *tn = static_cast<tnode *>(sz <= 4096 ? kmalloc(sz, GFP_KERNEL | __GFP_ZERO) : vzalloc(sz));
	if (!tn)
		return nullptr;
	tn->parent = 0;
	tn->pos = (u8)pos;
	tn->bits = (u8)bits;
	tn->key = key;
	tn->full_children = 0;
	tn->empty_children = 1u << bits;
	WARN_ON_AT(pos + bits > KEYLENGTH, "net/ipv4/fib_trie.c", __LINE__);
	return tn;
}

leaf *leaf_new()
{
	leaf *l = static_cast<leaf *>(kmem_cache_alloc(trie_leaf_kmem, GFP_KERNEL));
	if (l) {
		// The cache does not clear its objects, so each field a reader looks at is set by hand;
		// the caller fills in the key before publishing.
		l->parent = T_LEAF;
		l->key = 0;
		l->list.first = nullptr;
	}
	return l;
}

leaf_info *leaf_info_new(int plen)
{
	leaf_info *li = static_cast<leaf_info *>(kmalloc(sizeof(leaf_info), GFP_KERNEL));
	if (li) {
		INIT_HLIST_NODE(&li->hlist);
		li->plen = plen;
		li->mask_plen = inet_make_mask(plen);
		INIT_LIST_HEAD(&li->falh);
	}
	return li;
}

// Only queues the node: it may still be reachable from the published trie, so its grace period
// must not start until the replacement is in place.
void tnode_free_safe(tnode *tn)
{
	tn->tnode_free = tnode_free_head;
	tnode_free_head = tn;
	tnode_free_size += tnode_size(tn->bits);
}

// Call it only after the new subtree has been published. A grace period begun earlier could end
// while readers can still reach the old nodes.
void tnode_free_flush()
{
	while (tnode *tn = tnode_free_head) {
		tnode_free_head = tn->tnode_free;
		tn->tnode_free = nullptr;
		call_rcu_sched(&tn->rcu, tnode_free_rcu);
	}
	// The total is reset only here, so many small flushes add up, and the writer then waits out a
	// grace period to bound the memory awaiting release.
	if (tnode_free_size >= MAX_TNODE_FREE) {
		tnode_free_size = 0;
		synchronize_sched();
	}
}

// Stores a child and keeps empty_children and full_children in step. wasfull tells whether the old
// child was full; -1 has it worked out from the slot.
void tnode_put_child_reorg(tnode *tn, unsigned i, rt_trie_node *n, int wasfull)
{
	rt_trie_node *chi = tn->child[i];
	if (!n && chi)
		tn->empty_children++;
	else if (n && !chi)
		tn->empty_children--;
	if (wasfull == -1)
		wasfull = tnode_full(tn, chi);
	bool isfull = tnode_full(tn, n);
	if (wasfull && !isfull)
		tn->full_children--;
	else if (!wasfull && isfull)
		tn->full_children++;
	// The parent is set before the child is published, since readers climb back through it when
	// they backtrack.
	if (n)
		node_set_parent(n, tn);
	rcu_assign_pointer(tn->child[i], n);
}

inline void put_child(tnode *tn, unsigned i, rt_trie_node *n) { tnode_put_child_reorg(tn, i, n, -1); }

rt_trie_node *resize(tnode *tn);

/* Frees a node made by inflate or halve that never got published, with the new children it holds. */
void tnode_clean_free(tnode *tn)
{
	// Called while the slots hold only fresh, childless nodes; none of the old node's children has
	// been moved in yet.
	for (unsigned i = 0; i < tnode_child_length(tn); i++) {
		tnode *c = as_tnode(tn->child[i]);
		if (c)
			tnode_free_now(c);
	}
	tnode_free_now(tn);
}

// Builds a node with one more bit, hence twice the slots, to replace oldtnode. Old slot i becomes
// 2i and 2i + 1, and full children are split or dissolved over the two. Returns null when out of
// memory; the caller then keeps the old node.
tnode *inflate(tnode *oldtnode)
{
	unsigned olen = tnode_child_length(oldtnode);
	tnode *tn = tnode_new(oldtnode->key, oldtnode->pos, oldtnode->bits + 1);
	if (!tn)
		return nullptr;

	/* Make the halves of full wide children first, so that a failure changes nothing. */
	for (unsigned i = 0; i < olen; i++) {
		rt_trie_node *c = tnode_get_child(oldtnode, i);
		if (!c || !IS_TNODE(c))
			continue;
		tnode *inode = as_tnode(c);
		if (inode->pos == oldtnode->pos + oldtnode->bits && inode->bits > 1) {
			// The first bit that inode tests. It moves up into the new node, so left has it clear
			// in its key and right has it set.
			t_key m = 1u << (KEYLENGTH - 1 - inode->pos);
			tnode *left = tnode_new(inode->key & ~m, inode->pos + 1, inode->bits - 1);
			if (!left)
				goto nomem;
			tnode *right = tnode_new(inode->key | m, inode->pos + 1, inode->bits - 1);
			if (!right) {
				tnode_free_now(left);
				goto nomem;
			}
			put_child(tn, 2 * i, as_node(left));
			put_child(tn, 2 * i + 1, as_node(right));
		}
	}

	for (unsigned i = 0; i < olen; i++) {
		rt_trie_node *node = tnode_get_child(oldtnode, i);
		if (!node)
			continue;
		// A leaf, or a node that skips at least the next bit, moves over whole; that bit of its
		// key tells which of the two slots it takes.
		if (IS_LEAF(node) || as_tnode(node)->pos > tn->pos + tn->bits - 1) {
			put_child(tn, tkey_extract_bits(node->key, oldtnode->pos, oldtnode->bits + 1), node);
			continue;
		}
		tnode *inode = as_tnode(node);
		// A full child with two slots has no bits left after giving one up, so its children move
		// straight into the new node.
		if (inode->bits == 1) {
			put_child(tn, 2 * i, inode->child[0]);
			put_child(tn, 2 * i + 1, inode->child[1]);
			tnode_free_safe(inode);
			continue;
		}
		tnode *left = as_tnode(tn->child[2 * i]);
		// The slot is empty while left is filled. left's parent word still points to tn, so resize
		// below treats it as an inner node and not as a root.
		put_child(tn, 2 * i, nullptr);
		tnode *right = as_tnode(tn->child[2 * i + 1]);
		put_child(tn, 2 * i + 1, nullptr);
		// With eight children in inode, size is 4: children 0 to 3 go left and 4 to 7 go right.
		unsigned size = tnode_child_length(left);
		for (unsigned j = 0; j < size; j++) {
			put_child(left, j, inode->child[j]);
			put_child(right, j, inode->child[j + size]);
		}
		put_child(tn, 2 * i, resize(left));
		put_child(tn, 2 * i + 1, resize(right));
		tnode_free_safe(inode);
	}
	tnode_free_safe(oldtnode);
	return tn;

nomem:
	tnode_clean_free(tn);
	return nullptr;
}

// The reverse of inflate: one bit less, so slots i and i + 1 share slot i / 2. Where both are
// taken, a new two-way node holds the pair. These nodes are made first, so running out of memory
// leaves the old trie as it was.
tnode *halve(tnode *oldtnode)
{
	unsigned olen = tnode_child_length(oldtnode);
	tnode *tn = tnode_new(oldtnode->key, oldtnode->pos, oldtnode->bits - 1);
	if (!tn)
		return nullptr;

	for (unsigned i = 0; i < olen; i += 2) {
		rt_trie_node *left = tnode_get_child(oldtnode, i);
		rt_trie_node *right = tnode_get_child(oldtnode, i + 1);
		if (left && right) {
			tnode *newn = tnode_new(left->key, tn->pos + tn->bits, 1);
			if (!newn) {
				tnode_clean_free(tn);
				return nullptr;
			}
			put_child(tn, i / 2, as_node(newn));
		}
	}

	for (unsigned i = 0; i < olen; i += 2) {
		rt_trie_node *left = tnode_get_child(oldtnode, i);
		rt_trie_node *right = tnode_get_child(oldtnode, i + 1);
		// Also covers a pair with both slots empty, as right is then null too.
		if (!left) {
			put_child(tn, i / 2, right);
			continue;
		}
		if (!right) {
			put_child(tn, i / 2, left);
			continue;
		}
		tnode *bin = as_tnode(tn->child[i / 2]);
		put_child(tn, i / 2, nullptr);
		put_child(bin, 0, left);
		put_child(bin, 1, right);
		put_child(tn, i / 2, resize(bin));
	}
	tnode_free_safe(oldtnode);
	return tn;
}

// Bounds the doublings or halvings of a node in one call.
constexpr int MAX_WORK = 10;

// Returns what should stand in tn's place: tn itself, a wider or narrower node, its only child
// (perhaps a leaf), or null when it is empty. The caller must publish the result and then flush
// the queue of replaced nodes.
rt_trie_node *resize(tnode *tn)
{
	if (!tn)
		return nullptr;
	if (tn->empty_children == tnode_child_length(tn)) {
		tnode_free_safe(tn);
		return nullptr;
	}
	if (tn->empty_children != tnode_child_length(tn) - 1) {
		/* The root stays wider than inner nodes. */
		bool root = !node_parent(tn);
		unsigned inflate_threshold = root ? 30 : 50, halve_threshold = root ? 15 : 25;

		int max_work = MAX_WORK;
		// For an inner node with eight slots the test asks that used slots plus full children
		// reach 8: five used with three full give 50 * 8 >= 50 * 8, so it grows. At the root 5 is
		// enough, as 250 >= 240.
		while (tn->full_children > 0 && max_work-- > 0 &&
		       50 * (tn->full_children + tnode_child_length(tn) - tn->empty_children) >=
			       inflate_threshold * tnode_child_length(tn)) {
			tnode *n = inflate(tn);
			if (!n)
				break;
			// The new node takes over the parent before the next round, while the parent's own
			// slot still holds the old one.
			n->parent = tn->parent;
			tn = n;
		}
		// max_work has changed as soon as the loop got past its full_children test, so a node with
		// a full child returns here and is not halved, whether or not it grew.
		if (max_work != MAX_WORK)
			return as_node(tn);

		max_work = MAX_WORK;
		// With 16 slots an inner node shrinks when fewer than 4 are used (300 < 400), and the root
		// when fewer than 3 are (200 < 240).
		while (tn->bits > 1 && max_work-- > 0 &&
		       100 * (tnode_child_length(tn) - tn->empty_children) < halve_threshold * tnode_child_length(tn)) {
			tnode *n = halve(tn);
			if (!n)
				break;
			n->parent = tn->parent;
			tn = n;
		}
	}
	// A node with one child decides nothing, so the child takes its place and the skipped bits are
	// left to the child's key. Its parent is cleared here and set again by whoever stores it.
	if (tn->empty_children == tnode_child_length(tn) - 1) {
		for (unsigned i = 0; i < tnode_child_length(tn); i++) {
			rt_trie_node *n = tn->child[i];
			if (!n)
				continue;
			node_set_parent(n, nullptr);
			tnode_free_safe(tn);
			return n;
		}
	}
	return as_node(tn);
}

// Resizes from tn up to the root, since a change in one node alters the counts its parent is
// judged by.
void trie_rebalance(fib_table *tb, tnode *tn)
{
	tnode *tp;
	while (tn && (tp = node_parent(tn))) {
		unsigned cindex = tkey_extract_bits(tn->key, tp->pos, tp->bits);
		// Taken from the child that is still in the slot, so that tp's full_children is corrected
		// against what it counted before.
		int wasfull = tnode_full(tp, tnode_get_child(tp, cindex));
		tnode_put_child_reorg(tp, cindex, resize(tn), wasfull);
		// Only now, with the replacement stored in tp, may the old nodes' grace period begin.
		tnode_free_flush();
		tn = tp;
	}
	rt_trie_node *root = tn ? resize(tn) : nullptr;
	// A root has a null parent; the upward walks and resize's choice of thresholds depend on it.
	if (root)
		node_set_parent(root, nullptr);
	rcu_assign_pointer(trie_root(tb), root);
	tnode_free_flush();
}

// Finds the leaf with exactly this key, for configuration and dumps; it does no longest-prefix
// match.
leaf *fib_find_node(fib_table *tb, u32 key)
{
	int pos = 0;
	rt_trie_node *n = rcu_dereference(trie_root(tb));
	while (n && IS_TNODE(n)) {
		tnode *tn = as_tnode(n);
		if (!tkey_sub_equals(tn->key, pos, tn->pos - pos, key))
			break;
		pos = tn->pos + tn->bits;
		n = tnode_get_child(tn, tkey_extract_bits(key, tn->pos, tn->bits));
	}
	// The full comparison is needed, as bits skipped above the leaf have not been checked yet.
	if (n && IS_LEAF(n) && n->key == key)
		return as_leaf(n);
	return nullptr;
}

inline leaf_info *li_of(hlist_node *n) { return container_of(n, leaf_info, hlist); }

leaf_info *find_leaf_info(leaf *l, int plen)
{
	for (hlist_node *n = rcu_dereference(l->list.first); n; n = rcu_dereference(n->next))
		if (li_of(n)->plen == plen)
			return li_of(n);
	return nullptr;
}

list_head *get_fa_head(leaf *l, int plen)
{
	leaf_info *li = find_leaf_info(l, plen);
	return li ? &li->falh : nullptr;
}

/* Before the first entry with a shorter prefix, else at the end. */
void insert_leaf_info(hlist_head *head, leaf_info *nw)
{
	hlist_node **link = &head->first, *prev = nullptr;
	for (hlist_node *n = head->first; n; prev = n, n = n->next) {
		if (li_of(n)->plen < nw->plen)
			break;
		link = &n->next;
	}
	(void)prev;
	nw->hlist.next = *link;
	nw->hlist.pprev = link;
	if (*link)
		(*link)->pprev = &nw->hlist.next;
	__atomic_store_n(link, &nw->hlist, __ATOMIC_RELEASE);
}

void leaf_info_unlink(leaf_info *li)
{
	// The entry keeps its next pointer, so a reader standing on it can finish the walk. It must be
	// freed only after a grace period.
	hlist_node *next = li->hlist.next;
	__atomic_store_n(li->hlist.pprev, next, __ATOMIC_RELEASE);
	if (next)
		next->pprev = li->hlist.pprev;
	li->hlist.pprev = nullptr;
}

// Adds an empty prefix entry and returns its alias list, or null when out of memory. The caller
// must have checked that this key has no entry of length plen yet, because none is looked for
// here.
list_head *fib_insert_node(fib_table *tb, u32 key, int plen)
{
	int pos = 0;
	tnode *tp = nullptr;
	rt_trie_node *n = trie_root(tb);

	while (n && IS_TNODE(n)) {
		tnode *tn = as_tnode(n);
		if (!tkey_sub_equals(tn->key, pos, tn->pos - pos, key))
			break;
		tp = tn;
		pos = tn->pos + tn->bits;
		n = tnode_get_child(tn, tkey_extract_bits(key, tn->pos, tn->bits));
	}

	// The key already has a leaf, so a further prefix length leaves the trie's shape alone and
	// needs no rebalance.
	if (n && IS_LEAF(n) && n->key == key) {
		leaf_info *li = leaf_info_new(plen);
		if (!li)
			return nullptr;
		insert_leaf_info(&as_leaf(n)->list, li);
		return &li->falh;
	}

	leaf *l = leaf_new();
	if (!l)
		return nullptr;
	l->key = key;
	leaf_info *li = leaf_info_new(plen);
	if (!li) {
		kmem_cache_free(trie_leaf_kmem, l);
		return nullptr;
	}
	insert_leaf_info(&l->list, li);

	// A null n under a root that exists was read from an empty slot of tp, so tp is set and the
	// leaf fits right there.
	if (trie_root(tb) && !n) {
		put_child(tp, tkey_extract_bits(key, tp->pos, tp->bits), as_node(l));
	} else {
		pos = tp ? tp->pos + tp->bits : 0;
		int newpos;
		tnode *tn;
		if (n) {
			newpos = tkey_mismatch(key, pos, n->key);
			tn = tnode_new(n->key, newpos, 1);
		} else {
			// The first route of an empty table gets a two-way node with one empty slot; the
			// rebalance at the end folds it away, which leaves the leaf as the root.
			newpos = 0;
			tn = tnode_new(key, newpos, 1);
		}
		if (!tn) {
			kfree(li);
			kmem_cache_free(trie_leaf_kmem, l);
			return nullptr;
		}
		// Set before tn is stored in the trie, so that a reader who backtracks from it finds the
		// way up.
		node_set_parent(as_node(tn), tp);
		unsigned missbit = tkey_extract_bits(key, newpos, 1);
		put_child(tn, missbit, as_node(l));
		put_child(tn, 1 - missbit, n);
		if (tp)
			put_child(tp, tkey_extract_bits(key, tp->pos, tp->bits), as_node(tn));
		else {
			rcu_assign_pointer(trie_root(tb), as_node(tn));
			tp = tn;
		}
	}
	if (tp && tp->pos + tp->bits > 32)
		pr_warning("fib_trie tp=%p pos=%d, bits=%d, key=%0x plen=%d\n", (void *)tp, tp->pos, tp->bits, key, plen);
	trie_rebalance(tb, tp);
	return &li->falh;
}

// The leaf is first taken out of its parent, then freed after a grace period. Rebalancing may fold
// the parent away, so pointers to nodes above the leaf must not be reused after this.
void trie_leaf_remove(fib_table *tb, leaf *l)
{
	tnode *tp = node_parent(l);
	if (tp) {
		put_child(tp, tkey_extract_bits(l->key, tp->pos, tp->bits), nullptr);
		trie_rebalance(tb, tp);
	} else
		rcu_assign_pointer(trie_root(tb), nullptr);
	free_leaf(l);
}

/* The next leaf after child c of p, in key order. */
leaf *leaf_walk_rcu(tnode *p, rt_trie_node *c)
{
	do {
		// The place to go on from is worked out from the child's key and not from a stored index,
		// so nothing else needs remembering between calls.
		unsigned idx = c ? tkey_extract_bits(c->key, p->pos, p->bits) + 1 : 0;
		while (idx < tnode_child_length(p)) {
			c = tnode_get_child(p, idx++);
			if (!c)
				continue;
			if (IS_LEAF(c))
				return as_leaf(c);
			p = as_tnode(c);
			idx = 0;
		}
		// This node is used up; climb one level and continue after the slot it came from.
		c = as_node(p);
	} while ((p = node_parent(c)));
	return nullptr;
}

leaf *trie_firstleaf(fib_table *tb)
{
	rt_trie_node *n = rcu_dereference(trie_root(tb));
	if (!n)
		return nullptr;
	if (IS_LEAF(n))
		return as_leaf(n);
	return leaf_walk_rcu(as_tnode(n), nullptr);
}

// A leaf without a parent is the table's only one.
leaf *trie_nextleaf(leaf *l)
{
	tnode *p = node_parent(l);
	return p ? leaf_walk_rcu(p, as_node(l)) : nullptr;
}

// Returns 0 with res filled, a negative error from the route's type, or 1 when nothing here fits
// and the trie walk should go on with shorter prefixes.
int check_leaf(fib_table *tb, leaf *l, t_key key, const ipv4_flow_key *flp, fib_result *res, int fib_flags)
{
	for (hlist_node *hn = rcu_dereference(l->list.first); hn; hn = rcu_dereference(hn->next)) {
		leaf_info *li = li_of(hn);
		if (l->key != (key & ntohl(li->mask_plen)))
			continue;
		for (list_head *p = rcu_dereference(li->falh.next); p != &li->falh; p = rcu_dereference(p->next)) {
			fib_alias *fa = list_entry(p, fib_alias, fa_list);
			fib_info *fi = fa->fa_info;
			if (fa->fa_tos && fa->fa_tos != flp->tos)
				continue;
			if (fi->fib_dead)
				continue;
			// A larger scope value is a narrower scope. A gateway lookup that asks for
			// RT_SCOPE_LINK thus ignores routes of universe scope.
			if (fi->fib_scope < flp->scope)
				continue;
			fib_alias_accessed(fa);
			int err = fib_props[fa->fa_type].error;
			// Tested before the dead flag and the next hops, as routes of these types have no
			// device to choose.
			if (err)
				return err;
			if (fi->fib_flags & RTNH_F_DEAD)
				continue;
			for (int sel = 0; sel < fi->fib_nhs; sel++) {
				const fib_nh *nh = &fi->fib_nh[sel];
				if (nh->nh_flags & RTNH_F_DEAD)
					continue;
				// Zero stands for any interface.
				if (flp->oif && flp->oif != nh->nh_oif)
					continue;
				res->prefixlen = (u8)li->plen;
				res->nh_sel = (u8)sel;
				res->type = fa->fa_type;
				res->scope = fi->fib_scope;
				res->fi = fi;
				res->table = tb;
				res->fa_head = &li->falh;
				if (!(fib_flags & FIB_LOOKUP_NOREF))
					__atomic_add_fetch(&fi->fib_clntref, 1, __ATOMIC_RELAXED);
				return 0;
			}
		}
	}
	return 1;
}

// Drops the aliases whose route information is marked dead, along with prefix entries left empty,
// and returns the number of aliases. The leaf may end up empty; fib_table_flush removes it.
int trie_flush_leaf(fib_table *tb, leaf *l)
{
	int found = 0;
	hlist_node *hn = l->list.first;
	while (hn) {
		hlist_node *next = hn->next;
		leaf_info *li = li_of(hn);
		fib_alias *fa, *tmp;
		list_for_each_entry_safe (fa, tmp, &li->falh, fa_list) {
			fib_info *fi = fa->fa_info;
			if (fi && (fi->fib_flags & RTNH_F_DEAD)) {
				fib_list_del_rcu(&fa->fa_list);
				/* Route lookups choose among default routes by this count. */
				if (!li->plen)
					tb->tb_num_default--;
				fib_release_info(fi);
				alias_free_mem_rcu(fa);
				found++;
			}
		}
		if (list_empty(&li->falh)) {
			leaf_info_unlink(li);
			free_leaf_info(li);
		}
		hn = next;
	}
	return found;
}

} // namespace

void fib_alias_accessed(fib_alias *fa)
{
	// The test spares a write to a shared cache line on later lookups. The flag tells the writers
	// whether changing this alias calls for a route cache flush.
	if (!(fa->fa_state & FA_S_ACCESSED))
		fa->fa_state |= FA_S_ACCESSED;
}

fib_table *fib_trie_table(u32 id)
{
	fib_table *tb = static_cast<fib_table *>(kmalloc(sizeof(fib_table), GFP_KERNEL | __GFP_ZERO));
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	// No default route chosen yet; 0 would mean the first candidate in fib_select_default.
	tb->tb_default = -1;
	tb->tb_num_default = 0;
	tb->tb_root = nullptr;
	return tb;
}

void fib_free_table(fib_table *tb) { kfree(tb); }

// Longest-prefix match. The walk goes down by the address's bits; on a dead end it clears the
// lowest set bit of the slot index to try the next shorter prefix, and climbs when a node has none
// left. current_prefix_length is the longest match still possible. Returns check_leaf's codes.
int fib_table_lookup(fib_table *tb, const ipv4_flow_key *flp, fib_result *res, int fib_flags)
{
	t_key key = ntohl(flp->daddr);
	rt_trie_node *n = rcu_dereference(trie_root(tb));
	if (!n)
		return 1;
	if (IS_LEAF(n))
		return check_leaf(tb, as_leaf(n), key, flp, res, fib_flags);

	tnode *pn = as_tnode(n);
	unsigned chopped_off = 0, current_prefix_length = KEYLENGTH;
	t_key cindex = 0;
	for (;;) {
		unsigned pos = pn->pos, bits = pn->bits;
		// After a backtrack cindex already holds the shortened index and must not be computed
		// afresh from the key.
		if (!chopped_off)
			cindex = tkey_extract_bits(mask_pfx(key, current_prefix_length), pos, bits);
		n = tnode_get_child(pn, cindex);
		if (!n)
			goto backtrace;
		if (IS_LEAF(n)) {
			int ret = check_leaf(tb, as_leaf(n), key, flp, res, fib_flags);
			if (ret > 0)
				goto backtrace;
			return ret;
		}
		{
			tnode *cn = as_tnode(n);
			/* Already matching shorter prefixes: only a subtree whose skipped bits are clear can hold one. */
			if (current_prefix_length < pos + bits) {
				if (tkey_extract_bits(cn->key, current_prefix_length, cn->pos - current_prefix_length) ||
				    !cn->child[0])
					goto backtrace;
			}
			t_key pref_mismatch = mask_pfx(cn->key ^ key, cn->pos);
			if (pref_mismatch) {
				// The first skipped bit where the address leaves this subtree. The subtree can
				// still hold a shorter match, but only if its key has no set bit from there to
				// cn->pos.
				unsigned mp = __builtin_clz(pref_mismatch);
				if (tkey_extract_bits(cn->key, mp, cn->pos - mp) != 0)
					goto backtrace;
				if (current_prefix_length >= cn->pos)
					current_prefix_length = mp;
			}
			pn = cn;
			chopped_off = 0;
			continue;
		}
backtrace:
		// Zero bits are passed over, since clearing them leaves the slot unchanged. At pos 8 with
		// 3 bits, slot 6 (110) becomes 4 (100) with chopped_off 2, and the longest possible match
		// drops to 8 + 3 - 2 = 9.
		chopped_off++;
		while (chopped_off <= pn->bits && !(cindex & (1u << (chopped_off - 1))))
			chopped_off++;
		if (current_prefix_length > pn->pos + pn->bits - chopped_off)
			current_prefix_length = pn->pos + pn->bits - chopped_off;
		if (chopped_off <= pn->bits) {
			cindex &= ~(1u << (chopped_off - 1));
		} else {
			// Every shorter index of this node has been tried. Go on from its slot in the parent,
			// chopping there at once, as the slot itself is done.
			tnode *parent = node_parent(pn);
			if (!parent)
				return 1;
			cindex = tkey_extract_bits(pn->key, parent->pos, parent->bits);
			pn = parent;
			chopped_off = 0;
			goto backtrace;
		}
	}
}

// Adds, replaces or appends a route as the netlink flags ask. fib_create_info returns a reference
// that either passes to the new alias or is dropped at out.
int fib_table_insert(fib_table *tb, fib_config *cfg)
{
	int plen = cfg->fc_dst_len;
	if (plen > 32)
		return -EINVAL;
	t_key key = ntohl(cfg->fc_dst);
	t_key mask = ntohl(inet_make_mask(plen));
	if (key & ~mask)
		return -EINVAL;

	fib_info *fi = fib_create_info(cfg);
	if (IS_ERR(fi))
		return (int)PTR_ERR(fi);

	u8 tos = cfg->fc_tos;
	::net *net = cfg->fc_nlinfo.nl_net;
	list_head *fa_head = nullptr;
	fib_alias *fa = nullptr, *new_fa;
	int err;

	leaf *l = fib_find_node(tb, key);
	if (l) {
		fa_head = get_fa_head(l, plen);
		if (fa_head)
			fa = fib_find_alias(fa_head, tos, fi->fib_priority);
	}

	// fib_find_alias returns an insertion point, so equal TOS and priority must be checked before
	// the request counts as a conflict.
	if (fa && fa->fa_tos == tos && fa->fa_info->fib_priority == fi->fib_priority) {
		err = -EEXIST;
		if (cfg->fc_nlflags & NLM_F_EXCL)
			goto out;
		/* The run of equal tos and priority: a duplicate in it, and the alias after it (none: the list's end). */
		fib_alias *fa_first = fa, *fa_match = nullptr;
		fa = nullptr;
		for (list_head *p = &fa_first->fa_list; p != fa_head; p = p->next) {
			fib_alias *f = list_entry(p, fib_alias, fa_list);
			if (f->fa_tos != tos || f->fa_info->fib_priority != fi->fib_priority) {
				fa = f;
				break;
			}
			if (f->fa_type == cfg->fc_type && f->fa_info == fi) {
				fa_match = f;
				break;
			}
		}

		if (cfg->fc_nlflags & NLM_F_REPLACE) {
			fa = fa_first;
			if (fa_match) {
				// Replacing the first route of the run with itself succeeds without a change. An
				// equal route further down in the run keeps -EEXIST.
				if (fa == fa_match)
					err = 0;
				goto out;
			}
			err = -ENOBUFS;
			new_fa = static_cast<fib_alias *>(kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL));
			if (!new_fa)
				goto out;
			fib_info *fi_drop = fa->fa_info;
			new_fa->fa_tos = fa->fa_tos;
			new_fa->fa_info = fi;
			new_fa->fa_type = cfg->fc_type;
			// Read before the old alias is handed off for freeing; the new one starts as not
			// accessed.
			u8 state = fa->fa_state;
			new_fa->fa_state = state & ~FA_S_ACCESSED;
			// The swap is one step for readers, so the prefix is never without a route during a
			// replace.
			fib_list_replace_rcu(&fa->fa_list, &new_fa->fa_list);
			alias_free_mem_rcu(fa);
			fib_release_info(fi_drop);
			// If no lookup has used the old alias, no cached route can come from it.
			if (state & FA_S_ACCESSED)
				rt_cache_flush(net);
			rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, tb->tb_id, &cfg->fc_nlinfo, NLM_F_REPLACE);
			return 0;
		}
		if (fa_match)
			goto out;
		// Without NLM_F_APPEND the new route goes before the run of equals and wins over them;
		// with it, fa is the alias after the run.
		if (!(cfg->fc_nlflags & NLM_F_APPEND))
			fa = fa_first;
	}
	err = -ENOENT;
	if (!(cfg->fc_nlflags & NLM_F_CREATE))
		goto out;

	err = -ENOBUFS;
	new_fa = static_cast<fib_alias *>(kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL));
	if (!new_fa)
		goto out;
	new_fa->fa_info = fi;
	new_fa->fa_tos = tos;
	new_fa->fa_type = cfg->fc_type;
	new_fa->fa_state = 0;

	// Done after the alias is allocated, so that a failed allocation leaves no empty prefix in the
	// trie.
	if (!fa_head) {
		fa_head = fib_insert_node(tb, key, plen);
		if (!fa_head) {
			kmem_cache_free(fn_alias_kmem, new_fa);
			err = -ENOMEM;
			goto out;
		}
	}
	if (!plen)
		tb->tb_num_default++;
	// Adding at the tail of an element's own link places the new alias right before it; with no fa
	// it goes to the end of the list.
	fib_list_add_tail_rcu(&new_fa->fa_list, fa ? &fa->fa_list : fa_head);
	rt_cache_flush(net);
	rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, tb->tb_id, &cfg->fc_nlinfo, 0);
	return 0;

out:
	// Drops the reference from fib_create_info. If the entry was newly made, this is its last one
	// and it goes away.
	fib_release_info(fi);
	return err;
}

// Removes the first route of the prefix that fits the request. Type, scope, source, protocol and
// next hop narrow the choice only where the request sets them, RT_SCOPE_NOWHERE being the wildcard
// for scope. Returns -ESRCH when nothing fits.
int fib_table_delete(fib_table *tb, fib_config *cfg)
{
	int plen = cfg->fc_dst_len;
	if (plen > 32)
		return -EINVAL;
	t_key key = ntohl(cfg->fc_dst);
	t_key mask = ntohl(inet_make_mask(plen));
	if (key & ~mask)
		return -EINVAL;
	u8 tos = cfg->fc_tos;

	leaf *l = fib_find_node(tb, key);
	if (!l)
		return -ESRCH;
	leaf_info *li = find_leaf_info(l, plen);
	if (!li)
		return -ESRCH;
	list_head *fa_head = &li->falh;
	// Priority 0 makes this the first alias of the TOS, if there is one; otherwise it may return
	// an alias of a lower TOS, which the loop stops at.
	fib_alias *fa = fib_find_alias(fa_head, tos, 0);
	if (!fa)
		return -ESRCH;

	fib_alias *del = nullptr;
	for (list_head *p = &fa->fa_list; p != fa_head; p = p->next) {
		fib_alias *f = list_entry(p, fib_alias, fa_list);
		fib_info *fi = f->fa_info;
		if (f->fa_tos != tos)
			break;
		if ((!cfg->fc_type || f->fa_type == cfg->fc_type) &&
		    (cfg->fc_scope == RT_SCOPE_NOWHERE || fi->fib_scope == cfg->fc_scope) &&
		    (!cfg->fc_prefsrc || fi->fib_prefsrc == cfg->fc_prefsrc) &&
		    (!cfg->fc_protocol || fi->fib_protocol == cfg->fc_protocol) && fib_nh_match(cfg, fi) == 0) {
			del = f;
			break;
		}
	}
	if (!del)
		return -ESRCH;

	// Sent while the alias and its route information are still held, as the message is built from
	// them.
	rtmsg_fib(RTM_DELROUTE, htonl(key), del, plen, tb->tb_id, &cfg->fc_nlinfo, 0);
	fib_list_del_rcu(&del->fa_list);
	if (!plen)
		tb->tb_num_default--;
	if (list_empty(fa_head)) {
		leaf_info_unlink(li);
		free_leaf_info(li);
	}
	// Empties are cleared from the inside out: the prefix entry first, then the leaf once no
	// prefix is left on it.
	if (!l->list.first)
		trie_leaf_remove(tb, l);
	if (del->fa_state & FA_S_ACCESSED)
		rt_cache_flush(cfg->fc_nlinfo.nl_net);
	fib_release_info(del->fa_info);
	alias_free_mem_rcu(del);
	return 0;
}

// Removes an empty leaf one step late. trie_nextleaf starts from the current leaf's parent and
// key, so that leaf must still be in the trie when the next one is sought.
int fib_table_flush(fib_table *tb)
{
	int found = 0;
	leaf *ll = nullptr;
	for (leaf *l = trie_firstleaf(tb); l; l = trie_nextleaf(l)) {
		found += trie_flush_leaf(tb, l);
		if (ll && !ll->list.first)
			trie_leaf_remove(tb, ll);
		ll = l;
	}
	if (ll && !ll->list.first)
		trie_leaf_remove(tb, ll);
	return found;
}

namespace {

/* The aliases of one prefix from slot 5's index on; -1 when the buffer filled. */
int fn_trie_dump_fa(t_key key, int plen, list_head *fah, fib_table *tb, skbuff *skb, netlink_callback *cb)
{
	int s_i = (int)cb->args[5], i = 0;
	__be32 xkey = htonl(key);
	fib_alias *fa;
	list_for_each_entry (fa, fah, fa_list) {
		if (i < s_i) {
			i++;
			continue;
		}
		if (fib_dump_info(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, RTM_NEWROUTE, tb->tb_id,
				  fa->fa_type, xkey, plen, fa->fa_tos, fa->fa_info, NLM_F_MULTI) < 0) {
			// Remembers the alias that did not fit, so the next call begins with it instead of
			// skipping it.
			cb->args[5] = i;
			return -1;
		}
		i++;
	}
	cb->args[5] = i;
	return (int)skb->len;
}

/* The prefixes of one leaf from slot 4's index on. */
int fn_trie_dump_leaf(leaf *l, fib_table *tb, skbuff *skb, netlink_callback *cb)
{
	int s_i = (int)cb->args[4], i = 0;
	for (hlist_node *hn = rcu_dereference(l->list.first); hn; hn = rcu_dereference(hn->next)) {
		leaf_info *li = li_of(hn);
		if (i < s_i) {
			i++;
			continue;
		}
		// The saved alias index belongs to the prefix where the last call stopped; those after it
		// start from their first alias.
		if (i > s_i)
			cb->args[5] = 0;
		if (list_empty(&li->falh))
			continue;
		if (fn_trie_dump_fa(l->key, li->plen, &li->falh, tb, skb, cb) < 0) {
			cb->args[4] = i;
			return -1;
		}
		i++;
	}
	cb->args[4] = i;
	return (int)skb->len;
}

/* The leaf holding key, or the count-th of the table when that one is gone. */
leaf *trie_leafindex(fib_table *tb, t_key key, int count)
{
	leaf *l = fib_find_node(tb, key);
	if (l)
		return l;
	l = trie_firstleaf(tb);
	while (l && count-- > 0)
		l = trie_nextleaf(l);
	return l;
}

} // namespace

// Sends the table over as many messages as needed. Slot 2 keeps the key of the current leaf, 3 the
// number of leaves finished, 4 the prefix and 5 the alias within it. Returns -1 when the buffer is
// full and the dump must be resumed.
int fib_table_dump(fib_table *tb, skbuff *skb, netlink_callback *cb)
{
	t_key key = (t_key)cb->args[2];
	int count = (int)cb->args[3];
	rcu_read_lock();
	/* Leaves come in key order, so a resumed walk finds its place by key. */
	leaf *l = count == 0 ? trie_firstleaf(tb) : trie_leafindex(tb, key, count);
	if (!l) {
		rcu_read_unlock();
		return (int)skb->len;
	}
	while (l) {
		cb->args[2] = (long)l->key;
		if (fn_trie_dump_leaf(l, tb, skb, cb) < 0) {
			cb->args[3] = count;
			rcu_read_unlock();
			return -1;
		}
		++count;
		l = trie_nextleaf(l);
		// Clears the prefix and alias positions, slot 4 onwards, so the next leaf is sent from its
		// start.
		memset(&cb->args[4], 0, sizeof(cb->args) - 4 * sizeof(cb->args[0]));
	}
	cb->args[3] = count;
	rcu_read_unlock();
	return (int)skb->len;
}

void fib_trie_init()
{
	// SLAB_PANIC halts the boot if a cache can't be made, so neither pointer is checked later.
	fn_alias_kmem = kmem_cache_create("ip_fib_alias", sizeof(fib_alias), 0, SLAB_PANIC, nullptr);
	trie_leaf_kmem = kmem_cache_create("ip_fib_trie", sizeof(leaf) > sizeof(leaf_info) ? sizeof(leaf) : sizeof(leaf_info),
					   0, SLAB_PANIC, nullptr);
	INIT_WORK(&vfree_work, tnode_vfree_work);
}

/* /proc/net/fib_trie, fib_triestat and route. */

namespace {

const char *const rtn_type_names[RTN_MAX + 1] = {
	"UNSPEC", "UNICAST", "LOCAL", "BROADCAST", "ANYCAST", "MULTICAST",
	"BLACKHOLE", "UNREACHABLE", "PROHIBIT", "THROW", "NAT", "XRESOLVE",
};

// Returns a constant name where there is one and otherwise writes into buf, so the result lives no
// longer than the caller's buffer.
const char *rtn_scope(char *buf, size_t len, u8 s)
{
	switch (s) {
	case RT_SCOPE_UNIVERSE: return "universe";
	case RT_SCOPE_SITE: return "site";
	case RT_SCOPE_LINK: return "link";
	case RT_SCOPE_HOST: return "host";
	case RT_SCOPE_NOWHERE: return "nowhere";
	default:
		snprintf(buf, len, "scope=%d", s);
		return buf;
	}
}

const char *rtn_type(char *buf, size_t len, unsigned t)
{
	// The name table has RTN_MAX + 1 entries; a larger value is printed as a number.
	if (t <= RTN_MAX)
		return rtn_type_names[t];
	snprintf(buf, len, "type %u", t);
	return buf;
}

void seq_indent(seq_file *seq, int n)
{
	while (n-- > 0)
		seq_puts(seq, "   ");
}

void table_line(seq_file *seq, const fib_table *tb)
{
	if (tb->tb_id == RT_TABLE_LOCAL)
		seq_puts(seq, "Local:\n");
	else if (tb->tb_id == RT_TABLE_MAIN)
		seq_puts(seq, "Main:\n");
	else
		seq_printf(seq, "Id %d:\n", tb->tb_id);
}

/* Internal nodes count themselves in their depth; a leaf sits at its parent's. */
void trie_show_node(seq_file *seq, rt_trie_node *n, int depth)
{
	if (IS_TNODE(n)) {
		tnode *tn = as_tnode(n);
		__be32 prf = htonl(mask_pfx(tn->key, tn->pos));
		seq_indent(seq, depth - 1);
		seq_printf(seq, "  +-- %pI4/%d %d %d %d\n", &prf, tn->pos, tn->bits, tn->full_children,
			   tn->empty_children);
		for (unsigned i = 0; i < tnode_child_length(tn); i++) {
			rt_trie_node *c = tnode_get_child(tn, i);
			// Only an internal child deepens the indent, in line with how trie_collect counts
			// depth.
			if (c)
				trie_show_node(seq, c, IS_TNODE(c) ? depth + 1 : depth);
		}
		return;
	}
	leaf *l = as_leaf(n);
	__be32 val = htonl(l->key);
	seq_indent(seq, depth);
	seq_printf(seq, "  |-- %pI4\n", &val);
	for (hlist_node *hn = rcu_dereference(l->list.first); hn; hn = rcu_dereference(hn->next)) {
		leaf_info *li = li_of(hn);
		fib_alias *fa;
		list_for_each_entry (fa, &li->falh, fa_list) {
			char b1[32], b2[32];
			seq_indent(seq, depth + 1);
			seq_printf(seq, "  /%d %s %s", li->plen, rtn_scope(b1, sizeof(b1), fa->fa_info->fib_scope),
				   rtn_type(b2, sizeof(b2), fa->fa_type));
			if (fa->fa_tos)
				seq_printf(seq, " tos=%d", fa->fa_tos);
			seq_putc(seq, '\n');
		}
	}
}

void fib_trie_show_table(fib_table *tb, void *arg)
{
	seq_file *seq = static_cast<seq_file *>(arg);
	rt_trie_node *n = rcu_dereference(trie_root(tb));
	if (!n)
		return;
	table_line(seq, tb);
	trie_show_node(seq, n, IS_TNODE(n) ? 1 : 0);
}

int fib_trie_seq_show(seq_file *seq, void *)
{
	rcu_read_lock();
	fib_for_each_table(static_cast<::net *>(seq->private_data), fib_trie_show_table, seq);
	rcu_read_unlock();
	return 0;
}

struct trie_stat {
	unsigned totdepth, maxdepth, tnodes, leaves, nullpointers, prefixes;
	unsigned nodesizes[KEYLENGTH];
};

// Adds up the subtree below n. Depth is the number of internal nodes above a leaf, so a table
// whose root is a leaf has depth 0.
void trie_collect(rt_trie_node *n, int depth, trie_stat *s)
{
	if (IS_LEAF(n)) {
		leaf *l = as_leaf(n);
		s->leaves++;
		s->totdepth += depth;
		if ((unsigned)depth > s->maxdepth)
			s->maxdepth = depth;
		for (hlist_node *hn = rcu_dereference(l->list.first); hn; hn = rcu_dereference(hn->next))
			s->prefixes++;
		return;
	}
	tnode *tn = as_tnode(n);
	s->tnodes++;
	if (tn->bits < KEYLENGTH)
		s->nodesizes[tn->bits]++;
	for (unsigned i = 0; i < tnode_child_length(tn); i++) {
		rt_trie_node *c = tnode_get_child(tn, i);
		if (!c)
			s->nullpointers++;
		else
			trie_collect(c, IS_TNODE(c) ? depth + 1 : depth, s);
	}
}

void fib_triestat_table(fib_table *tb, void *arg)
{
	seq_file *seq = static_cast<seq_file *>(arg);
	trie_stat s = {};
	rt_trie_node *n = rcu_dereference(trie_root(tb));
	table_line(seq, tb);
	if (n)
		trie_collect(n, IS_TNODE(n) ? 1 : 0, &s);
	// Kept in hundredths to avoid floating point: 3 leaves with a total depth of 7 give 233,
	// printed as 2.33. An empty table is kept from dividing by zero.
	unsigned avdepth = s.leaves ? s.totdepth * 100 / s.leaves : 0;
	seq_printf(seq, "\tAver depth:     %u.%02d\n", avdepth / 100, avdepth % 100);
	seq_printf(seq, "\tMax depth:      %u\n", s.maxdepth);
	seq_printf(seq, "\tLeaves:         %u\n", s.leaves);
	seq_printf(seq, "\tPrefixes:       %u\n", s.prefixes);
	seq_printf(seq, "\tInternal nodes: %u\n\t", s.tnodes);
	int max = KEYLENGTH;
	// Ends the list at the widest node size in use.
	while (max > 0 && s.nodesizes[max - 1] == 0)
		max--;
	unsigned pointers = 0;
	for (int i = 1; i < max; i++) {
		if (s.nodesizes[i]) {
			seq_printf(seq, "  %u: %u", i, s.nodesizes[i]);
			// A node of i bits has 2^i slots, so two nodes of 3 bits add 16 pointers.
			pointers += (1u << i) * s.nodesizes[i];
		}
	}
	seq_putc(seq, '\n');
	seq_printf(seq, "\tPointers: %u\n", pointers);
	// Uses the sizes of leaf, leaf_info and tnode asserted above, and 4 bytes for each child
	// pointer.
	unsigned bytes = 20 * s.leaves + 32 * s.prefixes + 36 * s.tnodes + 4 * pointers;
	seq_printf(seq, "Null ptrs: %u\n", s.nullpointers);
	seq_printf(seq, "Total size: %u  kB\n", (bytes + 1023) / 1024);
}

int fib_triestat_seq_show(seq_file *seq, void *)
{
	seq_printf(seq, "Basic info: size of leaf: %d bytes, size of tnode: %d bytes.\n", 20, 36);
	rcu_read_lock();
	fib_for_each_table(static_cast<::net *>(seq->private_data), fib_triestat_table, seq);
	rcu_read_unlock();
	return 0;
}

int fib_trie_open(inode *i, file *f) { return single_open_net(i, f, fib_trie_seq_show); }
int fib_triestat_open(inode *i, file *f) { return single_open_net(i, f, fib_triestat_seq_show); }

const file_operations fib_trie_fops = single_file_operations(fib_trie_open);
const file_operations fib_triestat_fops = single_file_operations(fib_triestat_open);

/* /proc/net/route: the main table's routes a leaf at a time, resumed by the last leaf's key. */
struct fib_route_iter {
	seq_net_private p;
	fib_table *main_tb;
	loff_t pos;
	t_key key;
};

// Finds the leaf at index pos. A reader that continues is taken to the remembered key and walks on
// from there; if that leaf is gone, or the position moved back, the count restarts at the first
// leaf.
leaf *fib_route_get_idx(fib_route_iter *iter, loff_t pos)
{
	leaf *l = nullptr;
	if (iter->pos > 0 && pos >= iter->pos && (l = fib_find_node(iter->main_tb, iter->key)))
		pos -= iter->pos;
	else {
		iter->pos = 0;
		l = trie_firstleaf(iter->main_tb);
	}
	while (l && pos-- > 0) {
		iter->pos++;
		l = trie_nextleaf(l);
	}
	if (l)
		iter->key = l->key;
	else
		iter->pos = 0;
	return l;
}

void *fib_route_seq_start(seq_file *seq, loff_t *pos)
{
	fib_route_iter *iter = static_cast<fib_route_iter *>(seq->private_data);
	// Released in fib_route_seq_stop, which seq_file also calls when this returns null.
	rcu_read_lock();
	iter->main_tb = fib_get_table(iter->p.net, RT_TABLE_MAIN);
	if (!iter->main_tb)
		return nullptr;
	// Position 0 is the heading line, so leaf n is at position n + 1.
	if (*pos)
		return fib_route_get_idx(iter, *pos - 1);
	iter->pos = 0;
	iter->key = 0;
	return SEQ_START_TOKEN;
}

void *fib_route_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	fib_route_iter *iter = static_cast<fib_route_iter *>(seq->private_data);
	leaf *l;
	++*pos;
	if (v == SEQ_START_TOKEN) {
		iter->pos = 0;
		l = trie_firstleaf(iter->main_tb);
	} else {
		iter->pos++;
		l = trie_nextleaf(static_cast<leaf *>(v));
	}
	// Key and index are remembered together, as the next read trusts one to stand for the other.
	// At the end the index is cleared, so a later start counts from the first leaf.
	if (l)
		iter->key = l->key;
	else
		iter->pos = 0;
	return l;
}

void fib_route_seq_stop(seq_file *, void *) { rcu_read_unlock(); }

unsigned fib_flag_trans(int type, __be32 mask, const fib_info *fi)
{
	unsigned flags = 0x0001; /* up */
	if (type == RTN_UNREACHABLE || type == RTN_PROHIBIT)
		flags = 0x0200 | 0x0001; /* reject */
	if (fi && fi->fib_nh[0].nh_gw)
		flags |= 0x0002; /* gateway */
	// All ones is a /32 in either byte order, so no conversion is needed.
	if (mask == 0xFFFFFFFF)
		flags |= 0x0004; /* host */
	return flags;
}

void route_line(seq_file *seq, const char *line) { seq_printf(seq, "%-127s\n", line); }

int fib_route_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		route_line(seq, "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
		return 0;
	}
	leaf *l = static_cast<leaf *>(v);
	for (hlist_node *hn = rcu_dereference(l->list.first); hn; hn = rcu_dereference(hn->next)) {
		leaf_info *li = li_of(hn);
		__be32 mask = li->mask_plen, prefix = htonl(l->key);
		fib_alias *fa;
		list_for_each_entry (fa, &li->falh, fa_list) {
			const fib_info *fi = fa->fa_info;
			// Broadcast and multicast routes are left out of this listing.
			if (fa->fa_type == RTN_BROADCAST || fa->fa_type == RTN_MULTICAST)
				continue;
			unsigned flags = fib_flag_trans(fa->fa_type, mask, fi);
			char line[128];
			if (fi) {
				// The MTU column is made from the stored segment size by adding back 40 bytes of
				// headers, so 1460 shows as 1500; 0 means not set.
				u32 advmss = fi->fib_metrics[RTAX_ADVMSS - 1];
				snprintf(line, sizeof(line), "%s\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u",
					 fi->fib_nh[0].nh_dev ? fi->fib_nh[0].nh_dev->name : "*", prefix,
					 fi->fib_nh[0].nh_gw, flags, 0, 0, fi->fib_priority, mask,
					 advmss ? (int)advmss + 40 : 0, fi->fib_metrics[RTAX_WINDOW - 1],
					 fi->fib_metrics[RTAX_RTT - 1] >> 3);
			} else {
				snprintf(line, sizeof(line), "*\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u", prefix, 0,
					 flags, 0, 0, 0, mask, 0, 0, 0);
			}
			route_line(seq, line);
		}
	}
	return 0;
}

const seq_operations fib_route_seq_ops = {
	.start = fib_route_seq_start,
	.stop = fib_route_seq_stop,
	.next = fib_route_seq_next,
	.show = fib_route_seq_show,
};

int fib_route_seq_open(inode *i, file *f) { return seq_open_net(i, f, &fib_route_seq_ops, sizeof(fib_route_iter)); }

const file_operations fib_route_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_route_seq_open,
	.release = seq_release_net,
};

} // namespace

// On a failure the entries made so far are removed in reverse order, so a namespace gets all three
// files or none.
int fib_proc_init(::net *net)
{
	if (!proc_create("fib_trie", 0444, net->proc_net, &fib_trie_fops))
		return -ENOMEM;
	if (!proc_create("fib_triestat", 0444, net->proc_net, &fib_triestat_fops))
		goto out2;
	if (!proc_create("route", 0444, net->proc_net, &fib_route_fops))
		goto out3;
	return 0;
out3:
	remove_proc_entry("fib_triestat", net->proc_net);
out2:
	remove_proc_entry("fib_trie", net->proc_net);
	return -ENOMEM;
}

void fib_proc_exit(::net *net)
{
	remove_proc_entry("fib_trie", net->proc_net);
	remove_proc_entry("fib_triestat", net->proc_net);
	remove_proc_entry("route", net->proc_net);
}

/*
 * The resource trees and the range arrays: conflicts and ordering,
 * insertion that adopts children, allocation of room with alignment and
 * reallocation, in-place adjustment, region claims (containers, busy and
 * multiplexed regions, release), the /proc text, the RAM walk and map
 * checks, the boot options, and the range routines.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/ktest.h>
#include <qarno/range.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "sleep_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/fs/seq_text.h"
#include "tests/init/boot_option.h"
#include "tests/ktest/exported.h"

namespace {

// Zero-initialising first leaves parent, sibling and child null, so the result is an unlinked
// node. The end is inclusive: 0x1000 to 0x1fff is 0x1000 bytes. Trees link nodes by address, so
// the variable holding the result must stay in place while it is linked.
resource node(resource_size_t start, resource_size_t end, const char *name = "n",
	      unsigned long flags = IORESOURCE_MEM)
{
	resource r = {};
	r.start = start;
	r.end = end;
	r.name = name;
	r.flags = flags;
	return r;
}

/* The children of parent, in order, must be exactly want (null-ended). */
bool children_are(const resource *parent, const resource *const *want)
{
	const resource *c = parent->child;
	// Both lists advance in step. If the children run out first, c is null and differs from *want,
	// so c->parent is not read.
	for (; *want; want++, c = c->sibling)
		if (c != *want || c->parent != parent)
			return false;
	// A child left over here means the parent has more children than want names.
	return c == nullptr;
}

// One buffer serves every tree_text call, so a returned text holds only until the next call.
char text[1024];

/* The /proc text of the tree below root, as the sequence operations produce it. */
const char *tree_text(resource *root) { return seq_text(resource_op, text, root); }

/* The port tree as the core alone leaves it: the board's windows (its PCI bridge's) set aside. */
struct bare_port_tree {
	// This initialiser runs before the constructor's body, so the old list is kept before it is
	// cleared.
	resource *saved = ioport_resource.child;
	bare_port_tree() { ioport_resource.child = nullptr; }
	// Nodes a test still has linked under the port root drop out of the tree here, when the saved
	// list replaces them.
	~bare_port_tree() { ioport_resource.child = saved; }
};

} // namespace

KTEST(kernel_resource, request_links_in_order_and_reports_the_conflict)
{
	resource root = node(0x1000, 0x1fff, "root");
	// The address of each node identifies it as the expected conflict, so a row's index in cases
	// is also its index in n.
	static resource n[8];
	struct {
		resource_size_t start, end;
		int conflict; /* index into n of the node in the way, -1 none, -2 root */
	} const cases[] = {
		{ 0x1400, 0x14ff, -1 }, { 0x1100, 0x11ff, -1 }, { 0x1800, 0x1fff, -1 },
		{ 0x14ff, 0x1500, 0 }, /* one byte shared */
		{ 0x0fff, 0x1000, -2 }, { 0x1f00, 0x2000, -2 }, /* beyond either end */
		{ 0x1300, 0x12ff, -2 }, /* ends below its start */
		{ 0x1200, 0x13ff, -1 }, /* fills the gap exactly */
	};
	// Rows build on each other: an index in conflict refers to a node linked by an earlier row.
	// Row 3 asks for 0x14ff-0x1500 and meets n[0] at byte 0x14ff; row 7 then fits between 0x11ff
	// and 0x1400.
	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		n[i] = node(cases[i].start, cases[i].end);
		resource *want = cases[i].conflict == -1 ? nullptr : cases[i].conflict == -2 ? &root : &n[cases[i].conflict];
		KT_EXPECT_EQ(request_resource_conflict(&root, &n[i]), want);
	}
	// Children are kept by start address, not by order of request, and the four refused rows left
	// nothing behind.
	const resource *order[] = { &n[1], &n[7], &n[0], &n[2], nullptr };
	KT_EXPECT_TRUE(children_are(&root, order));
	// Starts one byte after n[0] ends at 0x14ff. Ends are inclusive, so neighbours like these do
	// not overlap.
	resource extra = node(0x1500, 0x15ff);
	KT_EXPECT_EQ(request_resource(&root, &extra), 0);
	// A node whose start equals its end still claims one byte. request_resource reduces the
	// conflicting node to -EBUSY.
	resource clash = node(0x1500, 0x1500);
	KT_EXPECT_EQ(request_resource(&root, &clash), -EBUSY);
	KT_EXPECT_NULL(clash.parent);

	/* Only the direct children are found, and only by their exact start. */
	resource inner = node(0x1480, 0x148f);
	// Placed below n[0] so that the last lookup has a grandchild of root to miss.
	KT_EXPECT_EQ(request_resource(&n[0], &inner), 0);
	KT_EXPECT_EQ(lookup_resource(&root, 0x1200), &n[7]);
	KT_EXPECT_NULL(lookup_resource(&root, 0x1201));
	KT_EXPECT_NULL(lookup_resource(&root, 0x1480));

	KT_EXPECT_EQ(release_resource(&n[0]), 0);
	KT_EXPECT_NULL(n[0].parent);
	// The first release cleared the parent, and a node without one has nothing to be unlinked
	// from.
	KT_EXPECT_EQ(release_resource(&n[0]), -EINVAL);
	KT_EXPECT_EQ(n[7].sibling, &extra);
	/* A node whose parent does not list it is refused, not unlinked. */
	resource stray = node(0x1a00, 0x1aff);
	// Only the pointer is set, with no matching entry in root's child list. The release must
	// therefore search that list instead of relying on the parent field.
	stray.parent = &root;
	KT_EXPECT_EQ(release_resource(&stray), -EINVAL);
	// The range 0x1400-0x14ff is free again, so the node returns to its old place between n[7] and
	// extra.
	KT_EXPECT_EQ(request_resource(&root, &n[0]), 0);
	KT_EXPECT_EQ(n[7].sibling, &n[0]);
}

KTEST(kernel_resource, insert_adopts_the_children_it_covers)
{
	// Announced before the step that provokes it: inserting d a second time further down.
	kt_expect_warning("__insert_resource");
	resource root = node(0, 0xffff, "root");
	resource a = node(0x1000, 0x1fff, "a"), b = node(0x2000, 0x2fff, "b"), c = node(0x4000, 0x4fff, "c");
	// Errors are non-zero, so the combined value is 0 only if every request succeeded. The
	// operands may be evaluated in any order, which does not matter for disjoint siblings.
	KT_ASSERT_EQ(request_resource(&root, &a) | request_resource(&root, &b) | request_resource(&root, &c), 0);

	// Shares its start with a and its end with b, so the edges of the covered run are tested as
	// well. A plain request would conflict here; insertion moves a and b below the new node.
	resource n = node(0x1000, 0x2fff, "n");
	KT_EXPECT_EQ(insert_resource(&root, &n), 0);
	const resource *top[] = { &n, &c, nullptr };
	KT_EXPECT_TRUE(children_are(&root, top));
	const resource *below[] = { &a, &b, nullptr };
	KT_EXPECT_TRUE(children_are(&n, below));

	/* Inside a node that contains it, it goes deeper. */
	resource d = node(0x1100, 0x11ff, "d");
	KT_EXPECT_EQ(insert_resource(&root, &d), 0);
	// The descent passes through two levels: n contains d, and within n so does a.
	KT_EXPECT_EQ(d.parent, &a);

	/* A partial overlap anywhere in the run refuses the whole insertion. */
	resource p = node(0x1000, 0x47ff, "p");
	// The range covers n completely but ends at 0x47ff, inside c (0x4000-0x4fff). The conflict
	// reported is c, not the node that could have been adopted.
	KT_EXPECT_EQ(insert_resource_conflict(&root, &p), &c);
	KT_EXPECT_EQ(insert_resource(&root, &p), -EBUSY);
	KT_EXPECT_NULL(p.parent);
	// Checked after both refusals: n must not have been moved below p before the overlap with c
	// was found.
	KT_EXPECT_TRUE(children_are(&root, top));

	/* A node already in the tree is refused with a warning. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(insert_resource(&root, &d), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/resource:"));
	// The refusal must leave the existing links alone, since d is still a live child of a.
	KT_EXPECT_EQ(d.parent, &a);
	KT_EXPECT_NULL(d.sibling);

	/* Outside the parent: the parent itself is the conflict. */
	resource small = node(0x100, 0x1ff), out = node(0x180, 0x2ff);
	KT_ASSERT_EQ(request_resource(&root, &small), 0);
	KT_EXPECT_EQ(insert_resource_conflict(&small, &out), &small);
}

KTEST(kernel_resource, insert_over_a_child_it_only_partly_covers_fails)
{
	resource root = node(0, 0xffff, "root");
	resource child = node(0x1800, 0x37ff, "child");
	KT_ASSERT_EQ(request_resource(&root, &child), 0);
	// Covers the child's first part, 0x1800-0x2fff, and leaves 0x3000-0x37ff outside. The child
	// can neither be adopted nor contain the new node.
	resource n = node(0x1000, 0x2fff, "n");
	KT_EXPECT_EQ(insert_resource(&root, &n), -EBUSY);
	// The same insertion can be tried again because the refused one linked nothing; this form
	// names the node in the way.
	KT_EXPECT_EQ(insert_resource_conflict(&root, &n), &child);
	KT_EXPECT_EQ(root.child, &child);
	KT_EXPECT_NULL(child.sibling);
	KT_EXPECT_NULL(child.child);
}

KTEST(kernel_resource, expand_to_fit_widens_over_each_conflict)
{
	resource root = node(0, 0xffff, "root");
	resource a = node(0x1000, 0x1fff, "a"), b = node(0x2400, 0x2fff, "b");
	KT_ASSERT_EQ(request_resource(&root, &a) | request_resource(&root, &b), 0);
	// Cuts into a from above and into b from below. The conflict with a widens it to
	// 0x1000-0x27ff, then the one with b to 0x1000-0x2fff, after which it covers both and adopts
	// them.
	resource x = node(0x1800, 0x27ff, "x");
	u64 mark = ring_mark();
	insert_resource_expand_to_fit(&root, &x);
	size_t len;
	// The order of the two messages shows one conflict being resolved per attempt, lowest first.
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"Expanded resource x due to conflict with a\nExpanded resource x due to conflict with b\n");
	KT_EXPECT_EQ(x.start, 0x1000u);
	KT_EXPECT_EQ(x.end, 0x2fffu);
	KT_EXPECT_EQ(x.parent, &root);
	const resource *below[] = { &a, &b, nullptr };
	KT_EXPECT_TRUE(children_are(&x, below));

	/* Past the root it gives up without a message; a linked node is left alone. */
	resource y = node(0xff00, 0x100ff, "y");
	mark = ring_mark();
	insert_resource_expand_to_fit(&root, &y);
	insert_resource_expand_to_fit(&root, &x);
	KT_EXPECT_NULL(y.parent);
	// An unchanged start shows that y was not widened before the attempt was given up.
	KT_EXPECT_EQ(y.start, 0xff00u);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Expanded"));
}

namespace {

// An alignment callback returns the start to use. This one shifts it 0x10 into the gap it is
// offered, so a gap at 0x1000 gives 0x1010.
resource_size_t plus_0x10(void *, const resource *avail, resource_size_t, resource_size_t)
{
	return avail->start + 0x10;
}

// Ignores the gap it is offered, so the allocator itself must check that the start and size still
// fit. With size 0x2000 the last byte would be 0x100000fff.
resource_size_t at_fffff000(void *, const resource *, resource_size_t, resource_size_t) { return 0xfffff000; }

} // namespace

KTEST(kernel_resource, allocate_takes_the_first_aligned_gap)
{
	resource root = node(0, 0xffff, "root");
	// Leaves two gaps, 0x1000-0x17ff (0x800 bytes) and 0x2000-0xffff; the starts expected in the
	// table follow from them.
	resource c1 = node(0, 0xfff, "c1"), c2 = node(0x1800, 0x1fff, "c2");
	KT_ASSERT_EQ(request_resource(&root, &c1) | request_resource(&root, &c2), 0);
	struct {
		resource_size_t size, min, max, align;
		resource_alignf alignf;
		int result;
		resource_size_t start;
	} const cases[] = {
		{ 0x400, 0, 0xffff, 0x400, nullptr, 0, 0x1000 },
		{ 0x800, 0, 0xffff, 0x800, nullptr, 0, 0x1000 },    /* fills the first gap */
		{ 0x900, 0, 0xffff, 1, nullptr, 0, 0x2000 },        /* too big for it */
		{ 0x400, 0, 0xffff, 0x4000, nullptr, 0, 0x4000 },   /* alignment skips a gap */
		{ 0x100, 0x3001, 0xffff, 0x100, nullptr, 0, 0x3100 }, /* the minimum, then aligned */
		{ 0x800, 0, 0x17fe, 1, nullptr, -EBUSY, 0 },        /* the maximum leaves no room */
		{ 0x10001, 0, 0xffffffff, 1, nullptr, -EBUSY, 0 },
		{ 0, 0, 0xffff, 1, nullptr, -EBUSY, 0 },
		{ 0x10, 0, 0xffff, 1, plus_0x10, 0, 0x1010 },
		{ 0x10, 0, 0xffff, 0, nullptr, 0, 0x1000 },         /* no alignment */
	};
	// Every row meets the same two gaps because a successful allocation is released at the end of
	// its turn. For size 0x100, minimum 0x3001 and alignment 0x100, the start is rounded up to
	// 0x3100.
	for (const auto &c : cases) {
		resource r = node(0, 0, "new");
		KT_EXPECT_EQ(allocate_resource(&root, &r, c.size, c.min, c.max, c.align, c.alignf, nullptr), c.result);
		// A refused node was not linked, so there is no range to check and nothing to release.
		if (c.result)
			continue;
		KT_EXPECT_EQ(r.start, c.start);
		// The end is inclusive: 0x400 bytes from 0x1000 end at 0x13ff.
		KT_EXPECT_EQ(r.end, c.start + c.size - 1);
		KT_EXPECT_EQ(r.parent, &root);
		release_resource(&r);
	}
}

KTEST(kernel_resource, allocate_never_wraps_past_the_address_space)
{
	resource root = node(0, 0xffffffff, "root");
	// Fills the root to its last address. The room after it would begin at 0xffffffff + 1, which
	// must not be taken for a gap at 0.
	resource all = node(0, 0xffffffff, "all");
	KT_ASSERT_EQ(request_resource(&root, &all), 0);
	resource r = node(0, 0);
	KT_EXPECT_EQ(allocate_resource(&root, &r, 0x10, 0, 0xffffffff, 1, nullptr, nullptr), -EBUSY);
	KT_EXPECT_NULL(r.parent);

	release_resource(&all);
	// Overwritten only after the release, since assigning to a linked node would destroy its
	// links. The new end leaves just the top 0x1000 bytes free.
	all = node(0, 0xffffefff, "all");
	KT_ASSERT_EQ(request_resource(&root, &all), 0);
	KT_EXPECT_EQ(allocate_resource(&root, &r, 0x2000, 0, 0xffffffff, 1, nullptr, nullptr), -EBUSY);
	/* A start placed near the top with a size that runs past it. */
	KT_EXPECT_EQ(allocate_resource(&root, &r, 0x2000, 0, 0xffffffff, 1, at_fffff000, nullptr), -EBUSY);
	// An exact fit in the remaining room: a range ending on the last address is valid and must not
	// be refused as a wrap.
	KT_EXPECT_EQ(allocate_resource(&root, &r, 0x1000, 0, 0xffffffff, 0x1000, nullptr, nullptr), 0);
	KT_EXPECT_EQ(r.start, 0xfffff000u);
	KT_EXPECT_EQ(r.end, 0xffffffffu);
	/* Resizing in place has no link step that would catch a wrapped range. */
	KT_EXPECT_EQ(allocate_resource(&root, &r, 0x2000, 0, 0xffffffff, 1, at_fffff000, nullptr), -EBUSY);
	// A failed resize leaves the node with the range it had.
	KT_EXPECT_EQ(r.start, 0xfffff000u);
	KT_EXPECT_EQ(r.end, 0xffffffffu);
}

KTEST(kernel_resource, reallocation_resizes_in_place_or_moves)
{
	resource root = node(0, 0xffff, "root");
	resource c1 = node(0, 0xfff, "c1"), c2 = node(0x1800, 0x1fff, "c2");
	KT_ASSERT_EQ(request_resource(&root, &c1) | request_resource(&root, &c2), 0);
	resource n = node(0, 0, "n");
	// This call links n; the later ones receive a node already in the tree and therefore resize or
	// move it.
	KT_ASSERT_EQ(allocate_resource(&root, &n, 0x400, 0, 0xffff, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(n.start, 0x1000u);

	/* Its own room counts as free: it grows into the rest of the gap. */
	KT_EXPECT_EQ(allocate_resource(&root, &n, 0x800, 0, 0xffff, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(n.start, 0x1000u);
	KT_EXPECT_EQ(n.end, 0x17ffu);
	KT_EXPECT_EQ(c1.sibling, &n);
	// Shrinking keeps the start and gives up the tail, although the call carries no hint about
	// where the node was.
	KT_EXPECT_EQ(allocate_resource(&root, &n, 0x100, 0, 0xffff, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(n.end, 0x10ffu);
	KT_EXPECT_EQ(c1.sibling, &n);

	// The gap holds 0x800 bytes, so 0x1000 cannot fit even with the node's own room counted. The
	// next free range starts after c2, at 0x2000.
	KT_EXPECT_EQ(allocate_resource(&root, &n, 0x1000, 0, 0xffff, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(n.start, 0x2000u);
	KT_EXPECT_EQ(n.end, 0x2fffu);
	// The move must also change the list order: n was between c1 and c2 and now follows c2.
	const resource *order[] = { &c1, &c2, &n, nullptr };
	KT_EXPECT_TRUE(children_are(&root, order));

	/* A node with children does not move. */
	resource child = node(0x2000, 0x20ff, "child");
	KT_ASSERT_EQ(request_resource(&n, &child), 0);
	// The minimum of 0x8000 rules out the current place and forces a move, which would leave child
	// at 0x2000 outside its parent.
	KT_EXPECT_EQ(allocate_resource(&root, &n, 0x2000, 0x8000, 0xffff, 1, nullptr, nullptr), -EBUSY);
	KT_EXPECT_EQ(n.start, 0x2000u);
	KT_EXPECT_EQ(n.end, 0x2fffu);
	KT_EXPECT_TRUE(children_are(&root, order));
}

KTEST(kernel_resource, adjust_keeps_neighbours_parent_and_children)
{
	resource p = node(0, 0xffff, "p");
	resource a = node(0x1000, 0x1fff, "a"), b = node(0x3000, 0x3fff, "b"), c = node(0x5000, 0x5fff, "c");
	// Lies inside b, so b may shrink only as far as 0x3400-0x34ff.
	resource bc = node(0x3400, 0x34ff, "bc");
	KT_ASSERT_EQ(request_resource(&p, &a) | request_resource(&p, &b) | request_resource(&p, &c) |
			     request_resource(&b, &bc),
		     0);
	struct {
		resource *r;
		resource_size_t start, size;
		int result;
	} const cases[] = {
		{ &b, 0x2000, 0x2000, 0 },
		{ &b, 0x3400, 0x100, 0 },          /* exactly around the child */
		{ &b, 0x1fff, 0x1001, -EBUSY },    /* into the node below */
		{ &b, 0x3000, 0x2001, -EBUSY },    /* into the node above */
		{ &b, 0x3500, 0x100, -EBUSY },     /* leaves the child out */
		{ &c, 0xf000, 0x1001, -EBUSY },    /* past the parent */
		{ &a, 0x0, 0x2000, 0 },            /* the lowest child moves down */
		{ &b, 0x3000, 0, -EBUSY },
		{ &c, 0xffffff00, 0x200, -EBUSY }, /* wraps */
	};
	// The refused rows miss by as little as one byte: b at 0x1fff shares a's last byte, b with
	// size 0x2001 ends on c's first byte 0x5000, and c with size 0x1001 ends at 0x10000, one past
	// the parent.
	for (const auto &k : cases) {
		// Serves both outcomes: the range expected after a refusal, and the state to go back to
		// after a success.
		resource saved = *k.r;
		KT_EXPECT_EQ(adjust_resource(k.r, k.start, k.size), k.result);
		KT_EXPECT_EQ(k.r->start, k.result ? saved.start : k.start);
		KT_EXPECT_EQ(k.r->end, k.result ? saved.end : k.start + k.size - 1);
		// Undoing each success lets every row start from the layout declared above, so rows can be
		// added or reordered independently.
		if (!k.result)
			*k.r = saved;
	}
}

KTEST(kernel_resource, release_children_leaves_bare_sizes)
{
	resource root = node(0, 0xffff, "root");
	// Here b is nested in a, which makes the release order across levels visible.
	resource a = node(0x100, 0x1ff, "a"), b = node(0x180, 0x18f, "b"), c = node(0x400, 0x4ff, "c");
	KT_ASSERT_EQ(request_resource(&root, &a) | request_resource(&a, &b) | request_resource(&root, &c), 0);
	u64 mark = ring_mark();
	release_child_resources(&root);
	size_t len;
	// The nested b is reported before its parent a, and each message still shows the old range, so
	// it is printed before the node is reset.
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"release child resource [mem 0x00000180-0x0000018f]\n"
			"release child resource [mem 0x00000100-0x000001ff]\n"
			"release child resource [mem 0x00000400-0x000004ff]\n");
	KT_EXPECT_NULL(root.child);
	const resource *nodes[] = { &a, &b, &c };
	// Each node is moved to start 0 with its size kept, so the end becomes size - 1: 0x180-0x18f
	// turns into 0-0xf.
	const resource_size_t ends[] = { 0xff, 0xf, 0xff };
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(nodes[i]->start, 0u);
		KT_EXPECT_EQ(nodes[i]->end, ends[i]);
		KT_EXPECT_NULL(nodes[i]->parent);
		KT_EXPECT_NULL(nodes[i]->sibling);
		KT_EXPECT_NULL(nodes[i]->child);
	}
}

KTEST(kernel_resource, alignment_of_a_node)
{
	struct {
		unsigned long flags;
		resource_size_t alignment;
	} const cases[] = {
		{ IORESOURCE_MEM | IORESOURCE_SIZEALIGN, 0x100 },
		{ IORESOURCE_MEM | IORESOURCE_STARTALIGN, 0x3000 },
		{ IORESOURCE_MEM | IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN, 0 },
		{ IORESOURCE_MEM, 0 },
	};
	for (const auto &c : cases) {
		// The node is 0x100 bytes at 0x3000, so size and start give different answers. With both
		// flags set, or neither, the alignment is 0.
		resource r = node(0x3000, 0x30ff, "r", c.flags);
		KT_EXPECT_EQ(resource_alignment(&r), c.alignment);
	}
}

KTEST(kernel_resource, regions_nest_in_containers_and_exclude_each_other)
{
	bare_port_tree ports;
	// Not marked busy, which makes it a container: a region request over the same addresses goes
	// below it instead of conflicting.
	resource bus = node(0x1000, 0x1fff, "bus", IORESOURCE_IO);
	KT_ASSERT_EQ(request_resource(&ioport_resource, &bus), 0);

	resource *dev = request_region(0x1000, 0x1000, "dev");
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(dev->parent, &bus);
	KT_EXPECT_EQ(dev->flags, 0x80000000ul);
	KT_EXPECT_STREQ(dev->name, "dev");
	KT_EXPECT_NULL(request_region(0x1000, 0x1000, "again"));
	/* A busy node is no container. */
	KT_EXPECT_NULL(request_region(0x1800, 0x100, "inside"));
	// Waiting is only for a range whose holder is multiplexed too. Here dev is not, so the call
	// returns null; if it slept, the test would never reach the release.
	KT_EXPECT_NULL(request_muxed_region(0x1800, 0x100, "muxed"));
	KT_EXPECT_EQ(__check_region(&ioport_resource, 0x1000, 0x10), -EBUSY);
	KT_EXPECT_EQ(__check_region(&ioport_resource, 0x2000, 0x10), 0);
	// The check of 0x2000 just above succeeded, yet nothing was linked after bus: it is a probe,
	// not a claim.
	KT_EXPECT_NULL(bus.sibling);
	/* No bytes, or a range past the end of the space. */
	KT_EXPECT_NULL(request_region(0x3000, 0, "none"));
	// From 0xfffff000 only 0x1000 bytes remain below the end of the space.
	KT_EXPECT_NULL(request_mem_region(0xfffff000, 0x2000, "wraps"));

	u64 mark = ring_mark();
	// A release must name the exact range that was claimed. Half of dev matches no region, so dev
	// stays and the range asked for is logged.
	release_region(0x1000, 0x800);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"Trying to free nonexistent resource <0000000000001000-00000000000017ff>\n");
	KT_EXPECT_EQ(bus.child, dev);
	// Moved past the message just provoked, so that the next check sees only what the full release
	// logs.
	mark = ring_mark();
	release_region(0x1000, 0x1000);
	KT_EXPECT_NULL(bus.child);
	KT_EXPECT_EQ(ioport_resource.child, &bus);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Trying"));
	/* A container is never freed as a region. */
	release_region(0x1000, 0x1000);
	// The mark from before the successful release still serves, because that release was checked
	// to have logged nothing of the kind.
	KT_EXPECT_TRUE(ring_logged_since(mark, "Trying to free nonexistent resource"));
	KT_EXPECT_EQ(ioport_resource.child, &bus);
	// This node was linked by request_resource, so it is unlinked by the matching call, and before
	// the local variable goes away.
	release_resource(&bus);

	resource *ex = request_mem_region_exclusive(0x60000000, 0x100, "ex");
	KT_ASSERT_NOT_NULL(ex);
	KT_EXPECT_EQ(ex->flags, 0x88000000ul);
	KT_EXPECT_EQ(ex->parent, &iomem_resource);
	release_mem_region(0x60000000, 0x100);
}

namespace {

// Written by the second thread and read by the test only once that thread is done.
resource *muxed_got;
long take_muxed(void *) { return (muxed_got = request_muxed_region(0x1000, 0x1000, "second")) != nullptr; }

} // namespace

KTEST(kernel_resource, a_multiplexed_request_waits_for_the_release)
{
	bare_port_tree ports;
	using namespace sleept;
	// Nothing holds the range yet, so this request returns at once although it is multiplexed.
	resource *first = request_muxed_region(0x1000, 0x1000, "first");
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_EQ(first->flags, 0x80400000ul);
	thread *t = spawn(take_muxed);
	KT_ASSERT_NOT_NULL(t);
	// The thread has already run into its wait at this point: it is not done, and its state is
	// that of an uninterruptible sleeper.
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(t->task->state, TASK_UNINTERRUPTIBLE);
	/* Not multiplexed: refused at once. */
	KT_EXPECT_NULL(request_region(0x1000, 0x1000, "plain"));

	release_region(0x1000, 0x1000);
	// The release only makes the waiter runnable; it has to be scheduled before it can claim the
	// range and finish.
	settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 1);
	KT_EXPECT_EQ(ioport_resource.child, muxed_got);
	KT_EXPECT_STREQ(muxed_got->name, "second");
	// Releases the region that the other thread claimed: regions are matched by tree and range,
	// not by the task that asked.
	release_region(0x1000, 0x1000);
	KT_EXPECT_NULL(ioport_resource.child);
}

KTEST(kernel_resource, proc_text_indents_by_depth_with_the_tree_s_width)
{
	bare_port_tree ports;
	resource *dma = request_region(0x0, 0x20, "dma1");
	resource *ser = request_region(0x3f8, 8, "serial");
	KT_ASSERT_NOT_NULL(dma);
	KT_ASSERT_NOT_NULL(ser);
	KT_EXPECT_STREQ(tree_text(&ioport_resource), "0000-001f : dma1\n03f8-03ff : serial\n");

	resource root = node(0, 0xffffffff, "root");
	static resource chain[7];
	// The last name is null on purpose, for the text printed when a node has none.
	static const char *const names[] = { "l0", "l1", "l2", "l3", "l4", "l5", nullptr };
	resource *parent = &root;
	for (int i = 0; i < 7; i++) {
		// All nodes share a start and each ends 0x100000 below its parent, so every one nests in
		// the one before; the seventh ends at 0x109fffff.
		chain[i] = node(0x10000000, 0x10ffffff - i * 0x100000, names[i]);
		KT_ASSERT_EQ(request_resource(parent, &chain[i]), 0);
		parent = &chain[i];
	}
	// A child of root placed after the deep chain shows the indent returning to zero.
	resource after = node(0x20000000, 0x2000ffff, "after");
	KT_ASSERT_EQ(request_resource(&root, &after), 0);
	// Indentation grows by two spaces a level and stops at ten, so the sixth and seventh nodes
	// line up. The root's end of 0xffffffff gives eight digits.
	KT_EXPECT_STREQ(tree_text(&root), "10000000-10ffffff : l0\n"
					  "  10000000-10efffff : l1\n"
					  "    10000000-10dfffff : l2\n"
					  "      10000000-10cfffff : l3\n"
					  "        10000000-10bfffff : l4\n"
					  "          10000000-10afffff : l5\n"
					  "          10000000-109fffff : <BAD>\n"
					  "20000000-2000ffff : after\n");
	/* A small root prints 4 digits. */
	resource small = node(0, 0xfff, "small");
	resource s = node(0x10, 0x1f, "s");
	KT_ASSERT_EQ(request_resource(&small, &s), 0);
	// The root itself is not listed; it only sets the width.
	KT_EXPECT_STREQ(tree_text(&small), "0010-001f : s\n");
	release_region(0x0, 0x20);
	release_region(0x3f8, 8);
}

namespace {

struct ram_call {
	unsigned long pfn, nr;
};
ram_call ram_calls[8];
int nr_ram_calls;
int stop_at_call;

int record_ram(unsigned long pfn, unsigned long nr, void *)
{
	// Calls beyond the eighth are still counted but not stored, so an over-long walk shows up in
	// the count without overrunning the array.
	if (nr_ram_calls < 8)
		ram_calls[nr_ram_calls] = { pfn, nr };
	// The count is raised before the comparison, so calls are numbered from 1 and a stop_at_call
	// of 0 never ends the walk.
	return ++nr_ram_calls == stop_at_call ? 7 : 0;
}

} // namespace

KTEST(kernel_resource, the_ram_walk_gives_whole_pages_of_system_ram)
{
	/* Start-up left "System RAM" [0, 0x0fffffff]; these lie above it. */
	resource partial = node(0x20000800, 0x20003fff, "System RAM", IORESOURCE_MEM | IORESOURCE_BUSY);
	// This node and the next each miss one condition: the first has the name but is not busy, the
	// second is busy under another name.
	resource not_busy = node(0x20004000, 0x20004fff, "System RAM", IORESOURCE_MEM);
	resource other = node(0x20005000, 0x20005fff, "RAM", IORESOURCE_MEM | IORESOURCE_BUSY);
	// Lies within page 0x20006 without filling it, so it contributes no whole page.
	resource sliver = node(0x20006100, 0x200061ff, "System RAM", IORESOURCE_MEM | IORESOURCE_BUSY);
	resource top = node(0xfffff000, 0xffffffff, "System RAM", IORESOURCE_MEM | IORESOURCE_BUSY);
	resource *const added[] = { &partial, &not_busy, &other, &sliver, &top };
	for (resource *r : added)
		KT_ASSERT_EQ(request_resource(&iomem_resource, r), 0);

	nr_ram_calls = 0;
	stop_at_call = 0;
	// Covers pages 0xffff up to but not including 0x20007. Start-up RAM gives its last page,
	// 0xffff. The partial node begins mid-page at 0x20000800, so its first whole page is 0x20001
	// and its last 0x20003: three pages.
	KT_EXPECT_EQ(walk_system_ram_range(0xffff, 0x10008, nullptr, record_ram), 0);
	KT_ASSERT_EQ(nr_ram_calls, 2);
	KT_EXPECT_EQ(ram_calls[0].pfn, 0xfffful);
	KT_EXPECT_EQ(ram_calls[0].nr, 1ul);
	KT_EXPECT_EQ(ram_calls[1].pfn, 0x20001ul);
	KT_EXPECT_EQ(ram_calls[1].nr, 3ul);

	/* The first non-zero result ends the walk. */
	nr_ram_calls = 0;
	stop_at_call = 1;
	// The callback's own value is handed back as the result of the walk.
	KT_EXPECT_EQ(walk_system_ram_range(0xffff, 0x10008, nullptr, record_ram), 7);
	KT_EXPECT_EQ(nr_ram_calls, 1);

	/* No RAM, or only a part of a page. */
	nr_ram_calls = 0;
	// Pages 0x20004 to 0x20006 hold only the non-busy, wrongly named and sub-page nodes. The -1
	// means the callback was never reached.
	KT_EXPECT_EQ(walk_system_ram_range(0x20004, 3, nullptr, record_ram), -1);
	KT_EXPECT_EQ(walk_system_ram_range(0x20006, 1, nullptr, record_ram), -1);
	KT_EXPECT_EQ(nr_ram_calls, 0);

	/* The last page of the space is found once and the walk ends. */
	stop_at_call = 0;
	KT_EXPECT_EQ(walk_system_ram_range(0xfffff, 1, nullptr, record_ram), 0);
	KT_ASSERT_EQ(nr_ram_calls, 1);
	KT_EXPECT_EQ(ram_calls[0].pfn, 0xffffful);
	KT_EXPECT_EQ(ram_calls[0].nr, 1ul);
	// The nodes are locals linked into a global tree, so they must come out before the function
	// returns.
	for (resource *r : added)
		release_resource(r);
}

KTEST(kernel_resource, map_checks_find_split_pages_and_exclusive_nodes)
{
	resource bus = node(0x40000800, 0x40000fff, "bus");
	resource busy = node(0x40002800, 0x40002fff, "busy", IORESOURCE_MEM | IORESOURCE_BUSY);
	KT_ASSERT_EQ(request_resource(&iomem_resource, &bus) | request_resource(&iomem_resource, &busy), 0);
	u64 mark = ring_mark();
	// The comparison is by whole pages: bus lies in page 0x40000 while the request spans 0x40000
	// and 0x40001, so bus overlaps the request without holding all of it.
	KT_EXPECT_EQ(iomem_map_sanity_check(0x40000000, 0x2000), -1);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"resource map sanity check conflict: 0x40000000 0x40001fff 0x40000800 0x40000fff bus\n");
	mark = ring_mark();
	KT_EXPECT_EQ(iomem_map_sanity_check(0x40000000, 0x1000), 0); /* the container holds the page */
	KT_EXPECT_EQ(iomem_map_sanity_check(0x40000000, 0), 0);
	// The same shape as the refused request, two pages over a node that lies in one; only the busy
	// flag makes it pass.
	KT_EXPECT_EQ(iomem_map_sanity_check(0x40002000, 0x2000), 0); /* busy nodes may share pages */
	KT_EXPECT_EQ(iomem_map_sanity_check(0x1000, 0x1000), 0);     /* within the RAM */
	KT_EXPECT_FALSE(ring_logged_since(mark, "conflict"));

	resource ex = node(0x50000100, 0x500001ff, "ex", IORESOURCE_MEM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE);
	// Exclusive but not busy, so it does not count as exclusively claimed even with strict checks
	// on.
	resource ex_free = node(0x50002000, 0x50002fff, "ex", IORESOURCE_MEM | IORESOURCE_EXCLUSIVE);
	KT_ASSERT_EQ(request_resource(&iomem_resource, &ex) | request_resource(&iomem_resource, &ex_free), 0);
	KT_EXPECT_EQ(iomem_is_exclusive(0x50000ff0), 0); /* checks are relaxed by default */
	strict_iomem_checks = 1;
	struct {
		u64 addr;
		int exclusive;
	} const cases[] = { { 0x50000ff0, 1 }, { 0x50000000, 1 }, { 0x50001000, 0 }, { 0x50002010, 0 },
			    { 0x4fffffff, 0 }, { 0xfffffff0, 0 } };
	// The answer applies to the whole page: 0x50000ff0 lies past the end of ex at 0x500001ff but
	// shares its page, while 0x50001000 is in the next one.
	for (const auto &c : cases)
		KT_EXPECT_EQ(iomem_is_exclusive(c.addr), c.exclusive);
	// The setting is global, and the option test further down expects to find it at 0.
	strict_iomem_checks = 0;
	resource *const added[] = { &bus, &busy, &ex, &ex_free };
	for (resource *r : added)
		release_resource(r);
}

KTEST(kernel_resource, split_reservation_covers_only_the_free_parts)
{
	resource root = node(0, 0xffff, "root");
	resource a = node(0x100, 0x1ff, "a", IORESOURCE_MEM | IORESOURCE_BUSY), b = node(0x400, 0x4ff, "b");
	KT_ASSERT_EQ(request_resource(&root, &a) | request_resource(&root, &b), 0);
	// The request is cut around a and b, leaving 0x80-0xff, 0x200-0x3ff and 0x500-0x5ff. Existing
	// nodes block it whether busy or not: a is, b is not.
	reserve_region_with_split(&root, 0x80, 0x5ff, "x");
	static const char split[] = "0080-00ff : x\n0100-01ff : a\n0200-03ff : x\n0400-04ff : b\n0500-05ff : x\n";
	KT_EXPECT_STREQ(tree_text(&root), split);
	for (resource *r = root.child; r; r = r->sibling)
		if (r != &a && r != &b)
			KT_EXPECT_EQ(r->flags, 0x80000000ul);

	/* Wholly covered: nothing. */
	reserve_region_with_split(&root, 0x100, 0x1ff, "y");
	// The pieces made by the first call count as taken too: x, a and x together fill 0x80-0x3ff.
	reserve_region_with_split(&root, 0x80, 0x3ff, "y");
	KT_EXPECT_STREQ(tree_text(&root), split);

	resource high = node(0x1000, 0x1fff, "high");
	u64 mark = ring_mark();
	// Starts below the root, so the part outside is clipped and 0x1000-0x17ff is reserved. Both
	// log lines are matched as one string, so they must be adjacent.
	reserve_region_with_split(&high, 0x800, 0x17ff, "z");
	KT_EXPECT_TRUE(ring_logged_since(mark, "resource: requested range [0x800-0x17ff] not in root "
					       "[mem 0x00001000-0x00001fff flags 0x200]\n"
					       "resource: fixing request to [0x1000-0x17ff]\n"));
	KT_EXPECT_STREQ(tree_text(&high), "1000-17ff : z\n");
	mark = ring_mark();
	// Begins just after the root's last byte, 0x1fff. With no overlap there is nothing to clip to,
	// so the request is reported and dropped.
	reserve_region_with_split(&high, 0x2000, 0x2fff, "w");
	KT_EXPECT_TRUE(ring_logged_since(mark, "resource: requested range [0x2000-0x2fff] not in root"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "fixing"));
	KT_EXPECT_STREQ(tree_text(&high), "1000-17ff : z\n");
}

KTEST(kernel_resource_options, reserve_takes_four_pairs_that_fit)
{
	bare_port_tree ports;
	KT_EXPECT_EQ(run_option("reserve=", "0x3f8,8,0x20000000,0x1000"), 1);
	// The address picks the tree: the pair at 0x3f8 lands among the ports and the one at
	// 0x20000000 in memory. Each pair is a start and a count, so 0x3f8,8 ends at 0x3ff.
	resource *r = lookup_resource(&ioport_resource, 0x3f8);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_STREQ(r->name, "reserved");
	KT_EXPECT_EQ(r->end, 0x3ffu);
	KT_EXPECT_EQ(r->flags, 0x80000000ul);
	resource *m = lookup_resource(&iomem_resource, 0x20000000);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_STREQ(m->name, "reserved");
	KT_EXPECT_EQ(m->end, 0x20000fffu);
	// A reservation is a busy region, so a driver's claim inside it is refused.
	KT_EXPECT_NULL(request_region(0x3fc, 1, "uart"));

	/* The clashing pair keeps its slot free; the fifth pair that fits is ignored. */
	run_option("reserve=", "0x3fa,2,0x100,4,0x200,4,0x300,4");
	// Slots are counted across both runs of the option. The first run used two; 0x3fa clashes with
	// 0x3f8-0x3ff and uses none; 0x100 and 0x200 take the third and fourth, leaving no slot for
	// 0x300.
	KT_EXPECT_NULL(lookup_resource(&ioport_resource, 0x3fa));
	KT_EXPECT_NOT_NULL(lookup_resource(&ioport_resource, 0x100));
	KT_EXPECT_NULL(lookup_resource(&ioport_resource, 0x300));
	KT_EXPECT_STREQ(tree_text(&ioport_resource), "0100-0103 : reserved\n0200-0203 : reserved\n03f8-03ff : reserved\n");
}

KTEST(kernel_resource_options, iomem_switches_strict_checks)
{
	KT_EXPECT_EQ(strict_iomem_checks, 0);
	struct {
		const char *value;
		int strict;
	} const cases[] = { { "strict", 1 }, { "other", 1 }, { "relaxed", 0 }, { "relaxed,strict", 1 } };
	// The rows act on one setting that is not reset between them, so their order matters: the
	// unknown word is tried while strict is in force. In a combined value, strict after relaxed
	// wins.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(run_option("iomem=", c.value), 1);
		KT_EXPECT_EQ(strict_iomem_checks, c.strict);
	}
}

namespace {

bool ranges_are(const range *r, int n, const range *want)
{
	// Compares by position and includes empty entries, so the callers also check where the holes
	// are.
	for (int i = 0; i < n; i++)
		if (r[i].start != want[i].start || r[i].end != want[i].end)
			return false;
	return true;
}

} // namespace

KTEST(kernel_range, add_and_merge)
{
	range r[8] = {};
	// Ranges exclude their end, unlike resources, so 5 to 5 is empty. The fourth and fifth
	// arguments are the bounds, the third the number of entries in use; the new number is
	// returned.
	KT_EXPECT_EQ(add_range(r, 8, 0, 5, 5), 0);
	KT_EXPECT_EQ(add_range(r, 8, 0, 6, 5), 0);
	KT_EXPECT_EQ(add_range(r, 8, 0, 0, 10), 1);
	// The array size is given as 1 with one entry in use, so there is no room and the count stays
	// as it was.
	KT_EXPECT_EQ(add_range(r, 1, 1, 20, 30), 1);
	KT_EXPECT_EQ(add_range(r, 8, 1, 20, 30), 2);

	/* Touching on both sides: two holes, the union appended. */
	KT_EXPECT_EQ(add_range_with_merge(r, 8, 2, 10, 20), 3);
	const range joined[] = { { 0, 0 }, { 0, 0 }, { 0, 30 } };
	KT_EXPECT_TRUE(ranges_are(r, 3, joined));
	// The existing range ends at 30, so 30 to 31 is a gap and the new range is appended instead of
	// merged.
	KT_EXPECT_EQ(add_range_with_merge(r, 8, 3, 31, 40), 4);
	KT_EXPECT_EQ(add_range_with_merge(r, 8, 4, 40, 40), 4);

	/* A merge that widens the range over an entry it passed earlier. */
	range s[8] = { { 0, 7 }, { 6, 10 } };
	// The first entry, 0-7, does not touch 9-12. Merging with 6-10 gives 6-12, which now overlaps
	// it, so earlier entries must be looked at again before the union 0-12 is stored.
	KT_EXPECT_EQ(add_range_with_merge(s, 8, 2, 9, 12), 3);
	const range widened[] = { { 0, 0 }, { 0, 0 }, { 0, 12 } };
	KT_EXPECT_TRUE(ranges_are(s, 3, widened));

	/* A full array keeps the union in a place it emptied. */
	range f[2] = { { 0, 10 }, { 20, 30 } };
	// No entry is free at first, but the merge with both neighbours empties two, and the union
	// goes into the first of them.
	KT_EXPECT_EQ(add_range_with_merge(f, 2, 2, 10, 20), 2);
	const range kept[] = { { 0, 30 }, { 0, 0 } };
	KT_EXPECT_TRUE(ranges_are(f, 2, kept));
	range g[2] = { { 0, 10 }, { 20, 30 } };
	// Touches neither range, so no entry is emptied and the new range is not added.
	KT_EXPECT_EQ(add_range_with_merge(g, 2, 2, 40, 50), 2);
	const range unchanged[] = { { 0, 10 }, { 20, 30 } };
	KT_EXPECT_TRUE(ranges_are(g, 2, unchanged));
}

KTEST(kernel_range, subtract_cuts_empties_and_splits)
{
	range r[4] = { { 0, 10 }, { 20, 30 }, { 40, 50 } };
	// Ends in the middle of two entries: 20-30 loses its upper part and 40-50 its lower one.
	subtract_range(r, 4, 25, 45);
	const range cut[] = { { 0, 10 }, { 20, 25 }, { 45, 50 }, { 0, 0 } };
	KT_EXPECT_TRUE(ranges_are(r, 4, cut));
	subtract_range(r, 4, 0, 10);
	// The bounds are reversed, so nothing is removed.
	subtract_range(r, 4, 30, 20);
	const range emptied[] = { { 0, 0 }, { 20, 25 }, { 45, 50 }, { 0, 0 } };
	KT_EXPECT_TRUE(ranges_are(r, 4, emptied));
	/* The upper part of a split goes into the first empty entry. */
	subtract_range(r, 4, 46, 48);
	// Removing 46-48 from 45-50 keeps 45-46 in place and moves 48-50 to the entry emptied before.
	// The array is therefore not in order after a split.
	const range split[] = { { 48, 50 }, { 20, 25 }, { 45, 46 }, { 0, 0 } };
	KT_EXPECT_TRUE(ranges_are(r, 4, split));

	range full[1] = { { 0, 10 } };
	u64 mark = ring_mark();
	// The split needs a second entry for 5-10 and the array has none. A message is logged and only
	// the lower part, 0-2, is kept.
	subtract_range(full, 1, 2, 5);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "run of slot in ranges\n");
	KT_EXPECT_EQ(full[0].start, 0ull);
	KT_EXPECT_EQ(full[0].end, 2ull);
}

KTEST(kernel_range, clean_sort_compacts_and_orders_by_start)
{
	range r[6] = { { 30, 40 }, { 0, 0 }, { 10, 20 }, { 0, 0 }, { 0, 5 }, { 0, 0 } };
	// Empty entries are recognised without relying on the start alone: 0-5 starts at 0 and must
	// survive. The result is the number of entries kept.
	KT_EXPECT_EQ(clean_sort_range(r, 6), 3);
	const range sorted[] = { { 0, 5 }, { 10, 20 }, { 30, 40 }, { 0, 0 }, { 0, 0 }, { 0, 0 } };
	KT_EXPECT_TRUE(ranges_are(r, 6, sorted));

	/* Starts 2^32 apart compare as far apart, not equal. */
	range big[3] = { { 0x100000001ull, 0x100000002ull }, { 1, 2 }, { 0x80000001ull, 0x80000002ull } };
	// A difference cut to 32 bits would be 0 for 0x100000001 and 1, and negative for 0x80000001
	// and 1, so the comparison must use the full width.
	sort_range(big, 3);
	const range ordered[] = { { 1, 2 }, { 0x80000001ull, 0x80000002ull }, { 0x100000001ull, 0x100000002ull } };
	KT_EXPECT_TRUE(ranges_are(big, 3, ordered));
	range none[2] = {};
	// With only empty entries the count is 0.
	KT_EXPECT_EQ(clean_sort_range(none, 2), 0);
}

/* Drivers claim their registers as busy regions: the claims and the trees are theirs to call. */
KTEST(kernel_resource, what_drivers_claim_regions_with_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(iomem_resource),   OFFERED(ioport_resource),  OFFERED(request_resource),
		OFFERED(request_resource_conflict), OFFERED(release_resource), OFFERED(insert_resource),
		OFFERED(allocate_resource), OFFERED(adjust_resource), OFFERED(__request_region),
		OFFERED(__check_region),   OFFERED(__release_region), OFFERED(__devm_request_region),
		OFFERED(__devm_release_region),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

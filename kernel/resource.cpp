/*
 * The resource trees: linking, insertion with adoption, allocation of free
 * room, region claims, the /proc text and the boot options "iomem=" and
 * "reserve=". See include/qarno/ioport.h for the tree lock.
 */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <asm/page.h>
#include <asm/traps.h>

// Keeps address ranges in trees: a parent contains its children, and siblings form a list sorted
// by start, without overlap. __request_resource is the step that claims, allocation and insertion
// share: it links a node or returns the node in the way, and the callers turn that into an error,
// a descent, a split or a wait. Allocation searches for a gap before linking, while insertion can
// also put a node above existing ones. Ranges include both ends, so an end is start + size - 1.
// The /proc text and the iomem checks walk the same links.
constinit resource ioport_resource = {
	.start = 0, .end = 0xffff, .name = "PCI IO", .flags = IORESOURCE_IO,
	.parent = nullptr, .sibling = nullptr, .child = nullptr,
};
constinit resource iomem_resource = {
	.start = 0, .end = 0xffffffff, .name = "PCI mem", .flags = IORESOURCE_MEM,
	.parent = nullptr, .sibling = nullptr, .child = nullptr,
};

/* Tasks waiting for a multiplexed region to be released. */
static constinit DECLARE_WAIT_QUEUE_HEAD(muxed_resource_wait);

constinit int strict_iomem_checks;

namespace {

/* Both ends inclusive; ranges only, types are not compared. */
bool covers(const resource *outer, resource_size_t start, resource_size_t end)
{
	return outer->start <= start && outer->end >= end;
}

/* The node after p in depth-first order within the tree whose root is root. */
resource *next_in_tree(const resource *root, resource *p)
{
	if (p->child)
		return p->child;
	// Climbs to the nearest ancestor with a sibling, stopping below root so the walk stays in the
	// tree. After the last node the sibling is null, which ends the walk.
	while (!p->sibling && p->parent && p->parent != root)
		p = p->parent;
	return p->sibling;
}

} // namespace

/* The node in the way, root when res lies outside it, NULL when linked. */
static resource *__request_resource(resource *root, resource *res)
{
	resource_size_t start = res->start, end = res->end;

	// An inverted range, such as one whose end wrapped, is also answered with root, so root stands
	// for "cannot fit here".
	if (end < start || start < root->start || end > root->end)
		return root;
	for (resource **p = &root->child;; p = &(*p)->sibling) {
		resource *tmp = *p;
		// Everything before tmp ends below start, so the first node beginning after end marks the
		// place. With children 0-9 and 30-39, a request for 10-19 skips the first and links before
		// the second.
		if (!tmp || tmp->start > end) {
			res->sibling = tmp;
			*p = res;
			res->parent = root;
			return nullptr;
		}
		if (tmp->end >= start)
			return tmp;
	}
}

static int __release_resource(resource *old)
{
	if (!old->parent)
		return -EINVAL;
	for (resource **p = &old->parent->child; *p; p = &(*p)->sibling) {
		if (*p == old) {
			*p = old->sibling;
			old->parent = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

// Takes the subtree apart recursively. Every descendant ends up unlinked, but none is freed.
static void __release_child_resources(resource *r)
{
	resource *p = r->child;
	r->child = nullptr;
	while (p) {
		resource *tmp = p;
		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);
		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		/* Keeps the size only, so the node can be allocated again elsewhere. */
		resource_size_t size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

void release_child_resources(resource *r) { __release_child_resources(r); }

resource *request_resource_conflict(resource *root, resource *res) { return __request_resource(root, res); }

int request_resource(resource *root, resource *res) { return __request_resource(root, res) ? -EBUSY : 0; }

int release_resource(resource *old) { return __release_resource(old); }

/* Descends into containers of res, then adopts the run of children res covers. */
static resource *__insert_resource(resource *parent, resource *res)
{
	resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, res);
		if (!first || first == parent)
			return first;
		if (WARN_ON_AT(first == res, "kernel/resource", __LINE__)) /* already in the tree */
			return first;
		if (first->start > res->start || first->end < res->end)
			break;
		/* An equal range is adopted, not descended into. */
		if (first->start == res->start && first->end == res->end)
			break;
	}

	// Checked before any change, so a child that sticks out of res is returned with the tree
	// untouched. For res 10-49, children 10-19 and 30-39 pass, while 40-59 fails.
	for (next = first;; next = next->sibling) {
		if (next->start < res->start || next->end > res->end)
			return next;
		if (!next->sibling || next->sibling->start > res->end)
			break;
	}

	/* Commit: every node from first to next lies within res. */
	res->parent = parent;
	// The run from first to next becomes the child list of res, so res takes over next's successor
	// and next must end the run.
	res->sibling = next->sibling;
	res->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = res;
	if (parent->child == first) {
		parent->child = res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = res;
	}
	return nullptr;
}

resource *insert_resource_conflict(resource *parent, resource *res) { return __insert_resource(parent, res); }

int insert_resource(resource *parent, resource *res) { return __insert_resource(parent, res) ? -EBUSY : 0; }

// Widens res over each partial overlap and tries again. With res 20-39 and a child 30-49, res
// becomes 20-49 and then adopts the child. There is no return value; res->parent stays null when
// res was not linked.
void insert_resource_expand_to_fit(resource *root, resource *res)
{
	if (res->parent)
		return;
	for (;;) {
		resource *conflict = __insert_resource(root, res);
		if (!conflict || conflict == root || conflict == res)
			return;
		if (conflict->start < res->start)
			res->start = conflict->start;
		if (conflict->end > res->end)
			res->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", res->name, conflict->name);
	}
}

// The default callback: find_resource has already aligned avail->start, so the lowest address is
// taken.
resource_size_t simple_align_resource(void *, const resource *avail, resource_size_t, resource_size_t)
{
	return avail->start;
}

namespace {

// min and max bound the address, and align must be a power of two, or 0 for no alignment, because
// the search rounds with a mask.
struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

/*
 * Finds room of size bytes below root for res, the gaps taken in address
 * order; old (being reallocated, or NULL) counts as free. Fills res's
 * range: 0 or -EBUSY.
 */
int find_resource(resource *root, resource *old, resource *res, resource_size_t size,
		  const resource_constraint *c)
{
	resource *self = root->child;
	/* Gaps in 64 bits: the room after a child may start past the 32-bit space. */
	u64 gap_start = root->start;

	if (size == 0)
		return -EBUSY;
	if (self && self->start == root->start) {
		gap_start = self == old ? (u64)old->start : (u64)self->end + 1;
		self = self->sibling;
	}
	const u64 align = c->align ? c->align : 1;
	for (;;) {
		u64 gap_end = self ? (self == old ? (u64)self->end : (u64)self->start - 1) : (u64)root->end;
		u64 lo = gap_start > c->min ? gap_start : c->min;
		u64 hi = gap_end < c->max ? gap_end : c->max;
		// Rounds up: lo 0x1234 with align 0x100 gives 0x1300.
		u64 aligned = (lo + align - 1) & ~(align - 1);
		/* An aligned start past the 32-bit space is skipped. */
		if (lo <= hi && aligned >= lo && aligned <= hi) {
			resource avail = {};
			avail.start = (resource_size_t)aligned;
			avail.end = (resource_size_t)hi;
			avail.flags = res->flags;
			// The callback may move the start, so its answer is checked against the gap again,
			// with the end in 64 bits so that it cannot wrap.
			u64 start = c->alignf(c->alignf_data, &avail, size, c->align);
			u64 end = start + size - 1;
			if (start >= avail.start && end <= avail.end) {
				res->start = (resource_size_t)start;
				res->end = (resource_size_t)end;
				return 0;
			}
		}
		if (!self || self->end == root->end)
			return -EBUSY;
		// Staying put for old merges its range with the free room on both sides. With old at 20-29
		// between 0-9 and 50-59, the gaps tried are 10-29 and then 10-49.
		if (self != old)
			gap_start = (u64)self->end + 1;
		self = self->sibling;
	}
}

// Resizes or moves a linked node. old is written only once a place is found, so an error leaves it
// as it was.
int reallocate_resource(resource *root, resource *old, resource_size_t newsize, const resource_constraint *c)
{
	resource moved = *old;
	int err = find_resource(root, old, &moved, newsize, c);
	if (err)
		return err;
	if (covers(&moved, old->start, old->end)) {
		old->start = moved.start;
		old->end = moved.end;
		return 0;
	}
	// Children have absolute ranges that would not follow a shrink or a move.
	if (old->child)
		return -EBUSY;
	if (covers(old, moved.start, moved.end)) {
		old->start = moved.start;
		old->end = moved.end;
		return 0;
	}
	// Unlinked and linked again so that the sibling order matches the new start. find_resource
	// counted this room as free, so a conflict means a broken tree.
	__release_resource(old);
	old->start = moved.start;
	old->end = moved.end;
	resource *conflict = __request_resource(root, old);
	BUG_ON(conflict);
	return 0;
}

} // namespace

int allocate_resource(resource *root, resource *res, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data)
{
	resource_constraint c = { min, max, align, alignf ? alignf : simple_align_resource, alignf_data };

	if (res->parent)
		return reallocate_resource(root, res, size, &c);
	resource found = *res;
	int err = find_resource(root, nullptr, &found, size, &c);
	if (err)
		return err;
	res->start = found.start;
	res->end = found.end;
	return __request_resource(root, res) ? -EBUSY : 0;
}

resource *lookup_resource(resource *root, resource_size_t start)
{
	resource *res = root->child;
	while (res && res->start != start)
		res = res->sibling;
	return res;
}

// The new range must stay inside the parent, clear of both neighbours and around every child. The
// checks all come before the write, so -EBUSY leaves res unchanged.
int adjust_resource(resource *res, resource_size_t start, resource_size_t size)
{
	resource_size_t end = start + size - 1;
	resource *parent = res->parent;

	// From start 0 a size of 0 wraps end to the highest address, which end < start would miss, so
	// size is tested too.
	if (size == 0 || end < start)
		return -EBUSY;
	if (parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (res->sibling && res->sibling->start <= end)
			return -EBUSY;
		resource *tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}
	for (resource *tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			return -EBUSY;
	res->start = start;
	res->end = end;
	return 0;
}

// Gives 0 when neither flag is set, and also when both are.
resource_size_t resource_alignment(const resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return resource_size(res);
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

/* In 64 bits: a range may end at the last byte of the 32-bit space. */
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long pfn, unsigned long nr_pages, void *arg))
{
	u64 start = (u64)start_pfn << PAGE_SHIFT;
	const u64 end = ((u64)start_pfn + nr_pages) << PAGE_SHIFT; /* exclusive */
	// Stays -1 until func has run; from then on it holds func's result, and a nonzero one ends the
	// walk.
	int ret = -1;

	while (start < end) {
		resource *p = iomem_resource.child;
		for (; p; p = p->sibling) {
			if (p->flags != (IORESOURCE_MEM | IORESOURCE_BUSY) || !p->name ||
			    strcmp(p->name, "System RAM"))
				continue;
			if (p->start >= end) {
				p = nullptr;
				break;
			}
			if ((u64)p->end >= start)
				break;
		}
		if (!p)
			break;
		u64 lo = start > p->start ? start : p->start;
		u64 hi = end < (u64)p->end + 1 ? end : (u64)p->end + 1;
		// Start rounds up and end down, so func gets whole pages only: with 4 KiB pages,
		// 0x1800-0x4fff gives pfn 2 and three pages.
		unsigned long pfn = (unsigned long)((lo + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long end_pfn = (unsigned long)(hi >> PAGE_SHIFT);
		if (end_pfn > pfn)
			ret = (*func)(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = hi;
	}
	return ret;
}

// Returns -1 for a mapping that crosses the edge of a node that is not busy; a node outside the
// range or holding all of its pages is no conflict.
int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	const u64 last = (u64)addr + size - 1;

	if (size == 0)
		return 0;
	for (resource *p = iomem_resource.child; p; p = next_in_tree(&iomem_resource, p)) {
		if (p->start > last || p->end < addr)
			continue;
		if (PFN_DOWN(p->start) <= PFN_DOWN(addr) && (u64)PFN_DOWN(p->end) >= (last >> PAGE_SHIFT))
			continue;
		/* A busy node is one driver's: it may share its pages with others. */
		if (p->flags & IORESOURCE_BUSY)
			continue;
		printk(KERN_WARNING "resource map sanity check conflict: 0x%llx 0x%llx 0x%llx 0x%llx %s\n",
		       (unsigned long long)addr, (unsigned long long)last, (unsigned long long)p->start,
		       (unsigned long long)p->end, p->name);
		return -1;
	}
	return 0;
}

int iomem_is_exclusive(u64 addr)
{
	if (!strict_iomem_checks)
		return 0;
	addr &= ~(u64)(PAGE_SIZE - 1);
	const u64 end = addr + PAGE_SIZE; /* exclusive */
	/* Depth-first order never lowers the start: the walk ends at the first node past the page. */
	for (resource *p = iomem_resource.child; p; p = next_in_tree(&iomem_resource, p)) {
		if (p->start >= end)
			break;
		if (p->end < addr)
			continue;
		if ((p->flags & IORESOURCE_BUSY) && (p->flags & IORESOURCE_EXCLUSIVE))
			return 1;
	}
	return 0;
}

// Claims the free parts of the range and leaves existing nodes alone. With 0-99 requested and a
// child at 40-59, res shrinks to 0-39 and next_res takes 60-99; both get linked. Each piece is its
// own allocation, which stays with the tree.
static void __init __reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
					       const char *name)
{
	resource *res = static_cast<resource *>(kmalloc(sizeof(resource), GFP_ATOMIC | __GFP_ZERO));
	resource *next_res = nullptr;

	if (!res)
		return;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = IORESOURCE_BUSY;

	for (;;) {
		resource *conflict = __request_resource(root, res);
		if (!conflict) {
			if (!next_res)
				return;
			res = next_res;
			next_res = nullptr;
			continue;
		}
		if (conflict->start <= res->start && conflict->end >= res->end) {
			kfree(res);
			if (WARN_ON_AT(next_res, "kernel/resource", 791)) {
				res = next_res;
				next_res = nullptr;
				continue;
			}
			return;
		}
		if (conflict->start > res->start) {
			resource_size_t piece_end = res->end;
			// conflict is the lowest overlap, so the part before it is free and links on the next
			// turn. That is why one next_res is enough.
			res->end = conflict->start - 1;
			if (conflict->end < piece_end) {
				next_res = static_cast<resource *>(kmalloc(sizeof(resource), GFP_ATOMIC | __GFP_ZERO));
				if (!next_res) {
					kfree(res);
					return;
				}
				next_res->name = name;
				next_res->start = conflict->end + 1;
				next_res->end = piece_end;
				next_res->flags = IORESOURCE_BUSY;
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

void __init reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end, const char *name)
{
	// The splitting loop expects a child as the conflict, never root, so the range is clipped to
	// root first.
	if (root->start > start || root->end < end) {
		pr_err("resource: requested range [0x%llx-0x%llx] not in root %pr\n", (unsigned long long)start,
		       (unsigned long long)end, root);
		bool outside = start > root->end || end < root->start;
		if (!outside) {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			pr_err("resource: fixing request to [0x%llx-0x%llx]\n", (unsigned long long)start,
			       (unsigned long long)end);
		}
		dump_stack();
		if (outside)
			return;
	}
	__reserve_region_with_split(root, start, end, name);
}

// Claims n addresses from start as a busy node, allocated here and freed by __release_region. It
// may sleep, both for memory and for a muxed region.
resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name, int flags)
{
	resource *res = static_cast<resource *>(kmalloc(sizeof(resource), GFP_KERNEL | __GFP_ZERO));

	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	res->flags = IORESOURCE_BUSY | (unsigned long)flags;

	for (;;) {
		resource *conflict = __request_resource(parent, res);
		if (!conflict)
			return res;
		// A node that is not busy only describes a range, so the claim moves inside it. parent as
		// the conflict means the range does not fit, which ends the attempt.
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			parent = conflict;
			continue;
		}
		/* Below the same parent: the busy conflict is gone once released. */
		if (conflict != parent && (conflict->flags & (unsigned long)flags & IORESOURCE_MUXED)) {
			// Only when both sides set IORESOURCE_MUXED is it worth waiting. The request is
			// repeated after the wake-up because another waiter may have been faster.
			DEFINE_WAIT(wait);
			prepare_to_wait(&muxed_resource_wait, &wait, TASK_UNINTERRUPTIBLE);
			schedule();
			finish_wait(&muxed_resource_wait, &wait);
			continue;
		}
		kfree(res);
		return nullptr;
	}
}

int __check_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource *res = __request_region(parent, start, n, "check-region", 0);
	if (!res)
		return -EBUSY;
	release_resource(res);
	kfree(res);
	return 0;
}

void __release_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;

	for (resource **p = &parent->child; *p;) {
		resource *res = *p;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			// A busy node that is merely larger is a different claim: it stays, and the warning
			// follows.
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			res->parent = nullptr;
			// Woken after the unlinking, so that a waiter's retry no longer finds this node.
			if (res->flags & IORESOURCE_MUXED)
				wake_up(&muxed_resource_wait);
			kfree(res);
			return;
		}
		p = &res->sibling;
	}
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
	       (unsigned long long)end);
}

/* The /proc/iomem and /proc/ioports text. */
namespace {

constexpr int MAX_IORES_LEVEL = 5;

// Replays the walk from the first child, with *pos nodes to skip. An empty tree or a position past
// the end gives null.
void *r_start(seq_file *m, loff_t *pos)
{
	resource *root = static_cast<resource *>(m->private_data);
	resource *p = root->child;
	for (loff_t l = 0; p && l < *pos; l++)
		p = next_in_tree(root, p);
	return p;
}

void *r_next(seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return next_in_tree(static_cast<resource *>(m->private_data), static_cast<resource *>(v));
}

void r_stop(seq_file *, void *) {}

int r_show(seq_file *m, void *v)
{
	const resource *root = static_cast<const resource *>(m->private_data);
	const resource *r = static_cast<const resource *>(v);
	int width = root->end < 0x10000 ? 4 : 8;
	int depth = 0;
	for (const resource *p = r; depth < MAX_IORES_LEVEL && p->parent && p->parent != root; p = p->parent)
		depth++;
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, (unsigned long long)r->start, width,
		   (unsigned long long)r->end, r->name ? r->name : "<BAD>");
	return 0;
}

} // namespace

const seq_operations resource_op = {
	.start = r_start,
	.stop = r_stop,
	.next = r_next,
	.show = r_show,
};

static int open_tree(file *f, resource *root)
{
	int res = seq_open(f, &resource_op);
	if (!res)
		static_cast<seq_file *>(f->private_data)->private_data = root;
	return res;
}

static int ioports_open(inode *, file *f) { return open_tree(f, &ioport_resource); }
static int iomem_open(inode *, file *f) { return open_tree(f, &iomem_resource); }

static constinit const file_operations proc_ioports_operations = {
	.llseek = seq_lseek, .read = seq_read, .open = ioports_open, .release = seq_release,
};

static constinit const file_operations proc_iomem_operations = {
	.llseek = seq_lseek, .read = seq_read, .open = iomem_open, .release = seq_release,
};

static int __init ioresources_init()
{
	proc_create("ioports", 0, nullptr, &proc_ioports_operations);
	proc_create("iomem", 0, nullptr, &proc_iomem_operations);
	return 0;
}
device_initcall(ioresources_init, 010);

// strict is tested last, so it wins when both words are present.
static int __init strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem, 041);

/* Pairs start,size of ranges no driver may claim; the first four that fit are kept. */
static int __init reserve_setup(char *str)
{
	constexpr int MAXRESERVE = 4;
	// Static, since the tree keeps pointers to these nodes after the return and the count carries
	// over to a further "reserve=".
	static constinit resource reserve[MAXRESERVE];
	static constinit int reserved;

	for (;;) {
		int io_start, io_num;
		// get_option returns 2 when a comma follows the number, so a start without a size ends the
		// loop.
		if (get_option(&str, &io_start) != 2)
			break;
		if (get_option(&str, &io_num) == 0)
			break;
		if (reserved < MAXRESERVE) {
			resource *res = &reserve[reserved];
			*res = {};
			res->name = "reserved";
			res->start = (resource_size_t)io_start;
			// An io_num of 0 puts end below start, or from 0 far past the port range, and the
			// request is refused.
			res->end = (resource_size_t)io_start + (resource_size_t)io_num - 1;
			res->flags = IORESOURCE_BUSY;
			resource *root = res->start >= 0x10000 ? &iomem_resource : &ioport_resource;
			// A refused range does not use up its slot.
			if (request_resource(root, res) == 0)
				reserved++;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup, 042);

namespace {

struct region_devres {
	resource *parent;
	resource_size_t start, n;
};

void devm_region_release(device *, void *res)
{
	region_devres *this_ = static_cast<region_devres *>(res);
	__release_region(this_->parent, this_->start, this_->n);
}

int devm_region_match(device *, void *res, void *match_data)
{
	region_devres *this_ = static_cast<region_devres *>(res), *match = static_cast<region_devres *>(match_data);
	return this_->parent == match->parent && this_->start == match->start && this_->n == match->n;
}

} // namespace

// The record is allocated before the claim, so that nothing can fail once the region is held.
// devres then releases the region with the device.
resource *__devm_request_region(device *dev, resource *parent, resource_size_t start, resource_size_t n,
				const char *name)
{
	region_devres *dr = static_cast<region_devres *>(devres_alloc(devm_region_release, sizeof(*dr), GFP_KERNEL));
	if (!dr)
		return nullptr;
	*dr = { parent, start, n };
	resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n)
{
	region_devres match_data = { parent, start, n };
	__release_region(parent, start, n);
	// devres_destroy frees the record without calling devm_region_release, so the region was
	// released above by hand. Nonzero means no record matched.
	if (devres_destroy(dev, devm_region_release, devm_region_match, &match_data))
		warn_slowpath_null(WARN_SITE("kernel/resource"), 1071);
}

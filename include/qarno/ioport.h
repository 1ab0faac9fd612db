/*
 * The two trees of address ranges: iomem_resource (physical memory and
 * memory-mapped I/O) and ioport_resource (port I/O). Board code and bus
 * drivers describe what exists; drivers claim what they use as busy
 * regions, so that two drivers never drive the same registers.
 *
 * Locks: [T] the tree lock. It has no storage: on this one processor
 * without kernel preemption every tree operation runs from its checks to
 * its links without sleeping, which is all the lock promises. The one
 * sleep (waiting for a multiplexed region) happens outside it.
 *
 * Invariants: a node's children stand in ascending order of start, never
 * overlap, and lie within the node.
 */
#pragma once

#include <qarno/types.h>

typedef u32 resource_size_t;

struct resource {
	resource_size_t start; /* first address, inclusive */
	resource_size_t end; /* last address, inclusive */
	const char *name;
	unsigned long flags; /* IORESOURCE_* */
	resource *parent; /* [T] null while unlinked */
	resource *sibling; /* [T] the next child of parent, higher up */
	resource *child; /* [T] the lowest child */
};
static_assert(sizeof(resource) == 28 && __builtin_offsetof(resource, flags) == 12 &&
		      __builtin_offsetof(resource, parent) == 16 && __builtin_offsetof(resource, child) == 24,
	      "the formatter and static tables rely on the leading fields");

/* Type bits: exactly one is set in a typed resource. */
#define IORESOURCE_TYPE_BITS 0x00001f00ul
#define IORESOURCE_IO 0x00000100ul
#define IORESOURCE_MEM 0x00000200ul
#define IORESOURCE_IRQ 0x00000400ul
#define IORESOURCE_DMA 0x00000800ul
#define IORESOURCE_BUS 0x00001000ul

#define IORESOURCE_PREFETCH 0x00002000ul
#define IORESOURCE_SIZEALIGN 0x00040000ul /* allocate aligned to the size */
#define IORESOURCE_STARTALIGN 0x00080000ul /* allocate aligned to the start */
#define IORESOURCE_MEM_64 0x00100000ul
#define IORESOURCE_WINDOW 0x00200000ul /* forwarded by a bridge */
#define IORESOURCE_MUXED 0x00400000ul /* several drivers take turns */
#define IORESOURCE_EXCLUSIVE 0x08000000ul /* not to be mapped by user space */
#define IORESOURCE_DISABLED 0x10000000ul
#define IORESOURCE_BUSY 0x80000000ul /* claimed: a driver's, or RAM; not a container */

/* "PCI IO" [0, 0xffff] and "PCI mem" [0, 0xffffffff]. */
extern resource ioport_resource;
extern resource iomem_resource;

inline resource_size_t resource_size(const resource *res) { return res->end - res->start + 1; }
inline unsigned long resource_type(const resource *res) { return res->flags & IORESOURCE_TYPE_BITS; }
/* r2 lies within r1 and both have the same type. */
inline bool resource_contains(const resource *r1, const resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

/*
 * Links res below root, in order: 0, or -EBUSY when res lies outside root,
 * ends below its start or overlaps a child of root. The _conflict form
 * returns the node in the way (root itself when res lies outside), NULL
 * on success.
 */
int request_resource(resource *root, resource *res);
resource *request_resource_conflict(resource *root, resource *res);
/* Unlinks old from its parent: 0, or -EINVAL when it is not among its parent's children. */
int release_resource(resource *old);
/* Detaches every descendant of r; each becomes a bare size (start 0) to be allocated again. */
void release_child_resources(resource *r);
/*
 * Links res anywhere below parent: into the deepest node that contains it,
 * adopting as its children the nodes it contains. 0, or -EBUSY on a
 * partial overlap; the _conflict form returns the node in the way.
 */
int insert_resource(resource *parent, resource *res);
resource *insert_resource_conflict(resource *parent, resource *res);
/* For an unlinked res: widens it over each conflicting node until it fits. */
void insert_resource_expand_to_fit(resource *root, resource *res);

/* The start alignf gives for a candidate range avail; simple_align_resource gives avail->start. */
typedef resource_size_t (*resource_alignf)(void *data, const resource *avail, resource_size_t size,
					   resource_size_t align);
resource_size_t simple_align_resource(void *data, const resource *avail, resource_size_t size,
				      resource_size_t align);
/*
 * Gives res the lowest free [start, start + size - 1] inside root and
 * within [min, max] whose start is aligned to align (0 and 1: any) and
 * then placed by alignf (NULL: simple_align_resource), and links it. A
 * res that is already linked is moved or resized. 0 or -EBUSY.
 */
int allocate_resource(resource *root, resource *res, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data);
/* Moves res in place to [start, start + size - 1]: 0, or -EBUSY when that does not fit. */
int adjust_resource(resource *res, resource_size_t start, resource_size_t size);
/* The direct child of root that starts at start, or NULL. */
resource *lookup_resource(resource *root, resource_size_t start);
/* The size of a size-aligned node, the start of a start-aligned one, else 0. */
resource_size_t resource_alignment(const resource *res);

/*
 * Calls func for the whole pages of each "System RAM" node at the top of
 * the memory tree within [start_pfn, start_pfn + nr_pages): the first
 * non-zero result, or -1 when no RAM was found.
 */
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long pfn, unsigned long nr_pages, void *arg));
/* 0, or -1 (with a warning) when a container splits a page of [addr, addr + size). */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
/* With strict checks ("iomem=strict"): 1 when the page of addr meets a busy exclusive node. */
int iomem_is_exclusive(u64 addr);
extern int strict_iomem_checks;

/* Start-up only: busy nodes named name over the free parts of [start, end] (clipped to root). */
void reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end, const char *name);

/*
 * Regions: busy nodes allocated here. A request conflicting with a
 * non-busy node goes inside it; with a busy one it fails (NULL), unless
 * both are multiplexed: then the caller sleeps until a multiplexed region
 * is released and tries again. May sleep only for multiplexed requests.
 */
resource *__request_region(resource *parent, resource_size_t start, resource_size_t n, const char *name,
			   int flags);
/* Frees the busy region with exactly this range, or warns. */
void __release_region(resource *parent, resource_size_t start, resource_size_t n);
/* 0 when the range could be claimed now, else -EBUSY; claims nothing. */
int __check_region(resource *parent, resource_size_t start, resource_size_t n);

inline resource *request_region(resource_size_t start, resource_size_t n, const char *name)
{
	return __request_region(&ioport_resource, start, n, name, 0);
}
inline resource *request_muxed_region(resource_size_t start, resource_size_t n, const char *name)
{
	return __request_region(&ioport_resource, start, n, name, (int)IORESOURCE_MUXED);
}
inline resource *request_mem_region(resource_size_t start, resource_size_t n, const char *name)
{
	return __request_region(&iomem_resource, start, n, name, 0);
}
inline resource *request_mem_region_exclusive(resource_size_t start, resource_size_t n, const char *name)
{
	return __request_region(&iomem_resource, start, n, name, (int)IORESOURCE_EXCLUSIVE);
}
inline void release_region(resource_size_t start, resource_size_t n) { __release_region(&ioport_resource, start, n); }
inline void release_mem_region(resource_size_t start, resource_size_t n) { __release_region(&iomem_resource, start, n); }

/* Regions a driver claims for a device: released when the driver detaches. */
struct device;
resource *__devm_request_region(device *dev, resource *parent, resource_size_t start, resource_size_t n,
				const char *name);
/* Releases such a region early; one never claimed this way warns. */
void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n);
inline resource *devm_request_region(device *dev, resource_size_t start, resource_size_t n, const char *name)
{
	return __devm_request_region(dev, &ioport_resource, start, n, name);
}
inline resource *devm_request_mem_region(device *dev, resource_size_t start, resource_size_t n, const char *name)
{
	return __devm_request_region(dev, &iomem_resource, start, n, name);
}

/*
 * The /proc/iomem and /proc/ioports text: the file's private_data is the
 * tree's root; one line per node below it, depth first.
 */
struct seq_operations;
extern const seq_operations resource_op;

/*
 * The slab allocator and kmalloc, until they exist: power-of-two size
 * classes with free lists over a fixed 4 MB arena (a block's usable size
 * is its class less the header), and object caches on top of them.
 * Boot-time memory and whole pages come from the arena too
 * (standins/mm/bootmem.cpp, standins/mm/page_alloc.cpp). No reclaim.
 */
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr unsigned MIN_SHIFT = 4, MAX_SHIFT = 16; /* 16 bytes .. 64 KB */
constexpr size_t ARENA_SIZE = 4u << 20;

struct chunk_header {
	u32 shift;
	u32 magic;
};
static_assert(sizeof(chunk_header) == 8, "keeps objects 8-byte aligned");
constexpr u32 LIVE = 0x6b6d616c, FREE = 0x66726565;

struct free_chunk {
	free_chunk *next;
};

alignas(8) constinit u8 arena[ARENA_SIZE];
constinit size_t arena_used;
constinit free_chunk *free_lists[MAX_SHIFT + 1];

unsigned class_of(size_t size)
{
	unsigned shift = MIN_SHIFT;
	while (shift <= MAX_SHIFT && (size_t(1) << shift) < size + sizeof(chunk_header))
		shift++;
	return shift;
}

} // namespace

void *__kmalloc(size_t size, gfp_t flags)
{
	unsigned shift = class_of(size);
	if (shift > MAX_SHIFT)
		return nullptr;
	chunk_header *h;
	if (free_chunk *f = free_lists[shift]) {
		free_lists[shift] = f->next;
		h = reinterpret_cast<chunk_header *>(f);
	} else {
		size_t need = size_t(1) << shift;
		if (need > ARENA_SIZE - arena_used)
			return nullptr;
		h = reinterpret_cast<chunk_header *>(arena + arena_used);
		arena_used += need;
	}
	h->shift = shift;
	h->magic = LIVE;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}

void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	chunk_header *h = const_cast<chunk_header *>(static_cast<const chunk_header *>(p)) - 1;
	if (h->magic != LIVE)
		return; /* a double or foreign free: keep the lists sound */
	h->magic = FREE;
	unsigned shift = h->shift; /* next overlays the header's shift word */
	free_chunk *f = reinterpret_cast<free_chunk *>(h);
	f->next = free_lists[shift];
	free_lists[shift] = f;
}

size_t ksize(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return 0;
	const chunk_header *h = static_cast<const chunk_header *>(p) - 1;
	return (size_t(1) << h->shift) - sizeof(chunk_header);
}

/* The arena needs no set-up: kmalloc works from the first instruction. */
bool slab_is_available() { return true; }

struct kmem_cache {
	const char *name;
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	kmem_cache *c = static_cast<kmem_cache *>(__kmalloc(sizeof(kmem_cache), GFP_KERNEL));
	if (c)
		*c = { name, size, ctor };
	return c;
}

void *kmem_cache_alloc(kmem_cache *c, gfp_t flags)
{
	void *p = __kmalloc(c->size, flags);
	if (p && c->ctor)
		c->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *p) { kfree(p); }

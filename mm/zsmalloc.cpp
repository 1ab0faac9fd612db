/*
 * Compressed-object allocator. Each size class packs its objects back to
 * back over zspages of one to four pages, so that little of a page is
 * wasted; an object may start near the end of one page and continue on
 * the next, which is why objects are reached through handles and mapped
 * one at a time (a straddling object through a copy in the mapping area).
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/zsmalloc.h>

namespace {

constexpr unsigned OBJ_INDEX_MASK = (1u << OBJ_INDEX_BITS) - 1;
constexpr int FULLNESS_BITS = 4;

/* The one mapping area and the mode of the mapping in it. */
struct mapping_area {
	char *vm_buf;
	enum zs_mapmode vm_mm;
};
constinit mapping_area zs_map_area = {};

/* The smallest page count with the best use of its pages. */
constexpr int get_pages_per_zspage(int class_size)
{
	int max_usedpc = 0, max_usedpc_order = 1;
	for (int i = 1; i <= ZS_MAX_PAGES_PER_ZSPAGE; i++) {
		int zspage_size = i * PAGE_SIZE;
		int waste = zspage_size % class_size;
		int usedpc = (zspage_size - waste) * 100 / zspage_size;
		if (usedpc > max_usedpc) {
			max_usedpc = usedpc;
			max_usedpc_order = i;
		}
	}
	return max_usedpc_order;
}

constexpr int get_size_class_index(int size)
{
	int idx = 0;
	if (size > ZS_MIN_ALLOC_SIZE)
		idx = (size - ZS_MIN_ALLOC_SIZE + ZS_SIZE_CLASS_DELTA - 1) / ZS_SIZE_CLASS_DELTA;
	return idx;
}

zspage *page_zspage(page *p)
{
	return reinterpret_cast<zspage *>(p->private_);
}

/* The offset in its page of the first object that starts there. */
unsigned first_obj_offset(page *p)
{
	return p->index;
}

unsigned zspage_class(const zspage *zs)
{
	return zs->class_group >> FULLNESS_BITS;
}

int zspage_group(const zspage *zs)
{
	return zs->class_group & ((1u << FULLNESS_BITS) - 1);
}

int get_fullness_group(const zspage *zs)
{
	if (zs->inuse == 0)
		return ZS_EMPTY;
	if (zs->inuse == zs->objects)
		return ZS_FULL;
	if (zs->inuse <= zs->objects / 4)
		return ZS_ALMOST_EMPTY;
	return ZS_ALMOST_FULL;
}

void insert_zspage(zspage *zs, size_class *cls, int group)
{
	if (group < ZS_NR_LISTED_GROUPS)
		list_add(&zs->list, &cls->fullness_list[group]);
}

void remove_zspage(zspage *zs, int group)
{
	if (group < ZS_NR_LISTED_GROUPS)
		list_del_init(&zs->list);
}

void fix_fullness_group(zs_pool *pool, zspage *zs)
{
	size_class *cls = &pool->classes[zspage_class(zs)];
	int currfg = zspage_group(zs);
	int newfg = get_fullness_group(zs);
	if (newfg == currfg)
		return;
	remove_zspage(zs, currfg);
	insert_zspage(zs, cls, newfg);
	zs->class_group = zspage_class(zs) << FULLNESS_BITS | newfg;
}

unsigned long obj_location_to_handle(page *p, unsigned obj_idx)
{
	return page_to_pfn(p) << OBJ_INDEX_BITS | obj_idx;
}

/* The object's page and its offset within that page. */
page *obj_handle_to_location(unsigned long handle, unsigned *offset, const zs_pool *pool)
{
	page *p = pfn_to_page(handle >> OBJ_INDEX_BITS);
	int size = pool->classes[zspage_class(page_zspage(p))].size;
	*offset = first_obj_offset(p) + (handle & OBJ_INDEX_MASK) * size;
	return p;
}

/* The page after p in its zspage, or NULL for the last. */
page *get_next_page(page *p)
{
	if (test_page_bit(p, PG_private_2))
		return nullptr;
	zspage *zs = page_zspage(p);
	for (int i = 0; i < ZS_MAX_PAGES_PER_ZSPAGE - 1; i++)
		if (zs->pages[i] == p)
			return zs->pages[i + 1];
	return nullptr;
}

u32 *obj_word(page *p, unsigned offset)
{
	return reinterpret_cast<u32 *>(static_cast<char *>(page_address(p)) + offset);
}

void free_zspage(zspage *zs, int n)
{
	for (int i = 0; i < n; i++) {
		page *p = zs->pages[i];
		clear_page_bit(p, PG_private);
		clear_page_bit(p, PG_private_2);
		p->private_ = 0;
		p->index = 0;
		__free_page(p);
	}
	kfree(zs);
}

/* Links every object to the next in address order; the last to 0. */
void init_zspage(zspage *zs, const size_class *cls)
{
	u32 *prev_word = nullptr;
	for (unsigned pos = 0; pos + cls->size <= (unsigned)cls->pages_per_zspage * PAGE_SIZE; pos += cls->size) {
		page *p = zs->pages[pos / PAGE_SIZE];
		unsigned off = pos % PAGE_SIZE;
		unsigned long handle = obj_location_to_handle(p, (off - first_obj_offset(p)) / cls->size);
		if (prev_word)
			*prev_word = handle;
		else
			zs->freelist = handle;
		prev_word = obj_word(p, off);
	}
	if (prev_word)
		*prev_word = 0;
}

zspage *alloc_zspage(const size_class *cls, gfp_t flags)
{
	auto *zs = static_cast<zspage *>(kmalloc(sizeof(zspage), (flags & ~__GFP_HIGHMEM) | __GFP_ZERO));
	if (!zs)
		return nullptr;
	INIT_LIST_HEAD(&zs->list);
	for (int i = 0; i < cls->pages_per_zspage; i++) {
		page *p = alloc_page(flags);
		if (!p) {
			free_zspage(zs, i);
			return nullptr;
		}
		zs->pages[i] = p;
		p->private_ = reinterpret_cast<unsigned long>(zs);
		p->index = 0;
		if (i == 0)
			set_page_bit(p, PG_private);
		if (i == cls->pages_per_zspage - 1)
			set_page_bit(p, PG_private_2);
	}
	/* A page's first object begins where the one straddling into it ends. */
	for (int i = 1; i < cls->pages_per_zspage; i++) {
		unsigned start = i * PAGE_SIZE;
		unsigned first = (start + cls->size - 1) / cls->size * cls->size;
		zs->pages[i]->index = first - start;
	}
	init_zspage(zs, cls);
	zs->objects = cls->pages_per_zspage * PAGE_SIZE / cls->size;
	zs->inuse = 0;
	zs->class_group = cls->index << FULLNESS_BITS | ZS_EMPTY;
	return zs;
}

zspage *find_get_zspage(size_class *cls)
{
	for (int i = 0; i < ZS_NR_LISTED_GROUPS; i++)
		if (!list_empty(&cls->fullness_list[i]))
			return list_first_entry(&cls->fullness_list[i], zspage, list);
	return nullptr;
}

} // namespace

zs_pool *zs_create_pool(gfp_t flags)
{
	auto *pool = static_cast<zs_pool *>(kmalloc(sizeof(zs_pool), GFP_KERNEL | __GFP_ZERO));
	if (!pool)
		return nullptr;
	for (int i = 0; i < ZS_SIZE_CLASSES; i++) {
		size_class *cls = &pool->classes[i];
		cls->size = ZS_MIN_ALLOC_SIZE + i * ZS_SIZE_CLASS_DELTA;
		cls->index = i;
		cls->pages_per_zspage = get_pages_per_zspage(cls->size);
		for (auto &l : cls->fullness_list)
			INIT_LIST_HEAD(&l);
	}
	pool->flags = flags;
	return pool;
}

void zs_destroy_pool(zs_pool *pool)
{
	for (int i = 0; i < ZS_SIZE_CLASSES; i++)
		for (int fg = 0; fg < ZS_NR_LISTED_GROUPS; fg++)
			if (!list_empty(&pool->classes[i].fullness_list[fg]))
				pr_info("Freeing non-empty class with size %db, fullness group %d\n",
					pool->classes[i].size, fg);
	kfree(pool);
}

unsigned long zs_malloc(zs_pool *pool, size_t size)
{
	if (unlikely(!size || size > (size_t)ZS_MAX_ALLOC_SIZE))
		return 0;
	size_class *cls = &pool->classes[get_size_class_index(size)];
	BUG_ON(cls->index != (unsigned)get_size_class_index(size));

	zspage *zs = find_get_zspage(cls);
	if (!zs) {
		zs = alloc_zspage(cls, pool->flags);
		if (unlikely(!zs))
			return 0;
		cls->pages_allocated += cls->pages_per_zspage;
	}

	unsigned long obj = zs->freelist;
	unsigned offset;
	page *p = obj_handle_to_location(obj, &offset, pool);
	u32 *word = obj_word(p, offset);
	zs->freelist = *word;
	memset(word, 0x5a, sizeof(*word));
	zs->inuse++;
	fix_fullness_group(pool, zs);
	return obj;
}

void zs_free(zs_pool *pool, unsigned long handle)
{
	if (unlikely(!handle))
		return;
	unsigned offset;
	page *p = obj_handle_to_location(handle, &offset, pool);
	zspage *zs = page_zspage(p);
	size_class *cls = &pool->classes[zspage_class(zs)];

	*obj_word(p, offset) = zs->freelist;
	zs->freelist = handle;
	zs->inuse--;
	fix_fullness_group(pool, zs);
	if (zspage_group(zs) == ZS_EMPTY) {
		cls->pages_allocated -= cls->pages_per_zspage;
		free_zspage(zs, cls->pages_per_zspage);
	}
}

void *zs_map_object(zs_pool *pool, unsigned long handle, enum zs_mapmode mm)
{
	BUG_ON(!handle);
	BUG_ON(in_interrupt());

	unsigned off;
	page *p = obj_handle_to_location(handle, &off, pool);
	int size = pool->classes[zspage_class(page_zspage(p))].size;
	pagefault_disable();
	zs_map_area.vm_mm = mm;
	if (off + size <= PAGE_SIZE)
		return static_cast<char *>(page_address(p)) + off;

	page *next = get_next_page(p);
	BUG_ON(!next);
	if (mm != ZS_MM_WO) {
		unsigned first = PAGE_SIZE - off;
		memcpy(zs_map_area.vm_buf, static_cast<char *>(page_address(p)) + off, first);
		memcpy(zs_map_area.vm_buf + first, page_address(next), size - first);
	}
	return zs_map_area.vm_buf;
}

void zs_unmap_object(zs_pool *pool, unsigned long handle)
{
	BUG_ON(!handle);

	unsigned off;
	page *p = obj_handle_to_location(handle, &off, pool);
	int size = pool->classes[zspage_class(page_zspage(p))].size;
	if (off + size > PAGE_SIZE && zs_map_area.vm_mm != ZS_MM_RO) {
		unsigned first = PAGE_SIZE - off;
		memcpy(static_cast<char *>(page_address(p)) + off, zs_map_area.vm_buf, first);
		memcpy(page_address(get_next_page(p)), zs_map_area.vm_buf + first, size - first);
	}
	pagefault_enable();
}

u64 zs_get_total_size_bytes(zs_pool *pool)
{
	u64 npages = 0;
	for (int i = 0; i < ZS_SIZE_CLASSES; i++)
		npages += pool->classes[i].pages_allocated;
	return npages << PAGE_SHIFT;
}

int zs_init()
{
	if (!zs_map_area.vm_buf) {
		zs_map_area.vm_buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
		if (!zs_map_area.vm_buf)
			return -ENOMEM;
	}
	return 0;
}
device_initcall(zs_init, 635);

void zs_exit()
{
	kfree(zs_map_area.vm_buf);
	zs_map_area.vm_buf = nullptr;
}

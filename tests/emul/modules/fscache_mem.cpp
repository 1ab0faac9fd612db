/*
 * A test module: a cache back end that keeps everything in memory, so
 * that a network file system mounted with caching has somewhere to put
 * its pages. Loading it adds a cache with the tag "tag" (default "mem").
 *
 * What it stores outlives the objects that FS-Cache makes: a tree of
 * entries, one per cookie key below its parent's entry, each with the
 * netfs's auxiliary data and its pages by index. A later lookup of the
 * same key finds the entry again and asks the netfs whether its data is
 * still valid; an obsolete entry loses its pages. A retired object's
 * entry is deleted; an invalidation drops the pages.
 *
 * Its counters are read-only parameters: "hits" (pages read from the
 * cache), "misses" (pages the netfs had to read, room made for each once),
 * "stores" (pages written), "found" and "created" (lookups), "obsolete",
 * "invalidations", "retired", "entries" and "pages" (held now).
 * "fail_reads" (writable) makes the next reads of stored pages fail. The
 * hosted tests compile this file into themselves (no MODULE there).
 */
#include <qarno/errno.h>
#include <qarno/fscache-cache.h>
#include <qarno/fscache.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/printk.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

char *tag;
int hits, misses, stores, found, created, obsolete, invalidations, retired, entries, pages;
int fail_reads; /* that many reads of stored pages end in -EIO, as a failing disk's would */

constexpr unsigned MAX_KEY = 512, MAX_AUX = 512;

struct mem_page {
	list_head link;
	pgoff_t index;
	u8 *data; /* PAGE_SIZE bytes */
};

/* What the cache holds for one key below its parent's entry. */
struct mem_entry {
	list_head sibling;
	list_head children;
	mem_entry *parent;
	int users;     /* objects that looked it up and are not dropped yet */
	bool unlinked; /* retired: no lookup finds it, the last user frees it */
	list_head pages;
	u16 keylen, auxlen;
	u8 key[MAX_KEY];
	u8 aux[MAX_AUX];
};

struct mem_object {
	fscache_backing_object fscache;
	int usage;
	mem_entry *entry; /* once looked up */
};

DEFINE_MUTEX(mem_lock); /* the entry tree and its pages */
mem_entry root;
fscache_cache_record cache;
mem_object *fsdef;

mem_object *mem_of(fscache_backing_object *o) { return container_of(o, mem_object, fscache); }

/* A page's bytes to or from buf, through the exported scatterlist copies. */
void page_copy(page *pg, void *buf, bool to_page)
{
	scatterlist sg;
	sg_init_table(&sg, 1);
	sg_set_page(&sg, pg, PAGE_SIZE, 0);
	if (to_page)
		sg_copy_from_buffer(&sg, 1, buf, PAGE_SIZE);
	else
		sg_copy_to_buffer(&sg, 1, buf, PAGE_SIZE);
}

mem_page *page_find(mem_entry *e, pgoff_t index)
{
	mem_page *mp;
	list_for_each_entry(mp, &e->pages, link) if (mp->index == index) return mp;
	return nullptr;
}

void pages_drop(mem_entry *e)
{
	while (!list_empty(&e->pages)) {
		mem_page *mp = list_first_entry(&e->pages, mem_page, link);
		list_del(&mp->link);
		kfree(mp->data);
		kfree(mp);
		pages--;
	}
}

void entry_delete(mem_entry *e)
{
	while (!list_empty(&e->children))
		entry_delete(list_first_entry(&e->children, mem_entry, sibling));
	pages_drop(e);
	list_del(&e->sibling);
	kfree(e);
	entries--;
}

void entry_init(mem_entry *e)
{
	INIT_LIST_HEAD(&e->sibling);
	INIT_LIST_HEAD(&e->children);
	INIT_LIST_HEAD(&e->pages);
}

/* The netfs's current auxiliary data into the entry. */
void aux_store(mem_entry *e, fscache_cookie *cookie)
{
	e->auxlen = cookie->def->get_aux ? cookie->def->get_aux(cookie->netfs_data, e->aux, MAX_AUX) : 0;
}

fscache_backing_object *mem_alloc_object(fscache_cache_record *c, fscache_cookie *cookie)
{
	mem_object *o = static_cast<mem_object *>(kmalloc(sizeof(*o), GFP_KERNEL | __GFP_ZERO));
	if (!o)
		return ERR_PTR<fscache_backing_object>(-ENOMEM);
	fscache_object_init(&o->fscache, cookie, c);
	o->usage = 1;
	return &o->fscache;
}

int mem_lookup_object(fscache_backing_object *object)
{
	mem_object *o = mem_of(object);
	fscache_cookie *cookie = object->cookie;
	mem_entry *parent = object->parent ? mem_of(object->parent)->entry : nullptr;
	if (!cookie || !cookie->def || !parent)
		return -ENOBUFS;
	mem_entry *e = static_cast<mem_entry *>(kmalloc(sizeof(*e), GFP_KERNEL | __GFP_ZERO));
	if (!e)
		return -ENOMEM;
	entry_init(e);
	e->keylen = cookie->def->get_key(cookie->netfs_data, e->key, MAX_KEY);
	mutex_lock(&mem_lock);
	mem_entry *old;
	list_for_each_entry(old, &parent->children, sibling)
	{
		if (old->keylen != e->keylen || memcmp(old->key, e->key, e->keylen))
			continue;
		kfree(e);
		o->entry = old;
		old->users++;
		switch (fscache_check_aux(object, old->aux, old->auxlen)) {
		case FSCACHE_CHECKAUX_OKAY:
			found++;
			mutex_unlock(&mem_lock);
			fscache_obtained_object(object);
			return 0;
		case FSCACHE_CHECKAUX_NEEDS_UPDATE:
			aux_store(old, cookie);
			found++;
			mutex_unlock(&mem_lock);
			fscache_obtained_object(object);
			return 0;
		default:
			/* made again: what it held is no longer the netfs's */
			obsolete++;
			pages_drop(old);
			aux_store(old, cookie);
			mutex_unlock(&mem_lock);
			fscache_object_lookup_negative(object);
			fscache_obtained_object(object);
			return 0;
		}
	}
	e->parent = parent;
	aux_store(e, cookie);
	list_add_tail(&e->sibling, &parent->children);
	e->users = 1;
	o->entry = e;
	entries++;
	created++;
	mutex_unlock(&mem_lock);
	fscache_object_lookup_negative(object);
	fscache_obtained_object(object);
	return 0;
}

void mem_lookup_complete(fscache_backing_object *) {}

fscache_backing_object *mem_grab_object(fscache_backing_object *object)
{
	mem_of(object)->usage++;
	return object;
}

void mem_update_object(fscache_backing_object *object)
{
	mem_object *o = mem_of(object);
	if (!o->entry || !object->cookie || !object->cookie->def)
		return;
	mutex_lock(&mem_lock);
	aux_store(o->entry, object->cookie);
	mutex_unlock(&mem_lock);
}

void mem_invalidate_object(fscache_op_record *op)
{
	mem_object *o = mem_of(op->object);
	mutex_lock(&mem_lock);
	if (o->entry) {
		pages_drop(o->entry);
		if (op->object->cookie && op->object->cookie->def)
			aux_store(o->entry, op->object->cookie);
	}
	invalidations++;
	mutex_unlock(&mem_lock);
	fscache_op_complete(op, false);
}

void mem_drop_object(fscache_backing_object *object)
{
	mem_object *o = mem_of(object);
	if (object == &fsdef->fscache || !o->entry)
		return;
	mem_entry *e = o->entry;
	mutex_lock(&mem_lock);
	if (object->state == FSCACHE_OBJECT_RECYCLING && !e->unlinked) {
		pages_drop(e);
		list_del_init(&e->sibling);
		e->unlinked = true;
		retired++;
	}
	if (--e->users == 0 && e->unlinked)
		entry_delete(e);
	mutex_unlock(&mem_lock);
	o->entry = nullptr;
}

void mem_put_object(fscache_backing_object *object)
{
	mem_object *o = mem_of(object);
	if (--o->usage > 0)
		return;
	fscache_object_destroyed(object->cache);
	kfree(o);
}

void mem_sync_cache(fscache_cache_record *) {}

int mem_attr_changed(fscache_backing_object *) { return 0; }

/* A stored page into the netfs's page: 0, -ENODATA when there is none, or the failure asked for. */
int page_fill(mem_entry *e, page *pg)
{
	mem_page *mp = e ? page_find(e, pg->index) : nullptr;
	if (!mp)
		return -ENODATA;
	if (fail_reads > 0) {
		fail_reads--;
		return -EIO;
	}
	page_copy(pg, mp->data, true);
	hits++;
	return 0;
}

/*
 * Room made for pages the netfs will read and store. A page already
 * marked (its read from the server failed, and it is asked again) is
 * neither marked again nor counted twice.
 */
void mark_all(fscache_read_op *op, list_head *list)
{
	pagevec pvec;
	pagevec_init(&pvec, 0);
	page *pg;
	list_for_each_entry(pg, list, lru)
	{
		if (PageFsCache(pg))
			continue;
		misses++;
		if (pagevec_add(&pvec, pg) == 0)
			fscache_mark_pages_cached(op, &pvec);
	}
	if (pagevec_count(&pvec))
		fscache_mark_pages_cached(op, &pvec);
}

void mark_one(fscache_read_op *op, page *pg)
{
	if (PageFsCache(pg))
		return;
	misses++;
	fscache_mark_page_cached(op, pg);
}

int mem_read_or_alloc_page(fscache_read_op *op, page *pg, gfp_t)
{
	mem_object *o = mem_of(op->op.object);
	mutex_lock(&mem_lock);
	int err = page_fill(o->entry, pg);
	mutex_unlock(&mem_lock);
	if (err == -ENODATA) {
		mark_one(op, pg);
		fscache_retrieval_complete(op, 1);
		return -ENODATA;
	}
	if (!PageFsCache(pg))
		fscache_mark_page_cached(op, pg);
	fscache_end_io(op, pg, err);
	fscache_retrieval_complete(op, 1);
	return 0;
}

int mem_read_or_alloc_pages(fscache_read_op *op, list_head *list, unsigned *nr_pages, gfp_t gfp)
{
	mem_object *o = mem_of(op->op.object);
	page *pg, *next;
	list_for_each_entry_safe(pg, next, list, lru)
	{
		mutex_lock(&mem_lock);
		bool have = o->entry && page_find(o->entry, pg->index);
		mutex_unlock(&mem_lock);
		if (!have)
			continue;
		list_del(&pg->lru);
		(*nr_pages)--;
		if (add_to_page_cache_lru(pg, op->mapping, pg->index, gfp)) {
			/* the page cache has it already */
			page_cache_release(pg);
			fscache_retrieval_complete(op, 1);
			continue;
		}
		page_cache_release(pg);
		fscache_mark_page_cached(op, pg);
		mutex_lock(&mem_lock);
		int err = page_fill(o->entry, pg);
		mutex_unlock(&mem_lock);
		fscache_end_io(op, pg, err);
		fscache_retrieval_complete(op, 1);
	}
	if (list_empty(list))
		return 0;
	mark_all(op, list);
	fscache_retrieval_complete(op, *nr_pages);
	return -ENODATA;
}

int mem_allocate_page(fscache_read_op *op, page *pg, gfp_t)
{
	mark_one(op, pg);
	fscache_retrieval_complete(op, 1);
	return 0;
}

int mem_allocate_pages(fscache_read_op *op, list_head *list, unsigned *nr_pages, gfp_t)
{
	mark_all(op, list);
	fscache_retrieval_complete(op, *nr_pages);
	return -ENODATA;
}

int mem_write_page(fscache_store_op *op, page *pg)
{
	mem_object *o = mem_of(op->op.object);
	mutex_lock(&mem_lock);
	int ret = -ENOBUFS;
	if (o->entry) {
		mem_page *mp = page_find(o->entry, pg->index);
		if (!mp) {
			mp = static_cast<mem_page *>(kmalloc(sizeof(*mp), GFP_KERNEL));
			u8 *data = static_cast<u8 *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
			if (!mp || !data) {
				kfree(mp);
				kfree(data);
				mutex_unlock(&mem_lock);
				return -ENOMEM;
			}
			mp->index = pg->index;
			mp->data = data;
			list_add_tail(&mp->link, &o->entry->pages);
			pages++;
		}
		page_copy(pg, mp->data, false);
		/* what the data stored belongs to */
		if (op->op.object->cookie && op->op.object->cookie->def)
			aux_store(o->entry, op->op.object->cookie);
		stores++;
		ret = 0;
	}
	mutex_unlock(&mem_lock);
	return ret;
}

void mem_uncache_page(fscache_backing_object *, page *) {}

void mem_dissociate_pages(fscache_cache_record *) {}

const fscache_cache_ops mem_ops = {
	.name = "fscache_mem",
	.alloc_object = mem_alloc_object,
	.lookup_object = mem_lookup_object,
	.lookup_complete = mem_lookup_complete,
	.grab_object = mem_grab_object,
	.pin_object = nullptr,
	.unpin_object = nullptr,
	.update_object = mem_update_object,
	.invalidate_object = mem_invalidate_object,
	.drop_object = mem_drop_object,
	.put_object = mem_put_object,
	.sync_cache = mem_sync_cache,
	.attr_changed = mem_attr_changed,
	.reserve_space = nullptr,
	.read_or_alloc_page = mem_read_or_alloc_page,
	.read_or_alloc_pages = mem_read_or_alloc_pages,
	.allocate_page = mem_allocate_page,
	.allocate_pages = mem_allocate_pages,
	.write_page = mem_write_page,
	.uncache_page = mem_uncache_page,
	.dissociate_pages = mem_dissociate_pages,
};

int fscache_mem_init()
{
	hits = misses = stores = found = created = obsolete = invalidations = retired = entries = pages = 0;
	entry_init(&root);
	fsdef = static_cast<mem_object *>(kmalloc(sizeof(*fsdef), GFP_KERNEL | __GFP_ZERO));
	if (!fsdef)
		return -ENOMEM;
	fscache_init_cache(&cache, &mem_ops, "mem");
	fscache_object_init(&fsdef->fscache, nullptr, &cache);
	fsdef->usage = 1;
	fsdef->entry = &root;
	int err = fscache_add_cache(&cache, &fsdef->fscache, tag ? tag : "mem");
	if (err) {
		fscache_object_destroyed(&cache);
		kfree(fsdef);
		return err;
	}
	return 0;
}

void fscache_mem_exit()
{
	fscache_withdraw_cache(&cache);
	mutex_lock(&mem_lock);
	while (!list_empty(&root.children))
		entry_delete(list_first_entry(&root.children, mem_entry, sibling));
	mutex_unlock(&mem_lock);
}

} // namespace

#ifdef MODULE
module_param(tag, charp, 0444);
module_param(hits, int, 0444);
module_param(misses, int, 0444);
module_param(stores, int, 0444);
module_param(found, int, 0444);
module_param(created, int, 0444);
module_param(obsolete, int, 0444);
module_param(invalidations, int, 0444);
module_param(retired, int, 0444);
module_param(entries, int, 0444);
module_param(pages, int, 0444);
module_param(fail_reads, int, 0644);
module_init(fscache_mem_init);
module_exit(fscache_mem_exit);
MODULE_INFO(intree, "Y");
#endif

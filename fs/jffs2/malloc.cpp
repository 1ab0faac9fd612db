/* The object caches of the in-memory model and their allocation pairs. */
#include "nodelist.h"

#include <qarno/errno.h>
#include <qarno/slab.h>

static kmem_cache *full_dnode_slab;
static kmem_cache *raw_dirent_slab;
static kmem_cache *raw_inode_slab;
static kmem_cache *tmp_dnode_info_slab;
static kmem_cache *raw_node_ref_slab;
static kmem_cache *node_frag_slab;
static kmem_cache *inode_cache_slab;

struct slab_entry {
	kmem_cache **cache;
	const char *name;
	size_t size;
	unsigned long flags;
};

/* Created in this order, destroyed in the same order. */
static const slab_entry slabs[] = {
	{ &full_dnode_slab, "jffs2_full_dnode", sizeof(jffs2_full_dnode), 0 },
	{ &raw_dirent_slab, "jffs2_raw_dirent", sizeof(jffs2_raw_dirent), SLAB_HWCACHE_ALIGN },
	{ &raw_inode_slab, "jffs2_raw_inode", sizeof(jffs2_raw_inode), SLAB_HWCACHE_ALIGN },
	{ &tmp_dnode_info_slab, "jffs2_tmp_dnode", sizeof(jffs2_tmp_dnode_info), 0 },
	{ &raw_node_ref_slab, "jffs2_refblock", sizeof(jffs2_raw_node_ref) * JFFS2_REFS_PER_BLOCK, 0 },
	{ &node_frag_slab, "jffs2_node_frag", sizeof(jffs2_node_frag), 0 },
	{ &inode_cache_slab, "jffs2_inode_cache", sizeof(jffs2_inode_cache), 0 },
};

void jffs2_destroy_slab_caches()
{
	for (const slab_entry &s : slabs) {
		if (*s.cache)
			kmem_cache_destroy(*s.cache);
		*s.cache = nullptr;
	}
}

int jffs2_create_slab_caches()
{
	for (const slab_entry &s : slabs) {
		*s.cache = kmem_cache_create(s.name, s.size, 0, s.flags, nullptr);
		if (!*s.cache) {
			jffs2_destroy_slab_caches();
			return -ENOMEM;
		}
	}
	return 0;
}

bool jffs2_slab_caches_created() { return inode_cache_slab != nullptr; }

jffs2_full_dirent *jffs2_alloc_full_dirent(int namesize)
{
	return static_cast<jffs2_full_dirent *>(kmalloc(sizeof(jffs2_full_dirent) + namesize, GFP_KERNEL));
}
void jffs2_free_full_dirent(jffs2_full_dirent *x) { kfree(x); }

jffs2_full_dnode *jffs2_alloc_full_dnode()
{
	return static_cast<jffs2_full_dnode *>(kmem_cache_alloc(full_dnode_slab, GFP_KERNEL));
}
void jffs2_free_full_dnode(jffs2_full_dnode *x) { kmem_cache_free(full_dnode_slab, x); }

jffs2_raw_dirent *jffs2_alloc_raw_dirent()
{
	return static_cast<jffs2_raw_dirent *>(kmem_cache_alloc(raw_dirent_slab, GFP_KERNEL));
}
void jffs2_free_raw_dirent(jffs2_raw_dirent *x) { kmem_cache_free(raw_dirent_slab, x); }

jffs2_raw_inode *jffs2_alloc_raw_inode()
{
	return static_cast<jffs2_raw_inode *>(kmem_cache_alloc(raw_inode_slab, GFP_KERNEL));
}
void jffs2_free_raw_inode(jffs2_raw_inode *x) { kmem_cache_free(raw_inode_slab, x); }

jffs2_tmp_dnode_info *jffs2_alloc_tmp_dnode_info()
{
	return static_cast<jffs2_tmp_dnode_info *>(kmem_cache_alloc(tmp_dnode_info_slab, GFP_KERNEL));
}
void jffs2_free_tmp_dnode_info(jffs2_tmp_dnode_info *x) { kmem_cache_free(tmp_dnode_info_slab, x); }

/* Every slot empty, the last one the link to the next block (none yet). */
jffs2_raw_node_ref *jffs2_alloc_refblock()
{
	jffs2_raw_node_ref *ret = static_cast<jffs2_raw_node_ref *>(kmem_cache_alloc(raw_node_ref_slab, GFP_KERNEL));
	if (!ret)
		return nullptr;
	for (int i = 0; i < JFFS2_REFS_PER_BLOCK - 1; i++) {
		ret[i].flash_offset = JFFS2_REF_EMPTY;
		ret[i].next_in_inode = nullptr;
	}
	ret[JFFS2_REFS_PER_BLOCK - 1].flash_offset = JFFS2_REF_LINK;
	ret[JFFS2_REFS_PER_BLOCK - 1].next_in_inode = nullptr;
	return ret;
}
void jffs2_free_refblock(jffs2_raw_node_ref *x) { kmem_cache_free(raw_node_ref_slab, x); }

jffs2_node_frag *jffs2_alloc_node_frag()
{
	return static_cast<jffs2_node_frag *>(kmem_cache_alloc(node_frag_slab, GFP_KERNEL));
}
void jffs2_free_node_frag(jffs2_node_frag *x) { kmem_cache_free(node_frag_slab, x); }

jffs2_inode_cache *jffs2_alloc_inode_cache()
{
	return static_cast<jffs2_inode_cache *>(kmem_cache_alloc(inode_cache_slab, GFP_KERNEL));
}
void jffs2_free_inode_cache(jffs2_inode_cache *x) { kmem_cache_free(inode_cache_slab, x); }

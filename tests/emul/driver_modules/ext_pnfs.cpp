/*
 * A pNFS layout driver as a third party writes one, built against the
 * module kit alone: a layout type of its own whose layouts it keeps in
 * records of its own around the core's header and segment. At load it
 * offers the core tables the core must refuse (the reserved type 0, no
 * free_lseg, a second driver of its type) and its own, which the core
 * takes; at unload it unregisters and shows the type free again. No mount
 * uses it, so no layout is ever made.
 */
#include <qarno/compiler.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/module.h>
#include <qarno/nfs/pnfs.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

/* A type the image's core knows nothing of. */
constexpr u32 EXT_LAYOUT_TYPE = 7;

struct ext_layout {
	pnfs_layout_hdr generic;
	u32 stripes;
};

struct ext_segment {
	pnfs_layout_segment generic;
	u64 unit;
};

pnfs_layout_hdr *ext_alloc_layout_hdr(inode *, gfp_t gfp)
{
	ext_layout *lo = static_cast<ext_layout *>(kmalloc(sizeof(*lo), gfp | __GFP_ZERO));
	return lo ? &lo->generic : nullptr;
}

void ext_free_layout_hdr(pnfs_layout_hdr *lo) { kfree(container_of(lo, ext_layout, generic)); }

pnfs_layout_segment *ext_alloc_lseg(pnfs_layout_hdr *, nfs4_layoutget_res *, gfp_t gfp)
{
	ext_segment *seg = static_cast<ext_segment *>(kmalloc(sizeof(*seg), gfp | __GFP_ZERO));
	return seg ? &seg->generic : ERR_PTR<pnfs_layout_segment>(-ENOMEM);
}

void ext_free_lseg(pnfs_layout_segment *lseg) { kfree(container_of(lseg, ext_segment, generic)); }

/* The data servers are not reached: every I/O goes to the metadata server. */
pnfs_try_status ext_read_pagelist(nfs_read_data *) { return PNFS_NOT_ATTEMPTED; }
pnfs_try_status ext_write_pagelist(nfs_write_data *, int) { return PNFS_NOT_ATTEMPTED; }

void ext_pg_init_write(nfs_pageio_descriptor *pgio, nfs_page *req) { pnfs_generic_pg_init_write(pgio, req, 0); }

const nfs_pageio_ops ext_pg_read_ops = {
	.pg_init = pnfs_generic_pg_init_read,
	.pg_test = pnfs_generic_pg_test,
	.pg_doio = pnfs_generic_pg_readpages,
};

const nfs_pageio_ops ext_pg_write_ops = {
	.pg_init = ext_pg_init_write,
	.pg_test = pnfs_generic_pg_test,
	.pg_doio = pnfs_generic_pg_writepages,
};

pnfs_layoutdriver_type table(u32 id, const char *name, bool with_free_lseg)
{
	pnfs_layoutdriver_type ld = {};
	ld.id = id;
	ld.name = name;
	ld.owner = THIS_MODULE;
	ld.alloc_layout_hdr = ext_alloc_layout_hdr;
	ld.free_layout_hdr = ext_free_layout_hdr;
	ld.alloc_lseg = ext_alloc_lseg;
	ld.free_lseg = with_free_lseg ? ext_free_lseg : nullptr;
	ld.pg_read_ops = &ext_pg_read_ops;
	ld.pg_write_ops = &ext_pg_write_ops;
	ld.read_pagelist = ext_read_pagelist;
	ld.write_pagelist = ext_write_pagelist;
	return ld;
}

pnfs_layoutdriver_type ext_layout_type, refused, second;

int ext_pnfs_init()
{
	static const struct {
		const char *what;
		u32 id;
		bool with_free_lseg;
	} refusals[] = {
		{ "type 0", 0, true },
		{ "no free_lseg", EXT_LAYOUT_TYPE, false },
	};
	for (const auto &r : refusals) {
		refused = table(r.id, "ext_pnfs_refused", r.with_free_lseg);
		pr_info("ext_pnfs: register %s: %d\n", r.what, pnfs_register_layoutdriver(&refused));
	}
	ext_layout_type = table(EXT_LAYOUT_TYPE, "ext_pnfs", true);
	int ret = pnfs_register_layoutdriver(&ext_layout_type);
	pr_info("ext_pnfs: register type %u: %d\n", EXT_LAYOUT_TYPE, ret);
	if (ret)
		return ret;
	second = table(EXT_LAYOUT_TYPE, "ext_pnfs_second", true);
	pr_info("ext_pnfs: register a second driver of type %u: %d\n", EXT_LAYOUT_TYPE,
		pnfs_register_layoutdriver(&second));
	return 0;
}

/* Once unregistered the type is free: a second driver of it is taken, then let go. */
void ext_pnfs_exit()
{
	pnfs_unregister_layoutdriver(&ext_layout_type);
	int ret = pnfs_register_layoutdriver(&second);
	pr_info("ext_pnfs: unregistered; a second driver of type %u: %d\n", EXT_LAYOUT_TYPE, ret);
	if (ret == 0)
		pnfs_unregister_layoutdriver(&second);
}

} // namespace

module_init(ext_pnfs_init);
module_exit(ext_pnfs_exit);
MODULE_LICENSE("Proprietary");

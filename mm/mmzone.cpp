/*
 * The memory node and the walks over its zones, and the report of a page
 * record found in a bad state.
 */
#include <qarno/mmzone.h>
#include <qarno/bootmem.h>
#include <qarno/printk.h>
#include <qarno/string.h>

constinit pglist_data contig_page_data = { .bdata = &bootmem_node_data[0] };

const char *const zone_names[MAX_NR_ZONES] = { "Normal", "Movable" };
const char *const migratetype_names[MIGRATE_TYPES] = { "Unmovable", "Reclaimable", "Movable", "Reserve" };

zone *next_zone(zone *z)
{
	pglist_data *pgdat = z->zone_pgdat ? z->zone_pgdat : &contig_page_data;
	if (z < pgdat->node_zones + MAX_NR_ZONES - 1)
		return z + 1;
	return nullptr;
}

void lruvec_init(lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	for (list_head &l : lruvec->lists)
		INIT_LIST_HEAD(&l);
}

namespace {

constexpr const char *pageflag_names[NR_PAGEFLAGS] = {
	"locked", "error", "referenced", "uptodate", "dirty", "lru", "active", "slab",
	"owner_priv_1", "arch_1", "reserved", "private", "private_2", "writeback", "head", "tail",
	"swapcache", "mappedtodisk", "reclaim", "swapbacked", "unevictable", "mlocked",
};
constexpr unsigned long PAGEFLAGS_MASK = (1ul << NR_PAGEFLAGS) - 1;

} // namespace

void dump_page(page *pg)
{
	printk(KERN_ALERT "page:%p count:%d mapcount:%d mapping:%p index:%#lx\n", pg, pg->_count, pg->_mapcount + 1,
	       (void *)pg->mapping, pg->index);
	printk(KERN_ALERT "page flags: %#lx(", pg->flags);
	unsigned long flags = pg->flags & PAGEFLAGS_MASK;
	const char *delim = "";
	for (unsigned long i = 0; i < NR_PAGEFLAGS && flags; i++) {
		if (!(flags & (1ul << i)))
			continue;
		flags &= ~(1ul << i);
		printk(KERN_CONT "%s%s", delim, pageflag_names[i]);
		delim = "|";
	}
	printk(KERN_CONT ")\n");
}

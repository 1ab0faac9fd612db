/*
 * The slab report, one line per cache, and its write side, which retunes
 * one cache's arrays. slab_mutex is held across each read call and each
 * write, so the list and the tuning stay put while they are used.
 */
#include "slab.h"
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/proc_fs.h>

void get_slabinfo(kmem_cache *cachep, slabinfo *sinfo)
{
	*sinfo = {};
	sinfo->limit = cachep->limit;
	sinfo->batchcount = cachep->batchcount;
	sinfo->shared = cachep->shared;
	sinfo->objects_per_slab = cachep->num;
	sinfo->cache_order = cachep->gfporder;
	kmem_list3 *l3 = cachep->nodelists[0];
	if (!l3)
		return;
	const char *error = nullptr;
	unsigned long active_objs = 0, active_slabs = 0, num_slabs = 0, free_objects;
	{
		guard<irqsave> g;
		slab *slabp;
		list_for_each_entry(slabp, &l3->slabs_full, list) {
			if (slabp->inuse != cachep->num && !error)
				error = "slabs_full accounting error";
			active_objs += cachep->num;
			active_slabs++;
		}
		list_for_each_entry(slabp, &l3->slabs_partial, list) {
			if (slabp->inuse == cachep->num && !error)
				error = "slabs_partial inuse accounting error";
			if (!slabp->inuse && !error)
				error = "slabs_partial/inuse accounting error";
			active_objs += slabp->inuse;
			active_slabs++;
		}
		list_for_each_entry(slabp, &l3->slabs_free, list) {
			if (slabp->inuse && !error)
				error = "slabs_free/inuse accounting error";
			num_slabs++;
		}
		free_objects = l3->free_objects;
		if (l3->shared)
			sinfo->shared_avail = l3->shared->avail;
	}
	num_slabs += active_slabs;
	unsigned long num_objs = num_slabs * cachep->num;
	if (num_objs - active_objs != free_objects && !error)
		error = "free_objects accounting error";
	if (error)
		printk(KERN_ERR "slab: cache %s error: %s\n", cachep->name, error);
	sinfo->active_objs = active_objs;
	sinfo->num_objs = num_objs;
	sinfo->active_slabs = active_slabs;
	sinfo->num_slabs = num_slabs;
}

namespace {

void *s_start(seq_file *m, loff_t *pos)
{
	mutex_lock(&slab_mutex);
	if (!*pos) {
		seq_puts(m, "slabinfo - version: 2.1\n");
		seq_puts(m, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>");
		seq_puts(m, " : tunables <limit> <batchcount> <sharedfactor>");
		seq_puts(m, " : slabdata <active_slabs> <num_slabs> <sharedavail>");
		seq_putc(m, '\n');
	}
	return seq_list_start(&slab_caches, *pos);
}

void *s_next(seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &slab_caches, pos); }

void s_stop(seq_file *, void *) { mutex_unlock(&slab_mutex); }

int s_show(seq_file *m, void *p)
{
	kmem_cache *cachep = list_entry(static_cast<list_head *>(p), kmem_cache, list);
	slabinfo sinfo;
	get_slabinfo(cachep, &sinfo);
	seq_printf(m, "%-17s %6lu %6lu %6u %4u %4d", cachep->name, sinfo.active_objs, sinfo.num_objs,
		   cachep->size, sinfo.objects_per_slab, 1 << sinfo.cache_order);
	seq_printf(m, " : tunables %4u %4u %4u", sinfo.limit, sinfo.batchcount, sinfo.shared);
	seq_printf(m, " : slabdata %6lu %6lu %6lu", sinfo.active_slabs, sinfo.num_slabs, sinfo.shared_avail);
	seq_putc(m, '\n');
	return 0;
}

int slabinfo_open(inode *, file *f) { return seq_open(f, &slabinfo_op); }

} // namespace

constinit const seq_operations slabinfo_op = { s_start, s_stop, s_next, s_show };

/* "name limit batchcount sharedfactor": out-of-range numbers are accepted and change nothing. */
ssize_t slabinfo_write(file *, const char *buffer, size_t count, loff_t *)
{
	constexpr size_t MAX_SLABINFO_WRITE = 128;
	char kbuf[MAX_SLABINFO_WRITE + 1];
	if (count > MAX_SLABINFO_WRITE)
		return -EINVAL;
	if (user_read_block(kbuf, buffer, count))
		return -EFAULT;
	kbuf[count] = 0;
	char *tmp = strchr(kbuf, ' ');
	if (!tmp)
		return -EINVAL;
	*tmp++ = 0;
	int limit, batchcount, shared;
	if (sscanf(tmp, " %d %d %d", &limit, &batchcount, &shared) != 3)
		return -EINVAL;

	mutex_lock(&slab_mutex);
	ssize_t res = -EINVAL;
	kmem_cache *cachep;
	list_for_each_entry(cachep, &slab_caches, list) {
		if (strcmp(cachep->name, kbuf))
			continue;
		if (limit < 1 || batchcount < 1 || batchcount > limit || shared < 0)
			res = 0;
		else
			res = __do_tune_cpucache(cachep, limit, batchcount, shared, GFP_KERNEL);
		break;
	}
	mutex_unlock(&slab_mutex);
	if (res >= 0)
		res = count;
	return res;
}

constinit const file_operations proc_slabinfo_operations = [] {
	file_operations fops = seq_file_operations(slabinfo_open);
	fops.write = slabinfo_write;
	return fops;
}();

static int __init slab_proc_init()
{
	proc_create("slabinfo", 0400, nullptr, &proc_slabinfo_operations);
	return 0;
}
device_initcall(slab_proc_init, 095);

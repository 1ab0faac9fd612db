/*
 * Device-number maps: 255 buckets by major number, each a list sorted by
 * range length, shortest first, newest first among equals, ending in the
 * catch-all range shared by all buckets. A range is entered once for each
 * major it crosses (at most 255 records, one array per registration).
 */
#include <qarno/errno.h>
#include <qarno/kobj_map.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>

struct probe {
	probe *next;
	dev_t dev;
	unsigned long range; /* >= 1; ~0 for the catch-all */
	module *owner;
	kobj_probe_t *get;
	kobj_lock_t *lock;
	void *data;
};

constexpr unsigned KOBJ_BUCKETS = 255;

struct kobj_map {
	probe *probes[KOBJ_BUCKETS];
	mutex *lock;
};

/* Records of one registration: one per major crossed, at most one per bucket. */
static unsigned records(dev_t dev, unsigned long range)
{
	/* Unsigned: a range that wraps the number space gives a large count, cut to 255. */
	unsigned n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	if (n > KOBJ_BUCKETS)
		n = KOBJ_BUCKETS;
	return n ? n : 1;
}

int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, module *owner, kobj_probe_t *probe_fn,
	     kobj_lock_t *lock, void *data)
{
	unsigned n = records(dev, range);
	probe *p = static_cast<probe *>(kmalloc(sizeof(probe) * n, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	for (unsigned i = 0; i < n; i++)
		p[i] = { nullptr, dev, range, owner, probe_fn, lock, data };
	mutex_lock(domain->lock);
	for (unsigned i = 0; i < n; i++) {
		probe **s = &domain->probes[(MAJOR(dev) + i) % KOBJ_BUCKETS];
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p[i].next = *s;
		*s = &p[i];
	}
	mutex_unlock(domain->lock);
	return 0;
}

void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned n = records(dev, range);
	probe *found = nullptr;
	mutex_lock(domain->lock);
	for (unsigned i = 0; i < n; i++)
		for (probe **s = &domain->probes[(MAJOR(dev) + i) % KOBJ_BUCKETS]; *s; s = &(*s)->next) {
			probe *p = *s;
			if (p->dev == dev && p->range == range) {
				*s = p->next;
				if (!found)
					found = p;
				break;
			}
		}
	mutex_unlock(domain->lock);
	kfree(found);
}

kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	/* Each retry considers only ranges strictly shorter than the one just tried. */
	unsigned long best = ~0ul;
retry:
	mutex_lock(domain->lock);
	for (probe *p = domain->probes[MAJOR(dev) % KOBJ_BUCKETS]; p; p = p->next) {
		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		module *owner = p->owner;
		void *data = p->data;
		kobj_probe_t *get = p->get;
		best = p->range - 1;
		*index = dev - p->dev;
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobject *kobj = get(dev, index, data);
		/* The probe holds its own reference on what it returns. */
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, mutex *lock)
{
	struct kobj_map *p = static_cast<struct kobj_map *>(kmalloc(sizeof(struct kobj_map), GFP_KERNEL));
	probe *base = static_cast<probe *>(kmalloc(sizeof(probe), GFP_KERNEL | __GFP_ZERO));
	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	base->dev = 1;
	base->range = ~0ul;
	base->get = base_probe;
	for (unsigned i = 0; i < KOBJ_BUCKETS; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}

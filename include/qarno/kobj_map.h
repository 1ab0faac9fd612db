/*
 * Device-number maps: which kernel object serves a device number. Users
 * enter ranges with a probe function; a lookup asks the shortest range
 * that holds the number (among equal lengths the newest). Every map ends
 * each bucket with a catch-all range whose probe may load a driver and
 * enter its range, after which the lookup tries again.
 *
 * Locks: the creator's mutex guards the buckets; probe and lock functions
 * run without it, with the owner module pinned.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/types.h>

struct kobject;
struct module;
struct mutex;
struct kobj_map;

/* The object for dev (*index: dev minus the range's first number, may be changed), or null. */
using kobj_probe_t = kobject *(dev_t dev, int *index, void *data);
/* Negative refuses the number: the lookup ends with null. */
using kobj_lock_t = int(dev_t dev, void *data);

/* A new map, every bucket ending in base_probe's catch-all range; null when memory is short. */
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, mutex *lock);
/* 0, or -ENOMEM. range >= 1. */
int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, module *owner, kobj_probe_t *probe,
	     kobj_lock_t *lock, void *data);
/* Removes the newest range entered with exactly this first number and length; none: nothing. */
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);

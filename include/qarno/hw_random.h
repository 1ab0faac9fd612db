/*
 * Hardware random-number generators: drivers register an hwrng; the
 * first registered is current and is read through the misc device
 * "hw_random" (node "hwrng"). Locks: [R] rng_mutex for the list, the
 * current generator and the read buffer; registration takes a mutex of
 * its own for the device first and makes or removes the device with
 * rng_mutex released, as removal waits for attribute callbacks that may
 * be waiting for rng_mutex.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct hwrng {
	const char *name;                        /* unique */
	int (*init)(hwrng *rng);                 /* may be null; non-zero: failed */
	void (*cleanup)(hwrng *rng);             /* may be null */
	int (*data_present)(hwrng *rng, int wait); /* may be null (always present); non-zero: data */
	int (*data_read)(hwrng *rng, u32 *data); /* bytes stored, up to 4; used without read */
	int (*read)(hwrng *rng, void *data, size_t max, bool wait); /* bytes or -errno; may be null */
	unsigned long priv;
	list_head list;                          /* [R] in rng_list, oldest first */
};

/* 0, -EINVAL, -ENOMEM, -EEXIST, init's error or the device registration's. */
int hwrng_register(hwrng *rng);
void hwrng_unregister(hwrng *rng);
/* Frees the read buffer; no generator may be current. */
void hwrng_exit();

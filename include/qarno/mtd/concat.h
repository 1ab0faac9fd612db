/*
 * Several MTD devices laid end to end as one. The caller registers the
 * result (usually with partitions) and destroys it after unregistering;
 * the sub-devices must outlive it.
 */
#pragma once

#include <qarno/mtd/mtd.h>

/* The combined device, or null on an allocation failure or incompatible sub-devices; name is not copied. */
mtd_info *mtd_concat_create(mtd_info *subdev[], int num_devs, const char *name);
void mtd_concat_destroy(mtd_info *mtd);

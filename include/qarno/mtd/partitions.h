/* A flash partition as a board or a partition parser describes it. */
#pragma once

#include <qarno/types.h>

struct mtd_partition {
	const char *name;
	u64 size;   /* bytes; 0: to the end of the device */
	u64 offset; /* bytes from the start of the device */
	u32 mask_flags; /* device flags this partition must not have */
};

/*
 * UBI images made by the host's ubinize when the tests are built
 * (tests/vectors/ubi-images), with the bytes each volume was given.
 */
#pragma once

#include <qarno/types.h>

struct ubi_image_volume {
	int vol_id;
	const char *name;
	const u8 *bytes; /* what ubinize was given for it; null for none */
	u32 len;
};

struct ubi_image {
	u64 device_size; /* of the flash it is meant for; the rest stays erased */
	u32 peb_size;
	u32 min_io_size;
	u32 subpage_shift; /* log2 of write units per sub-page */
	u32 size;	 /* bytes ubinize wrote */
	u32 chunk;
	/* Chunks holding anything but 0xFF: their numbers and chunk bytes each. */
	u32 stored;
	const u32 *index;
	const u8 *data;
	u32 volumes;
	const ubi_image_volume *volume;
};

/* 64 KiB PEBs, write size 1, sequence 0x51a70001: dynamic "rootfs" (ID 0,
 * 1 MiB, 70000 bytes written), static "kernel" (ID 1, 150000 bytes), dynamic
 * "data" (ID 2, 128 KiB, nothing written). */
extern const ubi_image ubi_img_nor64;
/* 128 KiB PEBs, write size 1, sequence 7, erase counters 5: dynamic
 * "rootfs" (ID 0, 512 KiB, auto-resize, 1000 bytes), static "blob" (ID 3,
 * one full LEB). */
extern const ubi_image ubi_img_nor128;
/* 128 KiB PEBs of 2048-byte pages with 512-byte sub-pages, sequence 0x100:
 * dynamic "ubifs" (ID 0, 1 MiB, 5000 bytes). */
extern const ubi_image ubi_img_nand2k;

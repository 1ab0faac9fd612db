/* The disk geometry record of the geometry ioctl, as user space passes it. */
#pragma once

#include <qarno/types.h>

constexpr unsigned HDIO_GETGEO = 0x0301;

struct hd_geometry {
	unsigned char heads;
	unsigned char sectors;
	unsigned short cylinders;
	unsigned long start;
};
static_assert(sizeof(hd_geometry) == 8);

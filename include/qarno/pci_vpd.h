/*
 * Searching Vital Product Data as read from a function: resources are
 * small (tag in bits 3-6, length in bits 0-2) or large (bit 7 set, 16-bit
 * little-endian length after the tag); the read-only and read-write
 * resources hold fields of a two-character keyword, a length byte and the
 * value.
 */
#pragma once

#include <qarno/types.h>

#define PCI_VPD_LRDT 0x80
#define PCI_VPD_LRDT_ID_STRING 0x82
#define PCI_VPD_LRDT_RO_DATA 0x90
#define PCI_VPD_LRDT_RW_DATA 0x91
#define PCI_VPD_STIN_END 0x78
#define PCI_VPD_LRDT_TAG_SIZE 3
#define PCI_VPD_SRDT_TAG_SIZE 1
#define PCI_VPD_INFO_FLD_HDR_SIZE 3

/* The offset of the first resource with tag at or after off and below len, or -ENOENT. */
int pci_vpd_find_tag(const u8 *buf, unsigned int off, unsigned int len, u8 tag);
/* The offset of the first field of keyword kw in [off, off + len), or -ENOENT. */
int pci_vpd_find_info_keyword(const u8 *buf, unsigned int off, unsigned int len, const char *kw);

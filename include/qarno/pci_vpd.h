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

/*
 * Access to a function's VPD through its capability (PCI 2.2): one record
 * per function that has the capability, serialising transfers.
 */
struct pci_dev;
struct bin_attr;

struct pci_vpd_ops {
	ssize_t (*read)(pci_dev *dev, loff_t pos, size_t count, void *buf);
	ssize_t (*write)(pci_dev *dev, loff_t pos, size_t count, const void *buf);
	void (*release)(pci_dev *dev);
};

struct pci_vpd;

/* 0, -ENODEV without the capability, -ENOMEM. */
int pci_vpd_pci22_init(pci_dev *dev);
void pci_vpd_release(pci_dev *dev);
/* The bytes moved (count) or a negative error; -ENODEV without VPD. Writes are of whole dwords. */
ssize_t pci_read_vpd(pci_dev *dev, loff_t pos, size_t count, void *buf);
ssize_t pci_write_vpd(pci_dev *dev, loff_t pos, size_t count, const void *buf);
/* Shrinks what may be accessed (and the "vpd" file): 0, or -EINVAL for no record or a larger size. */
int pci_vpd_truncate(pci_dev *dev, size_t size);
/* The size limit and the "vpd" file of a function's record. */
size_t pci_vpd_size(const pci_dev *dev);
bin_attr **pci_vpd_attr(pci_dev *dev);

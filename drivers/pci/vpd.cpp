/*
 * Tag and keyword search in a buffer of Vital Product Data.
 */
#include <qarno/errno.h>
#include <qarno/pci_vpd.h>

int pci_vpd_find_tag(const u8 *buf, unsigned int off, unsigned int len, u8 tag)
{
	for (unsigned int i = off; i < len;) {
		u8 b = buf[i];
		if (b & PCI_VPD_LRDT) {
			if (i + PCI_VPD_LRDT_TAG_SIZE > len)
				break;
			if (b == tag)
				return (int)i;
			i += PCI_VPD_LRDT_TAG_SIZE + (buf[i + 1] | (unsigned int)buf[i + 2] << 8);
		} else {
			u8 t = b & ~7;
			if (t == tag)
				return (int)i;
			if (t == PCI_VPD_STIN_END)
				break;
			i += PCI_VPD_SRDT_TAG_SIZE + (b & 7);
		}
	}
	return -ENOENT;
}

int pci_vpd_find_info_keyword(const u8 *buf, unsigned int off, unsigned int len, const char *kw)
{
	for (unsigned int i = off; i + PCI_VPD_INFO_FLD_HDR_SIZE <= off + len;) {
		if (buf[i] == (u8)kw[0] && buf[i + 1] == (u8)kw[1])
			return (int)i;
		i += PCI_VPD_INFO_FLD_HDR_SIZE + buf[i + 2];
	}
	return -ENOENT;
}

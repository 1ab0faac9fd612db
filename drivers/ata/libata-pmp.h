/* The port-multiplier steps error handling and the tests reach one by one. */
#pragma once

#include <qarno/libata.h>

unsigned sata_pmp_read(ata_link *link, int reg, u32 *r_val);
unsigned sata_pmp_write(ata_link *link, int reg, u32 val);
int sata_pmp_read_gscr(ata_device *dev, u32 *gscr);
int sata_pmp_configure(ata_device *dev, int print_info);
void sata_pmp_detach(ata_device *dev);
int sata_pmp_handle_link_fail(ata_link *link, int *link_tries);

/* Fields of the registers read at attach. */
inline unsigned sata_pmp_gscr_vendor(const u32 *gscr) { return gscr[SATA_PMP_GSCR_PROD_ID] & 0xffff; }
inline unsigned sata_pmp_gscr_devid(const u32 *gscr) { return gscr[SATA_PMP_GSCR_PROD_ID] >> 16; }
inline unsigned sata_pmp_gscr_rev(const u32 *gscr) { return (gscr[SATA_PMP_GSCR_REV] >> 8) & 0xff; }
inline unsigned sata_pmp_gscr_ports(const u32 *gscr) { return gscr[SATA_PMP_GSCR_PORT_INFO] & 0xf; }

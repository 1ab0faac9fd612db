/* Port multipliers are not supported yet: their links have no registers and none is ever attached. */
#include <qarno/errno.h>
#include <qarno/libata.h>

int sata_pmp_scr_read(ata_link *, int, u32 *) { return -EOPNOTSUPP; }
int sata_pmp_scr_write(ata_link *, int, u32) { return -EOPNOTSUPP; }
/* A port that supports port multipliers recovers as one without. */
void sata_pmp_error_handler(ata_port *ap) { ata_std_error_handler(ap); }
int sata_pmp_attach(ata_device *) { return -EINVAL; }
int sata_pmp_set_lpm(ata_link *, unsigned, unsigned) { return -EOPNOTSUPP; }

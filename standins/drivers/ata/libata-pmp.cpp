/* Port multipliers are not supported yet: their links have no registers. */
#include <qarno/errno.h>
#include <qarno/libata.h>

int sata_pmp_scr_read(ata_link *, int, u32 *) { return -EOPNOTSUPP; }
int sata_pmp_scr_write(ata_link *, int, u32) { return -EOPNOTSUPP; }

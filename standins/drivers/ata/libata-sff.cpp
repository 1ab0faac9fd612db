/* The taskfile-interface support is not here yet: no workqueue, no PIO task. */
#include <qarno/libata.h>

int ata_sff_init() { return 0; }
void ata_sff_exit() {}
void ata_sff_flush_pio_task(ata_port *) {}
void ata_sff_port_init(ata_port *ap) { ap->ctl = ATA_DEVCTL_OBS; }

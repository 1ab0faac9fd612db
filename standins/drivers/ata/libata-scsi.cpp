/* Ports do not become SCSI hosts yet: registration creates none and scans nothing. */
#include <qarno/libata.h>

int ata_scsi_add_hosts(ata_host *, scsi_host_template *) { return 0; }
void ata_scsi_scan_host(ata_port *, int) {}
void ata_scsi_hotplug(work_item *) {}
void ata_scsi_dev_rescan(work_item *) {}

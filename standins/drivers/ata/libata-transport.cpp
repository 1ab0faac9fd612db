/* Ports, links and devices have no sysfs objects yet. */
#include <qarno/libata.h>

scsi_transport_template *ata_scsi_transport_template;
static int ata_internal_placeholder;

int libata_transport_init() { return 0; }
void libata_transport_exit() {}
scsi_transport_template *ata_attach_transport()
{
	return reinterpret_cast<scsi_transport_template *>(&ata_internal_placeholder);
}
void ata_release_transport(scsi_transport_template *) {}
int ata_tport_add(device *, ata_port *) { return 0; }
void ata_tport_delete(ata_port *) {}
int ata_tlink_add(ata_link *) { return 0; }
void ata_tlink_delete(ata_link *) {}

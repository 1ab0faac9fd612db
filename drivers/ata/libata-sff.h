/* What the taskfile-interface files share and drivers do not see. */
#pragma once

#include <qarno/libata.h>

/* Up to max polls 10 µs apart until none of bits is set or the bus floats; the last status. */
u8 ata_sff_busy_wait(ata_port *ap, u8 bits, unsigned max);
/* BSY and DRQ, up to 10 ms. */
u8 ata_sff_wait_idle(ata_port *ap);
/* The alternate status through the operation or the register; false when the port has neither. */
bool ata_sff_altstatus(ata_port *ap, u8 *status);
/* Selection before a command: probe message, idle wait, select, idle wait. */
void ata_dev_select(ata_port *ap, unsigned device, bool wait);
/* The device control register through the operation or the register; false when neither exists. */
bool ata_sff_set_devctl(ata_port *ap, u8 ctl);
/* The port interrupt routine, told whether the DMA engine is already stopped. */
unsigned __ata_sff_port_intr(ata_port *ap, ata_queued_cmd *qc, bool hsmv_on_idle);
/* The host handler with a port routine. */
irqreturn_t __ata_sff_interrupt(int irq, void *dev_instance, unsigned (*port_intr)(ata_port *, ata_queued_cmd *));
/* The failed command of the port's link, or none. */
ata_queued_cmd *ata_sff_failed_qc(ata_port *ap);

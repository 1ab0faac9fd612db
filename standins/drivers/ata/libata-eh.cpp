/*
 * Error handling is not here yet: a failed command is simply finished,
 * freezing masks the port, and internal commands get one fixed timeout.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/string.h>

void ata_std_error_handler(ata_port *) {}
void ata_std_sched_eh(ata_port *) {}
void ata_std_end_eh(ata_port *) {}

void ata_qc_schedule_eh(ata_queued_cmd *qc) { __ata_qc_complete(qc); }
void ata_port_schedule_eh(ata_port *ap) { ap->pflags |= ATA_PFLAG_EH_PENDING; }

int ata_port_freeze(ata_port *ap)
{
	ap->pflags |= ATA_PFLAG_FROZEN;
	if (ap->ops->freeze)
		ap->ops->freeze(ap);
	return 0;
}

int ata_link_abort(ata_link *link)
{
	ata_port *ap = link->ap;
	int n = 0;
	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = &ap->qcmd[tag];
		if ((ap->qc_active & (1ul << tag)) && qc->dev->link == link) {
			qc->flags |= ATA_QCFLAG_FAILED;
			__ata_qc_complete(qc);
			n++;
		}
	}
	if (!n)
		ata_port_schedule_eh(ap);
	return n;
}

void ata_eh_acquire(ata_port *ap)
{
	mutex_lock(&ap->host->eh_mutex);
	ap->host->eh_owner = current;
}

void ata_eh_release(ata_port *ap)
{
	ap->host->eh_owner = nullptr;
	mutex_unlock(&ap->host->eh_mutex);
}

unsigned long ata_internal_cmd_timeout(ata_device *, u8) { return 10000; }
void ata_internal_cmd_timed_out(ata_device *, u8) {}

void ata_dev_disable(ata_device *dev) { dev->class_++; }

void ata_ehi_push_desc(ata_eh_info *ehi, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (ehi->desc_len)
		ehi->desc_len += scnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, ", ");
	ehi->desc_len += vscnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, fmt, args);
	va_end(args);
}

void ata_eh_freeze_port(ata_port *ap) { ata_port_freeze(ap); }
void ata_port_wait_eh(ata_port *) {}
void ata_port_desc(ata_port *ap, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	ata_eh_info *ehi = &ap->link.eh_info;
	if (ehi->desc_len)
		ehi->desc_len += scnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, " ");
	ehi->desc_len += vscnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, fmt, args);
	va_end(args);
}
void ata_eh_fastdrain_timerfn(unsigned long) {}

int ata_set_mode(ata_link *link, ata_device **r_failed_dev)
{
	if (link->ap->ops->set_mode)
		return link->ap->ops->set_mode(link, r_failed_dev);
	return ata_do_set_mode(link, r_failed_dev);
}

unsigned ata_read_log_page(ata_device *, u8, u8, void *, unsigned) { return AC_ERR_DEV; }

/* No error is recorded yet: the ring stays empty. */
int ata_ering_map(ata_ering *, int (*)(ata_ering_entry *, void *), void *) { return 0; }

void ata_do_eh(ata_port *, ata_prereset_fn_t, ata_reset_fn_t, ata_reset_fn_t, ata_postreset_fn_t) {}
void ata_eh_thaw_port(ata_port *ap)
{
	ap->pflags &= ~ATA_PFLAG_FROZEN;
	if (ap->ops->thaw)
		ap->ops->thaw(ap);
}

/* What the port-multiplier error handler hands to: no autopsy, no report, nothing to recover. */
void ata_eh_autopsy(ata_port *) {}
void ata_eh_report(ata_port *) {}
void ata_eh_finish(ata_port *) {}
int ata_eh_recover(ata_port *, ata_prereset_fn_t, ata_reset_fn_t, ata_reset_fn_t, ata_postreset_fn_t,
		   ata_link **)
{
	return 0;
}
int ata_eh_reset(ata_link *, int, ata_prereset_fn_t, ata_reset_fn_t, ata_reset_fn_t, ata_postreset_fn_t)
{
	return -EOPNOTSUPP;
}
void ata_eh_about_to_do(ata_link *, ata_device *, unsigned) {}
void ata_eh_done(ata_link *, ata_device *, unsigned) {}
void ata_eh_detach_dev(ata_device *dev) { ata_dev_disable(dev); }

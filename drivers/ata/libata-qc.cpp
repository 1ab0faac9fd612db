/*
 * The command path: a port's 32 blocks by tag, issue through the driver's
 * qc_prep/qc_issue, completion from its interrupt path (failures go to
 * error handling, which owns them from then on), and internal commands
 * run alone on the reserved tag and waited for with a timeout.
 *
 * A link has one non-NCQ command in flight (active_tag) or any number of
 * NCQ commands (sactive), never both; nr_active_links counts the links
 * with either. Everything but the internal command runs under the host
 * lock and does not sleep.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>


static void ata_qc_reinit(ata_queued_cmd *qc, ata_device *dev)
{
	qc->scsicmd = nullptr;
	qc->ap = dev->link->ap;
	qc->dev = dev;
	qc->dma_dir = DMA_NONE;
	qc->sg = nullptr;
	qc->flags = 0;
	qc->cursg = nullptr;
	qc->cursg_ofs = 0;
	qc->nbytes = qc->extrabytes = qc->curbytes = 0;
	qc->n_elem = 0;
	qc->err_mask = 0;
	qc->sect_size = ATA_SECT_SIZE;
	ata_tf_init(dev, &qc->tf);
	/* an untouched result reads as success */
	qc->result_tf.command = ATA_DRDY;
	qc->result_tf.feature = 0;
}

ata_queued_cmd *ata_qc_from_tag(ata_port *ap, unsigned tag)
{
	ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
	if (!ap->ops->error_handler)
		return qc;
	if (qc && (qc->flags & (ATA_QCFLAG_ACTIVE | ATA_QCFLAG_FAILED)) == ATA_QCFLAG_ACTIVE)
		return qc;
	return nullptr;
}
EXPORT_SYMBOL(ata_qc_from_tag);

ata_queued_cmd *ata_qc_new_init(ata_device *dev)
{
	ata_port *ap = dev->link->ap;

	if (ap->pflags & ATA_PFLAG_FROZEN)
		return nullptr;
	unsigned tag;
	{
		guard<irqsave> g;
		for (tag = 0; tag < ATA_MAX_QUEUE - 1; tag++)
			if (!__test_and_set_bit(tag, &ap->qc_allocated))
				break;
	}
	if (tag == ATA_MAX_QUEUE - 1)
		return nullptr;
	ata_queued_cmd *qc = &ap->qcmd[tag];
	qc->tag = tag;
	ata_qc_reinit(qc, dev);
	return qc;
}
EXPORT_SYMBOL(ata_qc_new_init);

void ata_sg_init(ata_queued_cmd *qc, scatterlist *sg, unsigned n_elem)
{
	qc->sg = sg;
	qc->n_elem = n_elem;
	qc->cursg = qc->sg;
}
EXPORT_SYMBOL(ata_sg_init);

void ata_qc_free(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	unsigned tag = qc->tag;

	qc->flags = 0;
	if (ata_tag_valid(tag)) {
		qc->tag = ATA_TAG_POISON;
		guard<irqsave> g;
		__clear_bit(tag, &ap->qc_allocated);
	}
}
EXPORT_SYMBOL(ata_qc_free);

void ata_sg_clean(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;

	WARN_ON_ONCE(!qc->sg);
	if (qc->n_elem)
		dma_unmap_sg(ap->dev, qc->sg, qc->orig_n_elem, (dma_data_direction)qc->dma_dir);
	qc->flags &= ~ATA_QCFLAG_DMAMAP;
	qc->sg = nullptr;
}
EXPORT_SYMBOL(ata_sg_clean);

int atapi_check_dma(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;

	if (!(qc->dev->horkage & ATA_HORKAGE_ATAPI_MOD16_DMA) && (qc->nbytes & 15))
		return 1;
	if (ap->ops->check_atapi_dma)
		return ap->ops->check_atapi_dma(qc);
	return 0;
}
EXPORT_SYMBOL(atapi_check_dma);

int ata_std_qc_defer(ata_queued_cmd *qc)
{
	ata_link *link = qc->dev->link;

	if (qc->tf.protocol == ATA_PROT_NCQ) {
		if (!ata_tag_valid(link->active_tag))
			return 0;
	} else {
		if (!ata_tag_valid(link->active_tag) && !link->sactive)
			return 0;
	}
	return ATA_DEFER_LINK;
}
EXPORT_SYMBOL(ata_std_qc_defer);

static void fill_result_tf(ata_queued_cmd *qc)
{
	qc->result_tf.flags = qc->tf.flags;
	qc->ap->ops->qc_fill_rtf(qc);
}

void __ata_qc_complete(ata_queued_cmd *qc)
{
	if (WARN_ON_ONCE(!qc) || WARN_ON_ONCE(!(qc->flags & ATA_QCFLAG_ACTIVE)))
		return;
	ata_port *ap = qc->ap;
	ata_link *link = qc->dev->link;

	if (qc->flags & ATA_QCFLAG_DMAMAP)
		ata_sg_clean(qc);

	if (qc->tf.protocol == ATA_PROT_NCQ) {
		link->sactive &= ~(1u << qc->tag);
		if (!link->sactive)
			ap->nr_active_links--;
	} else {
		link->active_tag = ATA_TAG_POISON;
		ap->nr_active_links--;
	}

	if ((qc->flags & ATA_QCFLAG_CLEAR_EXCL) && ap->excl_link == link)
		ap->excl_link = nullptr;

	qc->flags &= ~ATA_QCFLAG_ACTIVE;
	ap->qc_active &= ~(1ul << qc->tag);
	qc->complete_fn(qc);
}

/* Success of commands that change what IDENTIFY reports asks for revalidation. */
static void ata_verify_xfer(ata_queued_cmd *qc)
{
	ata_device *dev = qc->dev;

	if (!ata_is_data(qc->tf.protocol))
		return;
	if ((dev->mwdma_mask || dev->udma_mask) && ata_is_pio(qc->tf.protocol))
		return;
	dev->flags &= ~ATA_DFLAG_DUBIOUS_XFER;
}

void ata_qc_complete(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;

	if (ap->ops->error_handler) {
		ata_device *dev = qc->dev;
		ata_eh_info *ehi = &dev->link->eh_info;

		if (unlikely(qc->err_mask))
			qc->flags |= ATA_QCFLAG_FAILED;

		if (unlikely(ata_tag_internal(qc->tag))) {
			fill_result_tf(qc);
			__ata_qc_complete(qc);
			return;
		}
		if (unlikely(qc->flags & ATA_QCFLAG_FAILED)) {
			fill_result_tf(qc);
			ata_qc_schedule_eh(qc);
			return;
		}

		WARN_ON_ONCE(ap->pflags & ATA_PFLAG_FROZEN);

		if (qc->flags & ATA_QCFLAG_RESULT_TF)
			fill_result_tf(qc);

		switch (qc->tf.command) {
		case ATA_CMD_SET_FEATURES:
			if (qc->tf.feature != SETFEATURES_WC_ON && qc->tf.feature != SETFEATURES_WC_OFF)
				break;
			[[fallthrough]];
		case ATA_CMD_INIT_DEV_PARAMS:
		case ATA_CMD_SET_MULTI:
			ehi->dev_action[dev->devno] |= ATA_EH_REVALIDATE;
			ata_port_schedule_eh(ap);
			break;
		case ATA_CMD_SLEEP:
			dev->flags |= ATA_DFLAG_SLEEPING;
			break;
		}

		if (unlikely(dev->flags & ATA_DFLAG_DUBIOUS_XFER))
			ata_verify_xfer(qc);
		__ata_qc_complete(qc);
	} else {
		if (qc->flags & ATA_QCFLAG_EH_SCHEDULED)
			return;
		if (qc->err_mask || (qc->flags & ATA_QCFLAG_RESULT_TF))
			fill_result_tf(qc);
		__ata_qc_complete(qc);
	}
}
EXPORT_SYMBOL(ata_qc_complete);

int ata_qc_complete_multiple(ata_port *ap, u32 qc_active)
{
	int nr_done = 0;
	u32 done_mask = ap->qc_active ^ qc_active;

	if (unlikely(done_mask & qc_active)) {
		ata_port_err(ap, "illegal qc_active transition (%08lx->%08x)\n", ap->qc_active, qc_active);
		return -EINVAL;
	}
	while (done_mask) {
		unsigned tag = __ffs(done_mask);
		ata_queued_cmd *qc = ata_qc_from_tag(ap, tag);
		if (qc) {
			ata_qc_complete(qc);
			nr_done++;
		}
		done_mask &= ~(1u << tag);
	}
	return nr_done;
}
EXPORT_SYMBOL(ata_qc_complete_multiple);

void ata_qc_issue(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	ata_link *link = qc->dev->link;
	u8 prot = qc->tf.protocol;

	WARN_ON_ONCE(ap->ops->error_handler && ata_tag_valid(link->active_tag));

	if (ata_is_ncq(prot)) {
		WARN_ON_ONCE(link->sactive & (1u << qc->tag));
		if (!link->sactive)
			ap->nr_active_links++;
		link->sactive |= 1u << qc->tag;
	} else {
		WARN_ON_ONCE(link->sactive);
		ap->nr_active_links++;
		link->active_tag = qc->tag;
	}

	qc->flags |= ATA_QCFLAG_ACTIVE;
	ap->qc_active |= 1ul << qc->tag;

	if (ata_is_data(prot) && (WARN_ON_ONCE(!qc->sg || !qc->n_elem || !qc->nbytes))) {
		qc->err_mask |= AC_ERR_SYSTEM;
		goto err;
	}

	if (ata_is_dma(prot) || (ata_is_pio(prot) && (ap->flags & ATA_FLAG_PIO_DMA))) {
		int n_elem = dma_map_sg(ap->dev, qc->sg, qc->n_elem, (dma_data_direction)qc->dma_dir);
		if (n_elem < 1) {
			qc->err_mask |= AC_ERR_SYSTEM;
			goto err;
		}
		qc->orig_n_elem = qc->n_elem;
		qc->n_elem = n_elem;
		qc->flags |= ATA_QCFLAG_DMAMAP;
	}

	if (unlikely(qc->dev->flags & ATA_DFLAG_SLEEPING)) {
		link->eh_info.action |= ATA_EH_RESET;
		ata_ehi_push_desc(&link->eh_info, "waking up from sleep");
		ata_link_abort(link);
		return;
	}

	ap->ops->qc_prep(qc);
	/* A command its controller could not describe is never issued. */
	if (unlikely(qc->err_mask))
		goto err;
	qc->err_mask |= ap->ops->qc_issue(qc);
	if (unlikely(qc->err_mask))
		goto err;
	return;

err:
	ata_qc_complete(qc);
}
EXPORT_SYMBOL(ata_qc_issue);

void ata_qc_complete_internal(ata_queued_cmd *qc)
{
	complete(static_cast<completion *>(qc->private_data));
}

unsigned ata_exec_internal_sg(ata_device *dev, ata_taskfile *tf, const u8 *cdb, int dma_dir,
			      scatterlist *sgl, unsigned n_elem, unsigned long timeout)
{
	ata_link *link = dev->link;
	ata_port *ap = link->ap;
	u8 command = tf->command;
	bool auto_timeout = false;
	unsigned preempted_tag;
	u32 preempted_sactive;
	unsigned long preempted_qc_active;
	int preempted_nr_active_links;
	DECLARE_COMPLETION(wait);
	unsigned err_mask;
	unsigned tag;
	ata_queued_cmd *qc;
	unsigned long flags = local_irq_save();

	if (ap->pflags & ATA_PFLAG_FROZEN) {
		local_irq_restore(flags);
		return AC_ERR_SYSTEM;
	}

	/* Old-style drivers have no reserved tag: tag 0 serves. */
	tag = ap->ops->error_handler ? ATA_TAG_INTERNAL : 0;
	BUG_ON(__test_and_set_bit(tag, &ap->qc_allocated));
	qc = __ata_qc_from_tag(ap, tag);
	qc->tag = tag;
	ata_qc_reinit(qc, dev);

	preempted_tag = link->active_tag;
	preempted_sactive = link->sactive;
	preempted_qc_active = ap->qc_active;
	preempted_nr_active_links = ap->nr_active_links;
	link->active_tag = ATA_TAG_POISON;
	link->sactive = 0;
	ap->qc_active = 0;
	ap->nr_active_links = 0;

	qc->tf = *tf;
	if (cdb)
		memcpy(qc->cdb, cdb, ATAPI_CDB_LEN);
	if (tf->protocol == ATAPI_PROT_DMA && (dev->flags & ATA_DFLAG_DMADIR) && dma_dir == DMA_FROM_DEVICE)
		qc->tf.feature |= ATAPI_DMADIR;
	qc->flags |= ATA_QCFLAG_RESULT_TF;
	qc->dma_dir = dma_dir;
	if (dma_dir != DMA_NONE) {
		unsigned buflen = 0;
		scatterlist *sg = sgl;
		for (unsigned i = 0; i < n_elem && sg; i++, sg = sg_next(sg))
			buflen += sg->length;
		ata_sg_init(qc, sgl, n_elem);
		qc->nbytes = buflen;
	}

	qc->private_data = &wait;
	qc->complete_fn = ata_qc_complete_internal;
	ata_qc_issue(qc);
	local_irq_restore(flags);

	if (!timeout) {
		if (ata_probe_timeout) {
			timeout = ata_probe_timeout * 1000;
		} else {
			timeout = ata_internal_cmd_timeout(dev, command);
			auto_timeout = true;
		}
	}

	if (ap->ops->error_handler)
		ata_eh_release(ap);
	unsigned long rc = wait_for_completion_timeout(&wait, msecs_to_jiffies(timeout));
	if (ap->ops->error_handler)
		ata_eh_acquire(ap);

	ata_sff_flush_pio_task(ap);

	if (!rc) {
		flags = local_irq_save();
		/* A completion that raced in first wins. */
		if (qc->flags & ATA_QCFLAG_ACTIVE) {
			qc->err_mask |= AC_ERR_TIMEOUT;
			if (ap->ops->error_handler)
				ata_port_freeze(ap);
			else
				ata_qc_complete(qc);
			if (ap->msg_enable & ATA_MSG_WARN)
				ata_dev_warn(dev, "qc timeout (cmd 0x%x)\n", command);
		}
		local_irq_restore(flags);
	}

	if (ap->ops->post_internal_cmd)
		ap->ops->post_internal_cmd(qc);

	if (qc->flags & ATA_QCFLAG_FAILED) {
		if (qc->result_tf.command & (ATA_ERR | ATA_DF))
			qc->err_mask |= AC_ERR_DEV;
		if (!qc->err_mask)
			qc->err_mask |= AC_ERR_OTHER;
		if (qc->err_mask & ~AC_ERR_OTHER)
			qc->err_mask &= ~AC_ERR_OTHER;
	}

	flags = local_irq_save();
	*tf = qc->result_tf;
	err_mask = qc->err_mask;
	ata_qc_free(qc);
	link->active_tag = preempted_tag;
	link->sactive = preempted_sactive;
	ap->qc_active = preempted_qc_active;
	ap->nr_active_links = preempted_nr_active_links;
	local_irq_restore(flags);

	if ((err_mask & AC_ERR_TIMEOUT) && auto_timeout)
		ata_internal_cmd_timed_out(dev, command);
	return err_mask;
}
EXPORT_SYMBOL(ata_exec_internal_sg);

unsigned ata_exec_internal(ata_device *dev, ata_taskfile *tf, const u8 *cdb, int dma_dir, void *buf,
			   unsigned buflen, unsigned long timeout)
{
	scatterlist sg;
	scatterlist *psg = nullptr;
	unsigned n_elem = 0;

	if (dma_dir != DMA_NONE) {
		WARN_ON(!buf);
		sg_init_one(&sg, buf, buflen);
		psg = &sg;
		n_elem++;
	}
	return ata_exec_internal_sg(dev, tf, cdb, dma_dir, psg, n_elem, timeout);
}
EXPORT_SYMBOL(ata_exec_internal);

unsigned ata_do_simple_cmd(ata_device *dev, u8 cmd)
{
	ata_taskfile tf;
	ata_tf_init(dev, &tf);
	tf.command = cmd;
	tf.flags |= ATA_TFLAG_DEVICE;
	tf.protocol = ATA_PROT_NODATA;
	return ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
}
EXPORT_SYMBOL(ata_do_simple_cmd);

unsigned ata_dev_set_feature(ata_device *dev, u8 enable, u8 feature)
{
	ata_taskfile tf;
	ata_tf_init(dev, &tf);
	tf.command = ATA_CMD_SET_FEATURES;
	tf.feature = enable;
	tf.flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf.protocol = ATA_PROT_NODATA;
	tf.nsect = feature;
	return ata_exec_internal(dev, &tf, nullptr, DMA_NONE, nullptr, 0, 0);
}
EXPORT_SYMBOL(ata_dev_set_feature);

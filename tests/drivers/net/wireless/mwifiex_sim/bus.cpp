/*
 * The tests' mwifiex bus driver: SDIO framing (4 bytes of interface header
 * in front of commands and data), an interrupt that is a queue of things
 * the firmware model produced (responses, events, received buffers,
 * sleep-confirm answers), delivered to the core one response and one event
 * at a time, as the adapter's fields hold one of each.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>

#include "tests/drivers/net/wireless/mwifiex_sim/model.h"

namespace mwsim {

/* model.cpp */
void fw_command(model *m, const u8 *cmd, unsigned len);
void fw_data(model *m, const u8 *txpd, unsigned len);
void fw_sleep_confirm(model *m, const u8 *cmd, unsigned len);
void fw_wakeup(model *m);


namespace {

model *of(mwifiex_adapter *a) { return static_cast<model *>(a->card); }

int b_init_interface(mwifiex_adapter *) { return 0; }
void b_cleanup_interface(mwifiex_adapter *) {}

int b_check_fw_status(mwifiex_adapter *a, u32 poll_num)
{
	model *m = of(a);
	m->status_polls++;
	m->last_poll_num = poll_num;
	if (m->running)
		return 0;
	if (!m->fw_loaded && m->cfg.fw_already_running) {
		m->running = true;
		return 0;
	}
	if (!m->fw_loaded && !m->fw_status_checked) {
		/* Before any download: not running; this function downloads unless told otherwise. */
		a->winner = m->cfg.winner;
		if (!m->cfg.winner)
			m->fw_loaded = true; /* the other function's download */
		m->fw_status_checked = 1;
		return -1;
	}
	if (m->fw_loaded && int(poll_num) >= m->cfg.polls_to_ready) {
		m->running = true;
		return 0;
	}
	return -1;
}

int b_prog_fw(mwifiex_adapter *a, mwifiex_fw_image *img)
{
	model *m = of(a);
	if (m->sw.reject_image || !img || !img->fw_buf || img->fw_len < sizeof(FW_MAGIC) || memcmp(img->fw_buf, FW_MAGIC, sizeof(FW_MAGIC)))
		return -EINVAL;
	m->fw_loaded = true;
	m->fw_len = img->fw_len;
	return 0;
}

int b_register_device(mwifiex_adapter *a)
{
	model *m = of(a);
	m->adapter = a;
	m->registered++;
	a->dev = m->has_dev ? &m->dev : nullptr;
	strlcpy(a->fw_name, m->cfg.fw_name, sizeof(a->fw_name));
	return 0;
}

void b_unregister_device(mwifiex_adapter *a) { of(a)->unregistered++; }
int b_enable_interrupts(mwifiex_adapter *) { return 0; }

/* Hands the oldest queued items to the core while its one response and one event slot are free. */
int b_process_interrupt_status(mwifiex_adapter *a)
{
	model *m = of(a);
	/* The card's write port is free whenever it interrupts: data may go. */
	a->data_sent = 0;
	for (;;) {
		void *item;
		u8 kind;
		{
			guard<irqsave> g;
			if (!m->n_pending)
				break;
			item = m->pending[0];
			kind = m->pending_kind[0];
			if (kind == P_RESP && a->cmd_resp_received)
				break;
			if (kind == P_EVENT && a->event_received)
				break;
			m->n_pending--;
			memmove(m->pending, m->pending + 1, m->n_pending * sizeof(m->pending[0]));
			memmove(m->pending_kind, m->pending_kind + 1, m->n_pending);
		}
		auto *skb = static_cast<skbuff *>(item);
		switch (kind) {
		case P_RESP:
			memcpy(a->upld_buf, skb->data, mw_min_t(unsigned, skb->len, MWIFIEX_UPLD_SIZE));
			if (a->curr_cmd && !a->curr_cmd->resp_skb)
				a->curr_cmd->resp_skb = skb;
			else
				kfree_skb(skb);
			m->cmd_outstanding = false;
			a->cmd_resp_received = 1;
			break;
		case P_EVENT:
			a->event_cause = skb->len >= 4 ? reinterpret_cast<mw_le32 *>(skb->data)->get() : 0;
			memset(a->event_body, 0, sizeof(a->event_body));
			if (skb->len > 4)
				memcpy(a->event_body, skb->data + 4, mw_min_t(unsigned, skb->len - 4, MAX_EVENT_SIZE));
			a->event_skb = skb;
			a->event_received = 1;
			break;
		case P_RX:
			m->rx_sent++;
			if (a->iface_type == MWIFIEX_USB) {
				/* USB: the main process takes received buffers from the queue itself. */
				guard<irqsave> g;
				__skb_queue_tail(&a->usb_rx_data_q, skb);
			} else {
				mwifiex_handle_rx_packet(a, skb);
			}
			break;
		case P_SLEEP_RESP:
			mwifiex_process_sleep_confirm_resp(a, skb->data, skb->len);
			kfree_skb(skb);
			break;
		}
	}
	guard<irqsave> g;
	a->int_status = m->n_pending ? 1 : 0;
	return 0;
}

int b_host_to_card(mwifiex_adapter *a, u8 type, skbuff *skb, mwifiex_tx_param *)
{
	model *m = of(a);
	bool usb = a->iface_type == MWIFIEX_USB;
	/* SDIO: 4 bytes of interface header first. USB: commands behind their type word, data bare. */
	unsigned head = usb && type == MWIFIEX_USB_EP_DATA ? 0 : INTF_HEADER_LEN;
	if (!skb || skb->len < head || (usb && type == MWIFIEX_TYPE_DATA) || (!usb && type == MWIFIEX_USB_EP_DATA) ||
	    (usb && type == MWIFIEX_TYPE_CMD && reinterpret_cast<const mw_le32 *>(skb->data)->get() != MW_USB_TYPE_CMD)) {
		m->protocol_errors++;
		return -1;
	}
	const u8 *p = skb->data + head;
	unsigned len = skb->len - head;
	if (usb) {
		/* The transfer completes at once: the endpoint is free again. */
		if (type == MWIFIEX_TYPE_CMD)
			a->cmd_sent = 0;
		else
			a->data_sent = 0;
	}
	if (type == MWIFIEX_TYPE_CMD) {
		if (len >= sizeof(mwifiex_sleep_confirm) &&
		    reinterpret_cast<const host_cmd *>(p)->command.get() == MW_CMD_802_11_PS_MODE_ENH &&
		    reinterpret_cast<const mwifiex_sleep_confirm *>(p)->action.get() == MW_PS_ACT_SLEEP_CONFIRM) {
			fw_sleep_confirm(m, p, len);
			return 0;
		}
		if (m->asleep || m->cmd_outstanding) {
			m->protocol_errors++;
			return -1;
		}
		fw_command(m, p, len);
		return 0;
	}
	if (m->sw.busy_data > 0) {
		m->sw.busy_data--;
		return -EBUSY;
	}
	if (m->asleep) {
		m->protocol_errors++;
		return -1;
	}
	fw_data(m, p, len);
	return 0;
}

int b_wakeup(mwifiex_adapter *a)
{
	fw_wakeup(of(a));
	return 0;
}
int b_wakeup_complete(mwifiex_adapter *) { return 0; }
void b_update_end_port(mwifiex_adapter *a, u16 port) { of(a)->end_port = port; }
void b_cleanup_aggr_buffer(mwifiex_adapter *) {}
int b_cmd_response_complete(mwifiex_adapter *, skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
int b_event_complete(mwifiex_adapter *, skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}
int b_data_complete(mwifiex_adapter *a, skbuff *skb)
{
	of(a)->rx_returned++;
	kfree_skb(skb);
	return 0;
}
int b_init_fw_port(mwifiex_adapter *) { return 0; }
void b_card_reset(mwifiex_adapter *a) { of(a)->resets++; }
int b_clean_rings(mwifiex_adapter *) { return 0; }

} // namespace

const mwifiex_if_ops bus_ops = {
	.init_interface = b_init_interface,
	.cleanup_interface = b_cleanup_interface,
	.check_fw_status = b_check_fw_status,
	.prog_fw = b_prog_fw,
	.register_device = b_register_device,
	.unregister_device = b_unregister_device,
	.enable_interrupts = b_enable_interrupts,
	.process_interrupt_status = b_process_interrupt_status,
	.host_to_card = b_host_to_card,
	.wakeup = b_wakeup,
	.wakeup_complete = b_wakeup_complete,
	.update_end_port = b_update_end_port,
	.cleanup_aggr_buffer = b_cleanup_aggr_buffer,
	.cmd_response_complete = b_cmd_response_complete,
	.event_complete = b_event_complete,
	.data_complete = b_data_complete,
	.init_fw_port = b_init_fw_port,
	.download_fw = nullptr,
	.card_reset = b_card_reset,
	.clean_rings = b_clean_rings,
};

/* Only the required slots: the core's behaviour without the optional ones. */
const mwifiex_if_ops bus_ops_minimal = {
	.init_interface = nullptr,
	.cleanup_interface = nullptr,
	.check_fw_status = nullptr,
	.prog_fw = b_prog_fw,
	.register_device = b_register_device,
	.unregister_device = b_unregister_device,
	.enable_interrupts = nullptr,
	.process_interrupt_status = b_process_interrupt_status,
	.host_to_card = b_host_to_card,
	.wakeup = b_wakeup,
	.wakeup_complete = b_wakeup_complete,
	.update_end_port = nullptr,
	.cleanup_aggr_buffer = nullptr,
	.cmd_response_complete = b_cmd_response_complete,
	.event_complete = b_event_complete,
	.data_complete = nullptr,
	.init_fw_port = nullptr,
	.download_fw = nullptr,
	.card_reset = nullptr,
	.clean_rings = nullptr,
};

/* Queues an item for the core and raises the card's interrupt. */
void deliver(model *m, u8 kind, skbuff *skb)
{
	{
		guard<irqsave> g;
		if (m->n_pending == int(ARRAY_SIZE(m->pending))) {
			kfree_skb(skb);
			m->protocol_errors++;
			return;
		}
		m->pending[m->n_pending] = skb;
		m->pending_kind[m->n_pending] = kind;
		m->n_pending++;
		if (m->adapter)
			m->adapter->int_status = 1;
	}
	/* The card's interrupt: the main process runs here, or sees it before it stops. */
	if (m->adapter)
		mwifiex_main_process(m->adapter);
}

} // namespace mwsim

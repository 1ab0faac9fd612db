/*
 * Host commands and events.
 *
 * A command takes one of the adapter's 20 slots: free list -> pending list
 * (or the scan-pending list) -> curr_cmd while the firmware has it -> free
 * list when its response has been handled, it failed, or it was cancelled.
 * A slot is in exactly one of those places; lists and curr_cmd change with
 * interrupts masked. Only the main process sends (mwifiex_exec_next_cmd),
 * one command at a time, each under the 10 s command timer. A synchronous
 * issuer sleeps on cmd_wait_q until the wake condition it keeps itself is
 * set; its slot points at the condition until the slot completes, which
 * hands over cmd_wait_q's status with it. The slot may be reused before
 * the waiter runs: nothing the waiter reads is the slot's.
 *
 * Also here: the power-save handshake (sleep confirm and its response),
 * host sleep, and the hardware-specification exchange.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>

#include <qarno/mwifiex/main.h>

namespace {

host_cmd *cmd_of(skbuff *skb) { return reinterpret_cast<host_cmd *>(skb->data); }

bool card_rx_rcvd(const mwifiex_adapter *a)
{
	return a->cmd_resp_received || a->event_received ||
	       (a->iface_type == MWIFIEX_USB ? !skb_queue_empty(&a->usb_rx_data_q) : a->data_received);
}

/* The slot's buffer back to its idle state: empty, data where it started. */
void reset_cmd_buf(mwifiex_cmd_node *n)
{
	if (n->cmd_skb)
		skb_trim(n->cmd_skb, 0);
}

mwifiex_cmd_node *get_cmd_node(mwifiex_adapter *adapter)
{
	guard<irqsave> g;
	if (list_empty(&adapter->cmd_free_q)) {
		dev_err(adapter->dev, "GET_CMD_NODE: cmd node not available\n");
		return nullptr;
	}
	auto *n = list_first_entry(&adapter->cmd_free_q, mwifiex_cmd_node, list);
	list_del(&n->list);
	return n;
}

void set_waiter_status(mwifiex_adapter *adapter, mwifiex_cmd_node *n, int status)
{
	if (n->wait_q_enabled)
		adapter->cmd_wait_q.status = status;
}

} // namespace

bool mwifiex_free_scan_pending(mwifiex_adapter *adapter)
{
	bool any = false;
	for (;;) {
		mwifiex_cmd_node *n;
		{
			guard<irqsave> g;
			if (list_empty(&adapter->scan_pending_q))
				break;
			n = list_first_entry(&adapter->scan_pending_q, mwifiex_cmd_node, list);
			list_del(&n->list);
		}
		n->wait_q_enabled = 0;
		mwifiex_insert_cmd_to_free_q(adapter, n);
		any = true;
	}
	return any;
}

namespace {

void forget_curr_cmd(mwifiex_adapter *adapter)
{
	guard<irqsave> g;
	adapter->curr_cmd = nullptr;
}

int dnld_cmd_to_fw(mwifiex_private *priv, mwifiex_cmd_node *cmd_node)
{
	mwifiex_adapter *adapter = priv->adapter;
	skbuff *skb = cmd_node->cmd_skb;
	host_cmd *cmd = skb && skb->len >= MW_CMD_HDR_SIZE ? cmd_of(skb) : nullptr;
	u16 size = cmd ? cmd->size.get() : 0;
	if (!cmd || !size || size > MWIFIEX_SIZE_OF_CMD_BUFFER) {
		dev_err(adapter->dev, "DNLD_CMD: host_cmd is null or cmd size is 0, not sending\n");
		set_waiter_status(adapter, cmd_node, -1);
		mwifiex_insert_cmd_to_free_q(adapter, cmd_node);
		return -1;
	}
	u16 cmd_code = cmd->command.get();
	if (adapter->hw_status == MWIFIEX_HW_STATUS_RESET && cmd_code != MW_CMD_FUNC_INIT &&
	    cmd_code != MW_CMD_FUNC_SHUTDOWN) {
		dev_err(adapter->dev, "DNLD_CMD: FW in reset state, ignore cmd %#x\n", cmd_code);
		set_waiter_status(adapter, cmd_node, -1);
		mwifiex_insert_cmd_to_free_q(adapter, cmd_node);
		return -1;
	}
	adapter->seq_num++;
	cmd->seq_num.set(mw_seq_word(adapter->seq_num, priv->bss_num, priv->bss_type));
	{
		guard<irqsave> g;
		adapter->curr_cmd = cmd_node;
	}
	if (skb->len > size)
		skb_trim(skb, size);
	else if (skb->len < size)
		skb_put(skb, size - skb->len);

	int ret;
	if (adapter->iface_type == MWIFIEX_USB) {
		mw_le32 *type = reinterpret_cast<mw_le32 *>(skb_push(skb, 4));
		type->set(MW_USB_TYPE_CMD);
		adapter->cmd_sent = 1;
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_CMD, skb, nullptr);
		if (ret == -EBUSY) {
			/* The bus keeps the buffer and sends it later: counted as sent. */
			cmd_node->cmd_skb = nullptr;
			ret = 0;
		} else {
			skb_pull(skb, 4);
		}
	} else {
		skb_push(skb, INTF_HEADER_LEN);
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_CMD, skb, nullptr);
		skb_pull(skb, INTF_HEADER_LEN);
	}
	if (ret == -1) {
		dev_err(adapter->dev, "DNLD_CMD: host to card failed\n");
		if (adapter->iface_type == MWIFIEX_USB)
			adapter->cmd_sent = 0;
		set_waiter_status(adapter, cmd_node, -1);
		mwifiex_insert_cmd_to_free_q(adapter, cmd_node);
		forget_curr_cmd(adapter);
		adapter->dbg.num_cmd_host_to_card_failure++;
		return -1;
	}
	u16 i = adapter->dbg.last_cmd_index = u16((adapter->dbg.last_cmd_index + 1) % DBG_CMD_NUM);
	adapter->dbg.last_cmd_id[i] = cmd_code;
	adapter->dbg.last_cmd_act[i] = size >= 10 ? reinterpret_cast<mw_le16 *>(cmd + 1)->get() : 0;
	mod_timer(&adapter->cmd_timer, jiffies + msecs_to_jiffies(MWIFIEX_TIMER_10S));
	return 0;
}

/* Host sleep ends with any command but its own configuration. */
void hs_ends_with(mwifiex_adapter *adapter, u16 cmd_code)
{
	if (cmd_code != MW_CMD_802_11_HS_CFG_ENH && adapter->hs_activated) {
		adapter->is_hs_configured = 0;
		adapter->hs_activated = 0;
	}
}

} // namespace

/* ---- Slots ---- */

int mwifiex_alloc_cmd_buffer(mwifiex_adapter *adapter)
{
	auto *pool = static_cast<mwifiex_cmd_node *>(
		kmalloc(sizeof(mwifiex_cmd_node) * MWIFIEX_NUM_OF_CMD_BUFFER, GFP_KERNEL | __GFP_ZERO));
	if (!pool)
		return -ENOMEM;
	adapter->cmd_pool = pool;
	for (int i = 0; i < MWIFIEX_NUM_OF_CMD_BUFFER; i++) {
		/* Room in front for the bus header or the USB type word. */
		skbuff *skb = alloc_skb(MWIFIEX_SIZE_OF_CMD_BUFFER + 2 * INTF_HEADER_LEN, GFP_ATOMIC);
		if (!skb) {
			dev_err(adapter->dev, "ALLOC_CMD_BUF: out of memory\n");
			return -1;
		}
		skb_reserve(skb, 2 * INTF_HEADER_LEN);
		pool[i].skb = skb;
	}
	for (int i = 0; i < MWIFIEX_NUM_OF_CMD_BUFFER; i++)
		mwifiex_insert_cmd_to_free_q(adapter, &pool[i]);
	return 0;
}

int mwifiex_free_cmd_buffer(mwifiex_adapter *adapter)
{
	mwifiex_cmd_node *pool = adapter->cmd_pool;
	if (!pool)
		return 0;
	for (int i = 0; i < MWIFIEX_NUM_OF_CMD_BUFFER; i++) {
		if (pool[i].skb)
			kfree_skb(pool[i].skb);
		if (pool[i].resp_skb) {
			if (adapter->iface_type == MWIFIEX_USB)
				adapter->if_ops.cmd_response_complete(adapter, pool[i].resp_skb);
			else
				kfree_skb(pool[i].resp_skb);
		}
	}
	kfree(pool);
	adapter->cmd_pool = nullptr;
	return 0;
}

void mwifiex_insert_cmd_to_free_q(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node)
{
	if (!cmd_node)
		return;
	if (cmd_node->wait_q_enabled)
		mwifiex_complete_cmd(adapter, cmd_node);
	cmd_node->cmd_oid = 0;
	cmd_node->cmd_flag = 0;
	cmd_node->data_buf = nullptr;
	cmd_node->wait_q_enabled = 0;
	cmd_node->condition = nullptr;
	if (!cmd_node->cmd_skb)
		cmd_node->cmd_skb = cmd_node->skb;
	reset_cmd_buf(cmd_node);
	if (cmd_node->resp_skb) {
		adapter->if_ops.cmd_response_complete(adapter, cmd_node->resp_skb);
		cmd_node->resp_skb = nullptr;
	}
	guard<irqsave> g;
	list_add_tail(&cmd_node->list, &adapter->cmd_free_q);
}

void mwifiex_insert_cmd_to_pending_q(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node, u32 add_tail)
{
	host_cmd *cmd = cmd_node->cmd_skb ? cmd_of(cmd_node->cmd_skb) : nullptr;
	if (!cmd) {
		dev_err(adapter->dev, "QUEUE_CMD: host_cmd is NULL\n");
		return;
	}
	u16 command = cmd->command.get();
	if (command == MW_CMD_802_11_PS_MODE_ENH) {
		u16 action = reinterpret_cast<mwifiex_ps_mode_enh *>(cmd + 1)->action.get();
		/* Sleep-related requests overtake the queue while the card is not awake. */
		if ((action == 0x0002 || action == MW_PS_DIS_AUTO) && adapter->ps_state != PS_STATE_AWAKE)
			add_tail = 0;
	}
	guard<irqsave> g;
	if (add_tail)
		list_add_tail(&cmd_node->list, &adapter->cmd_pending_q);
	else
		list_add(&cmd_node->list, &adapter->cmd_pending_q);
}

int is_command_pending(mwifiex_adapter *adapter)
{
	guard<irqsave> g;
	return !list_empty(&adapter->cmd_pending_q);
}

/* ---- Issue ---- */

int mwifiex_send_cmd_async(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf)
{
	mwifiex_adapter *adapter = priv ? priv->adapter : nullptr;
	if (!adapter) {
		printk(KERN_ERR "mwifiex: PREP_CMD: adapter is NULL\n");
		return -1;
	}
	/* Taken now: a refused command leaves no wait behind for the next issuer's command. */
	u16 wait_required = adapter->cmd_wait_q_required;
	adapter->cmd_wait_q_required = 0;
	if (adapter->is_suspended) {
		dev_err(adapter->dev, "PREP_CMD: device in suspended state\n");
		return -1;
	}
	if (adapter->surprise_removed) {
		dev_err(adapter->dev, "PREP_CMD: card is removed\n");
		return -1;
	}
	if (adapter->hw_status == MWIFIEX_HW_STATUS_RESET && cmd_no != MW_CMD_FUNC_INIT) {
		dev_err(adapter->dev, "PREP_CMD: FW in reset state\n");
		return -1;
	}
	mwifiex_cmd_node *n = get_cmd_node(adapter);
	if (!n) {
		dev_err(adapter->dev, "PREP_CMD: no free cmd node\n");
		return -1;
	}
	n->priv = priv;
	n->cmd_oid = cmd_oid;
	mwifiex_cmd_wait wait = {};
	if (wait_required) {
		n->wait_q_enabled = wait_required;
		n->condition = &wait;
	}
	n->data_buf = data_buf;
	n->cmd_skb = n->skb;
	if (!n->cmd_skb) {
		dev_err(adapter->dev, "PREP_CMD: no free cmd buf\n");
		n->wait_q_enabled = 0;
		mwifiex_insert_cmd_to_free_q(adapter, n);
		return -1;
	}
	skb_put(n->cmd_skb, MWIFIEX_CMD_INIT_SIZE);
	memset(n->cmd_skb->data, 0, MWIFIEX_CMD_INIT_SIZE);
	host_cmd *cmd = cmd_of(n->cmd_skb);
	cmd->command.set(cmd_no);
	cmd->result.set(0);

	int ret;
	if (cmd_no == MW_CMD_PASSTHROUGH) {
		auto *rec = static_cast<mwifiex_ds_misc_cmd *>(data_buf);
		/* The slot's buffer is the limit. */
		if (!rec || rec->len < MW_CMD_HDR_SIZE || rec->len > MWIFIEX_SIZE_OF_CMD_BUFFER) {
			ret = -1;
		} else {
			skb_trim(n->cmd_skb, 0);
			memcpy(skb_put(n->cmd_skb, rec->len), rec->cmd, rec->len);
			n->cmd_flag |= CMD_F_HOSTCMD;
			ret = 0;
		}
	} else if (cmd_no >= MW_CMD_UAP_SYS_CONFIG && cmd_no <= MW_CMD_UAP_BSS_STOP) {
		ret = mwifiex_uap_prepare_cmd(priv, cmd_no, cmd_action, cmd_oid, data_buf, cmd);
	} else {
		ret = mwifiex_sta_prepare_cmd(priv, cmd_no, cmd_action, cmd_oid, data_buf, cmd);
	}
	if (ret) {
		dev_err(adapter->dev, "PREP_CMD: cmd %#x preparation failed\n", cmd_no);
		n->wait_q_enabled = 0;
		mwifiex_insert_cmd_to_free_q(adapter, n);
		return -1;
	}
	if (cmd_no == MW_CMD_802_11_SCAN) {
		mwifiex_queue_scan_cmd(priv, n);
		return 0;
	}
	bool waits = n->wait_q_enabled;
	mwifiex_insert_cmd_to_pending_q(adapter, n, 1);
	mwifiex_queue_main_work(adapter);
	if (waits)
		return mwifiex_wait_queue_complete(adapter, n, &wait);
	return 0;
}

int mwifiex_send_cmd_sync(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf)
{
	priv->adapter->cmd_wait_q_required = 1;
	return mwifiex_send_cmd_async(priv, cmd_no, cmd_action, cmd_oid, data_buf);
}

int mwifiex_complete_cmd(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node)
{
	__atomic_sub_fetch(&adapter->cmd_pending, 1, __ATOMIC_RELAXED);
	if (mwifiex_cmd_wait *w = cmd_node->condition) {
		cmd_node->condition = nullptr;
		w->status = adapter->cmd_wait_q.status;
		__atomic_store_n(&w->woken, 1, __ATOMIC_RELEASE);
	}
	if (adapter->cmd_wait_q.status == MWIFIEX_ETIMEDOUT)
		dev_err(adapter->dev, "cmd timeout\n");
	else
		wake_up_interruptible(&adapter->cmd_wait_q.wait);
	return 0;
}

int mwifiex_exec_next_cmd(mwifiex_adapter *adapter)
{
	if (adapter->curr_cmd) {
		dev_err(adapter->dev, "EXEC_NEXT_CMD: cmd in processing\n");
		return -1;
	}
	mwifiex_cmd_node *n;
	{
		guard<irqsave> g;
		if (list_empty(&adapter->cmd_pending_q))
			return 0;
		if (adapter->ps_state != PS_STATE_AWAKE) {
			dev_err(adapter->dev, "%s: cannot send cmd in sleep state, this should not happen\n",
				"mwifiex_exec_next_cmd");
			return 0;
		}
		n = list_first_entry(&adapter->cmd_pending_q, mwifiex_cmd_node, list);
		list_del(&n->list);
	}
	u16 cmd_code = n->cmd_skb && n->cmd_skb->len >= MW_CMD_HDR_SIZE ? cmd_of(n->cmd_skb)->command.get() : 0;
	int ret = dnld_cmd_to_fw(n->priv, n);
	hs_ends_with(adapter, cmd_code);
	return ret;
}

/* ---- Responses ---- */

int mwifiex_process_cmdresp(mwifiex_adapter *adapter)
{
	del_timer(&adapter->cmd_timer);
	mwifiex_cmd_node *curr = adapter->curr_cmd;
	if (!curr || !curr->resp_skb) {
		dev_err(adapter->dev, "CMD_RESP: NULL curr_cmd, %#x\n",
			reinterpret_cast<host_cmd *>(adapter->upld_buf)->command.get());
		return -1;
	}
	adapter->num_cmd_timeout = 0;
	skbuff *rskb = curr->resp_skb;
	if (rskb->len < MW_CMD_HDR_SIZE) {
		dev_err(adapter->dev, "CMD_RESP: invalid cmd resp\n");
		set_waiter_status(adapter, curr, -1);
		mwifiex_insert_cmd_to_free_q(adapter, curr);
		forget_curr_cmd(adapter);
		return -1;
	}
	host_cmd *resp = cmd_of(rskb);
	/* Handlers read within the size field; never let it claim more than arrived. */
	if (resp->size.get() > rskb->len)
		resp->size.set(u16(rskb->len));
	if (curr->cmd_flag & CMD_F_CANCELED) {
		dev_err(adapter->dev, "CMD_RESP: %#x been canceled\n", resp->command.get());
		mwifiex_insert_cmd_to_free_q(adapter, curr);
		forget_curr_cmd(adapter);
		return -1;
	}
	if ((curr->cmd_flag & CMD_F_HOSTCMD) && curr->data_buf) {
		auto *rec = static_cast<mwifiex_ds_misc_cmd *>(curr->data_buf);
		u32 n = mw_min_t(u32, resp->size.get(), MWIFIEX_SIZE_OF_CMD_BUFFER);
		rec->len = n;
		memcpy(rec->cmd, resp, n);
	}
	u16 orig = resp->command.get();
	mwifiex_private *priv = mwifiex_get_priv_by_id(adapter, mw_seq_bss_num(resp->seq_num.get()),
						       mw_seq_bss_type(resp->seq_num.get()));
	if (!priv)
		priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	u16 cmdresp_no = orig & 0x0fff;
	resp->command.set(cmdresp_no);
	u16 i = adapter->dbg.last_cmd_resp_index = u16((adapter->dbg.last_cmd_resp_index + 1) % DBG_CMD_NUM);
	adapter->dbg.last_cmd_resp_id[i] = orig;

	if (!(orig & MW_CMD_RESP_BIT)) {
		dev_err(adapter->dev, "CMD_RESP: invalid cmd resp\n");
		set_waiter_status(adapter, curr, -1);
		mwifiex_insert_cmd_to_free_q(adapter, curr);
		forget_curr_cmd(adapter);
		return -1;
	}
	int ret;
	if (curr->cmd_flag & CMD_F_HOSTCMD) {
		curr->cmd_flag &= ~CMD_F_HOSTCMD;
		if (!resp->result.get() && cmdresp_no == MW_CMD_802_11_HS_CFG_ENH)
			mwifiex_ret_802_11_hs_cfg(priv, resp);
		ret = 0;
	} else {
		ret = mwifiex_process_sta_cmdresp(priv, cmdresp_no, resp);
	}
	if (adapter->hw_status == MWIFIEX_HW_STATUS_INITIALIZING) {
		if (ret) {
			dev_err(adapter->dev, "%s: cmd %#x failed during initialization\n", "mwifiex_process_cmdresp",
				cmdresp_no);
			/* The start-up issuer waits on this slot: it must hear of the failure, not sleep on. */
			if (adapter->curr_cmd) {
				set_waiter_status(adapter, adapter->curr_cmd, -1);
				mwifiex_insert_cmd_to_free_q(adapter, adapter->curr_cmd);
				forget_curr_cmd(adapter);
			}
			mwifiex_init_fw_complete(adapter);
			return -1;
		}
		if (adapter->last_init_cmd == cmdresp_no)
			adapter->hw_status = MWIFIEX_HW_STATUS_INIT_DONE;
	}
	if (adapter->curr_cmd) {
		set_waiter_status(adapter, adapter->curr_cmd, ret);
		mwifiex_insert_cmd_to_free_q(adapter, adapter->curr_cmd);
		forget_curr_cmd(adapter);
	}
	return ret;
}

void mwifiex_cmd_timeout_func(unsigned long function_context)
{
	auto *adapter = reinterpret_cast<mwifiex_adapter *>(function_context);
	adapter->num_cmd_timeout++;
	adapter->dbg.num_cmd_timeout++;
	mwifiex_cmd_node *n = adapter->curr_cmd;
	if (!n)
		return;
	mwifiex_dbg &d = adapter->dbg;
	d.timeout_cmd_id = d.last_cmd_id[d.last_cmd_index];
	d.timeout_cmd_act = d.last_cmd_act[d.last_cmd_index];
	timeval tv;
	do_gettimeofday(&tv);
	device *dev = adapter->dev;
	dev_err(dev, "%s: Timeout cmd id (%lu.%lu) = %#x, act = %#x\n", "mwifiex_cmd_timeout_func",
		(unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec, d.timeout_cmd_id, d.timeout_cmd_act);
	dev_err(dev, "num_data_h2c_failure = %d\n", d.num_tx_host_to_card_failure);
	dev_err(dev, "num_cmd_h2c_failure = %d\n", d.num_cmd_host_to_card_failure);
	dev_err(dev, "num_cmd_timeout = %d\n", d.num_cmd_timeout);
	dev_err(dev, "num_tx_timeout = %d\n", d.num_tx_timeout);
	dev_err(dev, "last_cmd_index = %d\n", d.last_cmd_index);
	dev_err(dev, "last_cmd_id: %*ph\n", int(sizeof(d.last_cmd_id)), d.last_cmd_id);
	dev_err(dev, "last_cmd_act: %*ph\n", int(sizeof(d.last_cmd_act)), d.last_cmd_act);
	dev_err(dev, "last_cmd_resp_index = %d\n", d.last_cmd_resp_index);
	dev_err(dev, "last_cmd_resp_id: %*ph\n", int(sizeof(d.last_cmd_resp_id)), d.last_cmd_resp_id);
	dev_err(dev, "last_event_index = %d\n", d.last_event_index);
	dev_err(dev, "last_event: %*ph\n", int(sizeof(d.last_event)), d.last_event);
	dev_err(dev, "data_sent=%d cmd_sent=%d\n", adapter->data_sent, adapter->cmd_sent);
	dev_err(dev, "ps_mode=%d ps_state=%d\n", adapter->ps_mode, adapter->ps_state);
	if (n->wait_q_enabled) {
		adapter->cmd_wait_q.status = MWIFIEX_ETIMEDOUT;
		wake_up_interruptible(&adapter->cmd_wait_q.wait);
		mwifiex_cancel_pending_ioctl(adapter);
		adapter->cmd_sent = 0;
	}
	if (adapter->hw_status == MWIFIEX_HW_STATUS_INITIALIZING)
		mwifiex_init_fw_complete(adapter);
	if (adapter->if_ops.card_reset)
		adapter->if_ops.card_reset(adapter);
}

void mwifiex_cancel_all_pending_cmd(mwifiex_adapter *adapter)
{
	{
		guard<irqsave> g;
		mwifiex_cmd_node *c = adapter->curr_cmd;
		if (c && c->wait_q_enabled) {
			c->wait_q_enabled = 0;
			adapter->cmd_wait_q.status = -1;
			mwifiex_complete_cmd(adapter, c);
		}
	}
	for (;;) {
		mwifiex_cmd_node *n;
		{
			guard<irqsave> g;
			if (list_empty(&adapter->cmd_pending_q))
				break;
			n = list_first_entry(&adapter->cmd_pending_q, mwifiex_cmd_node, list);
			list_del(&n->list);
		}
		set_waiter_status(adapter, n, -1);
		mwifiex_insert_cmd_to_free_q(adapter, n);
	}
	mwifiex_free_scan_pending(adapter);
	adapter->scan_processing = 0;
}

/*
 * The waiter of n left on a signal: the record it gave goes with it. Still
 * queued, the slot is never sent; in flight, its response is dropped. A
 * slot that completed (and may serve another issuer now) is left alone.
 */
void mwifiex_cancel_cmd_wait(mwifiex_adapter *adapter, mwifiex_cmd_node *n, mwifiex_cmd_wait *wait)
{
	{
		guard<irqsave> g;
		if (!n->wait_q_enabled || wait->woken || n->condition != wait)
			return;
		n->condition = nullptr;
		n->wait_q_enabled = 0;
		n->data_buf = nullptr;
		__atomic_sub_fetch(&adapter->cmd_pending, 1, __ATOMIC_RELAXED);
		if (adapter->curr_cmd == n) {
			n->cmd_flag |= CMD_F_CANCELED;
			return;
		}
		list_del(&n->list);
	}
	mwifiex_insert_cmd_to_free_q(adapter, n);
}

void mwifiex_cancel_pending_ioctl(mwifiex_adapter *adapter)
{
	mwifiex_cmd_node *c = adapter->curr_cmd;
	if (c && c->wait_q_enabled) {
		c->wait_q_enabled = 0;
		c->cmd_flag |= CMD_F_CANCELED;
		/* Completed before it is freed: freeing forgets the waiter. */
		mwifiex_complete_cmd(adapter, c);
		mwifiex_insert_cmd_to_free_q(adapter, c);
		forget_curr_cmd(adapter);
	}
	if (mwifiex_free_scan_pending(adapter))
		adapter->scan_processing = 0;
	/* A timed-out waiter keeps its -145. */
	if (adapter->cmd_wait_q.status != MWIFIEX_ETIMEDOUT)
		adapter->cmd_wait_q.status = -1;
}

/* ---- Events ---- */

int mwifiex_process_event(mwifiex_adapter *adapter)
{
	u32 cause = adapter->event_cause;
	skbuff *skb = adapter->event_skb;
	u16 i = adapter->dbg.last_event_index = u16((adapter->dbg.last_event_index + 1) % DBG_CMD_NUM);
	adapter->dbg.last_event[i] = u16(cause);

	mwifiex_private *priv = mwifiex_get_priv_by_id(adapter, mw_event_bss_num(cause), mw_event_bss_type(cause));
	if (!priv)
		priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	u16 id = mw_event_id(cause);
	adapter->event_cause = id;
	if (skb && priv) {
		mwifiex_rxinfo *ri = MWIFIEX_SKB_RXCB(skb);
		ri->bss_num = priv->bss_num;
		ri->bss_type = priv->bss_type;
	}
	if (id == MW_EVT_PS_AWAKE || id == MW_EVT_PS_SLEEP) {
		priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_STA);
		if (!priv)
			priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	}
	int ret = 0;
	if (priv)
		ret = GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP ? mwifiex_process_uap_event(priv)
								  : mwifiex_process_sta_event(priv);
	adapter->event_cause = 0;
	adapter->event_skb = nullptr;
	if (skb)
		adapter->if_ops.event_complete(adapter, skb);
	return ret;
}

unsigned mwifiex_event_body_len(const mwifiex_adapter *adapter)
{
	const skbuff *skb = adapter->event_skb;
	if (!skb || skb->len < 4)
		return 0;
	return mw_min_t(unsigned, skb->len - 4, MAX_EVENT_SIZE);
}

/* ---- Scan delay ---- */

void scan_delay_timer_fn(unsigned long data)
{
	auto *priv = reinterpret_cast<mwifiex_private *>(data);
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->scan_delay_cnt == MWIFIEX_MAX_SCAN_DELAY_CNT) {
		mwifiex_free_scan_pending(adapter);
		adapter->scan_processing = 0;
		adapter->scan_delay_cnt = 0;
		adapter->empty_tx_q_cnt = 0;
		if (priv->user_scan_cfg) {
			if (priv->scan_request) {
				cfg80211_scan_done(priv->scan_request, true);
				priv->scan_request = nullptr;
			}
			kfree(priv->user_scan_cfg);
			priv->user_scan_cfg = nullptr;
		}
	} else if (__atomic_load_n(&adapter->rx_pkts_queued_while_scan, __ATOMIC_RELAXED)) {
		adapter->empty_tx_q_cnt = 0;
		mod_timer(&priv->scan_delay_timer, jiffies + msecs_to_jiffies(MWIFIEX_SCAN_DELAY_MSEC));
		adapter->scan_delay_cnt++;
	} else if (adapter->empty_tx_q_cnt >= MWIFIEX_MAX_EMPTY_TX_Q_CNT - 1) {
		adapter->scan_delay_cnt = 0;
		{
			guard<irqsave> g;
			if (!list_empty(&adapter->scan_pending_q)) {
				auto *n = list_first_entry(&adapter->scan_pending_q, mwifiex_cmd_node, list);
				list_del(&n->list);
				list_add(&n->list, &adapter->cmd_pending_q);
			}
		}
		mwifiex_queue_main_work(adapter);
	} else {
		adapter->empty_tx_q_cnt++;
		mod_timer(&priv->scan_delay_timer, jiffies + msecs_to_jiffies(MWIFIEX_SCAN_DELAY_MSEC));
		adapter->scan_delay_cnt++;
	}
	__atomic_store_n(&adapter->rx_pkts_queued_while_scan, 0, __ATOMIC_RELAXED);
}

/* ---- Power save ---- */

namespace {

void dnld_sleep_confirm_cmd(mwifiex_adapter *adapter)
{
	mwifiex_private *priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	if (!priv || !adapter->sleep_cfm)
		return;
	auto *cfm = reinterpret_cast<mwifiex_sleep_confirm *>(adapter->sleep_cfm->data);
	cfm->hdr.seq_num.set(mw_seq_word(adapter->seq_num, priv->bss_num, priv->bss_type));
	adapter->seq_num++;
	int ret;
	if (adapter->iface_type == MWIFIEX_USB) {
		skbuff *skb = alloc_skb(sizeof(*cfm) + 4, GFP_ATOMIC);
		if (!skb)
			return;
		u8 *p = skb_put(skb, sizeof(*cfm) + 4);
		reinterpret_cast<mw_le32 *>(p)->set(MW_USB_TYPE_CMD);
		memcpy(p + 4, cfm, sizeof(*cfm));
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_CMD, skb, nullptr);
		if (ret != -EBUSY)
			kfree_skb(skb);
	} else {
		skb_push(adapter->sleep_cfm, INTF_HEADER_LEN);
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_CMD, adapter->sleep_cfm, nullptr);
		skb_pull(adapter->sleep_cfm, INTF_HEADER_LEN);
	}
	if (ret == -1) {
		dev_err(adapter->dev, "SLEEP_CFM: failed\n");
		adapter->dbg.num_cmd_sleep_cfm_host_to_card_failure++;
		return;
	}
	if (GET_BSS_ROLE(priv) != MWIFIEX_BSS_ROLE_STA)
		return;
	bool no_resp = !cfm->resp_ctrl.get();
	adapter->ps_state = no_resp ? PS_STATE_SLEEP : PS_STATE_SLEEP_CFM;
	if (no_resp && adapter->is_hs_configured && !adapter->sleep_period.period) {
		adapter->pm_wakeup_card_req = 1;
		if (mwifiex_private *sta = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_STA))
			mwifiex_hs_activated_event(sta, 1);
	}
}

} // namespace

void mwifiex_check_ps_cond(mwifiex_adapter *adapter)
{
	if (!adapter->cmd_sent && !adapter->curr_cmd && !card_rx_rcvd(adapter))
		dnld_sleep_confirm_cmd(adapter);
}

void mwifiex_process_sleep_confirm_resp(mwifiex_adapter *adapter, u8 *pbuf, u32 upld_len)
{
	if (!upld_len) {
		dev_err(adapter->dev, "%s: cmd size is 0\n", "mwifiex_process_sleep_confirm_resp");
		return;
	}
	auto *cmd = reinterpret_cast<host_cmd *>(pbuf);
	u16 id = upld_len >= 2 ? cmd->command.get() & MW_CMD_ID_MASK : 0;
	u16 result = upld_len >= MW_CMD_HDR_SIZE ? cmd->result.get() : 0;
	if (id != MW_CMD_802_11_PS_MODE_ENH || upld_len < MW_CMD_HDR_SIZE) {
		dev_err(adapter->dev, "%s: rcvd unexpected resp for cmd %#x, result = %x\n",
			"mwifiex_process_sleep_confirm_resp", id, result);
		return;
	}
	if (result) {
		dev_err(adapter->dev, "%s: sleep confirm cmd failed\n", "mwifiex_process_sleep_confirm_resp");
		adapter->pm_wakeup_card_req = 0;
		adapter->ps_state = PS_STATE_AWAKE;
		return;
	}
	adapter->pm_wakeup_card_req = 1;
	if (adapter->is_hs_configured)
		if (mwifiex_private *priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY))
			mwifiex_hs_activated_event(priv, 1);
	adapter->ps_state = PS_STATE_SLEEP;
	cmd->command.set(MW_CMD_802_11_PS_MODE_ENH);
	cmd->seq_num.set(cmd->seq_num.get() & 0xff);
}

int mwifiex_cmd_enh_power_mode(mwifiex_private *priv, host_cmd *cmd, u16 cmd_action, u16 ps_bitmap,
			       mwifiex_ds_auto_ds *auto_ds)
{
	mwifiex_adapter *adapter = priv->adapter;
	auto *pm = reinterpret_cast<mwifiex_ps_mode_enh *>(cmd + 1);
	cmd->command.set(MW_CMD_802_11_PS_MODE_ENH);
	if (cmd_action == MW_PS_DIS_AUTO || cmd_action == MW_PS_GET) {
		pm->action.set(cmd_action);
		pm->params_bitmap.set(ps_bitmap);
		cmd->size.set(MW_CMD_HDR_SIZE + sizeof(*pm));
	} else if (cmd_action == MW_PS_EN_AUTO) {
		pm->action.set(cmd_action);
		pm->params_bitmap.set(ps_bitmap);
		u8 *tlv = reinterpret_cast<u8 *>(pm + 1);
		if (ps_bitmap & MW_BITMAP_STA_PS) {
			mwifiex_ps_param ps;
			ps.null_pkt_interval.set(adapter->null_pkt_interval);
			ps.multiple_dtims.set(adapter->multiple_dtim);
			ps.bcn_miss_timeout.set(adapter->bcn_miss_time_out);
			ps.local_listen_interval.set(adapter->local_listen_interval);
			ps.adhoc_wake_period.set(adapter->adhoc_awake_period);
			ps.mode.set(adapter->enhanced_ps_mode);
			ps.delay_to_ps.set(adapter->delay_to_ps);
			mwifiex_put_tlv(tlv, MW_TLV_PS_PARAM, &ps, sizeof(ps));
		}
		if (ps_bitmap & MW_BITMAP_AUTO_DS) {
			mw_le16 idle;
			idle.set(auto_ds ? auto_ds->idle_time : 0);
			mwifiex_put_tlv(tlv, MW_TLV_AUTO_DS_PARAM, &idle, sizeof(idle));
		}
		cmd->size.set(u16(tlv - reinterpret_cast<u8 *>(cmd)));
	}
	return 0;
}

int mwifiex_ret_enh_power_mode(mwifiex_private *priv, host_cmd *resp, u32 *ps_mode)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (resp->size.get() < MW_CMD_HDR_SIZE + sizeof(mwifiex_ps_mode_enh))
		return -1;
	auto *pm = reinterpret_cast<mwifiex_ps_mode_enh *>(resp + 1);
	u16 action = pm->action.get(), bitmap = pm->params_bitmap.get();
	if (action == MW_PS_EN_AUTO) {
		if (bitmap & MW_BITMAP_AUTO_DS)
			adapter->is_deep_sleep = 1;
	} else if (action == MW_PS_DIS_AUTO) {
		if (bitmap & MW_BITMAP_AUTO_DS)
			adapter->is_deep_sleep = 0;
		if ((bitmap & MW_BITMAP_STA_PS) && adapter->sleep_period.period) {
			adapter->delay_null_pkt = 0;
			adapter->tx_lock_flag = 0;
			adapter->pps_uapsd_mode = 0;
		}
	} else if (action == MW_PS_GET) {
		adapter->ps_mode = (bitmap & MW_BITMAP_STA_PS) ? MWIFIEX_802_11_POWER_MODE_PSP
							     : MWIFIEX_802_11_POWER_MODE_CAM;
		if (ps_mode)
			*ps_mode = adapter->ps_mode == MWIFIEX_802_11_POWER_MODE_PSP;
	}
	return 0;
}

/* ---- Host sleep ---- */

void mwifiex_hs_activated_event(mwifiex_private *priv, u8 activated)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (activated) {
		if (adapter->is_hs_configured) {
			adapter->hs_activated = 1;
			mwifiex_update_rxreor_flags(adapter, RXREOR_FORCE_NO_DROP);
			adapter->hs_activate_wait_q_woken = 1;
			wake_up_interruptible(&adapter->hs_activate_wait_q);
		}
	} else {
		adapter->hs_activated = 0;
	}
}

void mwifiex_process_hs_config(mwifiex_adapter *adapter)
{
	adapter->if_ops.wakeup(adapter);
	adapter->hs_activated = 0;
	adapter->is_hs_configured = 0;
	adapter->is_suspended = 0;
	if (mwifiex_private *priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY))
		mwifiex_hs_activated_event(priv, 0);
}

int mwifiex_ret_802_11_hs_cfg(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (resp->size.get() < MW_CMD_HDR_SIZE + 2)
		return 0;
	auto *hs = reinterpret_cast<mwifiex_hs_cfg_enh *>(resp + 1);
	if (hs->action.get() == MW_HS_ACTIVATE && adapter->iface_type == MWIFIEX_SDIO) {
		mwifiex_hs_activated_event(priv, 1);
		return 0;
	}
	u32 conditions = resp->size.get() >= MW_CMD_HDR_SIZE + 6 ? hs->cfg.conditions.get() : MW_HS_CFG_CANCEL;
	if (conditions != MW_HS_CFG_CANCEL) {
		adapter->is_hs_configured = 1;
		if (adapter->iface_type == MWIFIEX_USB || adapter->iface_type == MWIFIEX_PCIE)
			mwifiex_hs_activated_event(priv, 1);
	} else {
		adapter->is_hs_configured = 0;
		if (adapter->hs_activated)
			mwifiex_hs_activated_event(priv, 0);
	}
	return 0;
}

/* ---- Hardware specification ---- */

int mwifiex_cmd_get_hw_spec(mwifiex_private *priv, host_cmd *cmd)
{
	auto *hw = reinterpret_cast<mwifiex_hw_spec *>(cmd + 1);
	cmd->command.set(MW_CMD_GET_HW_SPEC);
	cmd->size.set(MW_CMD_HDR_SIZE + sizeof(*hw));
	memcpy(hw->permanent_addr, priv->curr_addr, ETH_ALEN);
	return 0;
}

int mwifiex_ret_get_hw_spec(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (resp->size.get() < MW_CMD_HDR_SIZE + sizeof(mwifiex_hw_spec))
		return -1;
	auto *hw = reinterpret_cast<mwifiex_hw_spec *>(resp + 1);
	adapter->fw_cap_info = hw->fw_cap_info.get();
	u32 cap = adapter->fw_cap_info;
	if (cap & FW_MULTI_BANDS_SUPPORT)
		adapter->fw_bands = u8(((cap >> 8) & 0xf) | (((cap >> 12) & 0x3) << 5));
	else
		adapter->fw_bands = BAND_B;
	adapter->config_bands = adapter->fw_bands;
	if (adapter->fw_bands & BAND_A) {
		if (adapter->fw_bands & BAND_GN) {
			adapter->config_bands |= BAND_AN;
			adapter->fw_bands |= BAND_AN;
			adapter->adhoc_start_band = BAND_A | BAND_AN;
			adapter->adhoc_11n_enabled = 1;
		} else {
			adapter->adhoc_start_band = BAND_A;
		}
		priv->adhoc_channel = 36;
	} else if (adapter->fw_bands & BAND_GN) {
		adapter->adhoc_start_band = BAND_G | BAND_B | BAND_GN;
		priv->adhoc_channel = 6;
		adapter->adhoc_11n_enabled = 1;
	} else if (adapter->fw_bands & BAND_G) {
		adapter->adhoc_start_band = BAND_G | BAND_B;
		priv->adhoc_channel = 6;
	} else if (adapter->fw_bands & BAND_B) {
		adapter->adhoc_start_band = BAND_B;
		priv->adhoc_channel = 6;
	}
	adapter->fw_release_number = hw->fw_release_number.get();
	adapter->number_of_antenna = hw->number_of_antenna.get();
	if (u32 vht = hw->vht_cap_info.get()) {
		adapter->is_hw_11ac_capable = 1;
		adapter->hw_dot_11ac_dev_cap = vht;
		adapter->usr_dot_11ac_dev_cap_bg = vht;
		adapter->usr_dot_11ac_dev_cap_a = vht;
		adapter->hw_dot_11ac_mcs_support = hw->vht_mcs_support.get();
		adapter->usr_dot_11ac_mcs_support = adapter->hw_dot_11ac_mcs_support;
	} else {
		adapter->is_hw_11ac_capable = 0;
	}
	if (priv->curr_addr[0] == 0xff)
		memmove(priv->curr_addr, hw->permanent_addr, ETH_ALEN);
	adapter->region_code = hw->region_code.get();
	if (!mwifiex_is_region_code_valid(adapter->region_code))
		adapter->region_code = 0x10;
	adapter->hw_dot_11n_dev_cap = hw->dot_11n_dev_cap.get();
	adapter->hw_dev_mcs_support = hw->dev_mcs_support;
	if (adapter->if_ops.update_end_port)
		adapter->if_ops.update_end_port(adapter, hw->mp_end_port.get());
	return 0;
}

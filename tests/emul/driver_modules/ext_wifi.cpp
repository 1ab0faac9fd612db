/*
 * A Wi-Fi bus driver as a third party writes one, built against the module
 * kit alone: at load it offers the mwifiex core one card twice, with an
 * operation table whose set-up refuses the first time and whose device
 * registration refuses the second, and logs what the core called and
 * returned. At registration it looks at the adapter the core made for it.
 * Both adds fail, so nothing is left to remove at unload.
 */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/mwifiex/main.h>
#include <qarno/printk.h>
#include <qarno/semaphore.h>
#include <qarno/string.h>

namespace {

struct card {
	bool refuse_setup;
	char calls[64]; /* the table's slots the core called, in order */
};

card the_card;
semaphore add_remove_sem;

void called(mwifiex_adapter *adapter, const char *slot)
{
	card *c = static_cast<card *>(adapter->card);
	strlcat(c->calls, " ", sizeof(c->calls));
	strlcat(c->calls, slot, sizeof(c->calls));
}

int ext_init_interface(mwifiex_adapter *adapter)
{
	called(adapter, "init_interface");
	return static_cast<card *>(adapter->card)->refuse_setup ? -1 : 0;
}

void ext_cleanup_interface(mwifiex_adapter *adapter) { called(adapter, "cleanup_interface"); }

/* The core's adapter as the bus sees it before it has a device of its own. */
int ext_register_device(mwifiex_adapter *adapter)
{
	called(adapter, "register_device");
	strlcpy(adapter->fw_name, "ext_wifi/fw.bin", sizeof(adapter->fw_name));
	int first = -1;
	mwifiex_private *any = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	for (int i = 0; i < adapter->priv_num; i++)
		if (adapter->priv[i] == any)
			first = i;
	pr_info("ext_wifi: register_device: card %s, %d interfaces, bus %d, hw_status %d, first interface %d\n",
		adapter->card == &the_card ? "ours" : "not ours", adapter->priv_num, adapter->iface_type,
		adapter->hw_status, first);
	return -1;
}

void ext_unregister_device(mwifiex_adapter *adapter) { called(adapter, "unregister_device"); }

/* Slots the core calls only for a card that was added: each refuses. */
int ext_prog_fw(mwifiex_adapter *adapter, mwifiex_fw_image *)
{
	called(adapter, "prog_fw");
	return -1;
}
int ext_host_to_card(mwifiex_adapter *adapter, u8, skbuff *, mwifiex_tx_param *)
{
	called(adapter, "host_to_card");
	return -1;
}
int ext_wakeup(mwifiex_adapter *adapter)
{
	called(adapter, "wakeup");
	return -1;
}
int ext_wakeup_complete(mwifiex_adapter *adapter)
{
	called(adapter, "wakeup_complete");
	return -1;
}
int ext_cmd_response_complete(mwifiex_adapter *adapter, skbuff *)
{
	called(adapter, "cmd_response_complete");
	return -1;
}
int ext_event_complete(mwifiex_adapter *adapter, skbuff *)
{
	called(adapter, "event_complete");
	return -1;
}

int add(bool refuse_setup)
{
	/* The core copies the table: this one lives no longer than the call. */
	const mwifiex_if_ops ops = {
		.init_interface = ext_init_interface,
		.cleanup_interface = ext_cleanup_interface,
		.prog_fw = ext_prog_fw,
		.register_device = ext_register_device,
		.unregister_device = ext_unregister_device,
		.host_to_card = ext_host_to_card,
		.wakeup = ext_wakeup,
		.wakeup_complete = ext_wakeup_complete,
		.cmd_response_complete = ext_cmd_response_complete,
		.event_complete = ext_event_complete,
	};
	the_card.refuse_setup = refuse_setup;
	the_card.calls[0] = 0;
	int ret = mwifiex_add_card(&the_card, &add_remove_sem, &ops, MWIFIEX_PCIE);
	pr_info("ext_wifi: add_card %d, the core called:%s\n", ret, the_card.calls);
	return ret;
}

int ext_wifi_init()
{
	sema_init(&add_remove_sem, 1);
	add(true);
	add(false);
	/* Whichever way the core left, it gave the semaphore back. */
	bool released = down_trylock(&add_remove_sem) == 0;
	if (released)
		up(&add_remove_sem);
	pr_info("ext_wifi: semaphore %s\n", released ? "released" : "held");
	return 0;
}

/* Both adds failed: no adapter to remove. */
void ext_wifi_exit() {}

} // namespace

module_init(ext_wifi_init);
module_exit(ext_wifi_exit);
MODULE_LICENSE("Proprietary");

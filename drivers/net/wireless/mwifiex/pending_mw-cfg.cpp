/* Weak stand-ins for functions other mwifiex files define; removed when they land. */
#include "main.h"

// Lets the driver link by giving weak fallbacks: at link time an ordinary definition with the same
// signature wins, and callers stay unchanged. The parameter types must match exactly, since C++
// makes them part of the symbol; a differing definition would not replace the fallback.
// mwifiex_get_priv and mwifiex_queue_tx_pkt, for instance, give way to those in main.cpp and
// netdev.cpp.
#define W __attribute__((weak))
W int mwifiex_send_cmd_async(mwifiex_private *, u16, u16, u32, void *) { return -1; }
// Fails, so callers do not take the command as done: mwifiex_set_mac_address logs the error and
// returns -1.
W int mwifiex_send_cmd_sync(mwifiex_private *, u16, u16, u32, void *) { return -1; }
W u32 mwifiex_get_active_data_rates(mwifiex_private *, u8 *) { return 0; }
W int mwifiex_cmd_append_11n_tlv(mwifiex_private *, mwifiex_bss_desc *, u8 **) { return 0; }
W u32 mwifiex_wmm_process_association_req(mwifiex_private *, u8 **, const u8 *, ieee80211_ht_cap *) { return 0; }
W int mwifiex_cmd_append_11ac_tlv(mwifiex_private *, mwifiex_bss_desc *, u8 **) { return 0; }
W void mwifiex_ralist_add(mwifiex_private *, const u8 *) {}
W void mwifiex_wake_up_net_dev_queue(net_device *, mwifiex_adapter *) {}
W void mwifiex_wmm_setup_queue_priorities(mwifiex_private *, const u8 *) {}
W void mwifiex_wmm_setup_ac_downgrade(mwifiex_private *) {}
W mwifiex_chan_freq_power *mwifiex_get_cfp(mwifiex_private *, u8, u16, u32) { return nullptr; }
W void mwifiex_fill_cap_info(mwifiex_private *, u8, u8 *) {}
W void mwifiex_reset_connect_state(mwifiex_private *, u16) {}
W void mwifiex_stop_net_dev_queue(net_device *, mwifiex_adapter *) {}
W u32 mwifiex_get_supported_rates(mwifiex_private *, u8 *) { return 0; }
W void mwifiex_insert_cmd_to_pending_q(mwifiex_adapter *, mwifiex_cmd_node *, u32) {}
// Answers that the lists are empty. With 0 the main process would see data to send on each pass
// and might not reach its idle exit.
W int mwifiex_wmm_lists_empty(mwifiex_adapter *) { return 1; }
W int mwifiex_complete_cmd(mwifiex_adapter *, mwifiex_cmd_node *) { return 0; }
W mwifiex_private *mwifiex_get_priv(mwifiex_adapter *, u8) { return nullptr; }
W u32 mwifiex_index_to_data_rate(mwifiex_private *, u8, u8) { return 0; }
W const char *mwifiex_11d_code_2_region(u8) { return nullptr; }
W void mwifiex_init_priv_params(mwifiex_private *, net_device *) {}
W void mwifiex_free_priv(mwifiex_private *) {}
W int mwifiex_init_priv(mwifiex_private *) { return 0; }
W int mwifiex_sta_init_cmd(mwifiex_private *, u8) { return 0; }
W void mwifiex_set_sys_config_invalid_data(mwifiex_uap_bss_param *) {}
W int mwifiex_set_secure_params(mwifiex_private *, mwifiex_uap_bss_param *, ap_settings *) { return 0; }
W void mwifiex_set_ht_params(mwifiex_private *, mwifiex_uap_bss_param *, ap_settings *) {}
W void mwifiex_set_uap_rates(mwifiex_uap_bss_param *, ap_settings *) {}
W void mwifiex_set_wmm_params(mwifiex_private *, mwifiex_uap_bss_param *, ap_settings *) {}
// The real function takes over the frame, so this one has to free it or it would leak.
W int mwifiex_queue_tx_pkt(mwifiex_private *, skbuff *skb) { kfree_skb(skb); return 0; }
W void mwifiex_queue_main_work(mwifiex_adapter *) {}

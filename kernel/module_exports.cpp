/*
 * The kernel's exports: what a loadable module may link against. Kept in
 * one place, so that what modules can reach is read at a glance.
 */
#include <qarno/balloon_compaction.h>
#include <qarno/ctype.h>
#include <qarno/dmapool.h>
#include <qarno/dvb_ca_en50221.h>
#include <qarno/dvb_demux.h>
#include <qarno/dvb_dmxdev.h>
#include <qarno/dvb_frontend.h>
#include <qarno/dvbdev.h>
#include <qarno/flex_array.h>
#include <qarno/hid.h>
#include <qarno/input.h>
#include <qarno/kfifo.h>
#include <qarno/llist.h>
#include <qarno/rc-map.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include <qarno/export.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mtd/ubi.h>
#include <qarno/platform_device.h>
#include <qarno/device.h>
#include <qarno/rc-core.h>
#include "../drivers/media/rc/rc-core-priv.h"
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/bitops.h>
#include <asm/cpu-info.h>
#include <asm/traps.h>

/* The compiler's helper for a 64-bit shift by a variable count, from its library. */
extern "C" long long __ashldi3(long long v, int count);

EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(sprintf);
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(malloc_sizes);
EXPORT_SYMBOL(kmem_cache_alloc);
EXPORT_SYMBOL(kmem_cache_free);
EXPORT_SYMBOL(kmem_cache_create);
EXPORT_SYMBOL(kmem_cache_destroy);
EXPORT_SYMBOL(kstrdup);
EXPORT_SYMBOL(__mutex_init);
EXPORT_SYMBOL(mutex_lock);
EXPORT_SYMBOL(mutex_lock_interruptible);
EXPORT_SYMBOL(mutex_lock_killable);
EXPORT_SYMBOL(mutex_trylock);
EXPORT_SYMBOL(mutex_unlock);

/* The string and memory routines and the character classes. */
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(strnlen);
EXPORT_SYMBOL(strcat);
EXPORT_SYMBOL(strncat);
EXPORT_SYMBOL(strlcpy);
EXPORT_SYMBOL(strlcat);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strncmp);
EXPORT_SYMBOL(strcasecmp);
EXPORT_SYMBOL(strncasecmp);
EXPORT_SYMBOL(strnicmp);
EXPORT_SYMBOL(strcpy);
EXPORT_SYMBOL(strncpy);
EXPORT_SYMBOL(strchr);
EXPORT_SYMBOL(strrchr);
EXPORT_SYMBOL(strnchr);
EXPORT_SYMBOL(strspn);
EXPORT_SYMBOL(strcspn);
EXPORT_SYMBOL(strpbrk);
EXPORT_SYMBOL(strsep);
EXPORT_SYMBOL(strstr);
EXPORT_SYMBOL(strnstr);
EXPORT_SYMBOL(memchr);
EXPORT_SYMBOL(memscan);
EXPORT_SYMBOL(memchr_inv);
EXPORT_SYMBOL(skip_spaces);
EXPORT_SYMBOL(strim);
EXPORT_SYMBOL(sysfs_streq);
EXPORT_SYMBOL(strtobool);
EXPORT_SYMBOL(_ctype);

/* The user-space block and string copies (the single values are inline) and the atomic bit operations. */
EXPORT_SYMBOL(__copy_user);
EXPORT_SYMBOL(__copy_user_inatomic);
EXPORT_SYMBOL(__bzero);
EXPORT_SYMBOL(__strncpy_from_user_asm);
EXPORT_SYMBOL(__strncpy_from_user_nocheck_asm);
EXPORT_SYMBOL(__strnlen_user_asm);
EXPORT_SYMBOL(__strnlen_user_nocheck_asm);
EXPORT_SYMBOL(__strlen_user_asm);
EXPORT_SYMBOL(__strlen_user_nocheck_asm);
EXPORT_SYMBOL(__mips_set_bit);
EXPORT_SYMBOL(__mips_clear_bit);
EXPORT_SYMBOL(__mips_change_bit);
EXPORT_SYMBOL(__mips_test_and_set_bit);
EXPORT_SYMBOL(__mips_test_and_clear_bit);
EXPORT_SYMBOL(__mips_test_and_change_bit);
EXPORT_SYMBOL(__mips_test_and_set_bit_lock);
EXPORT_SYMBOL(cpu_data);
EXPORT_SYMBOL(dump_stack);
EXPORT_SYMBOL(sprint_symbol);
EXPORT_SYMBOL(__ashldi3);

EXPORT_SYMBOL(param_ops_byte);
EXPORT_SYMBOL(param_ops_short);
EXPORT_SYMBOL(param_ops_ushort);
EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(param_ops_uint);
EXPORT_SYMBOL(param_ops_long);
EXPORT_SYMBOL(param_ops_ulong);
EXPORT_SYMBOL(param_ops_charp);
EXPORT_SYMBOL(param_ops_bool);
EXPORT_SYMBOL(param_ops_invbool);
EXPORT_SYMBOL(param_ops_bint);
EXPORT_SYMBOL(param_ops_string);
EXPORT_SYMBOL(param_array_ops);

EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);
EXPORT_SYMBOL(__symbol_get);
EXPORT_SYMBOL(__symbol_put);

EXPORT_SYMBOL_GPL(platform_driver_register);
EXPORT_SYMBOL_GPL(platform_driver_unregister);
EXPORT_SYMBOL_GPL(platform_device_register_full);
EXPORT_SYMBOL_GPL(platform_device_unregister);
EXPORT_SYMBOL_GPL(device_create_file);
EXPORT_SYMBOL_GPL(device_remove_file);
EXPORT_SYMBOL(simple_strtoul);

/* The input core: drivers, handlers, multi-touch slots and force feedback. */
EXPORT_SYMBOL(input_event);
EXPORT_SYMBOL(input_inject_event);
EXPORT_SYMBOL(input_grab_device);
EXPORT_SYMBOL(input_release_device);
EXPORT_SYMBOL(input_open_device);
EXPORT_SYMBOL(input_close_device);
EXPORT_SYMBOL(input_flush_device);
EXPORT_SYMBOL(input_register_handle);
EXPORT_SYMBOL(input_unregister_handle);
EXPORT_SYMBOL(input_handler_for_each_handle);
EXPORT_SYMBOL(input_get_keycode);
EXPORT_SYMBOL(input_set_keycode);
EXPORT_SYMBOL(input_scancode_to_scalar);
EXPORT_SYMBOL(input_set_capability);
EXPORT_SYMBOL(input_alloc_absinfo);
EXPORT_SYMBOL(input_set_abs_params);
EXPORT_SYMBOL(input_reset_device);
EXPORT_SYMBOL(input_allocate_device);
EXPORT_SYMBOL(devm_input_allocate_device);
EXPORT_SYMBOL(input_free_device);
EXPORT_SYMBOL(input_register_device);
EXPORT_SYMBOL(input_unregister_device);
EXPORT_SYMBOL(input_register_handler);
EXPORT_SYMBOL(input_unregister_handler);
EXPORT_SYMBOL(input_get_new_minor);
EXPORT_SYMBOL(input_free_minor);
EXPORT_SYMBOL(input_class);
EXPORT_SYMBOL(input_mt_init_slots);
EXPORT_SYMBOL(input_mt_destroy_slots);
EXPORT_SYMBOL(input_mt_report_slot_state);
EXPORT_SYMBOL(input_mt_report_finger_count);
EXPORT_SYMBOL(input_mt_report_pointer_emulation);
EXPORT_SYMBOL(input_mt_sync_frame);
EXPORT_SYMBOL(input_mt_get_slot_by_key);
EXPORT_SYMBOL(input_mt_assign_slots);
EXPORT_SYMBOL(input_ff_create);
EXPORT_SYMBOL(input_ff_destroy);
EXPORT_SYMBOL(input_ff_upload);
EXPORT_SYMBOL(input_ff_erase);
EXPORT_SYMBOL(input_ff_event);
EXPORT_SYMBOL(input_event_from_user);
EXPORT_SYMBOL(input_event_to_user);
EXPORT_SYMBOL(input_ff_effect_from_user);

/* Remote control: receivers, keymaps and raw IR decoders in modules. */
EXPORT_SYMBOL(rc_map_register);
EXPORT_SYMBOL(rc_map_unregister);
EXPORT_SYMBOL(rc_map_get);
EXPORT_SYMBOL(rc_allocate_device);
EXPORT_SYMBOL(rc_free_device);
EXPORT_SYMBOL(rc_register_device);
EXPORT_SYMBOL(rc_unregister_device);
EXPORT_SYMBOL(rc_keydown);
EXPORT_SYMBOL(rc_keydown_notimeout);
EXPORT_SYMBOL(rc_keyup);
EXPORT_SYMBOL(rc_repeat);
EXPORT_SYMBOL(rc_g_keycode_from_table);
EXPORT_SYMBOL(ir_raw_event_store);
EXPORT_SYMBOL(ir_raw_event_store_edge);
EXPORT_SYMBOL(ir_raw_event_store_with_filter);
EXPORT_SYMBOL(ir_raw_event_set_idle);
EXPORT_SYMBOL(ir_raw_event_handle);
EXPORT_SYMBOL(ir_raw_handler_register);
EXPORT_SYMBOL(ir_raw_handler_unregister);
EXPORT_SYMBOL(ir_frame_add);
EXPORT_SYMBOL(ir_frame_reset);

/* HID: transports that add devices, drivers on the bus, and the consumers they connect. */
EXPORT_SYMBOL(hid_allocate_device);
EXPORT_SYMBOL(hid_add_device);
EXPORT_SYMBOL(hid_destroy_device);
EXPORT_SYMBOL(__hid_register_driver);
EXPORT_SYMBOL(hid_unregister_driver);
EXPORT_SYMBOL(hid_connect);
EXPORT_SYMBOL(hid_disconnect);
EXPORT_SYMBOL(hid_ignore);
EXPORT_SYMBOL(hid_match_id);
EXPORT_SYMBOL(hid_parse_report);
EXPORT_SYMBOL(hid_open_report);
EXPORT_SYMBOL(hid_close_report);
EXPORT_SYMBOL(hid_register_report);
EXPORT_SYMBOL(hid_snto32);
EXPORT_SYMBOL(hid_input_report);
EXPORT_SYMBOL(hid_report_raw_event);
EXPORT_SYMBOL(hid_set_field);
EXPORT_SYMBOL(hid_output_report);
EXPORT_SYMBOL(hid_check_keys_pressed);
EXPORT_SYMBOL(hidinput_connect);
EXPORT_SYMBOL(hidinput_disconnect);
EXPORT_SYMBOL(hidinput_hid_event);
EXPORT_SYMBOL(hidinput_report_event);
EXPORT_SYMBOL(hidinput_find_field);
EXPORT_SYMBOL(hidinput_get_led_field);
EXPORT_SYMBOL(hidinput_count_leds);
EXPORT_SYMBOL(hidinput_calc_abs_res);

/* Video capture: nodes, dispatch, devices and sub-devices, file handles, events and controls. */
EXPORT_SYMBOL(__video_register_device);
EXPORT_SYMBOL(video_unregister_device);
EXPORT_SYMBOL(video_device_alloc);
EXPORT_SYMBOL(video_device_release);
EXPORT_SYMBOL(video_device_release_empty);
EXPORT_SYMBOL(video_devdata);
EXPORT_SYMBOL(vidq2_prio_init);
EXPORT_SYMBOL(vidq2_prio_change);
EXPORT_SYMBOL(vidq2_prio_open);
EXPORT_SYMBOL(vidq2_prio_close);
EXPORT_SYMBOL(vidq2_prio_max);
EXPORT_SYMBOL(vidq2_prio_check);
EXPORT_SYMBOL(video_ioctl2);
EXPORT_SYMBOL(video_usercopy);
EXPORT_SYMBOL(vidq_printk_ioctl);
EXPORT_SYMBOL(vidq2_device_register);
EXPORT_SYMBOL(vidq2_device_set_name);
EXPORT_SYMBOL(vidq2_device_disconnect);
EXPORT_SYMBOL(vidq2_device_unregister);
EXPORT_SYMBOL(vidq2_device_put);
EXPORT_SYMBOL(vidq2_device_register_subdev);
EXPORT_SYMBOL(vidq2_device_unregister_subdev);
EXPORT_SYMBOL(vidq2_device_register_subdev_nodes);
EXPORT_SYMBOL(vidq2_subdev_init);
EXPORT_SYMBOL(vidq2_fh_init);
EXPORT_SYMBOL(vidq2_fh_add);
EXPORT_SYMBOL(vidq2_fh_open);
EXPORT_SYMBOL(vidq2_fh_del);
EXPORT_SYMBOL(vidq2_fh_exit);
EXPORT_SYMBOL(vidq2_fh_release);
EXPORT_SYMBOL(vidq2_fh_is_singular);
EXPORT_SYMBOL(vidq2_event_pending);
EXPORT_SYMBOL(vidq2_event_queue);
EXPORT_SYMBOL(vidq2_event_queue_fh);
EXPORT_SYMBOL(vidq2_event_dequeue);
EXPORT_SYMBOL(__vidq2_event_dequeue);
EXPORT_SYMBOL(vidq2_event_subscribe);
EXPORT_SYMBOL(vidq2_event_unsubscribe);
EXPORT_SYMBOL(vidq2_event_unsubscribe_all);
EXPORT_SYMBOL(vidq2_event_subdev_unsubscribe);
EXPORT_SYMBOL(vidq2_video_std_frame_period);
EXPORT_SYMBOL(vidq2_video_std_construct);
EXPORT_SYMBOL(vidq2_norm_to_name);
EXPORT_SYMBOL(vidq2_ctrl_handler_init);
EXPORT_SYMBOL(vidq2_ctrl_handler_free);
EXPORT_SYMBOL(vidq2_ctrl_new_std);
EXPORT_SYMBOL(vidq2_ctrl_new_std_menu);
EXPORT_SYMBOL(vidq2_ctrl_new_std_menu_items);
EXPORT_SYMBOL(vidq2_ctrl_new_int_menu);
EXPORT_SYMBOL(vidq2_ctrl_new_custom);
EXPORT_SYMBOL(vidq2_ctrl_add_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_add_handler);
EXPORT_SYMBOL(vidq2_ctrl_radio_filter);
EXPORT_SYMBOL(vidq2_ctrl_cluster);
EXPORT_SYMBOL(vidq2_ctrl_auto_cluster);
EXPORT_SYMBOL(vidq2_ctrl_find);
EXPORT_SYMBOL(vidq2_ctrl_activate);
EXPORT_SYMBOL(vidq2_ctrl_grab);
EXPORT_SYMBOL(vidq2_ctrl_modify_range);
EXPORT_SYMBOL(vidq2_ctrl_notify);
EXPORT_SYMBOL(vidq2_ctrl_handler_setup);
EXPORT_SYMBOL(vidq2_ctrl_g_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_g_ctrl_int64);
EXPORT_SYMBOL(vidq2_ctrl_s_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_s_ctrl_int64);
EXPORT_SYMBOL(vidq2_queryctrl);
EXPORT_SYMBOL(vidq2_querymenu);
EXPORT_SYMBOL(vidq2_g_ctrl);
EXPORT_SYMBOL(vidq2_s_ctrl);
EXPORT_SYMBOL(vidq2_g_ext_ctrls);
EXPORT_SYMBOL(vidq2_try_ext_ctrls);
EXPORT_SYMBOL(vidq2_s_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_queryctrl);
EXPORT_SYMBOL(vidq2_subdev_querymenu);
EXPORT_SYMBOL(vidq2_subdev_g_ctrl);
EXPORT_SYMBOL(vidq2_subdev_s_ctrl);
EXPORT_SYMBOL(vidq2_subdev_g_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_try_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_s_ext_ctrls);
EXPORT_SYMBOL(vidq2_ctrl_subscribe_event);
EXPORT_SYMBOL(vidq2_ctrl_subdev_subscribe_event);
EXPORT_SYMBOL(vidq2_ctrl_poll);
EXPORT_SYMBOL(vidq2_ctrl_log_status);
EXPORT_SYMBOL(vidq2_ctrl_subdev_log_status);
EXPORT_SYMBOL(vidq2_ctrl_handler_log_status);
EXPORT_SYMBOL(vidq2_ctrl_get_name);
EXPORT_SYMBOL(vidq2_ctrl_get_menu);
EXPORT_SYMBOL(vidq2_ctrl_fill);

/* Digital TV: adapters and their nodes, the ring buffer, the software demux with its devices, frontends and CA slots. */
EXPORT_SYMBOL(dvb_register_adapter);
EXPORT_SYMBOL(dvb_unregister_adapter);
EXPORT_SYMBOL(dvb_register_device);
EXPORT_SYMBOL(dvb_unregister_device);
EXPORT_SYMBOL(dvb_generic_open);
EXPORT_SYMBOL(dvb_generic_release);
EXPORT_SYMBOL(dvb_generic_ioctl);
EXPORT_SYMBOL(dvb_usercopy);
EXPORT_SYMBOL(dvb_ringbuffer_init);
EXPORT_SYMBOL(dvb_ringbuffer_empty);
EXPORT_SYMBOL(dvb_ringbuffer_free);
EXPORT_SYMBOL(dvb_ringbuffer_avail);
EXPORT_SYMBOL(dvb_ringbuffer_flush);
EXPORT_SYMBOL(dvb_ringbuffer_reset);
EXPORT_SYMBOL(dvb_ringbuffer_flush_spinlock_wakeup);
EXPORT_SYMBOL(dvb_ringbuffer_read);
EXPORT_SYMBOL(dvb_ringbuffer_read_user);
EXPORT_SYMBOL(dvb_ringbuffer_write);
EXPORT_SYMBOL(intlog2);
EXPORT_SYMBOL(intlog10);
EXPORT_SYMBOL(dvb_dmx_init);
EXPORT_SYMBOL(dvb_dmx_release);
EXPORT_SYMBOL(dvb_dmx_swfilter_packets);
EXPORT_SYMBOL(dvb_dmx_swfilter);
EXPORT_SYMBOL(dvb_dmx_swfilter_204);
EXPORT_SYMBOL(dvb_dmx_swfilter_raw);
EXPORT_SYMBOL(dvb_dmxdev_init);
EXPORT_SYMBOL(dvb_dmxdev_release);
EXPORT_SYMBOL(dvb_register_frontend);
EXPORT_SYMBOL(dvb_unregister_frontend);
EXPORT_SYMBOL(dvb_frontend_detach);
EXPORT_SYMBOL(dvb_frontend_suspend);
EXPORT_SYMBOL(dvb_frontend_resume);
EXPORT_SYMBOL(dvb_frontend_reinitialise);
EXPORT_SYMBOL(dvb_frontend_sleep_until);
EXPORT_SYMBOL(timeval_usec_diff);
EXPORT_SYMBOL(dvb_ca_en50221_init);
EXPORT_SYMBOL(dvb_ca_en50221_release);
EXPORT_SYMBOL(dvb_ca_en50221_camchange_irq);
EXPORT_SYMBOL(dvb_ca_en50221_camready_irq);
EXPORT_SYMBOL(dvb_ca_en50221_frda_irq);

/* The library's FIFOs, flexible arrays and lock-less lists, and the DMA pools. */
EXPORT_SYMBOL(__kfifo_alloc);
EXPORT_SYMBOL(__kfifo_init);
EXPORT_SYMBOL(__kfifo_free);
EXPORT_SYMBOL(__kfifo_in);
EXPORT_SYMBOL(__kfifo_out);
EXPORT_SYMBOL(__kfifo_out_peek);
EXPORT_SYMBOL(__kfifo_from_user);
EXPORT_SYMBOL(__kfifo_to_user);
EXPORT_SYMBOL(__kfifo_dma_in_prepare);
EXPORT_SYMBOL(__kfifo_dma_out_prepare);
EXPORT_SYMBOL(__kfifo_max_r);
EXPORT_SYMBOL(__kfifo_len_r);
EXPORT_SYMBOL(__kfifo_in_r);
EXPORT_SYMBOL(__kfifo_out_r);
EXPORT_SYMBOL(__kfifo_out_peek_r);
EXPORT_SYMBOL(__kfifo_skip_r);
EXPORT_SYMBOL(__kfifo_from_user_r);
EXPORT_SYMBOL(__kfifo_to_user_r);
EXPORT_SYMBOL(__kfifo_dma_in_prepare_r);
EXPORT_SYMBOL(__kfifo_dma_in_finish_r);
EXPORT_SYMBOL(__kfifo_dma_out_prepare_r);
EXPORT_SYMBOL(__kfifo_dma_out_finish_r);
EXPORT_SYMBOL(flex_array_alloc);
EXPORT_SYMBOL(flex_array_free_parts);
EXPORT_SYMBOL(flex_array_free);
EXPORT_SYMBOL(flex_array_put);
EXPORT_SYMBOL(flex_array_clear);
EXPORT_SYMBOL(flex_array_get);
EXPORT_SYMBOL(flex_array_get_ptr);
EXPORT_SYMBOL(flex_array_prealloc);
EXPORT_SYMBOL(flex_array_shrink);
EXPORT_SYMBOL(llist_add_batch);
EXPORT_SYMBOL(llist_del_first);
EXPORT_SYMBOL(dma_pool_create);
EXPORT_SYMBOL(dma_pool_alloc);
EXPORT_SYMBOL(dma_pool_free);
EXPORT_SYMBOL(dma_pool_destroy);
EXPORT_SYMBOL(dmam_pool_create);
EXPORT_SYMBOL(dmam_pool_destroy);

/* Balloon drivers. */
EXPORT_SYMBOL(balloon_devinfo_alloc);
EXPORT_SYMBOL(balloon_page_enqueue);
EXPORT_SYMBOL(balloon_page_dequeue);

/* Flash: the MTD device table, its checked operations and partitions, for chip drivers in modules. */
EXPORT_SYMBOL_GPL(add_mtd_device);
EXPORT_SYMBOL_GPL(del_mtd_device);
EXPORT_SYMBOL_GPL(register_mtd_user);
EXPORT_SYMBOL_GPL(unregister_mtd_user);
EXPORT_SYMBOL_GPL(__mtd_next_device);
EXPORT_SYMBOL_GPL(mtd_table_mutex);
EXPORT_SYMBOL_GPL(get_mtd_device);
EXPORT_SYMBOL_GPL(get_mtd_device_nm);
EXPORT_SYMBOL_GPL(__get_mtd_device);
EXPORT_SYMBOL_GPL(put_mtd_device);
EXPORT_SYMBOL_GPL(__put_mtd_device);
EXPORT_SYMBOL_GPL(mtd_erase);
EXPORT_SYMBOL_GPL(mtd_point);
EXPORT_SYMBOL_GPL(mtd_unpoint);
EXPORT_SYMBOL_GPL(mtd_get_unmapped_area);
EXPORT_SYMBOL_GPL(mtd_read);
EXPORT_SYMBOL_GPL(mtd_write);
EXPORT_SYMBOL_GPL(mtd_panic_write);
EXPORT_SYMBOL_GPL(mtd_read_oob);
EXPORT_SYMBOL_GPL(mtd_write_oob);
EXPORT_SYMBOL_GPL(mtd_get_fact_prot_info);
EXPORT_SYMBOL_GPL(mtd_read_fact_prot_reg);
EXPORT_SYMBOL_GPL(mtd_get_user_prot_info);
EXPORT_SYMBOL_GPL(mtd_read_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_write_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_lock_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_writev);
EXPORT_SYMBOL_GPL(mtd_lock);
EXPORT_SYMBOL_GPL(mtd_unlock);
EXPORT_SYMBOL_GPL(mtd_is_locked);
EXPORT_SYMBOL_GPL(mtd_block_isbad);
EXPORT_SYMBOL_GPL(mtd_block_markbad);
EXPORT_SYMBOL_GPL(mtd_sync);
EXPORT_SYMBOL_GPL(mtd_suspend);
EXPORT_SYMBOL_GPL(mtd_resume);
EXPORT_SYMBOL_GPL(mtd_erase_callback);
EXPORT_SYMBOL_GPL(mtd_kmalloc_up_to);
EXPORT_SYMBOL_GPL(mtd_device_parse_register);
EXPORT_SYMBOL_GPL(mtd_device_unregister);
EXPORT_SYMBOL_GPL(parse_mtd_partitions);
EXPORT_SYMBOL_GPL(register_mtd_parser);
EXPORT_SYMBOL_GPL(deregister_mtd_parser);
EXPORT_SYMBOL_GPL(add_mtd_partitions);
EXPORT_SYMBOL_GPL(del_mtd_partitions);
EXPORT_SYMBOL_GPL(mtd_add_partition);
EXPORT_SYMBOL_GPL(mtd_del_partition);
EXPORT_SYMBOL_GPL(mtd_is_partition);
EXPORT_SYMBOL_GPL(mtd_get_device_size);

/* UBI volumes for filesystems and drivers in modules. */
EXPORT_SYMBOL_GPL(ubi_open_volume);
EXPORT_SYMBOL_GPL(ubi_open_volume_nm);
EXPORT_SYMBOL_GPL(ubi_open_volume_path);
EXPORT_SYMBOL_GPL(ubi_close_volume);
EXPORT_SYMBOL_GPL(ubi_get_device_info);
EXPORT_SYMBOL_GPL(ubi_get_volume_info);
EXPORT_SYMBOL_GPL(ubi_leb_read);
EXPORT_SYMBOL_GPL(ubi_leb_write);
EXPORT_SYMBOL_GPL(ubi_leb_change);
EXPORT_SYMBOL_GPL(ubi_leb_erase);
EXPORT_SYMBOL_GPL(ubi_leb_unmap);
EXPORT_SYMBOL_GPL(ubi_leb_map);
EXPORT_SYMBOL_GPL(ubi_is_mapped);
EXPORT_SYMBOL_GPL(ubi_sync);
EXPORT_SYMBOL_GPL(ubi_flush);
EXPORT_SYMBOL_GPL(ubi_register_volume_notifier);
EXPORT_SYMBOL_GPL(ubi_unregister_volume_notifier);

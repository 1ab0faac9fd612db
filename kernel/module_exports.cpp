/*
 * The kernel's exports: what a loadable module may link against. Kept in
 * one place, so that what modules can reach is read at a glance.
 */
#include <qarno/balloon_compaction.h>
#include <qarno/export.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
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
#include <asm/traps.h>

/* The compiler's helper for a 64-bit shift by a variable count, from its library. */
extern "C" long long __ashldi3(long long v, int count);

EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(sprintf);
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(strlcpy);
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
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

/* Remote control: the decoder modules and the receivers in modules. */
EXPORT_SYMBOL_GPL(ir_raw_handler_register);
EXPORT_SYMBOL_GPL(ir_raw_handler_unregister);
EXPORT_SYMBOL_GPL(ir_frame_add);
EXPORT_SYMBOL_GPL(ir_frame_reset);
EXPORT_SYMBOL_GPL(rc_keydown);
EXPORT_SYMBOL_GPL(rc_repeat);
EXPORT_SYMBOL_GPL(rc_allocate_device);
EXPORT_SYMBOL_GPL(rc_free_device);
EXPORT_SYMBOL_GPL(rc_register_device);
EXPORT_SYMBOL_GPL(rc_unregister_device);
EXPORT_SYMBOL_GPL(ir_raw_event_store_with_filter);
EXPORT_SYMBOL_GPL(ir_raw_event_handle);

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

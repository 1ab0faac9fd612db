/*
 * Start-up: the initialisation-call runner (what start_kernel has done by
 * the time the command line is parsed, read with the simulated board's
 * boot text, is in main_boot_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/start_kernel.h>
#include <asm/time.h>
#include "tests/ktest/console_text.h"

namespace {

// Checks what do_one_initcall returns, puts right and logs, then compares the linked tables of
// initialisation calls with lists of names. The small functions here return a code or leave the
// processor state disturbed, and a table of cases pairs them with the report expected. The runner
// tests take a ring mark before a call and search the log from there, so older text can't match.
// The order test turns table parts into symbol names and walks them against its lists.
int returns_zero() { return 0; }
int returns_enodev() { return -ENODEV; }
int returns_enomem() { return -ENOMEM; }
int leaves_interrupts_off()
{
	local_irq_disable();
	return 0;
}
int raises_preemption()
{
	preempt_count_add(1);
	return 0;
}
// Does three things wrong at once, to show that one report line carries them all. The count goes
// up by 3, so a runner that merely took one off again would leave it 2 too high.
int breaks_everything()
{
	preempt_count_add(3);
	local_irq_disable();
	return -EIO;
}

struct initcall_case {
	initcall_t fn;
	bool debug;
	int result;
	const char *report; /* after "initcall <fn> returned with ", or nullptr for none */
};

// An error code is reported only with debug on, and -ENODEV not even then. Disturbed interrupts or
// preemption are reported with debug off too, and for a result of 0. Each part of the report ends
// in a space, hence the one before the newline.
const initcall_case initcall_cases[] = {
	{ returns_zero, false, 0, nullptr },
	{ returns_zero, true, 0, nullptr },
	{ returns_enodev, true, -ENODEV, nullptr },
	{ returns_enomem, false, -ENOMEM, nullptr },
	{ returns_enomem, true, -ENOMEM, "error code -12 \n" },
	{ leaves_interrupts_off, false, 0, "disabled interrupts \n" },
	{ raises_preemption, false, 0, "preemption imbalance \n" },
	{ breaks_everything, true, -EIO, "error code -5 preemption imbalance disabled interrupts \n" },
};

} // namespace

KTEST(init_main, an_initcall_is_reported_only_for_what_it_left_wrong)
{
	u32 count = preempt_count();
	for (const initcall_case &c : initcall_cases) {
		// Interrupts have to be on before each case, as the runner is judged by whether they are
		// on again after the call.
		local_irq_enable();
		initcall_debug = c.debug;
		char returned_with[64];
		// The words "returned with" tell a fault report from the timing line that debug adds,
		// which reads "returned -19 after" and so doesn't match.
		snprintf(returned_with, sizeof(returned_with), "initcall %pF returned with ", (void *)c.fn);

		u64 mark = ring_mark();
		KT_EXPECT_EQ(do_one_initcall(c.fn), c.result);
		KT_EXPECT_FALSE(arch_irqs_disabled());
		KT_EXPECT_EQ(preempt_count(), count);
		if (c.report) {
			char line[160];
			snprintf(line, sizeof(line), "%s%s", returned_with, c.report);
			KT_EXPECT_TRUE(ring_logged_since(mark, line));
		} else {
			KT_EXPECT_FALSE(ring_logged_since(mark, returned_with));
		}
		// Names the first failing case and stops. It breaks rather than returns, so that debug and
		// interrupts are still switched off below.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %pF debug %d\n", (void *)c.fn, c.debug);
			break;
		}
	}
	initcall_debug = false;
	local_irq_disable();
}

// Uses -ENODEV because it brings no fault report, so the lines found come from debug alone.
KTEST(init_main, initcall_debug_times_every_call)
{
	local_irq_enable();
	initcall_debug = true;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(do_one_initcall(returns_enodev), -ENODEV);
	initcall_debug = false;
	local_irq_disable();

	char calling[64], returned[80];
	// The number after @ is the calling process, 1 because the tests run in process 1.
	snprintf(calling, sizeof(calling), "calling  %pF @ 1\n", (void *)returns_enodev);
	// -19 is -ENODEV. The time taken varies, so the line is matched up to "after " and its ending
	// is looked for separately.
	snprintf(returned, sizeof(returned), "initcall %pF returned -19 after ", (void *)returns_enodev);
	KT_EXPECT_TRUE(ring_logged_since(mark, calling));
	KT_EXPECT_TRUE(ring_logged_since(mark, returned));
	KT_EXPECT_TRUE(ring_logged_since(mark, " usecs\n"));
}

namespace {

/* The names of the calls of table part [first, end), in table order, as the symbol table gives them (without a namespace). */
int table_names(initcall_t *first, initcall_t *end, char (*names)[64], int max)
{
	// Names past max are dropped silently, so max has to cover the largest table part, or its last
	// calls would look missing.
	int n = 0;
	for (initcall_t *fn = first; fn < end && n < max; fn++) {
		char sym[KSYM_SYMBOL_LEN];
		snprintf(sym, sizeof(sym), "%ps", (void *)*fn);
		const char *name = sym;
		// Moves name past each "::" in turn, so the last one wins: "a::b::init_x" gives
		// "b::init_x" and then "init_x". A symbol without "::" is kept whole.
		for (const char *p = strstr(sym, "::"); p; p = strstr(p + 2, "::"))
			name = p + 2;
		strlcpy(names[n++], name, 64);
	}
	return n;
}

// Searches the whole part, whatever place the caller has reached. That lets expect_in_order tell a
// missing call from one that stands too early.
bool in_table(char (*names)[64], int n, const char *name)
{
	for (int i = 0; i < n; i++)
		if (!strcmp(names[i], name))
			return true;
	return false;
}

/*
 * want's names appear in the part in want's order (calls of other
 * subsystems may stand between them; a name given twice is two calls). The set-top board's own calls
 * ("brcm...", "bmem_...") are absent from the malta layer's image and are
 * skipped there.
 */
void expect_in_order(initcall_t *first, initcall_t *end, const char *const *want, int nwant)
{
	// Static because 400 names of 64 bytes make 25600 bytes, too much for a kernel stack. Each
	// call overwrites it.
	static char names[400][64];
	int n = table_names(first, end, names, 400);
	// The place reached in the table, which only moves forward. With names a, x, b and want a, b,
	// a is found at 0, x is passed and b is found at 2. With want b, a, the search for a starts at
	// 3, which is n, so a is reported as out of order.
	int i = 0;
	for (int w = 0; w < nwant; w++) {
		if (!in_table(names, n, want[w])) {
			// Only the start of the name counts: bcmemac_module_init and init_bcm9XXXX_map don't
			// match, so their absence is a failure.
			bool board = !strncmp(want[w], "brcm", 4) || !strncmp(want[w], "bmem_", 5);
			if (!board)
				printk("call missing: %s\n", want[w]);
			KT_EXPECT_TRUE(board);
			continue;
		}
		while (i < n && strcmp(names[i], want[w]))
			i++;
		if (i == n)
			printk("call out of order: %s\n", want[w]);
		KT_ASSERT_LT(i, n);
		// Steps past the match, so that a name given twice, as hid_init is at level 6, needs two
		// entries.
		i++;
	}
}

} // namespace

KTEST(init_main, the_early_group_and_every_level_run_in_table_order)
{
	static const char *const early[] = { "brcm_pm_init", "spawn_ksoftirqd", "init_workqueues",
					     "rcu_scheduler_really_started", "relay_init" };
	static const char *const level0[] = { "ipc_ns_init", "init_mmap_min_addr", "net_ns_init" };
	static const char *const level1[] = { "brcm_setup_dma_ops", "ksysfs_init", "init_jiffies_clocksource",
					      "init_zero_pfn", "fsnotify_init", "filelock_init",
					      "init_script_binfmt", "init_elf_binfmt", "prandom_init",
					      "sock_init", "netlink_proto_init" };
	static const char *const level5[] = { "mips_dma_init", "clocksource_done_booting", "init_pipe_fs",
					      "eventpoll_init", "anon_inode_init", "fscache_init",
					      "blk_scsi_ioctl_init", "chr_dev_init", "firmware_class_init",
					      "sysctl_core_init", "inet_init", "ipv4_offload_init",
					      "af_unix_init", "ipv6_offload_init", "init_sunrpc",
					      "pci_apply_final_quirks", "populate_rootfs" };
	static const char *const level2[] = { "bdi_class_init", "kobject_uevent_init", "pcibus_class_init",
					      "pci_driver_init", "tty_class_init", "vtconsole_class_init", "i2c_init" };
	// Without the board's calls, just platform_devices_setup and frame_info_init are left to check
	// here.
	static const char *const level3[] = { "platform_devices_setup", "brcm_pdev_init", "bmem_region_setup",
					      "brcmstb_pci_init", "frame_info_init" };
	static const char *const level4[] = {
		"topology_init", "init_vdso", "param_sysfs_init", "default_bdi_init", "init_bio",
		"fsnotify_notification_init", "cryptomgr_init", "blk_settings_init", "blk_ioc_init",
		"blk_softirq_init", "blk_iopoll_setup", "genhd_device_init", "pci_slot_init", "fbmem_init",
		"misc_init", "init_scsi", "ata_init", "usb_init", "input_init", "videodev_init", "init_dvbdev",
		"power_supply_class_init", "leds_init", "init_soundcore", "tovra_sound_init", "pcibios_init",
		"proto_init", "net_dev_init", "neigh_init", "fib_rules_init", "genl_init", "cfg80211_init",
		"wireless_nlevent_init", "rfkill_init",
	};
	/* The keymaps register together, in one call, between the I2C IR receivers and the remote-control core. */
	static const char *const level6[] = {
		"proc_execdomains_init", "ioresources_init", "uid_cache_init", "init_posix_timers",
		"init_posix_cpu_timers", "timekeeping_init_ops", "init_clocksource_sysfs",
		"init_timer_list_procfs", "alarmtimer_init", "futex_init", "proc_modules_init",
		"kallsyms_init", "ikconfig_init", "utsname_sysctl_init", "init_per_zone_wmark_min",
		"kswapd_init", "setup_vmstat", "mm_sysfs_init", "slab_proc_init", "proc_vmalloc_init",
		"procswaps_init", "cpucache_init", "fcntl_init", "proc_filesystems_init", "dio_init",
		"fsnotify_mark_init", "dnotify_init", "inotify_user_setup", "aio_setup",
		"proc_locks_init", "proc_cmdline_init", "proc_consoles_init", "proc_cpuinfo_init",
		"proc_devices_init", "proc_interrupts_init", "proc_loadavg_init", "proc_meminfo_init",
		"proc_stat_init", "proc_uptime_init", "proc_version_init", "proc_softirqs_init",
		"proc_kcore_init", "proc_kmsg_init", "proc_page_init", "init_devpts_fs",
		"init_ramfs_fs", "init_fat_fs", "init_vfat_fs", "init_nfs_fs", "init_nfs_v2",
		"init_nfs_v3", "init_nfs_v4", "init_nlm", "init_nls_cp437", "init_nls_ascii",
		"init_nls_iso8859_1", "init_nls_iso8859_15", "init_nls_utf8", "init_jffs2_fs",
		"ipc_init", "ipc_sysctl_init", "key_proc_init", "crypto_wq_init", "crypto_algapi_init",
		"skcipher_module_init", "chainiv_module_init", "eseqiv_module_init",
		"seqiv_module_init", "hmac_module_init", "md4_mod_init", "md5_mod_init",
		"sha256_generic_mod_init", "crypto_ecb_module_init", "crypto_ctr_module_init",
		"crypto_ccm_module_init", "des_generic_mod_init", "aes_init", "arc4_init",
		"deflate_mod_init", "crc32c_mod_init", "lzo_mod_init", "krng_mod_init",
		"proc_genhd_init", "noop_init", "cfq_init", "pci_proc_init", "pty_init",
		"serial8250_init", "serial_pci_driver_init", "rand_initialize", "topology_sysfs_init",
		"loop_init", "init_sd", "init_sr", "init_sg", "init_mtd", "init_mtdchar",
		"init_mtdblock", "cfi_probe_init", "jedec_probe_init", "map_rom_init",
		"map_absent_init", "init_bcm9XXXX_map", "block2mtd_init", "nand_base_init",
		"net_olddevs_init", "bcmemac_module_init", "zd1201_usb_init", "mwifiex_init_module",
		"cdrom_init", "ehci_hcd_init", "ohci_hcd_mod_init", "usb_stor_init", "mousedev_init",
		"evdev_init", "mpu3050_i2c_driver_init", "uinput_init", "i2c_dev_init",
		"ir_kbd_driver_init", "init_rc_maps", "rc_core_init", "hid_init", "hid_generic_init",
		"hid_init", "staging_init", "zs_init", "tovra_timer_init", "tovra_pcm_init",
		"snd_mem_init", "tovra_mixer_oss_init", "tovra_pcm_oss_init", "tovra_seq_init",
		"tovra_seq_device_init", "sock_diag_init", "flow_cache_init_global",
		"sysctl_ipv4_init", "init_syncookies", "ipv4_netfilter_init", "inet_diag_init",
		"tcp_diag_init", "cubictcp_register", "packet_init", "init_rpcsec_gss",
		"init_dns_resolver",
	};
	static const char *const level7[] = {
		"brcm_pm_check_caps", "brcm_mem_dma_init", "init_oops_id", "printk_late_init", "pm_qos_power_init",
		"ubifs_init", "prandom_reseed", "pci_sysfs_init", "random_int_secret_init",
		"deferred_probe_initcall", "ubi_init", "net_secret_init", "tcp_congestion_default",
		"tcp_fastopen_init", "ip_auto_config", "tovra_sound_last_init", "initialize_hashrnd",
	};
	// A part runs from its own start mark to the next level's, and level 7 to the end of the whole
	// table. The checks share only the name buffer, which each one refills, so they can stand in
	// any order.
	expect_in_order(__initcall_start, __initcall0_start, early, ARRAY_SIZE(early));
	expect_in_order(__initcall2_start, __initcall3_start, level2, ARRAY_SIZE(level2));
	expect_in_order(__initcall3_start, __initcall4_start, level3, ARRAY_SIZE(level3));
	expect_in_order(__initcall4_start, __initcall5_start, level4, ARRAY_SIZE(level4));
	expect_in_order(__initcall7_start, __initcall_end, level7, ARRAY_SIZE(level7));
	expect_in_order(__initcall0_start, __initcall1_start, level0, ARRAY_SIZE(level0));
	expect_in_order(__initcall1_start, __initcall2_start, level1, ARRAY_SIZE(level1));
	expect_in_order(__initcall5_start, __initcall6_start, level5, ARRAY_SIZE(level5));
	expect_in_order(__initcall6_start, __initcall7_start, level6, ARRAY_SIZE(level6));
}

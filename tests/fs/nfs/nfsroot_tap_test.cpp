/*
 * The network root over the MAC model's TAP wire: the device name and the
 * options nfs_root_data builds from "nfsroot=" mount the host's
 * nfs-ganesha (tests/peers/nfs-peer) as the root mount does it (the options
 * in a page of their own, through do_mount), and a file of the export
 * reads back.
 */
#include "tests/net/ipv4/tap_fixture.h"

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>

#include "fs/nfs/internal.h"

KTEST_LONG(nfs_root_tap, the_network_root_mounts_from_the_host_over_the_wire)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = {"serve", "-", "60", nullptr};
	long pid = tapt::start_ready(args, "nfs-peer");
	KT_ASSERT_GT(pid, 0);
	static char dir[256], value[300];
	KT_ASSERT_GE(sim::emac_tap_peer_line(dir, sizeof(dir)), 0);
	snprintf(value, sizeof(value), "10.9.0.1:%s,vers=3,tcp", dir);
	KT_EXPECT_EQ(nfs_root_setup(value), 1);
	char *devname, *opts;
	KT_ASSERT_EQ(nfs_root_data(&devname, &opts), 0);
	char want[300];
	snprintf(want, sizeof(want), "10.9.0.1:%s", dir);
	KT_EXPECT_STREQ(devname, want);
	KT_EXPECT_STREQ(opts, "vers=2,udp,rsize=4096,wsize=4096,vers=3,tcp,nolock,addr=10.9.0.1");

	local_irq_enable();
	sys_mkdir("/nfsroot", 0755);
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	KT_ASSERT_NE(page, 0ul);
	strlcpy(reinterpret_cast<char *>(page), opts, PAGE_SIZE);
	long err = do_mount(devname, "/nfsroot", "nfs", 0, reinterpret_cast<void *>(page));
	free_page(page);
	KT_EXPECT_EQ(err, 0);
	if (!err) {
		file *f = filp_open("/nfsroot/hello", O_RDONLY, 0);
		KT_EXPECT_FALSE(IS_ERR(f));
		if (!IS_ERR(f)) {
			char buf[64] = {};
			loff_t pos = 0;
			KT_EXPECT_EQ(vfs_read(f, buf, sizeof(buf) - 1, &pos), 20);
			KT_EXPECT_STREQ(buf, "hello from the host\n");
			fput(f);
			task_work_run();
			flush_delayed_fput();
		}
		KT_EXPECT_EQ(sys_umount("/nfsroot", 0), 0);
	}
	local_irq_disable();
	sim::emac_tap_peer_stop(pid);
	tapt::wire_down(dev);
}

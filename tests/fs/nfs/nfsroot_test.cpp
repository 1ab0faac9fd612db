/*
 * The network root's device name and options from "nfsroot=", the DHCP
 * root path and the defaults.
 */
#include <net/ipconfig.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/root_dev.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

#include "fs/nfs/internal.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr __be32 server = 0x0100090a; /* 10.9.0.1 */

struct root {
	char *dev = nullptr, *opts = nullptr;
	int rc;
	explicit root(const char *dhcp_path = "")
	{
		root_server_addr = server;
		strlcpy(root_server_path, dhcp_path, sizeof(root_server_path));
		rc = nfs_root_data(&dev, &opts);
	}
};

void setup(const char *value)
{
	static char line[300];
	strlcpy(line, value, sizeof(line));
	root_server_addr = IC_NONE;
	KT_EXPECT_EQ(nfs_root_setup(line), 1);
}

/* First: no "nfsroot=" has been given in this boot. */
KTEST(nfs_root, without_nfsroot_the_server_of_dhcp_and_the_template)
{
	root r;
	KT_ASSERT_EQ(r.rc, 0);
	char want[128];
	snprintf(want, sizeof(want), "10.9.0.1:/tftpboot/%s", utsname()->nodename);
	KT_EXPECT_STREQ(r.dev, want);
	KT_EXPECT_STREQ(r.opts, "vers=2,udp,rsize=4096,wsize=4096,nolock,addr=10.9.0.1");

	root d("/srv/boxes,vers=3,tcp");
	KT_EXPECT_STREQ(d.dev, "10.9.0.1:/srv/boxes");
	KT_EXPECT_STREQ(d.opts, "vers=2,udp,rsize=4096,wsize=4096,vers=3,tcp,nolock,addr=10.9.0.1");

	u64 mark = ring_mark();
	root_server_addr = IC_NONE;
	char *dev, *opts;
	KT_EXPECT_EQ(nfs_root_data(&dev, &opts), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Root-NFS: no NFS server address\n"));
}

/* A DHCP root path comes from the wire: only "%s" (the node name) and "%%" are expanded in it. */
KTEST(nfs_root, a_dhcp_path_is_no_format)
{
	root r("/srv/%s/50%x%%d,vers=3");
	KT_ASSERT_EQ(r.rc, 0);
	char want[128];
	snprintf(want, sizeof(want), "10.9.0.1:/srv/%s/50%%x%%d", utsname()->nodename);
	KT_EXPECT_STREQ(r.dev, want);
	KT_EXPECT_STREQ(r.opts, "vers=2,udp,rsize=4096,wsize=4096,vers=3,nolock,addr=10.9.0.1");
}

KTEST(nfs_root, the_option_value_overrides_the_dhcp_path_and_adds_options)
{
	setup("10.9.0.7:/srv/root,tcp");
	KT_EXPECT_EQ(ROOT_DEV, Root_NFS);
	KT_EXPECT_EQ(root_server_addr, (__be32)0x0700090a);
	char *dev, *opts;
	KT_ASSERT_EQ(nfs_root_data(&dev, &opts), 0);
	KT_EXPECT_STREQ(dev, "10.9.0.7:/srv/root");
	KT_EXPECT_STREQ(opts, "vers=2,udp,rsize=4096,wsize=4096,tcp,nolock,addr=10.9.0.7");

	setup("/srv/root");
	root d("/dhcp/path,soft");
	KT_EXPECT_STREQ(d.dev, "10.9.0.1:/srv/root");
	KT_EXPECT_STREQ(d.opts, "vers=2,udp,rsize=4096,wsize=4096,soft,nolock,addr=10.9.0.1");
}

KTEST(nfs_root, a_word_goes_under_the_template_and_default_keeps_it)
{
	setup("box7");
	root w;
	KT_EXPECT_STREQ(w.dev, "10.9.0.1:/tftpboot/box7");

	setup(",vers=3");
	root d;
	char want[128];
	snprintf(want, sizeof(want), "10.9.0.1:/tftpboot/%s", utsname()->nodename);
	KT_EXPECT_STREQ(d.dev, want);
	KT_EXPECT_STREQ(d.opts, "vers=2,udp,rsize=4096,wsize=4096,vers=3,nolock,addr=10.9.0.1");

	/* "default" after a server address keeps the template; as a leading word it is a directory name */
	setup("10.9.0.7:default,vers=3");
	char *dev, *opts;
	KT_ASSERT_EQ(nfs_root_data(&dev, &opts), 0);
	snprintf(want, sizeof(want), "10.9.0.7:/tftpboot/%s", utsname()->nodename);
	KT_EXPECT_STREQ(dev, want);
	KT_EXPECT_STREQ(opts, "vers=2,udp,rsize=4096,wsize=4096,vers=3,nolock,addr=10.9.0.7");
	setup("default,vers=3");
	root k;
	KT_EXPECT_STREQ(k.dev, "10.9.0.1:/tftpboot/default");
}

KTEST(nfs_root, options_past_255_characters_are_refused)
{
	char line[256] = "/r,";
	size_t n = strlen(line);
	/* with the defaults and ",nolock,addr=10.9.0.1" the text must not reach 256 */
	size_t room = 255 - (sizeof("vers=2,udp,rsize=4096,wsize=4096,") - 1) - (sizeof(",nolock,addr=10.9.0.1") - 1);
	memset(line + n, 'a', room);
	line[n + room] = '\0';
	setup(line);
	root fits;
	KT_EXPECT_EQ(fits.rc, 0);
	KT_EXPECT_EQ(strlen(fits.opts), 255u);

	line[n + room] = 'a';
	line[n + room + 1] = '\0';
	setup(line);
	u64 mark = ring_mark();
	root over;
	KT_EXPECT_EQ(over.rc, -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Root-NFS: mount options string too long\n"));

	/* a plain word too long for the template is cut to 241 characters */
	char word[300];
	memset(word, 'w', 280);
	word[280] = '\0';
	setup(word);
	root cut;
	KT_EXPECT_EQ(strlen(cut.dev), strlen("10.9.0.1:/tftpboot/") + 241);
}

/* The node name is expanded at each "%s": the device name may be 1024 characters, not one more. */
KTEST(nfs_root, a_device_name_of_1024_characters_is_the_longest)
{
	char node[sizeof(utsname()->nodename)];
	strlcpy(node, utsname()->nodename, sizeof(node));
	memset(utsname()->nodename, 'n', 16);
	utsname()->nodename[16] = '\0';
	static const struct {
		unsigned pad;
		int rc;
	} cases[] = { { 6, 0 }, { 7, -1 } };
	for (const auto &c : cases) {
		char line[256] = "/";
		for (int k = 0; k < 63; k++)
			strcat(line, "%s");
		strncat(line, "xxxxxxxx", c.pad);
		setup(line);
		u64 mark = ring_mark();
		root r;
		KT_EXPECT_EQ(r.rc, c.rc);
		if (c.rc == 0)
			KT_EXPECT_EQ(strlen(r.dev), 1024u);
		else
			KT_EXPECT_TRUE(ring_logged_since(mark, "Root-NFS: root device name too long.\n"));
	}
	strlcpy(utsname()->nodename, node, sizeof(utsname()->nodename));
}

} // namespace


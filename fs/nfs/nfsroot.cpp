/*
 * The network root: the device name "address:path" and the mount options
 * the root mount hands to "nfs", from "nfsroot=", from what the boot-time
 * address configuration learned (server, DHCP root path) and from fixed
 * defaults. Start-up only: code and buffers go with the start-up memory.
 * "nolock" is always added: no lock manager answers before the root is up.
 */
#include <net/ipconfig.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/utsname.h>

#include "internal.h"

namespace {
constexpr const char NFS_ROOT[] = "/tftpboot/%s";
constexpr const char NFS_DEF_OPTIONS[] = "vers=2,udp,rsize=4096,wsize=4096";
constexpr unsigned NFS_MAXPATHLEN = 1024;
constexpr unsigned NFS_ROOT_BUF = 256;

__initdata char nfs_root_parms[NFS_ROOT_BUF];
__initdata char nfs_root_options[NFS_ROOT_BUF] = "vers=2,udp,rsize=4096,wsize=4096";
__initdata __be32 servaddr = IC_NONE;
__initdata char nfs_export_path[NFS_MAXPATHLEN + 1];
__initdata char nfs_root_device[NFS_MAXPATHLEN + 1];
static_assert(sizeof(NFS_DEF_OPTIONS) <= NFS_ROOT_BUF);
} // namespace

int __init nfs_root_setup(char *line)
{
	ROOT_DEV = Root_NFS;
	if (line[0] == '/' || line[0] == ',' || (line[0] >= '0' && line[0] <= '9')) {
		strlcpy(nfs_root_parms, line, sizeof(nfs_root_parms));
	} else {
		size_t n = strlen(line) + sizeof(NFS_ROOT) - 1;
		if (n >= sizeof(nfs_root_parms))
			line[sizeof(nfs_root_parms) - sizeof(NFS_ROOT) - 2] = '\0';
		snprintf(nfs_root_parms, sizeof(nfs_root_parms), NFS_ROOT, line);
	}
	/* The server address, when one leads, goes to the shared root-server address. */
	root_server_addr = root_nfs_parse_addr(nfs_root_parms);
	return 1;
}
__setup("nfsroot=", nfs_root_setup, 063);

namespace {
/* Appends to the root options, a comma first unless there is one: 0, or -1 when it does not fit. */
int __init root_nfs_cat(char *dest, const char *src, size_t destlen)
{
	size_t len = strlen(dest);
	if (len && dest[len - 1] != ',')
		if (strlcat(dest, ",", destlen) >= destlen)
			return -1;
	if (strlcat(dest, src, destlen) >= destlen)
		return -1;
	return 0;
}

/* A path (when not empty or "default") before the first comma, options after it. */
int __init root_nfs_parse_options(char *incoming, char *exppath, size_t exppathlen)
{
	char *p = strchr(incoming, ',');
	if (p)
		*p = '\0';
	if (*incoming != '\0' && strcmp(incoming, "default") != 0)
		if (strlcpy(exppath, incoming, exppathlen) >= exppathlen)
			return -1;
	if (p && root_nfs_cat(nfs_root_options, p + 1, sizeof(nfs_root_options)))
		return -1;
	return 0;
}

/*
 * The path template with each "%s" replaced by the node name and "%%" by
 * "%". The template may come from DHCP, so it is no format: any other "%"
 * stays as it is. The length the whole text needs (as snprintf gives it).
 */
size_t __init root_nfs_expand(char *dst, size_t size, const char *tmpl, const char *node)
{
	size_t len = 0;
	auto put = [&](char c) {
		if (len + 1 < size)
			dst[len] = c;
		len++;
	};
	for (const char *p = tmpl; *p; p++) {
		if (p[0] == '%' && p[1] == 's') {
			for (const char *n = node; *n; n++)
				put(*n);
			p++;
		} else if (p[0] == '%' && p[1] == '%') {
			put('%');
			p++;
		} else {
			put(*p);
		}
	}
	if (size)
		dst[len < size ? len : size - 1] = '\0';
	return len;
}

int __init root_nfs_data(char *cmdline)
{
	char mand_options[sizeof("nolock,addr=") + 16];
	int retval = -ENOMEM;
	size_t len;
	char *tmp = static_cast<char *>(kmalloc(NFS_MAXPATHLEN + 1, GFP_KERNEL | __GFP_ZERO));
	if (!tmp)
		goto out_nomem;
	strcpy(tmp, NFS_ROOT);
	strcpy(nfs_root_options, NFS_DEF_OPTIONS);
	if (root_server_path[0] != '\0') {
		if (root_nfs_parse_options(root_server_path, tmp, NFS_MAXPATHLEN + 1))
			goto out_optionstoolong;
	}
	if (cmdline[0] != '\0') {
		if (root_nfs_parse_options(cmdline, tmp, NFS_MAXPATHLEN + 1))
			goto out_optionstoolong;
	}
	snprintf(mand_options, sizeof(mand_options), "nolock,addr=%pI4", &servaddr);
	if (root_nfs_cat(nfs_root_options, mand_options, sizeof(nfs_root_options)))
		goto out_optionstoolong;
	len = root_nfs_expand(nfs_export_path, sizeof(nfs_export_path), tmp, utsname()->nodename);
	if (len >= sizeof(nfs_export_path))
		goto out_devnametoolong;
	len = snprintf(nfs_root_device, sizeof(nfs_root_device), "%pI4:%s", &servaddr, nfs_export_path);
	if (len >= sizeof(nfs_root_device))
		goto out_devnametoolong;
	retval = 0;
out:
	kfree(tmp);
	return retval;
out_nomem:
	printk(KERN_ERR "Root-NFS: could not allocate memory\n");
	goto out;
out_optionstoolong:
	printk(KERN_ERR "Root-NFS: mount options string too long\n");
	goto out;
out_devnametoolong:
	printk(KERN_ERR "Root-NFS: root device name too long.\n");
	goto out;
}
} // namespace

int __init nfs_root_data(char **root_device, char **root_data)
{
	servaddr = root_server_addr;
	if (servaddr == IC_NONE) {
		printk(KERN_ERR "Root-NFS: no NFS server address\n");
		return -1;
	}
	if (root_nfs_data(nfs_root_parms) < 0)
		return -1;
	*root_device = nfs_root_device;
	*root_data = nfs_root_options;
	return 0;
}

/*
 * mount(2) of "nfs" with the version-2/3 binary record (record version 6),
 * as mount programs that do not speak text options fill it: nfsbin
 * MOUNTPOINT SERVER-IP PATH HANDLE-HEX FLAGS, the handle as the host's
 * MOUNT call got it. Prints "mounted" or the error.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>

struct nfs_mount_data {
	int version, fd;
	unsigned char old_root[32];
	int flags, rsize, wsize, timeo, retrans, acregmin, acregmax, acdirmin, acdirmax;
	struct {
		unsigned short family, port;
		unsigned addr;
		unsigned char zero[8];
	} addr;
	char hostname[256];
	int namlen;
	unsigned bsize;
	struct {
		unsigned short size;
		unsigned char data[64];
	} root;
	int pseudoflavor;
	char context[257];
};

int main(int argc, char **argv)
{
	if (argc != 6) {
		fprintf(stderr, "usage: nfsbin MOUNTPOINT SERVER-IP PATH HANDLE-HEX FLAGS\n");
		return 2;
	}
	static struct nfs_mount_data d;
	d.version = 6;
	d.flags = (int)strtoul(argv[5], NULL, 0);
	d.timeo = 10;
	d.retrans = 3;
	d.acregmin = 3;
	d.acregmax = 60;
	d.acdirmin = 30;
	d.acdirmax = 60;
	d.addr.family = AF_INET;
	d.addr.port = htons(2049);
	d.addr.addr = inet_addr(argv[2]);
	snprintf(d.hostname, sizeof(d.hostname), "%s", argv[2]);
	const char *hex = argv[4];
	size_t n = strlen(hex) / 2;
	if (n > sizeof(d.root.data))
		n = sizeof(d.root.data);
	for (size_t i = 0; i < n; i++) {
		unsigned v;
		sscanf(hex + 2 * i, "%2x", &v);
		d.root.data[i] = (unsigned char)v;
	}
	d.root.size = (unsigned short)n;
	char dev[300];
	snprintf(dev, sizeof(dev), "%s:%s", argv[2], argv[3]);
	if (mount(dev, argv[1], "nfs", 0, &d) != 0) {
		printf("mount: %s\n", strerror(errno));
		return 1;
	}
	printf("mounted\n");
	return 0;
}

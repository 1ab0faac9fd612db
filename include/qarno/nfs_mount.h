/*
 * The binary mount data of NFS versions 2 and 3 as mount(2) takes it from
 * user space (mount programs that do not speak text options). Host words,
 * little-endian on this board; the record version decides which tail
 * fields count (fs/nfs/mount.cpp copies it bounded and checks every
 * length in it).
 */
#pragma once

#include <qarno/types.h>

constexpr int NFS_MOUNT_VERSION = 6;
constexpr unsigned NFS_MAX_CONTEXT_LEN = 256;

struct nfs2_fh {
	unsigned char data[32];
};

struct nfs3_fh {
	u16 size;
	unsigned char data[64];
};

/* An IPv4 socket address as the record carries it. */
struct nfs_mount_sockaddr_in {
	u16 sin_family;
	u16 sin_port;                  /* network order */
	u32 sin_addr;                  /* network order */
	unsigned char sin_zero[8];
};

struct nfs_mount_data {
	int version;                   /* 1 to 6 */
	int fd;                        /* ignored */
	nfs2_fh old_root;              /* version-2 root handle */
	int flags;                     /* NFS_MOUNT_*; low 16 bits */
	int rsize, wsize, timeo, retrans;
	int acregmin, acregmax, acdirmin, acdirmax;
	nfs_mount_sockaddr_in addr;
	char hostname[256];            /* NUL-terminated, or not: copied bounded */
	int namlen;                    /* record version 2 on */
	unsigned bsize;                /* 3 on */
	nfs3_fh root;                  /* 4 on */
	int pseudoflavor;              /* 5 on, with NFS_MOUNT_SECFLAVOUR */
	char context[NFS_MAX_CONTEXT_LEN + 1]; /* 6 */
};
static_assert(__builtin_offsetof(nfs_mount_data, old_root) == 8);
static_assert(__builtin_offsetof(nfs_mount_data, flags) == 40);
static_assert(__builtin_offsetof(nfs_mount_data, rsize) == 44);
static_assert(__builtin_offsetof(nfs_mount_data, addr) == 76);
static_assert(__builtin_offsetof(nfs_mount_data, hostname) == 92);
static_assert(__builtin_offsetof(nfs_mount_data, namlen) == 348);
static_assert(__builtin_offsetof(nfs_mount_data, bsize) == 352);
static_assert(__builtin_offsetof(nfs_mount_data, root) == 356);
static_assert(__builtin_offsetof(nfs_mount_data, pseudoflavor) == 424);
static_assert(__builtin_offsetof(nfs_mount_data, context) == 428);
static_assert(sizeof(nfs_mount_data) == 688);

/* The version-4 binary record (record version 1): pointers are user addresses. */
struct nfs_string {
	unsigned len;
	u32 data;                      /* user address */
};
struct nfs4_mount_data {
	int version;
	int flags;
	int rsize, wsize, timeo, retrans;
	int acregmin, acregmax, acdirmin, acdirmax;
	nfs_string client_addr;
	nfs_string mnt_path;
	nfs_string hostname;
	unsigned host_addrlen;
	u32 host_addr;                 /* user address of a socket address */
	int proto;                     /* low 16 bits */
	int auth_flavourlen;
	u32 auth_flavours;             /* user address of an int array */
};
static_assert(sizeof(nfs4_mount_data) == 84);

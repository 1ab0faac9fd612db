/*
 * tmpfs: its start-up (mm/shmem.cpp, shmem_init in qarno/mm.h) and its
 * type, which stands in (standins/mm/shmem.cpp) until tmpfs exists.
 */
#pragma once

struct backing_dev_info;
struct fs_type;
struct kmem_cache;
struct vfsmount;

/* The device of tmpfs files: swap-backed, never written back. */
extern backing_dev_info shmem_backing_dev_info;
/* Bytes of a tmpfs inode record, and their cache. */
constexpr unsigned SHMEM_INODE_SIZE = 320;
extern kmem_cache *shmem_inode_cachep;
/* The internal mount shared anonymous memory lives on, or the error that start-up met. */
extern vfsmount *shm_mnt;

/* "tmpfs". */
extern fs_type shmem_fs_type;
/* The constructor of the inode cache's objects. */
void shmem_init_inode(void *obj);

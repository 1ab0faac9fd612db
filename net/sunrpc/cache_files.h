/* The cache files' operations, shared by /proc/net/rpc and rpc_pipefs. */
#pragma once

#include <qarno/types.h>

struct cache_detail;
struct file;
struct inode;
struct poll_table;

ssize_t cache_read(file *filp, char *buf, size_t count, cache_detail *cd);
ssize_t cache_write(file *filp, const char *buf, size_t count, cache_detail *cd);
unsigned cache_poll(file *filp, poll_table *wait, cache_detail *cd);
long cache_ioctl(file *filp, unsigned cmd, unsigned long arg, cache_detail *cd);
int cache_open(inode *ino, file *filp, cache_detail *cd);
int cache_release(inode *ino, file *filp, cache_detail *cd);
int content_open(inode *ino, file *filp, cache_detail *cd);
int content_release(inode *ino, file *filp, cache_detail *cd);
int open_flush(inode *ino, file *filp, cache_detail *cd);
int release_flush(inode *ino, file *filp, cache_detail *cd);
ssize_t read_flush(file *filp, char *buf, size_t count, loff_t *ppos, cache_detail *cd);
ssize_t write_flush(file *filp, const char *buf, size_t count, loff_t *ppos, cache_detail *cd);

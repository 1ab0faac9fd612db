/*
 * The generic SCSI driver's records, shared by its files: the device of
 * each logical unit, the open files with their command slots, and the
 * page lists that hold a command's data.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/idr.h>
#include <qarno/list.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/sg.h>

struct fasync_struct;
struct proc_dir_entry;

struct Sg_page_list {
	unsigned short k_use_sg;   /* page groups in use */
	unsigned sglist_len;       /* bytes of the pages array */
	unsigned bufflen;
	page **pages;
	int page_order;            /* each group is 4096 << page_order bytes */
	u8 dio_in_use;
	u8 cmd_opcode;
};

struct Sg_file;

struct Sg_command {
	Sg_command *nextrp;
	Sg_file *parentfp;         /* null: a free slot */
	Sg_page_list data;
	sg_io_hdr header;
	u8 sense_b[SCSI_SENSE_BUFFERSIZE];
	u8 res_used;
	u8 orphan;
	u8 sg_io_owned;
	volatile u8 done;          /* 0 in flight, 1 finished and waiting, 2 being read */
	request *rq;
	::bio *bio;
	work_item ew;
};

struct Sg_device;

struct Sg_file {
	list_head sfd_siblings;
	Sg_device *parentdp;
	wait_queue_head read_wait;
	int timeout;               /* ticks */
	int timeout_user;          /* hundredths of a second */
	Sg_page_list reserve;
	int save_scat_len;
	Sg_command *headrp;
	fasync_struct *async_qp;
	Sg_command req_arr[SG_MAX_QUEUE];
	u8 low_dma;
	u8 force_packid;
	u8 cmd_q;
	u8 next_cmd_len;
	u8 keep_orphan;
	u8 mmap_called;
	int refs;
	work_item ew;
};

struct Sg_device {
	scsi_device *device;
	wait_queue_head o_excl_wait;
	int sg_tablesize;
	u32 index;
	list_head sfds;
	volatile u8 detached;
	volatile u8 exclusive;
	u8 sgdebug;
	gendisk *disk;
	::cdev *cdev;
	int refs;
};

/* Parameters and global state. */
extern int sg_allow_dio, def_reserved_size, scatter_elem_sz, sg_big_buff;
extern idr sg_index_idr;

/* sg.cpp */
extern const file_operations sg_fops;
/* The class interface's calls for each logical unit's class device. */
int sg_add(device *cl_dev, class_interface *intf);
void sg_remove(device *cl_dev, class_interface *intf);
Sg_device *sg_lookup_dev(int index);
void sg_put_dev(Sg_device *sdp);
void sg_put_file(Sg_file *sfp);
int sg_proc_init();
void sg_proc_cleanup();

/* sg_cmd.cpp */
int sg_build_indirect(Sg_page_list *schp, Sg_file *sfp, int buff_size);
void sg_remove_scat(Sg_file *sfp, Sg_page_list *schp);
void sg_build_reserve(Sg_file *sfp, int req_size);
int sg_res_in_use(Sg_file *sfp);
int sg_finish_rem_req(Sg_command *srp);
ssize_t sg_read(file *filp, char *buf, size_t count, loff_t *ppos);
ssize_t sg_write(file *filp, const char *buf, size_t count, loff_t *ppos);
ssize_t sg_new_read(Sg_file *sfp, char *buf, size_t count, Sg_command *srp);
ssize_t sg_new_write(Sg_file *sfp, file *filp, const char *buf, size_t count, int read_only,
		     int sg_io_owned, Sg_command **o_srp);
/* SG_IO's wait for its command and the reply into the record at p. */
int sg_wait_io(Sg_file *sfp, Sg_command *srp, char *p);
/* ms since the command began, or its total once done. */
unsigned sg_duration(const Sg_command *srp);

/* sg_ioctl.cpp */
long sg_ioctl(file *filp, unsigned cmd_in, unsigned long arg);
unsigned sg_poll(file *filp, poll_table *wait);
int sg_fasync(int fd, file *filp, int mode);
int sg_mmap(file *filp, vm_area_struct *vma);

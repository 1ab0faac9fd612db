/*
 * The command that carries a block request to a low-level driver and
 * back: its CDB, data table, 96-byte sense buffer and result word. Commands
 * come from the host's pool, or its one reserve when the pool is empty.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/scatterlist.h>
#include <qarno/types.h>
#include <qarno/scsi/scsi.h>

struct scsi_device;
struct Scsi_Host;
struct request;
struct kmem_cache;
struct blk_queue;
struct device;

/* Data of one direction: the table, bytes, and what the driver did not move. */
struct scsi_data_buffer {
	sg_table table;
	unsigned length;
	int resid;
};

/* Driver scratch record. */
struct scsi_pointer {
	char *ptr;
	int this_residual;
	scatterlist *buffer;
	int buffers_residual;
	unsigned dma_handle;
	volatile int Status;
	volatile int Message;
	volatile int have_data_in;
	volatile int sent_command;
	volatile int phase;
};
static_assert(sizeof(scsi_pointer) == 40, "ten words");

struct scsi_cmnd {
	scsi_device *device;
	list_head list;     /* the device's cmd_list, or the host's free_list */
	list_head eh_entry;
	unsigned long eh_eflags; /* SCSI_EH_CANCEL_CMD: timed out, to be aborted */
	unsigned long serial_number;
	unsigned long jiffies_at_alloc;
	int retries;
	int allowed;
	unsigned char prot_op;
	unsigned char prot_type;
	unsigned short cmd_len;
	dma_data_direction sc_data_direction;
	unsigned char *cmnd;
	scsi_data_buffer sdb;
	scsi_data_buffer *prot_sdb;
	unsigned underflow;
	unsigned transfersize;
	::request *request;
	unsigned char *sense_buffer; /* SCSI_SENSE_BUFFERSIZE bytes */
	void (*scsi_done)(scsi_cmnd *cmd);
	scsi_pointer SCp;
	unsigned char *host_scribble;
	int result;
	unsigned char tag;
};

constexpr unsigned long SCSI_EH_CANCEL_CMD = 1;
/* Data-integrity operations (prot_op). */
constexpr unsigned char SCSI_PROT_NORMAL = 0;
/* Hosts with this capability or above take a separate protection buffer. */
constexpr unsigned SHOST_DIX_TYPE0_PROTECTION = 8;

inline unsigned scsi_sg_count(const scsi_cmnd *cmd) { return cmd->sdb.table.nents; }
inline scatterlist *scsi_sglist(scsi_cmnd *cmd) { return cmd->sdb.table.sgl; }
inline unsigned scsi_bufflen(const scsi_cmnd *cmd) { return cmd->sdb.length; }
inline void scsi_set_resid(scsi_cmnd *cmd, int resid) { cmd->sdb.resid = resid; }
inline int scsi_get_resid(const scsi_cmnd *cmd) { return cmd->sdb.resid; }
inline void set_status_byte(scsi_cmnd *cmd, u8 status) { cmd->result = (cmd->result & ~0xff) | status; }
inline void set_msg_byte(scsi_cmnd *cmd, u8 status) { cmd->result = (cmd->result & ~0xff00) | status << 8; }
inline void set_host_byte(scsi_cmnd *cmd, u8 status) { cmd->result = (cmd->result & ~0xff0000) | status << 16; }
inline void set_driver_byte(scsi_cmnd *cmd, u8 status)
{
	cmd->result = int((unsigned(cmd->result) & 0x00ffffffu) | unsigned(status) << 24);
}
#define scsi_for_each_sg(cmd, sg, nseg, i) for ((i) = 0, (sg) = scsi_sglist(cmd); (i) < int(nseg); (i)++, (sg) = sg_next(sg))

/* Command memory. */
scsi_cmnd *scsi_get_command(scsi_device *sdev, gfp_t gfp);
scsi_cmnd *__scsi_get_command(Scsi_Host *shost, gfp_t gfp);
void scsi_put_command(scsi_cmnd *cmd);
void __scsi_put_command(Scsi_Host *shost, scsi_cmnd *cmd, device *dev);
int scsi_setup_command_freelist(Scsi_Host *shost);
void scsi_destroy_command_freelist(Scsi_Host *shost);
scsi_cmnd *scsi_allocate_command(gfp_t gfp);
void scsi_free_command(gfp_t gfp, scsi_cmnd *cmd);
void scsi_cmd_get_serial(Scsi_Host *host, scsi_cmnd *cmd);

/* Dispatch and completion. */
int scsi_dispatch_cmd(scsi_cmnd *cmd);
void scsi_done(scsi_cmnd *cmd);
void scsi_finish_command(scsi_cmnd *cmd);
void scsi_io_completion(scsi_cmnd *cmd, unsigned good_bytes);
void scsi_queue_insert(scsi_cmnd *cmd, int reason);
void __scsi_queue_insert(scsi_cmnd *cmd, int reason, int unbusy);
void scsi_device_unbusy(scsi_device *sdev);
void scsi_next_command(scsi_cmnd *cmd);
void scsi_run_host_queues(Scsi_Host *shost);
void scsi_init_cmd_errh(scsi_cmnd *cmd);

/* Preparation, for upper drivers. */
int scsi_prep_state_check(scsi_device *sdev, request *req);
int scsi_prep_return(blk_queue *q, request *req, int ret);
int scsi_setup_blk_pc_cmnd(scsi_device *sdev, request *req);
int scsi_setup_fs_cmnd(scsi_device *sdev, request *req);
int scsi_init_io(scsi_cmnd *cmd, gfp_t gfp);
void scsi_release_buffers(scsi_cmnd *cmd);
int scsi_prep_fn(blk_queue *q, request *req);

/* DMA mapping for adapter drivers. */
int scsi_dma_map(scsi_cmnd *cmd);
void scsi_dma_unmap(scsi_cmnd *cmd);
void *scsi_kmap_atomic_sg(scatterlist *sg, int sg_count, size_t *offset, size_t *len);
void scsi_kunmap_atomic_sg(void *virt);

/* Records of bidirectional partners and protection data. */
extern kmem_cache *scsi_sdb_cache;

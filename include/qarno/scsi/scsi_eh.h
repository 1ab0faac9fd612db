/*
 * Sense data and error handling: the decoded sense header, the functions
 * that read and build sense data, the decisions a finished command is
 * judged by, and the borrowing of a command for an internal request.
 */
#pragma once

#include <qarno/scatterlist.h>
#include <qarno/types.h>
#include <qarno/scsi/scsi_cmnd.h>

struct Scsi_Host;
struct scsi_device;
struct request;

/* Sense data in either format, decoded. */
struct scsi_sense_hdr {
	u8 response_code; /* 0x70/0x71 fixed, 0x72/0x73 descriptor; odd: deferred */
	u8 sense_key;
	u8 asc;
	u8 ascq;
	u8 byte4;
	u8 byte5;
	u8 byte6;
	u8 additional_length; /* descriptor format only */
};
static_assert(sizeof(scsi_sense_hdr) == 8);

inline bool scsi_sense_valid(const scsi_sense_hdr *sshdr)
{
	return sshdr && (sshdr->response_code & 0x70) == 0x70;
}
inline bool scsi_sense_is_deferred(const scsi_sense_hdr *sshdr)
{
	return (sshdr->response_code >= 0x70) && (sshdr->response_code & 1);
}

bool scsi_normalize_sense(const u8 *sense_buffer, int sb_len, scsi_sense_hdr *sshdr);
bool scsi_command_normalize_sense(scsi_cmnd *cmd, scsi_sense_hdr *sshdr);
const u8 *scsi_sense_desc_find(const u8 *sense_buffer, int sb_len, int desc_type);
int scsi_get_sense_info_fld(const u8 *sense_buffer, int sb_len, u64 *info_out);
void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq);

/* What is saved while a command is borrowed. */
struct scsi_eh_save {
	int result;
	dma_data_direction data_direction;
	unsigned underflow;
	unsigned char cmd_len;
	unsigned char prot_op;
	unsigned char *cmnd;
	scsi_data_buffer sdb;
	request *next_rq;
	unsigned char eh_cmnd[BLK_MAX_CDB];
	scatterlist sense_sgl;
};

/* Decisions and entry into error handling. */
int scsi_decide_disposition(scsi_cmnd *cmd);
int scsi_check_sense(scsi_cmnd *cmd);
int scsi_noretry_cmd(scsi_cmnd *cmd);
int scsi_eh_scmd_add(scsi_cmnd *cmd, int eh_flag);
void scsi_eh_wakeup(Scsi_Host *shost);
void scsi_schedule_eh(Scsi_Host *shost);
int scsi_block_when_processing_errors(scsi_device *sdev);
int scsi_error_handler(void *data);
void scsi_eh_prep_cmnd(scsi_cmnd *scmd, scsi_eh_save *ses, unsigned char *cmnd, int cmnd_size, unsigned sense_bytes);
void scsi_eh_restore_cmnd(scsi_cmnd *scmd, scsi_eh_save *ses);
/* Completion callback of borrowed commands. */
void scsi_eh_done(scsi_cmnd *scmd);
/* The recovery run's steps, for transports with their own strategy. */
struct list_head;
void scsi_eh_finish_cmd(scsi_cmnd *scmd, list_head *done_q);
int scsi_eh_get_sense(list_head *work_q, list_head *done_q);
void scsi_eh_ready_devs(Scsi_Host *shost, list_head *work_q, list_head *done_q);
void scsi_eh_flush_done_q(list_head *done_q);
int scsi_reset_provider(scsi_device *sdev, int flag);
/* Kinds of scsi_reset_provider. */
constexpr int SCSI_TRY_RESET_DEVICE = 1, SCSI_TRY_RESET_BUS = 2, SCSI_TRY_RESET_HOST = 3,
	      SCSI_TRY_RESET_TARGET = 4;

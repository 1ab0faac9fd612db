/*
 * Printing what was sent and what came back: CDBs, result words and sense
 * data, all numerically (no tables of names are carried).
 */
#pragma once

#include <qarno/types.h>

struct scsi_cmnd;
struct scsi_sense_hdr;

const char *scsi_sense_key_string(unsigned char key);
const char *scsi_extd_sense_format(unsigned char asc, unsigned char ascq);
void __scsi_print_command(const unsigned char *cdb);
void scsi_print_command(scsi_cmnd *cmd);
void scsi_print_status(unsigned char status);
void scsi_show_result(int result);
void scsi_print_result(scsi_cmnd *cmd);
void scsi_show_sense_hdr(const scsi_sense_hdr *sshdr);
void scsi_show_extd_sense(unsigned char asc, unsigned char ascq);
void scsi_print_sense_hdr(const char *name, const scsi_sense_hdr *sshdr);
void scsi_cmd_print_sense_hdr(scsi_cmnd *cmd, const char *desc, const scsi_sense_hdr *sshdr);
void __scsi_print_sense(const char *name, const unsigned char *sense_buffer, int sense_len);
void scsi_print_sense(const char *name, scsi_cmnd *cmd);

/*
 * The NFSv4 callback program (fs/nfs/callback.cpp, callback_xdr.cpp,
 * callback_proc.cpp): the service servers call back into, one thread per
 * minor version, the COMPOUND it serves and the operations behind it.
 *
 * Every argument record lives in the request's argument area (zeroed by
 * the RPC server before each call) and every result in its result area;
 * the operations of one COMPOUND share them in turn, so each record must
 * fit NFS4_CALLBACK_XDRSIZE. Arrays the decoders allocate (referring
 * calls, device notifications) are freed by the operation that used them.
 *
 * Locks: [C] nfs_callback_mutex; the COMPOUND records belong to the
 * service thread of their minor version.
 */
#pragma once

#include "nfs4_fs.h"
#include <net/sunrpc/svc.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_fs.h>
#include <qarno/time.h>

struct xdr_stream;

constexpr u32 NFS4_CALLBACK_XDRSIZE = 2048;  /* bytes the program's versions declare */
constexpr u32 NFS4_CALLBACK_BUFSIZE = 3072;  /* service buffer per request */
constexpr u32 NFS4_CALLBACK_AREA = 256;      /* argument and result area of CB_COMPOUND */
constexpr u32 NFS4_CALLBACK_MAXCONN = 1024;
constexpr u32 NFS4_CALLBACK_MAXTAG = 500;    /* bytes */

/* The procedure result that makes the RPC server send nothing. */
constexpr u32 NFS4_CALLBACK_DROP = 60000;

/* One COMPOUND's state between its operations. */
struct cb_process_state {
	u32 drc_status;          /* wire status every later operation gets, or 0 */
	nfs_client *clp;         /* with a reference, or null */
	u32 slotid;              /* back-channel slot held, or NFS4_NO_SLOT */
	u32 minorversion;
	::net *net;              /* of the transport the request came on */
};

struct cb_compound_hdr_arg {
	u32 taglen;              /* at most NFS4_CALLBACK_MAXTAG */
	const char *tag;         /* in the request */
	u32 minorversion;
	u32 cb_ident;            /* minor version 0 */
	u32 nops;
};

struct cb_compound_hdr_res {
	__be32 *status;
	u32 taglen;
	const char *tag;
	__be32 *nops;
};

struct cb_getattrargs {
	const sockaddr *addr;
	nfs_fh fh;
	u32 bitmap[2];
};

struct cb_getattrres {
	__be32 status;
	u32 bitmap[2];
	u64 size;
	u64 change_attr;
	timespec ctime, mtime;
};

struct cb_recallargs {
	const sockaddr *addr;
	nfs_fh fh;
	nfs4_stateid stateid;
	u32 truncate;            /* decoded, not used */
};

struct cb_layoutrecallargs {
	const sockaddr *cbl_addr;
	u32 cbl_recall_type;     /* pnfs_layoutreturn_type */
	u32 cbl_layout_type;
	u32 cbl_layoutchanged;
	/* RETURN_FILE */
	nfs_fh cbl_fh;
	pnfs_layout_range cbl_range;
	nfs4_stateid cbl_stateid;
	/* RETURN_FSID */
	nfs_fsid cbl_fsid;
};

struct cb_recallanyargs {
	const sockaddr *craa_addr;
	u32 craa_objs_to_keep;
	u32 craa_type_mask;      /* first bitmap word; RCA4_TYPE_MASK_* bits */
};

/* CB_RECALL_ANY type-mask bits that may be set */
constexpr u32 RCA4_TYPE_MASK_RDATA_DLG = 0, RCA4_TYPE_MASK_WDATA_DLG = 1, RCA4_TYPE_MASK_FILE_LAYOUT = 3;
constexpr u32 RCA4_TYPE_MASK_ALL = 0xF31F;

struct cb_recallslotargs {
	const sockaddr *crsa_addr;
	u32 crsa_target_max_slots;  /* target highest slot id */
};

struct referring_call {
	u32 rc_sequenceid;
	u32 rc_slotid;
};

struct referring_call_list {
	nfs4_sessionid rcl_sessionid;
	u32 rcl_nrefcalls;
	referring_call *rcl_refcalls;   /* allocated; null when rcl_nrefcalls is 0 */
};

struct cb_sequenceargs {
	const sockaddr *csa_addr;
	nfs4_sessionid csa_sessionid;
	u32 csa_sequenceid;
	u32 csa_slotid;
	u32 csa_highestslotid;
	u32 csa_cachethis;
	u32 csa_nrclists;
	referring_call_list *csa_rclists; /* allocated; null when csa_nrclists is 0 */
};

struct cb_sequenceres {
	__be32 csr_status;
	nfs4_sessionid csr_sessionid;
	u32 csr_sequenceid;
	u32 csr_slotid;
	u32 csr_highestslotid;
	u32 csr_target_highestslotid;
};

/* CB_NOTIFY_DEVICEID notification types (the bitmap word) */
constexpr u32 NOTIFY_DEVICEID4_CHANGE = 1u << 1, NOTIFY_DEVICEID4_DELETE = 1u << 2;

struct cb_devicenotifyitem {
	u32 cbd_notify_type;
	u32 cbd_layout_type;
	nfs4_deviceid cbd_dev_id;
	u32 cbd_immediate;
};

struct cb_devicenotifyargs {
	int ndevs;
	cb_devicenotifyitem *devs;      /* allocated; null when ndevs is 0 */
};

static_assert(sizeof(cb_getattrargs) <= NFS4_CALLBACK_AREA && sizeof(cb_recallargs) <= NFS4_CALLBACK_AREA);
static_assert(sizeof(cb_layoutrecallargs) <= NFS4_CALLBACK_AREA && sizeof(cb_sequenceargs) <= NFS4_CALLBACK_AREA);
static_assert(sizeof(cb_getattrres) <= NFS4_CALLBACK_AREA && sizeof(cb_sequenceres) <= NFS4_CALLBACK_AREA);

/* ---- fs/nfs/callback.cpp: the service ---- */
extern svc_program_record nfs4_callback_program;
extern svc_version_record nfs4_callback_version1, nfs4_callback_version4;
int nfs_callback_up(u32 minorversion, rpc_xprt *xprt);
void nfs_callback_down(int minorversion, ::net *n);
int nfs_callback_authenticate(svc_rqst *rqstp);  /* SVC_OK or SVC_DROP */
int check_gss_callback_principal(nfs_client *clp, svc_rqst *rqstp);

/* ---- fs/nfs/callback_xdr.cpp: CB_COMPOUND and the wire format ---- */
extern svc_procedure_record nfs4_callback_procedures1[2];

/* ---- fs/nfs/callback_proc.cpp: the operations (status in wire order); delegations from delegation.h ---- */
__be32 nfs4_callback_getattr(cb_getattrargs *args, cb_getattrres *res, cb_process_state *cps);
__be32 nfs4_callback_recall(cb_recallargs *args, void *dummy, cb_process_state *cps);
__be32 nfs4_callback_layoutrecall(cb_layoutrecallargs *args, void *dummy, cb_process_state *cps);
__be32 nfs4_callback_devicenotify(cb_devicenotifyargs *args, void *dummy, cb_process_state *cps);
__be32 nfs4_callback_sequence(cb_sequenceargs *args, cb_sequenceres *res, cb_process_state *cps);
__be32 nfs4_callback_recallany(cb_recallanyargs *args, void *dummy, cb_process_state *cps);
__be32 nfs4_callback_recallslot(cb_recallslotargs *args, void *dummy, cb_process_state *cps);
/* The end of a COMPOUND that held the back-channel slot. */
void nfs4_cb_free_slot(cb_process_state *cps);


/*
 * What the version 4 codec's files share beyond nfs4_fs.h (which has the
 * COMPOUND header record and the calls other files make): the operation
 * header, the reads every decoder makes, the operation encoders and
 * decoders the procedures string together, and the attribute codecs.
 *
 * nfs4xdr.cpp: framing, status mapping, the procedures and their table;
 * nfs4xdr_enc.cpp: one encoder per operation; nfs4xdr_dec.cpp: one
 * decoder per operation; nfs4xdr_attr.cpp: bitmaps and attribute lists.
 */
#pragma once

#include "nfs4_fs.h"
#include "xdr_shared.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_xdr.h>

/* ---- nfs4xdr.cpp: framing ---- */
void encode_op_hdr(xdr_stream *xdr, u32 op, u32 replen, compound_header *hdr);

/* Where the reply's page data starts: the reply words counted so far, moved by adjust words. */
inline void nfs4_inline_pages(rpc_rqst *req, const compound_header *hdr, int adjust_words, page **pages, unsigned base,
			      unsigned len)
{
	/* replen counts 4-byte XDR words, so the shift by 2 gives the byte offset at which the page
	   vector joins the receive buffer: replen 30 with adjust_words -1 gives (30 - 1) << 2 = 116
	   bytes. The sum is made in int so that a negative adjustment subtracts. It must not fall
	   below zero, because the cast to u32 would make it a huge offset. Operations whose reply
	   precedes the page data must be counted before this call, since the offset is taken from
	   replen as it stands now. */
	xdr_inline_pages(&req->rq_rcv_buf, (u32)((int)hdr->replen + adjust_words) << 2, pages, base, len);
}

/* Reads of a reply: -EIO when the reply ends first. */
int decode_uint32(xdr_stream *xdr, u32 *v);
/* An XDR 64-bit value is two big-endian words with the high half first, so the reply words 1 and 2
   give 0x100000002. */
int decode_uint64(xdr_stream *xdr, u64 *v);
/* A counted opaque of at most max bytes: its length and a pointer into the reply. */
int decode_opaque_inline(xdr_stream *xdr, u32 max, u32 *len, const u8 **data);

/* ---- nfs4xdr_enc.cpp: one encoder per operation ---- */
void encode_uint32(xdr_stream *xdr, u32 v);
/* Like encode_uint32, this takes no compound header, so it cannot count an operation or its reply
   words; it is for fields inside an operation whose header is already encoded. */
void encode_uint64(xdr_stream *xdr, u64 v);
/* On the wire an attribute list is a bitmap, a byte length and then the values in ascending
   attribute number. The length comes before the values it measures, and a value out of order would
   be read by the server as a different attribute. */
void encode_attrs(xdr_stream *xdr, const attr_change *iap, const nfs_server *server);
/* Where a minor version 1 COMPOUND carries SEQUENCE, the protocol accepts it only as the first
   operation, so it has to be encoded ahead of PUTFH and the rest. */
void encode_sequence(xdr_stream *xdr, const nfs4_sequence_args *args, compound_header *hdr);
void encode_access(xdr_stream *xdr, u32 access, compound_header *hdr);
void encode_close(xdr_stream *xdr, const nfs_closeargs *arg, compound_header *hdr);
void encode_commit(xdr_stream *xdr, const nfs_commitargs *args, compound_header *hdr);
void encode_create(xdr_stream *xdr, const nfs4_create_arg *create, compound_header *hdr);
/* Attribute n is bit n % 32 of bitmap word n / 32. Attribute 33, for example, is bit 1 of the
   second word, so asking for it takes at least the two-word form below. */
void encode_getattr_one(xdr_stream *xdr, u32 bitmap, compound_header *hdr);
void encode_getattr_two(xdr_stream *xdr, u32 bm0, u32 bm1, compound_header *hdr);
void encode_getattr_three(xdr_stream *xdr, u32 bm0, u32 bm1, u32 bm2, compound_header *hdr);
void encode_getfattr(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr);
void encode_getfattr_open(xdr_stream *xdr, const u32 *bitmask, const u32 *open_bitmap, compound_header *hdr);
void encode_fsinfo(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr);
void encode_fs_locations(xdr_stream *xdr, const u32 *bitmask, compound_header *hdr);
/* GETFH returns the current filehandle, so it belongs after the operation that sets the wanted
   one, such as LOOKUP, CREATE or OPEN. */
void encode_getfh(xdr_stream *xdr, compound_header *hdr);
/* LINK takes the existing file from the saved filehandle and the directory for the new name from
   the current one, so SAVEFH must come between the two PUTFHs. */
void encode_link(xdr_stream *xdr, const hashed_name *name, compound_header *hdr);
void encode_lock(xdr_stream *xdr, const nfs_lock_args *args, compound_header *hdr);
void encode_lockt(xdr_stream *xdr, const nfs_lockt_args *args, compound_header *hdr);
void encode_locku(xdr_stream *xdr, const nfs_locku_args *args, compound_header *hdr);
void encode_release_lockowner(xdr_stream *xdr, const nfs_lowner *lowner, compound_header *hdr);
void encode_lookup(xdr_stream *xdr, const hashed_name *name, compound_header *hdr);
void encode_open(xdr_stream *xdr, const nfs_openargs *arg, compound_header *hdr);
void encode_open_confirm(xdr_stream *xdr, const nfs_open_confirmargs *arg, compound_header *hdr);
/* Shares its argument type with encode_close, so a change to nfs_closeargs has to suit both
   operations. */
void encode_open_downgrade(xdr_stream *xdr, const nfs_closeargs *arg, compound_header *hdr);
/* Sets the current filehandle that later operations of the same COMPOUND work on; the server keeps
   none from one COMPOUND to the next. */
void encode_putfh(xdr_stream *xdr, const nfs_fh *fh, compound_header *hdr);
void encode_putrootfh(xdr_stream *xdr, compound_header *hdr);
void encode_read(xdr_stream *xdr, const nfs_readargs *args, compound_header *hdr);
void encode_readdir(xdr_stream *xdr, const nfs4_readdir_arg *readdir, compound_header *hdr);
void encode_readlink(xdr_stream *xdr, compound_header *hdr);
void encode_remove(xdr_stream *xdr, const hashed_name *name, compound_header *hdr);
/* Neither directory is an argument: the server looks up oldname in the saved filehandle and
   newname in the current one. Swapping the two PUTFHs around SAVEFH would therefore rename in the
   wrong direction. */
void encode_rename(xdr_stream *xdr, const hashed_name *oldname, const hashed_name *newname, compound_header *hdr);
void encode_renew(xdr_stream *xdr, u64 clid, compound_header *hdr);
/* Needs an earlier SAVEFH in the same COMPOUND, otherwise the server has nothing to restore and
   fails the operation. */
void encode_restorefh(xdr_stream *xdr, compound_header *hdr);
void encode_savefh(xdr_stream *xdr, compound_header *hdr);
void encode_setacl(xdr_stream *xdr, const nfs_setaclargs *arg, compound_header *hdr);
void encode_setattr(xdr_stream *xdr, const nfs_setattrargs *arg, const nfs_server *server, compound_header *hdr);
void encode_setclientid(xdr_stream *xdr, const nfs4_setclientid *setclientid, compound_header *hdr);
/* Takes the result of SETCLIENTID as its argument: the client ID and verifier the server handed
   out are sent back to confirm them, so that reply must have been decoded first. */
void encode_setclientid_confirm(xdr_stream *xdr, const nfs4_setclientid_res *arg, compound_header *hdr);
void encode_write(xdr_stream *xdr, const nfs_writeargs *args, compound_header *hdr);
void encode_delegreturn(xdr_stream *xdr, const nfs4_stateid *stateid, compound_header *hdr);
void encode_secinfo(xdr_stream *xdr, const hashed_name *name, compound_header *hdr);
void encode_bind_conn_to_session(xdr_stream *xdr, const nfs4_session *session, compound_header *hdr);
void encode_exchange_id(xdr_stream *xdr, const nfs41_exchange_id_args *args, compound_header *hdr);
/* The session is created for a client ID that the server gave in an EXCHANGE_ID reply, so that
   exchange has to be complete before this is encoded. */
void encode_create_session(xdr_stream *xdr, const nfs41_create_session_args *args, compound_header *hdr);
void encode_destroy_session(xdr_stream *xdr, const nfs4_session *session, compound_header *hdr);
void encode_destroy_clientid(xdr_stream *xdr, u64 clientid, compound_header *hdr);
void encode_reclaim_complete(xdr_stream *xdr, const nfs41_reclaim_complete_args *args, compound_header *hdr);
void encode_getdeviceinfo(xdr_stream *xdr, const nfs4_getdeviceinfo_args *args, compound_header *hdr);
void encode_getdevicelist(xdr_stream *xdr, const nfs4_getdevicelist_args *args, compound_header *hdr);
void encode_layoutget(xdr_stream *xdr, const nfs4_layoutget_args *args, compound_header *hdr);
void encode_layoutcommit(xdr_stream *xdr, const inode *ino, const nfs4_layoutcommit_args *args, compound_header *hdr);
void encode_layoutreturn(xdr_stream *xdr, const nfs4_layoutreturn_args *args, compound_header *hdr);
void encode_secinfo_no_name(xdr_stream *xdr, const nfs41_secinfo_no_name_args *args, compound_header *hdr);
void encode_test_stateid(xdr_stream *xdr, const nfs41_test_stateid_args *args, compound_header *hdr);
void encode_free_stateid(xdr_stream *xdr, const nfs41_free_stateid_args *args, compound_header *hdr);

/* ---- nfs4xdr_dec.cpp: one decoder per operation ---- */
int decode_stateid(xdr_stream *xdr, nfs4_stateid *stateid);
/* Results arrive in the order the operations were encoded, and the server stops at the first one
   that fails. Decoders must be called in that same order, and a procedure must not go on to the
   next result after an error. */
int decode_getfh(xdr_stream *xdr, nfs_fh *fh);
int decode_open(xdr_stream *xdr, nfs_openres *res);
int decode_open_confirm(xdr_stream *xdr, nfs_open_confirmres *res);
int decode_close(xdr_stream *xdr, nfs_closeres *res);
int decode_open_downgrade(xdr_stream *xdr, nfs_closeres *res);
int decode_lock(xdr_stream *xdr, nfs_lock_res *res);
int decode_lockt(xdr_stream *xdr, nfs_lockt_res *res);
int decode_locku(xdr_stream *xdr, nfs_locku_res *res);
/* A bit missing from supported was not checked by the server, so its absence from access is no
   refusal; the two masks have to be read together. */
int decode_access(xdr_stream *xdr, u32 *supported, u32 *access);
int decode_create(xdr_stream *xdr, nfs4_change_info *cinfo);
int decode_remove(xdr_stream *xdr, nfs4_change_info *cinfo);
/* Two directories can change, so there are two change records: first the source directory, then
   the target. */
int decode_rename(xdr_stream *xdr, nfs4_change_info *old_cinfo, nfs4_change_info *new_cinfo);
int decode_link(xdr_stream *xdr, nfs4_change_info *cinfo);
int decode_setattr(xdr_stream *xdr);
/* Takes the request as well as the stream, since the request owns rq_rcv_buf, the buffer to which
   nfs4_inline_pages attaches the data pages. */
int decode_read(xdr_stream *xdr, rpc_rqst *req, nfs_readres *res);
int decode_write(xdr_stream *xdr, nfs_writeres *res);
int decode_commit(xdr_stream *xdr, nfs_commitres *res);
int decode_readlink(xdr_stream *xdr, rpc_rqst *req);
int decode_readdir(xdr_stream *xdr, rpc_rqst *req, nfs4_readdir_res *readdir);
int decode_setclientid(xdr_stream *xdr, nfs4_setclientid_res *res);
int decode_exchange_id(xdr_stream *xdr, nfs41_exchange_id_res *res);
int decode_create_session(xdr_stream *xdr, nfs41_create_session_res *res);
int decode_bind_conn_to_session(xdr_stream *xdr, nfs41_bind_conn_to_session_res *res);
int decode_secinfo(xdr_stream *xdr, nfs4_secinfo_res *res);
int decode_secinfo_no_name(xdr_stream *xdr, nfs4_secinfo_res *res);
int decode_test_stateid(xdr_stream *xdr, nfs41_test_stateid_res *res);
int decode_free_stateid(xdr_stream *xdr, nfs41_free_stateid_res *res);
int decode_reclaim_complete(xdr_stream *xdr);
int decode_layoutget(xdr_stream *xdr, rpc_rqst *req, nfs4_layoutget_res *res);
int decode_layoutreturn(xdr_stream *xdr, nfs4_layoutreturn_res *res);
int decode_layoutcommit(xdr_stream *xdr, nfs4_layoutcommit_res *res);
int decode_getdeviceinfo(xdr_stream *xdr, pnfs_device *pdev);
int decode_getdevicelist(xdr_stream *xdr, pnfs_devicelist *res);
int decode_getacl(xdr_stream *xdr, rpc_rqst *req, nfs_getaclres *res);

/* ---- nfs4xdr_attr.cpp: bitmaps and attribute lists ---- */
int decode_attr_bitmap(xdr_stream *xdr, u32 *bitmap);
/* Yields the byte length of the values and a saved position; both are handed to verify_attr_len
   once the values have been read. */
int decode_attr_length(xdr_stream *xdr, u32 *attrlen, unsigned *savep);
int verify_attr_len(xdr_stream *xdr, unsigned savep, u32 attrlen);
/* Takes a bitmap that has already been read, so decode_attr_bitmap and decode_attr_length come
   first in the stream. */
int decode_getfattr_attrs(xdr_stream *xdr, u32 *bitmap, nfs_fattr *fattr, nfs_fh *fh, nfs4_fs_locations *fs_loc,
			  const nfs_server *server);
int decode_getfattr_generic(xdr_stream *xdr, nfs_fattr *fattr, nfs4_fs_locations *fs_loc, const nfs_server *server);
int decode_getfattr(xdr_stream *xdr, nfs_fattr *fattr, const nfs_server *server);
int decode_fsinfo(xdr_stream *xdr, nfs_fsinfo *fsinfo);
int decode_statfs(xdr_stream *xdr, nfs_fsstat *fsstat);
int decode_pathconf(xdr_stream *xdr, nfs_pathconf *pathconf);
int decode_server_caps(xdr_stream *xdr, nfs4_server_caps_res *res);

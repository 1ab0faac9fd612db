/*
 * ONC RPC protocol numbers (RPC version 2): message types, reply and
 * accept statuses, authentication flavours and their statuses.
 */
#pragma once

#include <qarno/types.h>

constexpr u32 RPC_VERSION = 2;

enum rpc_auth_flavor : u32 {
	RPC_AUTH_NULL = 0,
	RPC_AUTH_UNIX = 1,
	RPC_AUTH_SHORT = 2,
	RPC_AUTH_DES = 3,
	RPC_AUTH_KRB = 4,
	RPC_AUTH_GSS = 6,
	RPC_AUTH_MAXFLAVOR = 8, /* 8 and above: pseudo-flavours, served by slot 6 */
};

enum rpc_msg_type : u32 { RPC_CALL = 0, RPC_REPLY = 1 };
enum rpc_reply_stat : u32 { RPC_MSG_ACCEPTED = 0, RPC_MSG_DENIED = 1 };
enum rpc_accept_stat : u32 {
	RPC_SUCCESS = 0,
	RPC_PROG_UNAVAIL = 1,
	RPC_PROG_MISMATCH = 2,
	RPC_PROC_UNAVAIL = 3,
	RPC_GARBAGE_ARGS = 4,
	RPC_SYSTEM_ERR = 5,
	RPC_DROP_REPLY = 60000, /* server-internal: send nothing */
};
enum rpc_reject_stat : u32 { RPC_MISMATCH = 0, RPC_AUTH_ERROR = 1 };
enum rpc_auth_stat : u32 {
	RPC_AUTH_OK = 0,
	RPC_AUTH_BADCRED = 1,
	RPC_AUTH_REJECTEDCRED = 2,
	RPC_AUTH_BADVERF = 3,
	RPC_AUTH_REJECTEDVERF = 4,
	RPC_AUTH_TOOWEAK = 5,
	RPCSEC_GSS_CREDPROBLEM = 13,
	RPCSEC_GSS_CTXPROBLEM = 14,
};

/* Bytes of the largest opaque authentication body. */
constexpr unsigned RPC_MAX_AUTH_SIZE = 400;
/* Record marking on streams: bit 31 ends the record, the low 31 bits count the fragment. */
constexpr u32 RPC_LAST_STREAM_FRAGMENT = 0x80000000u, RPC_FRAGMENT_SIZE_MASK = 0x7fffffffu;

constexpr u32 RPCBIND_PROGRAM = 100000, RPCBIND_PORT = 111;

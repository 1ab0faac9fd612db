/*
 * The server procedures' bodies, shared by the version-1/3 handlers
 * (svcproc.cpp) and the version-4 ones (svc4proc.cpp): a family says how
 * statuses reach the client and with which operations the *_RES answers
 * go.
 */
#pragma once

#include <qarno/lockd.h>

/* Lets one set of procedure bodies serve two protocol families. A handler generated by
   NLMSVC_FAMILY_HANDLERS casts the RPC layer's untyped argument and result areas and calls the
   shared body with its nlmsvc_family, which the body uses to translate statuses. The *_MSG
   handlers go through nlmsvc_family_answer_message(), which runs the same body and sends its
   result as a separate call. NLMSVC_PROCEDURES lays the handlers out in a table whose index is the
   procedure number. */
struct nlmsvc_family {
	/* Must keep nlm_granted and nlm_drop_reply as they are and turn no error into nlm_granted: the
	   bodies test the mapped status to decide whether they hold a host and file and whether to
	   reply. */
	__be32 (*map_status)(__be32 status);
	/* The release hook has to end in nlmsvc_release_call(), or the call record and its host
	   reference stay allocated after the answer is sent. */
	const rpc_call_ops *callback_ops;
};

/* On nlm_granted the caller owns a reference to *hostp and, when filp is given, to *filp, and
   returns them with nlmsvc_release_host() and nlm_release_file(). On any other status it owes
   nothing and must not use *hostp, which may name a host already released. */
__be32 nlmsvc_family_retrieve_args(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_host **hostp,
				   nlm_file **filp);
/* Like the bodies below, returns an RPC accept status and leaves the lock status in resp->status.
   After rpc_drop_reply, resp is not an answer to send. */
__be32 nlmsvc_family_test(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
/* argp is changed on the way: the argument lookup fills in the file, owner and operations of
   argp->lock.fl. */
__be32 nlmsvc_family_lock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
/* In the grace period the answer is nlm_lck_denied_grace_period, whether or not the file handle is
   valid, because nothing has been looked up yet. */
__be32 nlmsvc_family_cancel(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_unlock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
/* The family goes unused, but the parameter keeps the signature equal to nlmsvc_family_handler, so
   that GRANTED_MSG can pass this body to nlmsvc_family_answer_message(). */
__be32 nlmsvc_family_granted(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
using nlmsvc_family_handler = __be32 (*)(const nlmsvc_family *, svc_rqst *, nlm_args *, nlm_res *);
/* proc is the number of the *_RES call and func the body that works out its result. Returns
   rpc_system_err when the host, the call record or the submission fails; otherwise func's own
   non-zero status is passed on. */
__be32 nlmsvc_family_answer_message(const nlmsvc_family *fam, svc_rqst *rqstp, u32 proc, nlm_args *argp,
				    nlmsvc_family_handler func);
/* Besides the file, uses the owner handle in argp->lock.oh and the bits in fsm_access and
   fsm_mode. */
__be32 nlmsvc_family_share(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
/* Has no reclaim exception, and a share that doesn't exist still gives nlm_granted. */
__be32 nlmsvc_family_unshare(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
/* Takes no result record: the caller can't learn from the reply whether anything was freed. */
__be32 nlmsvc_family_free_all(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp);

/* The handlers both families share as they are. */
__be32 nlmsvc_proc_null(svc_rqst *rqstp, void *argp, void *resp);
/* argp is an nlm_res here, not an nlm_args: the call is a client's answer to a grant, matched by
   its cookie. Without a file service it is ignored. */
__be32 nlmsvc_proc_granted_res(svc_rqst *rqstp, void *argp, void *resp);
/* argp is an nlm_reboot. A sender that isn't on loopback with a port below 1024 gets
   rpc_system_err and a warning in the log. */
__be32 nlmsvc_proc_sm_notify(svc_rqst *rqstp, void *argp, void *resp);
void nlmsvc_callback_exit(rpc_task *task, void *data);
/* data must be the nlm_rqst the task was started with; one reference to it is dropped. */
void nlmsvc_callback_release(void *data);

/*
 * The handlers of one family, named with its prefix (nlmsvc_ or nlm4svc_):
 * each hands its request to the shared body with the family.
 */
#define NLMSVC_FAMILY_HANDLERS(prefix, fam)                                                                  \
	__be32 prefix##retrieve_args(svc_rqst *rqstp, nlm_args *argp, nlm_host **hostp, nlm_file **filp)    \
	{                                                                                                      \
		return nlmsvc_family_retrieve_args(&fam, rqstp, argp, hostp, filp);                           \
	}                                                                                                      \
	NLMSVC_FAMILY_RESULT_(prefix, fam, test)                                                             \
	NLMSVC_FAMILY_RESULT_(prefix, fam, lock)                                                             \
	NLMSVC_FAMILY_RESULT_(prefix, fam, cancel)                                                           \
	NLMSVC_FAMILY_RESULT_(prefix, fam, unlock)                                                           \
	NLMSVC_FAMILY_RESULT_(prefix, fam, granted)                                                          \
	NLMSVC_FAMILY_RESULT_(prefix, fam, share)                                                            \
	NLMSVC_FAMILY_RESULT_(prefix, fam, unshare)                                                          \
	NLMSVC_FAMILY_MESSAGE_(prefix, fam, test, TEST)                                                      \
	NLMSVC_FAMILY_MESSAGE_(prefix, fam, lock, LOCK)                                                      \
	NLMSVC_FAMILY_MESSAGE_(prefix, fam, cancel, CANCEL)                                                  \
	NLMSVC_FAMILY_MESSAGE_(prefix, fam, unlock, UNLOCK)                                                  \
	NLMSVC_FAMILY_MESSAGE_(prefix, fam, granted, GRANTED)                                                \
	/* NM_LOCK: LOCK without the status-monitor registration */                                          \
	__be32 prefix##proc_nm_lock(svc_rqst *rqstp, void *argp, void *resp)                                  \
	{                                                                                                      \
		static_cast<nlm_args *>(argp)->monitor = 0;                                                    \
		return prefix##proc_lock(rqstp, argp, resp);                                                   \
	}                                                                                                      \
	__be32 prefix##proc_free_all(svc_rqst *rqstp, void *argp, void *)                                     \
	{                                                                                                      \
		return nlmsvc_family_free_all(&fam, rqstp, static_cast<nlm_args *>(argp));                     \
	}
/* Pastes the name into both the handler and the body: prefix nlm4svc_ with name test defines
   nlm4svc_proc_test(), which calls nlmsvc_family_test(). A new procedure thus needs a body named
   to match. The macro may follow its use in NLMSVC_FAMILY_HANDLERS, since it is expanded only
   where that one is invoked. */
#define NLMSVC_FAMILY_RESULT_(prefix, fam, name)                                                             \
	__be32 prefix##proc_##name(svc_rqst *rqstp, void *argp, void *resp)                                   \
	{                                                                                                      \
		return nlmsvc_family_##name(&fam, rqstp, static_cast<nlm_args *>(argp),                        \
					    static_cast<nlm_res *>(resp));                                     \
	}
/* A *_MSG procedure: the answer goes as the matching *_RES call. */
#define NLMSVC_FAMILY_MESSAGE_(prefix, fam, name, NAME)                                                      \
	__be32 prefix##proc_##name##_msg(svc_rqst *rqstp, void *argp, void *)                                 \
	{                                                                                                      \
		return nlmsvc_family_answer_message(&fam, rqstp, NLMPROC_##NAME##_RES,                         \
						    static_cast<nlm_args *>(argp), nlmsvc_family_##name);      \
	}

/*
 * The 24 procedures of a family's table (version 1 stops at 16): NULL,
 * the unassigned numbers, GRANTED_RES and SM_NOTIFY are the same in every
 * version; TEST's reply reserves test_words.
 */
#define NLMSVC_PROC_(proc, xdr, xargt, xrest, argt, rest, respsize)                                          \
	{                                                                                                     \
		.pc_func = proc, .pc_decode = xdr##decode_##xargt, .pc_encode = xdr##encode_##xrest,          \
		.pc_release = nullptr, .pc_argsize = sizeof(argt), .pc_ressize = sizeof(rest), .pc_count = 0, \
		.pc_cachetype = 0, .pc_xdrressize = (respsize),                                                \
	}
/* Position is the procedure number, so an entry added or removed in the middle renumbers all that
   follow: LOCK is 2, LOCK_MSG 7, GRANTED_RES 15, SHARE 20. Numbers 11 to 14 and 17 to 19 go to the
   null handler. The *_MSG entries encode a void reply, because their result leaves in a call of
   its own. */
#define NLMSVC_PROCEDURES(prefix, test_words)                                                                 \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(prefix##proc_test, prefix, testargs, testres, nlm_args, nlm_res, test_words),            \
	NLMSVC_PROC_(prefix##proc_lock, prefix, lockargs, res, nlm_args, nlm_res, 10),                         \
	NLMSVC_PROC_(prefix##proc_cancel, prefix, cancargs, res, nlm_args, nlm_res, 10),                       \
	NLMSVC_PROC_(prefix##proc_unlock, prefix, unlockargs, res, nlm_args, nlm_res, 10),                     \
	NLMSVC_PROC_(prefix##proc_granted, prefix, testargs, res, nlm_args, nlm_res, 10),                      \
	NLMSVC_PROC_(prefix##proc_test_msg, prefix, testargs, void, nlm_args, nlm_void, 1),                    \
	NLMSVC_PROC_(prefix##proc_lock_msg, prefix, lockargs, void, nlm_args, nlm_void, 1),                    \
	NLMSVC_PROC_(prefix##proc_cancel_msg, prefix, cancargs, void, nlm_args, nlm_void, 1),                  \
	NLMSVC_PROC_(prefix##proc_unlock_msg, prefix, unlockargs, void, nlm_args, nlm_void, 1),                \
	NLMSVC_PROC_(prefix##proc_granted_msg, prefix, testargs, void, nlm_args, nlm_void, 1),                 \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_granted_res, prefix, res, void, nlm_res, nlm_void, 1),                        \
	NLMSVC_PROC_(nlmsvc_proc_sm_notify, prefix, reboot, void, nlm_reboot, nlm_void, 1),                    \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(nlmsvc_proc_null, prefix, void, void, nlm_void, nlm_void, 1),                            \
	NLMSVC_PROC_(prefix##proc_share, prefix, shareargs, shareres, nlm_args, nlm_res, 11),                  \
	NLMSVC_PROC_(prefix##proc_unshare, prefix, shareargs, shareres, nlm_args, nlm_res, 11),                \
	NLMSVC_PROC_(prefix##proc_nm_lock, prefix, lockargs, res, nlm_args, nlm_res, 10),                      \
	NLMSVC_PROC_(prefix##proc_free_all, prefix, notify, void, nlm_args, nlm_void, 1)

/* The record of procedures without arguments or results. */
struct nlm_void {
	/* Not read by the procedures here; the record gives pc_argsize and pc_ressize a type to
	   measure. */
	int dummy;
};

/* Bytes of the per-thread argument and result areas. */
constexpr unsigned NLMSVC_XDRSIZE = sizeof(nlm_args) > sizeof(nlm_res) ? sizeof(nlm_args) : sizeof(nlm_res);

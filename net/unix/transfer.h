/*
 * What the family keeps in the control block of every buffer it sends:
 * the sender's process and credentials, and the passed files, which only
 * a datagram and the first buffer of a stream send carry. The buffer's
 * destructor gives all three back.
 */
#pragma once

#include <qarno/skbuff.h>

struct cred;
struct pid;
struct scm_file_list;

struct unix_skb_parms {
	::pid *pid;         /* a reference, or null */
	const ::cred *cred; /* a reference, or null */
	scm_file_list *fp;    /* the passed files, or null */
};
static_assert(sizeof(unix_skb_parms) <= sizeof(skbuff::cb));

inline unix_skb_parms &UNIXCB(skbuff *skb) { return *reinterpret_cast<unix_skb_parms *>(skb->cb); }

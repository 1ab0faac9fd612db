/*
 * Reference-counted lists: a node carries its own count, so a walker can
 * stand on a node, sleep, and step on while others delete nodes, the one
 * it stands on included. A deleted node is marked dead at once (no new
 * walk sees it) and unlinked when its last reference goes.
 *
 * Locks: [a] atomic; [L] the list's lock (a plain spin lock: nothing on
 * this build); callbacks run outside it and may sleep.
 */
#pragma once

#include <qarno/list.h>

struct klist_node;

struct klist {
	list_head list;                 /* [L] */
	void (*get)(klist_node *n);     /* may be null; called when a node is added */
	void (*put)(klist_node *n);     /* may be null; called once a node is released */
};

struct klist_node {
	unsigned long n_klist; /* [L] the klist, bit 0: dead; 0 when on no list */
	list_head n_node;      /* [L] */
	int n_ref;             /* [a] the list's reference plus one per walker */
};

struct klist_iter {
	klist *i_klist;
	klist_node *i_cur; /* held by the walker, or null */
};

#define KLIST_INIT(_name, _get, _put) { LIST_HEAD_INIT(_name.list), _get, _put }

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *));
void klist_add_head(klist_node *n, klist *k);
void klist_add_tail(klist_node *n, klist *k);
void klist_add_after(klist_node *n, klist_node *pos);
void klist_add_before(klist_node *n, klist_node *pos);
/* Marks the node dead and drops the list's reference. */
void klist_del(klist_node *n);
/* klist_del, then sleeps until the node is released; task context, no locks held. */
void klist_remove(klist_node *n);
/* 1 while the node is on a list, dead or alive. */
int klist_node_attached(klist_node *n);

/* The walk starts after n (null: at the head); a reference on n is taken. */
void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n);
void klist_iter_init(klist *k, klist_iter *i);
/* The next live node, held by the walker; null at the end. */
klist_node *klist_next(klist_iter *i);
void klist_iter_exit(klist_iter *i);

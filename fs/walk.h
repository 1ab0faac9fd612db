/*
 * The steps of the path walk that the lookup entry points and the open
 * path drive (fs/namei.cpp). Every step that fails has released what the
 * walk held (terminate_walk) before it returns.
 */
#pragma once

#include <qarno/namei.h>

/* The start: root, pwd or dfd's file; *base is a file reference to drop at the end. */
int path_init(int dfd, const char *name, unsigned flags, walk_state *nd, file **base);
/* Every component but the last. */
int link_path_walk(const char *name, walk_state *nd);
/* One step on nd->last: 0 moved, 1 a link to follow left in p (not moved), or an error. */
int walk_component(walk_state *nd, path *p, bool follow);
/* The cached child: 0 found, 1 not cached (the walk is in reference mode then), or an error. */
int lookup_fast(walk_state *nd, path *p, inode **inodep);
/* Moves the walk onto p, releasing what it held in reference mode. */
void path_to_nameidata(const path *p, walk_state *nd);
int complete_walk(walk_state *nd);
void terminate_walk(walk_state *nd);
/* Converts a lock-free walk in place; -ECHILD when something changed. */
int unlazy_walk(walk_state *nd, dentry *child);
/* Drops the start file and a root the walk fetched. */
void walk_release_start(walk_state *nd, file *base);

/* Links: the protected-link rule, the follow and put steps, and a link inside a name. */
int may_follow_link(path *link, walk_state *nd);
int follow_link(path *link, walk_state *nd, void **cookie);
void put_link(walk_state *nd, path *link, void *cookie);
int nested_symlink(path *p, walk_state *nd);

/* Crosses mounts and automount points: 1 when p moved to another mount, 0, or an error. */
int follow_managed(path *p, unsigned flags);
/* The cached child, revalidated, or a new negative one (*need_lookup: ask the filesystem). */
dentry *lookup_dcache(const hashed_name *name, dentry *dir, unsigned flags, bool *need_lookup);

/* Whether i is a directory one can look names up in (cached in i_opflags). */
bool can_lookup(inode *i);
/* From a mount's root to where it is mounted: 1 moved, 0 at the top. */
int follow_up(path *p);

/*
 * What the recording module stand-in keeps: the references each module
 * holds (taken minus dropped, the kernel itself not counted), and one
 * module a test marks as going away, which refuses new references.
 */
#pragma once

struct module;

extern int module_refs;
extern module *module_going;

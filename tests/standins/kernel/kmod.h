/*
 * What the recording user-mode-helper stand-in keeps: the depth of the
 * last __usermodehelper_disable (0: never called).
 */
#pragma once

extern int usermodehelper_disabled;

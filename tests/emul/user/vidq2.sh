#!/bin/sh
# The video test's program, which /init runs in place of the others when
# there is a video node (the test image booted with the capture model): the
# distribution's control tool and compliance checker against /dev/video0,
# their output between marker lines.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
echo "=== v4l2-ctl --all"
v4l2-ctl -d /dev/video0 --all 2>&1
echo "=== status $?"
echo "=== v4l2-ctl --list-ctrls-menus"
v4l2-ctl -d /dev/video0 --list-ctrls-menus 2>&1
echo "=== status $?"
echo "=== v4l2-ctl --set-ctrl"
v4l2-ctl -d /dev/video0 --set-ctrl=brightness=77,contrast=44 2>&1 && v4l2-ctl -d /dev/video0 --get-ctrl=brightness,contrast 2>&1
echo "=== status $?"
echo "=== v4l2-compliance -s"
v4l2-compliance -d /dev/video0 -s 2>&1
echo "=== status $?"
echo "vidq2 done"
exec sleep 1000

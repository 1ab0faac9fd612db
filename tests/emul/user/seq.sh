#!/bin/sh
# The sequencer test's program, which /init runs in place of the others
# on that test's boot (tests/emul/seq.test): the
# distribution's aconnect lists the system client, one aseqdump watches
# the announce port while another takes what aplaymidi plays from a
# Standard MIDI File through a queue; each output between marker lines.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
section() { echo "=== $1"; }
# Format 0, one track, 96 ticks a quarter at 500000 us a quarter: notes 60,
# 62 and 64 of a quarter (0.5 s) each, one after the other, then the end.
printf 'MThd\000\000\000\006\000\000\000\001\000\140' >/tmp/tune.mid
printf 'MTrk\000\000\000\043\000\377\121\003\007\241\040' >>/tmp/tune.mid
printf '\000\220\074\144\140\200\074\000\000\220\076\144\140\200\076\000\000\220\100\144\140\200\100\000' >>/tmp/tune.mid
printf '\000\377\057\000' >>/tmp/tune.mid
section "aconnect -l"
aconnect -l 2>&1; echo "status $?"
section "clients"
cat /proc/asound/seq/clients 2>&1
aseqdump -p 0:1 >/tmp/announce.txt 2>&1 &
announce=$!
sleep 1
aseqdump >/tmp/dump.txt 2>&1 &
dump=$!
sleep 1
client=$(aconnect -l | sed -n "s/^client \([0-9]*\): 'aseqdump'.*/\1/p" | tail -1)
section "listening"
aconnect -l 2>&1
section "aplaymidi"
start=$(cut -d' ' -f1 /proc/uptime)
aplaymidi -d 0 -p "$client:0" /tmp/tune.mid 2>&1; echo "status $?"
end=$(cut -d' ' -f1 /proc/uptime)
section "play time"
echo "$start $end" | awk '{ printf "%.2f\n", $2 - $1 }'
sleep 1
kill $dump
wait $dump
section "dump"
echo "client $client"
cat /tmp/dump.txt
kill $announce
wait $announce
section "announce"
cat /tmp/announce.txt
section "queues after"
cat /proc/asound/seq/queues 2>&1
section "end"
echo "seq done"
exec sleep 1000

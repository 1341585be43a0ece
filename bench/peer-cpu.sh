#!/usr/bin/env bash
# CPU per flow of the program beside nfcapd (Debian's nfdump package) as the peer, in one
# run: the same sender (bench_udp_rate --send-only: NetFlow v5 datagrams of 30 flows, the
# flows spread over the users' addresses) feeds each collector in turn, at every rate and
# with every number of users, the two runs of a pair right after each other, so that a
# drift of a busy machine falls on both. Both collectors run pinned to the first core, the
# sender to the second. CPU is the collector process's utime+stime from /proc/PID/stat
# (all its threads) from just before the sending to 1 s after it ends; flows are those
# the collector counted: the program by its routers' octets in /metrics (every datagram
# carries the same octets), nfcapd by "nfdump -I" of the files it wrote.
#
# With -l N, N busy loops (nice 0, on no core in particular) run beside every run, a
# machine loaded with other work; with -f the collectors are not pinned, each placing its
# threads as it does on a real machine (the program's receiver then takes a core of its
# own), and the sender is not pinned either.
#
# Usage: bench/peer-cpu.sh [-d seconds] [-r rates] [-u users] [-b build folder] [-l loops] [-f]
#   -d 10 (per run)   -r 50000,75000,100000,150000,200000   -u 1000,65000   -b build   -l 0
# It opens a network namespace of its own (needs root, or unshare's user namespaces),
# so that the collectors can take port 2055 and the kernel's UDP counters are theirs alone.
# The program is headless with its defaults (history on) and the metrics on 127.0.0.1.
# Installs nothing: scripts/setup.sh brings nfdump.
set -euo pipefail

seconds=10
rates=50000,75000,100000,150000,200000
users=1000,65000
build=build
loops=0
free=0
while getopts "d:r:u:b:l:fh" option; do
    case $option in
    d) seconds=$OPTARG ;;
    r) rates=$OPTARG ;;
    u) users=$OPTARG ;;
    b) build=$OPTARG ;;
    l) loops=$OPTARG ;;
    f) free=1 ;;
    *)
        sed -n '/^# Usage/,/^# Installs/p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
program=$build/app/vexal-capture
bench=$build/bench/bench_udp_rate
for tool in nfcapd nfdump taskset unshare ip curl; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool fehlt (scripts/setup.sh installiert nfdump)." >&2
        exit 1
    fi
done
for file in "$program" "$bench"; do
    if [ ! -x "$file" ]; then
        echo "$file fehlt: erst scripts/build.sh." >&2
        exit 1
    fi
done

if [ "${PEER_CPU_INSIDE:-}" != 1 ]; then
    unshare_options=(-n)
    if [ "$(id -u)" -ne 0 ]; then
        unshare_options=(-r -n)
    fi
    exec env PEER_CPU_INSIDE=1 unshare "${unshare_options[@]}" "$0" -d "$seconds" -r "$rates" -u "$users" -b "$build" \
        -l "$loops" $([ "$free" = 1 ] && echo -f)
fi
ip link set lo up

port=2055
metricsPort=9155
recordsPerDatagram=30
# 15 uploads of 1,400 octets and 15 downloads of 60,000 per datagram (the sender's mix).
octetsPerDatagram=$((15 * 1400 + 15 * 60000))
work=$(mktemp -d /tmp/peer-cpu.XXXXXX)
pid=
busy=()
cleanup() {
    for loop in "${busy[@]}"; do
        kill "$loop" 2>/dev/null || true
    done
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The collectors on the first core and the sender on the second, or (-f) where the
# scheduler and the collectors themselves put them.
collectorCore=(taskset -c 0)
senderCore=(taskset -c 1)
if [ "$free" = 1 ]; then
    collectorCore=()
    senderCore=()
fi

ticks=$(getconf CLK_TCK)
# utime+stime of the whole process (every thread), in clock ticks.
cpuTicks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

udpInErrors() {
    awk '/^Udp:/ { if (!names) { for (i = 2; i <= NF; ++i) if ($i == "InErrors") column = i; names = 1 }
                   else { print $column; exit } }' /proc/net/snmp
}

# Waits until the process has settled after its start (less than 20 ms CPU in 0.5 s; the
# program writes every user's history row once at start), at most 60 s.
waitSettled() {
    local last now
    last=$(cpuTicks "$1")
    for _ in $(seq 120); do
        sleep 0.5
        now=$(cpuTicks "$1")
        if [ $(((now - last) * 1000 / ticks)) -lt 20 ]; then
            return
        fi
        last=$now
    done
}

startProgram() {  # users -> $pid
    local folder=$work/program
    rm -rf "$folder" && mkdir -p "$folder"
    "$bench" -u "$1" --state "$folder"
    printf 'MetricsEnabled=1\nMetricsAddress=127.0.0.1\nMetricsPort=%d\n' "$metricsPort" >"$folder/vexal-extra.ini"
    "${collectorCore[@]}" "$program" --headless --folder "$folder" >"$work/program.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        grep -q "ohne Fenster" "$work/program.log" 2>/dev/null && break
        sleep 0.1
    done
}

# Flows the program counted: its router's upload and download octets over a datagram's.
programFlows() {
    curl -s "http://127.0.0.1:$metricsPort/metrics" |
        awk -v per="$octetsPerDatagram" -v records="$recordsPerDatagram" \
            '/^vexal_router_(upload|download)_octets_total/ { sum += $NF } END { printf "%d\n", int(sum / per) * records }'
}

startPeer() {
    rm -rf "$work/nfcapd" && mkdir -p "$work/nfcapd"
    # One file for the whole run (-t 3600); the receive buffer the program asks for (8 MB,
    # for both as much as net.core.rmem_max allows).
    "${collectorCore[@]}" nfcapd -w "$work/nfcapd" -p "$port" -B 8388608 -t 3600 >"$work/nfcapd.log" 2>&1 &
    pid=$!
    sleep 1
}

peerFlows() {
    nfdump -R "$work/nfcapd" -I 2>/dev/null | awk '/^Flows:/ { print $2; exit }'
}

stopCollector() {
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    pid=
}

# One run: prints "cpu-seconds flows-seen flows-sent kernel-drops".
# It runs in a subshell of its own (the caller reads its line), so it ends its collector
# itself, also when interrupted.
run() {  # program|peer users rate
    trap stopCollector EXIT
    if [ "$1" = program ]; then startProgram "$2"; else startPeer; fi
    waitSettled "$pid"
    local drops cpu sent seen
    drops=$(udpInErrors)
    cpu=$(cpuTicks "$pid")
    sent=$("${senderCore[@]}" "$bench" -u "$2" --send-only "$port" "$seconds" "$3" | awk '/^sent/ { print $2 }')
    sleep 1
    cpu=$(($(cpuTicks "$pid") - cpu))
    if [ "$1" = program ]; then
        seen=$(programFlows)
        stopCollector
    else
        stopCollector
        seen=$(peerFlows)
    fi
    drops=$(($(udpInErrors) - drops))
    echo "$cpu ${seen:-0} $((sent * recordsPerDatagram)) $drops"
}

perMillion() {  # ticks flows
    awk -v t="$1" -v f="$2" -v hz="$ticks" 'BEGIN { if (f > 0) printf "%.3f", t / hz / (f / 1e6); else print "-" }'
}

lossPercent() {  # seen sent
    awk -v s="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.2f", 100 * (n - s) / n; else print "-" }'
}

for _ in $(seq "$loops"); do
    nice -n 0 sh -c 'while :; do :; done' &
    busy+=($!)
done
[ "$loops" -gt 0 ] && sleep 2
echo "$(nproc) cores, $loops busy loops, collectors $([ "$free" = 1 ] && echo free || echo "on core 0"), load average $(cut -d' ' -f1-3 /proc/loadavg); ${seconds} s per run; $(nfcapd -V 2>&1 | head -1)"
printf '%8s %7s %14s %14s %7s %10s %10s %12s %12s\n' "rate/s" "users" "program s/M" "nfcapd s/M" "ratio" \
    "prog loss%" "nfcapd loss%" "prog drops" "nfcapd drops"
round=0
for userCount in ${users//,/ }; do
    for rate in ${rates//,/ }; do
        # Alternate who goes first, so that neither always runs on the warmer machine.
        if [ $((round % 2)) -eq 0 ]; then
            read -r pCpu pSeen pSent pDrops < <(run program "$userCount" "$rate")
            read -r nCpu nSeen nSent nDrops < <(run peer "$userCount" "$rate")
        else
            read -r nCpu nSeen nSent nDrops < <(run peer "$userCount" "$rate")
            read -r pCpu pSeen pSent pDrops < <(run program "$userCount" "$rate")
        fi
        round=$((round + 1))
        pPer=$(perMillion "$pCpu" "$pSeen")
        nPer=$(perMillion "$nCpu" "$nSeen")
        ratio=$(awk -v a="$pPer" -v b="$nPer" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }')
        printf '%8d %7d %14s %14s %7s %10s %10s %12d %12d\n' "$rate" "$userCount" "$pPer" "$nPer" "$ratio" \
            "$(lossPercent "$pSeen" "$pSent")" "$(lossPercent "$nSeen" "$nSent")" "$pDrops" "$nDrops"
    done
done

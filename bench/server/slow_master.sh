#!/usr/bin/env bash
# Runs server_MasterBench in a network namespace whose name server never answers: its lookups go out
# through a veth pair to a namespace where nobody holds that address, so the master's name stays
# unresolved for the whole run.
# usage: slow_master.sh PATH_TO_server_MasterBench   (needs root and iproute2)
set -euo pipefail
bench=$1
ns="svMaster$$"
void="svVoid$$"
cleanup() {
    ip netns del "$ns" 2>/dev/null || true
    ip netns del "$void" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns add "$void"
# ip netns exec mounts these files over /etc for the processes it starts.
mkdir -p "/etc/netns/$ns"
printf 'nameserver 192.0.2.53\noptions timeout:30 attempts:5\n' > "/etc/netns/$ns/resolv.conf"
ip -n "$ns" link set lo up
ip link add "vM$$" type veth peer name "vV$$"
ip link set "vM$$" netns "$ns"
ip link set "vV$$" netns "$void"
ip -n "$ns" addr add 192.0.2.1/24 dev "vM$$"
ip -n "$ns" link set "vM$$" up
ip -n "$void" link set "vV$$" up
VESSAR_BENCH_SLOW_MASTER=master.example.com ip netns exec "$ns" "$@"

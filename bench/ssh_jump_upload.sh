#!/usr/bin/env bash
# Starts an OpenSSH server (the jump host) and a Dropbear server (the target, with Dropbear's
# default 24 KiB receive window) on 127.0.0.1, then times the same upload straight to Dropbear and
# through the jump host, over a plain channel and as an SFTP upload, with each benchmark program
# given (default build/bench/bench_ssh_jump_upload; give a second one, say a build of an older
# commit, to compare the two on the same machine state) and with OpenSSH's own ssh and sftp
# (`-J` through the same jump host), the reference for what these two servers allow.
# Prints, per client, the rates and the ratios (jump over direct, min/median/max over the rounds;
# at least 0.8 is the goal). For our plain channel it also prints the direct upload through a bare
# TCP relay beside direct: what one hop that only copies bytes costs, the most any jump host allows.
# Needs root (the test user). Everything started here is stopped at the end.
#
# The machine is shared, so the clients take turns: each round runs one upload of each kind with
# every program, then OpenSSH's, and the load average is noted at the start of each round.
# BV_JUMP_ROUNDS sets the rounds (default 3), BV_JUMP_MB our upload size (default 32),
# BV_JUMP_OPENSSH_MB OpenSSH's (default 8: through the jump host it is much slower than ours).
# OpenSSH's times leave its connect and log-in out, as ours do: the remote dd reports the time of
# its own copy, and inside one sftp session the local time is noted just before and after the put.
set -euo pipefail
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=(build/bench/bench_ssh_jump_upload)
rounds="${BV_JUMP_ROUNDS:-3}"
mb="${BV_JUMP_MB:-32}"
ossh_mb="${BV_JUMP_OPENSSH_MB:-8}"
user=bvtest
password=bv-test-Pa55
id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user"
echo "$user:$password" | chpasswd
mkdir -p /run/sshd
work=$(mktemp -d /tmp/bv-jump-bench.XXXXXX)
# Our SFTP uploads land in memory, where the test user may write.
shm=$(mktemp -d /dev/shm/bv-jump-bench.XXXXXX)
chmod 777 "$shm"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work" "$shm"; }
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
jport=$(free_port)
tport=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
dropbearkey -t ed25519 -f "$work/dropbear_key" >/dev/null 2>&1
cat > "$work/sshd_config" <<CFG
Port $jport
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication yes
KbdInteractiveAuthentication no
AllowTcpForwarding yes
AllowUsers $user
LogLevel ERROR
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
/usr/sbin/dropbear -F -E -p "127.0.0.1:$tport" -r "$work/dropbear_key" -P "$work/dropbear.pid" 2>"$work/dropbear.log" &
pids+=($!)
for port in "$jport" "$tport"; do
  for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
done

export BV_JUMP_PORT=$jport BV_JUMP_TARGET_PORT=$tport BV_JUMP_USER=$user BV_JUMP_PASSWORD=$password
export BV_JUMP_MB="$mb" BV_JUMP_PINS="$work/known-hosts.json" BV_JUMP_ITERATIONS=1 BV_JUMP_SFTP_DIR="$shm"

# OpenSSH's client logs in with the same password through an askpass helper, on both hops.
cat > "$work/ssh_config" <<CFG
Host *
  User $user
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  PreferredAuthentications password
  PubkeyAuthentication no
CFG
printf '#!/bin/sh\necho %s\n' "$password" > "$work/askpass"
chmod +x "$work/askpass"
head -c $((ossh_mb << 20)) /dev/zero > "$work/up.bin"
ossh_env=(env SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force)
via=(-J "$user@127.0.0.1:$jport")

ossh_channel() {  # "$@": extra ssh options; prints the seconds of the remote copy
  "${ossh_env[@]}" ssh -F "$work/ssh_config" "$@" -p "$tport" 127.0.0.1 'dd of=/dev/null bs=64k 2>&1' \
    < "$work/up.bin" | sed -n 's/.* copied, \([0-9.]*\) s.*/\1/p'
}
ossh_sftp() {  # "$@": extra sftp options; prints the seconds of the put alone
  "${ossh_env[@]}" sftp -q -F "$work/ssh_config" "$@" -P "$tport" 127.0.0.1 2>/dev/null <<< "!date +%s%N
put $work/up.bin /dev/null
!date +%s%N" | /usr/bin/python3 -c '
import re, sys
marks = [int(l) for l in sys.stdin.read().splitlines() if re.fullmatch(r"[0-9]{16,20}", l.strip())]
if len(marks) != 2: sys.exit("the sftp put did not finish")
print((marks[1] - marks[0]) / 1e9)'
}

results="$work/results"
: > "$results"
for r in $(seq "$rounds"); do
  echo "round $r: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for b in "${benches[@]}"; do
    "$b" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(sys.argv[1], sys.argv[2], b["name"].split("/")[0], b["real_time"] / 1000.0)
' "$b" "$mb" >> "$results"
  done
  echo "OpenSSH $ossh_mb Direct $(ossh_channel)" >> "$results"
  echo "OpenSSH $ossh_mb ViaJump $(ossh_channel "${via[@]}")" >> "$results"
  echo "OpenSSH $ossh_mb SftpDirect $(ossh_sftp)" >> "$results"
  echo "OpenSSH $ossh_mb SftpViaJump $(ossh_sftp "${via[@]}")" >> "$results"
done
/usr/bin/python3 - "$results" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(lambda: collections.defaultdict(list))
size = {}
for line in open(sys.argv[1]):
    client, mb, name, secs = line.split()
    rows[client][name].append(float(secs))
    size[client] = float(mb)
def mmm(xs):
    return f"{min(xs):.2f} / {statistics.median(xs):.2f} / {max(xs):.2f}"
for client, t in rows.items():
    mb = size[client]
    print(f"== {client} ({mb:.0f} MiB per upload, {len(t['Direct'])} rounds)")
    for label, d, j in (("channel", "Direct", "ViaJump"), ("SFTP", "SftpDirect", "SftpViaJump")):
        direct = [mb / s for s in t[d]]
        jump = [mb / s for s in t[j]]
        ratio = [a / b for a, b in zip(t[d], t[j])]
        print(f"{label:7} direct MiB/s (min / median / max):   {mmm(direct)}")
        print(f"{label:7} via jump MiB/s (min / median / max): {mmm(jump)}")
        print(f"{label:7} ratio jump over direct (min / median / max): {mmm(ratio)}")
        if label == "channel" and "DirectThroughRelay" in t:
            relay = [a / b for a, b in zip(t[d], t["DirectThroughRelay"])]
            print(f"{label:7} through a bare TCP relay, no SSH, over direct (min / median / max): {mmm(relay)}")
PY

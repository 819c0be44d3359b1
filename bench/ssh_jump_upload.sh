#!/usr/bin/env bash
# Starts an OpenSSH server (the jump host) and a Dropbear server (the target, with Dropbear's
# default 24 KiB receive window) on 127.0.0.1, then runs the benchmark program given as $1: the
# same upload straight to Dropbear and through the jump host, over a plain channel and as an SFTP
# upload. Prints the rates and the ratios (jump over direct; at least 0.8 is the goal). Needs root (the test user). Everything started
# here is stopped at the end. BV_JUMP_MB sets the upload size (default 32).
set -euo pipefail
bench="${1:-build/bench/bench_ssh_jump_upload}"
user=bvtest
password=bv-test-Pa55
id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user"
echo "$user:$password" | chpasswd
mkdir -p /run/sshd
work=$(mktemp -d /tmp/bv-jump-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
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
export BV_JUMP_MB="${BV_JUMP_MB:-32}" BV_JUMP_PINS="$work/known-hosts.json"
"$bench" --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c '
import json, sys
mb = float(sys.argv[1])
rows = {b["name"].split("/")[0]: b["real_time"] / 1000.0 for b in json.load(sys.stdin)["benchmarks"]}
for label, d, j in (("channel", rows["Direct"], rows["ViaJump"]), ("SFTP", rows["SftpDirect"], rows["SftpViaJump"])):
    print(f"{label:7} upload {mb:.0f} MiB direct:   {mb/d:7.1f} MiB/s")
    print(f"{label:7} upload {mb:.0f} MiB via jump: {mb/j:7.1f} MiB/s")
    print(f"{label:7} ratio (jump over direct): {d/j:.2f}")
' "$BV_JUMP_MB"

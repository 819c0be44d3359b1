#!/bin/sh
# Starts a throwaway sshd on 127.0.0.1, then compares the terminal relay (cat of a 200 MB file to the
# event sink) and one command's whole run (connect, log in, a session channel running `true`, its
# exit status) with the OpenSSH client doing the same. Needs root (test user).
set -eu
BIN=${1:-build/bench/bench_ssh_relay}
D=$(mktemp -d)
trap 'kill "$(cat "$D/pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$D"' EXIT
id -u bvtest >/dev/null 2>&1 || useradd -m -s /bin/sh bvtest
mkdir -p /run/sshd
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$D/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$D/user_key"
cp "$D/user_key.pub" "$D/authorized_keys"; chmod 755 "$D"; chmod 644 "$D/authorized_keys"
cat > "$D/sshd_config" <<CFG
Port $PORT
ListenAddress 127.0.0.1
HostKey $D/host_key
PidFile $D/pid
AuthorizedKeysFile $D/authorized_keys
UsePAM no
StrictModes no
PasswordAuthentication no
AllowUsers bvtest
LogLevel ERROR
CFG
/usr/sbin/sshd -f "$D/sshd_config"
sleep 0.5
FILE=/tmp/bv-bench-200m.txt
[ -f "$FILE" ] || python3 -c "
import sys
line=b'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-brevane-relay-benchmark-line-of-text\n'
with open('$FILE','wb') as f:
    for _ in range(200*1024*1024//len(line)): f.write(line)"
chmod 644 "$FILE"
SSHOPT="-F /dev/null -i $D/user_key -p $PORT -o StrictHostKeyChecking=no -o UserKnownHostsFile=$D/kh -o LogLevel=ERROR"
t0=$(date +%s.%N); for i in $(seq 20); do ssh $SSHOPT bvtest@127.0.0.1 true; done; t1=$(date +%s.%N)
# The cat runs take turns with `ssh -tt` inside the benchmark (BV_BENCH_SSH_OPTS), five of each.
BV_BENCH_SSH_PORT=$PORT BV_BENCH_SSH_USER=bvtest BV_BENCH_SSH_KEY=$D/user_key BV_BENCH_SSH_FILE=$FILE \
BV_BENCH_PINS=$D/known-hosts.json BV_BENCH_SSH_OPTS="$SSHOPT" \
"$BIN" --benchmark_filter='BM_ConnectKey|BM_ExecTrue|BM_TerminalCatBesideSsh' --benchmark_format=json > "$D/out.json"
python3 - "$D/out.json" "$t0" "$t1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
t0, t1 = map(float, sys.argv[2:4])
b = {x["name"].split("/")[0]: x for x in d["benchmarks"]}
ssh_connect_ms = (t1 - t0) / 20 * 1000
for name in ("BM_ConnectKey", "BM_ExecTrue", "BM_TerminalCatBesideSsh"):
    if b.get(name, {}).get("error_occurred"):
        print(f"{name}: skipped: {b[name].get('error_message', 'no reason given')}")
if not b["BM_ExecTrue"].get("error_occurred"):
    ours_true = b["BM_ExecTrue"]["real_time"]
    print(f"run `true` (connect, log in, session channel, exit status): brevane {ours_true:.1f} ms, "
          f"ssh host true {ssh_connect_ms:.1f} ms (the ssh process's own start included), "
          f"time ratio {ours_true/ssh_connect_ms:.2f}")
if not b["BM_ConnectKey"].get("error_occurred"):
    print(f"  of which brevane's handshake and log-in alone: {b['BM_ConnectKey']['real_time']:.1f} ms")
c = b["BM_TerminalCatBesideSsh"]
if c.get("error_occurred"):
    sys.exit(0)
print(f"cat 200 MB, 5 turns each, medians: brevane {c['relay_s']:.2f} s, ssh -tt {c['ssh_s']:.2f} s, "
      f"throughput ratio {c['x_ssh_throughput']:.2f} (pairs from {c['x_ssh_throughput_low']:.2f} "
      f"to {c['x_ssh_throughput_high']:.2f})")
PY

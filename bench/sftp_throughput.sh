#!/usr/bin/env bash
# Starts an sshd on 127.0.0.1 with its SFTP subsystem, then times our client (the benchmark
# program given as $1) and OpenSSH's sftp client on the same transfers and prints the ratios
# (ours over OpenSSH's throughput; the goal is at least 1.0 both ways). Everything is removed at
# the end.
#
# The machine is shared, so the two clients take turns: each round runs one transfer of ours and
# one of OpenSSH's right after it, and the report gives every round and the median ratio.
# BV_SFTP_ROUNDS sets the number of rounds (default 3), BV_SFTP_MB the file size (default 512).
#
# Fairness: the server allows one cipher only, chacha20-poly1305@openssh.com (what both clients
# pick by default), so neither side wins by its cipher choice. Our times start on a connected
# session, and so do OpenSSH's: inside one sftp session, the batch notes the local time just before
# and just after the one command (`!date`), so its connect, log-in and start-up stay outside, whatever
# their share of a short command. Downloads go to a fresh file on the local disk for both clients;
# uploads to a fresh file on the server.
set -euo pipefail
bench="$1"
rounds="${BV_SFTP_ROUNDS:-3}"
mb="${BV_SFTP_MB:-512}"
user=bvtest
id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user"
mkdir -p /run/sshd
work=$(mktemp -d /tmp/bv-sftp-bench.XXXXXX)
remote="/home/$user/bv-sftp-bench-$$"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; rm -rf "$work" "$remote"; }
trap cleanup EXIT
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 755 "$work"; chmod 644 "$work/authorized_keys"
port=$(/usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat > "$work/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
UsePAM no
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
AllowUsers $user
Ciphers chacha20-poly1305@openssh.com
Subsystem sftp internal-sftp
LogLevel ERROR
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pid=$!
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
fp=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')

mkdir -p "$remote/list" "$work/local"
head -c $((mb*1024*1024)) /dev/urandom > "$remote/big.bin"
cp "$remote/big.bin" "$work/local/up.bin"
(cd "$remote/list" && seq -f 'file-%05g' 1 20000 | xargs touch)
chown -R "$user" "$remote"

export BV_SFTP_PORT=$port BV_SFTP_USER=$user BV_SFTP_KEY="$work/user_key" BV_SFTP_FINGERPRINT="$fp"
export BV_SFTP_REMOTE_FILE="$remote/big.bin" BV_SFTP_LOCAL_DIR="$work/local" BV_SFTP_LOCAL_FILE="$work/local/up.bin"
export BV_SFTP_REMOTE_DIR="$remote" BV_SFTP_LIST_DIR="$remote/list" BV_SFTP_ITERATIONS=1

sftp_run() {  # one command inside a connected sftp session: the wall seconds of that command alone
  sftp -q -b - -i "$work/user_key" -P "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o BatchMode=yes "$user@127.0.0.1" 2>/dev/null <<< "!date +%s%N
$1
!date +%s%N" | /usr/bin/python3 -c '
import re, sys
marks = [int(l) for l in sys.stdin.read().splitlines() if re.fullmatch(r"[0-9]{16,20}", l.strip())]
if len(marks) != 2: sys.exit("the sftp command did not finish")
print((marks[1] - marks[0]) / 1e9)'
}
ours_run() {  # one benchmark of ours, seconds of its one timed iteration
  "$bench" --benchmark_filter="^$1/" --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"]/1000.0)'
}

results="$work/results"
: > "$results"
for round in $(seq "$rounds"); do
  rm -f "$work/local/ours-download.bin" "$work/local/openssh-download.bin" "$remote/openssh-upload.bin"
  echo "$round download $(ours_run Download) $(sftp_run "get $remote/big.bin $work/local/openssh-download.bin")" >> "$results"
  echo "$round upload $(ours_run Upload) $(sftp_run "put $work/local/up.bin $remote/openssh-upload.bin")" >> "$results"
  echo "$round list $(ours_run List) $(sftp_run "ls -l $remote/list")" >> "$results"
done

/usr/bin/python3 - "$mb" "$results" <<'PY'
import statistics, sys
mb = float(sys.argv[1])
rows = [l.split() for l in open(sys.argv[2])]
print("both clients timed on a connected session; goal for download and upload: at least 1.0")
for kind in ("download", "upload", "list"):
    ratios = []
    for rnd, k, ours, theirs in rows:
        if k != kind:
            continue
        ours, theirs = float(ours), float(theirs)
        ratios.append(theirs / ours)  # throughput ratio: ours over OpenSSH's
        if kind == "list":
            print(f"  round {rnd} list 20000: ours {ours*1000:7.1f} ms  sftp ls -l {theirs*1000:7.1f} ms  ratio {theirs/ours:.2f}")
        else:
            print(f"  round {rnd} {kind:8s}: ours {mb/ours:7.1f} MiB/s  openssh sftp {mb/theirs:7.1f} MiB/s  ratio {theirs/ours:.2f}")
    print(f"{kind}: median ratio {statistics.median(ratios):.2f} over {len(ratios)} rounds (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY

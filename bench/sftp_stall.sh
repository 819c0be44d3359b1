#!/usr/bin/env bash
# Starts an sshd on 127.0.0.1 with its SFTP subsystem and runs the stall benchmark (the program
# given as $1) against it: each case freezes the server's per-connection processes mid-transfer
# and thaws them after. Goals: a stalled transfer fails within 11 s, the teardown within 15 s.
# Everything is removed at the end.
set -euo pipefail
bench="$1"
user=bvtest
id -u "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user"
mkdir -p /run/sshd
work=$(mktemp -d /tmp/bv-sftp-stall.XXXXXX)
remote="/home/$user/bv-sftp-stall-$$"
pid=""
thaw() {  # SIGCONT to every process below $1, should a run have stopped before its own thaw
  local c
  for c in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do kill -CONT "$c" 2>/dev/null || true; thaw "$c"; done
}
cleanup() {
  if [ -n "$pid" ]; then
    thaw "$pid"
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$work" "$remote"
}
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
Subsystem sftp internal-sftp
LogLevel ERROR
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pid=$!
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
fp=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')
mkdir -p "$remote"
head -c $((64*1024*1024)) /dev/zero > "$remote/big.bin"
chown -R "$user" "$remote"
export BV_SFTP_PORT=$port BV_SFTP_USER=$user BV_SFTP_KEY="$work/user_key" BV_SFTP_FINGERPRINT="$fp"
export BV_SFTP_REMOTE_FILE="$remote/big.bin" BV_SFTP_REMOTE_DIR="$remote" BV_SFTP_SSHD_PID=$pid
"$bench" --benchmark_counters_tabular=true

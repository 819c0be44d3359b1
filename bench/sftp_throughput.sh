#!/usr/bin/env bash
# Starts an sshd on 127.0.0.1 with its SFTP subsystem, then times our client (the benchmark
# program given as $1) and OpenSSH's sftp client on the same transfers and prints the ratios
# (ours over OpenSSH's throughput; at least 0.8 is the goal). Everything is removed at the end.
set -euo pipefail
bench="$1"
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
Subsystem sftp internal-sftp
LogLevel ERROR
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pid=$!
for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
fp=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')

mkdir -p "$remote/list" "$work/local"
head -c $((512*1024*1024)) /dev/urandom > "$remote/big.bin"
cp "$remote/big.bin" "$work/local/up.bin"
(cd "$remote/list" && seq -f 'file-%05g' 1 20000 | xargs touch)
chown -R "$user" "$remote"

export BV_SFTP_PORT=$port BV_SFTP_USER=$user BV_SFTP_KEY="$work/user_key" BV_SFTP_FINGERPRINT="$fp"
export BV_SFTP_REMOTE_FILE="$remote/big.bin" BV_SFTP_LOCAL_DIR="$work/local" BV_SFTP_LOCAL_FILE="$work/local/up.bin"
export BV_SFTP_REMOTE_DIR="$remote" BV_SFTP_LIST_DIR="$remote/list"
ours=$("$bench" --benchmark_format=json 2>/dev/null)

sftp_run() {  # one batch command, wall seconds
  local t0 t1
  t0=$(date +%s%N)
  sftp -q -b - -i "$work/user_key" -P "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o BatchMode=yes "$user@127.0.0.1" >/dev/null 2>&1 <<< "$1"
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}
best() {  # the best of three runs, in seconds
  local b=0 t
  for _ in 1 2 3; do t=$(sftp_run "$1"); if [ "$b" -eq 0 ] || [ "$t" -lt "$b" ]; then b=$t; fi; done
  /usr/bin/python3 -c "print($b/1e6)"
}
get_s=$(best "get $remote/big.bin $work/local/openssh-download.bin")
put_s=$(best "put $work/local/up.bin $remote/openssh-upload.bin")
ls_s=$(best "ls -l $remote/list")

echo "$ours" | /usr/bin/python3 -c '
import json,sys
get_s,put_s,ls_s=map(float,sys.argv[1:4])
r={b["name"].split("/")[0]:b for b in json.load(sys.stdin)["benchmarks"]}
mb=512.0
ours_dl=r["Download"]["bytes_per_second"]/2**20; ours_ul=r["Upload"]["bytes_per_second"]/2**20
ssh_dl=mb/get_s; ssh_ul=mb/put_s
print(f"download: ours {ours_dl:7.1f} MiB/s  openssh sftp {ssh_dl:7.1f} MiB/s  ratio {ours_dl/ssh_dl:.2f}")
print(f"upload:   ours {ours_ul:7.1f} MiB/s  openssh sftp {ssh_ul:7.1f} MiB/s  ratio {ours_ul/ssh_ul:.2f}")
ours_ls=r["List"]["real_time"]/1000.0
print(f"list 20000: ours {ours_ls*1000:7.1f} ms  sftp ls -l {ls_s*1000:7.1f} ms (with connect)  ratio {ls_s/ours_ls:.2f}")
' "$get_s" "$put_s" "$ls_s"

#!/usr/bin/env bash
# Runs the backup benchmark in a private keyring (the credentials' secrets go into that keyring
# and are gone with it), then prints each figure beside `tar czf` / `tar xzf` of the same bytes;
# the goal is at most 1.5x. The keychain's own share is shown beside the least the Secret Service
# can be asked for the same values and beside its library's own client, `secret-tool`.
# The keyring is gnome-keyring's in-memory "session" collection made the default one
# (BV_BENCH_KEYRING=memory, see private_keyring.sh): the file-backed collection rewrites its whole
# file on every item written, so 10,000 credentials would take hours to put in. The export and the
# import go through the same Secret Service calls either way; BV_BENCH_KEYRING=file runs the
# file-backed one (at a count it can fill, BV_BACKUP_COUNT).
set -euo pipefail
bench=$(readlink -f "$1")
export BV_BENCH_KEYRING=${BV_BENCH_KEYRING:-memory}
# A benchmark program that fails still leaves the cases it ran: each case's figures are printed, a
# failed case says why, and the script ends with the failure afterwards.
rc=0
out=$(bash "$(dirname "$0")/private_keyring.sh" "$bench" --benchmark_format=json) || rc=$?
echo "$out" | /usr/bin/python3 -c '
import json,os,sys
print("keyring: gnome-keyring, %s" % ("its in-memory \"session\" collection as the default one" if os.environ["BV_BENCH_KEYRING"] == "memory" else "its file-backed \"login\" collection"))
try:
    r={b["name"].split("/")[0]:b for b in json.load(sys.stdin)["benchmarks"]}
except (ValueError, KeyError) as e:
    sys.exit("the benchmark gave no report: %s" % e)
failed=[]
def ok(k):
    if k not in r:
        failed.append(k); print("%s: did not run" % k); return False
    if r[k].get("error_occurred"):
        failed.append(k); print("%s: failed: %s" % (k, r[k].get("error_message", "no reason given"))); return False
    return True
def c(k, n, f="%.2f"):
    if n not in r[k]: return "-"
    # The parts timed apart are estimates; on a busy machine they can add up to more than the whole.
    return "n/a" if n == "x_tar_without" and r[k][n] < 0 else f % r[k][n]
def stages(k):
    parts = ["%s %.0f" % (n[2:].replace("_", " "), v * 1000) for n, v in r[k].items() if n.startswith("s_")]
    return "  stages (ms): " + ", ".join(parts)
if ok("Argon2idExportCosts"): print("Argon2id at the export costs  %8.0f ms" % r["Argon2idExportCosts"]["real_time"])
if ok("KeychainReadAll"):
    k=r["KeychainReadAll"]
    print("keychain: %d secrets; read all %.0f ms in one batch (%.0f ms one by one), write all %.0f ms (%.1f ms per write in the first tenth, %.1f in the last)" % (k["secrets"], k["real_time"], k["one_by_one_ms"], k["keychain_write_ms"], k["first_tenth_ms_per_write"], k["last_tenth_ms_per_write"]))
if ok("KeychainReadCold"):
    c0=r["KeychainReadCold"]
    print("  the same read in a fresh process, which knows no item yet (the first export after the first start): %.0f ms for %d values" % (c0["read_ms"], c0["values"]))
    if "remembered_ms" in c0: print("  the same in a fresh process on the same data folder (the first export after a later start): %.0f ms" % c0["remembered_ms"])
least=None
if ok("KeychainLeast"):
    l=r["KeychainLeast"]; least=l["real_time"]
    print("  least the Secret Service answers for the same items (one search, one GetSecrets, nothing named): %.0f ms for %d values" % (l["real_time"], l["values"]))
if ok("SecretToolSearchAll"):
    t=r["SecretToolSearchAll"]
    if t["exit_status"] == 0: print("  secret-tool search --all of the same items: %.0f ms" % t["real_time"])
    else: print("  secret-tool search --all of the same items gave up after %.0f ms (exit status %d): %s" % (t["real_time"], t["exit_status"], t.get("label", "")))
if ok("TarCzf"): print("tar czf                       %8.0f ms  %s bytes" % (r["TarCzf"]["real_time"], c("TarCzf", "bytes", "%.0f")))
if ok("Export"):
    print("export                        %8.0f ms  %s bytes, peak %s MiB above idle" % (r["Export"]["real_time"], c("Export", "bytes", "%.0f"), c("Export", "peak_MiB", "%.0f")))
    print("  ratio beside tar czf: %s (without Argon2id and the wait for the keychain read: %s)" % (c("Export", "x_tar"), c("Export", "x_tar_without")))
    if least: print("  ratio beside the least read of the keychain: %.2f (goal at most 1.1)" % (r["Export"]["real_time"] / least))
    print(stages("Export"))
if ok("ExportBesideLeast"):
    e=r["ExportBesideLeast"]
    print("  paired rounds, export / least read (goal at most 1.1): min %.2f / median %.2f / max %.2f over %d rounds" % (e["x_least_min"], e["x_least_median"], e["x_least_max"], e["rounds"]))
if ok("TarXzf"): print("tar xzf                       %8.0f ms" % r["TarXzf"]["real_time"])
if ok("Import"):
    print("import                        %8.0f ms  peak %s MiB above idle" % (r["Import"]["real_time"], c("Import", "peak_MiB", "%.0f")))
    print("  ratio beside tar xzf: %s (without two Argon2id, the wait for the rollback read and the keychain writes: %s)" % (c("Import", "x_tar"), c("Import", "x_tar_without")))
    print("  ratio beside tar czf (an import also seals the rollback copy): %s (without the same: %s)" % (c("Import", "x_czf"), c("Import", "x_czf_without")))
    print(stages("Import"))
if failed: sys.exit("failed: " + ", ".join(failed))
' || rc=$((rc ? rc : 1))
exit "$rc"

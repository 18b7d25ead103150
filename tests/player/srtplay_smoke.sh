#!/usr/bin/env bash
# srtplay against a local live source: it must connect, draw, and report
# its counters at exit. Usage: srtplay_smoke.sh SRTPLAY LISTENER MEDIA_FILE
set -u
srtplay=$1 listener=$2 media=$3
[ -n "${DISPLAY:-}" ] || { echo "no X display; run inside scripts/test-env"; exit 77; }

out=$(mktemp -d "${TMPDIR:-/tmp}/srtplay-smoke.XXXXXX")
"$listener" --file "$media" >"$out/listener" 2>&1 &
lpid=$!
trap 'kill "$lpid" 2>/dev/null; wait "$lpid" 2>/dev/null; rm -rf "$out"' EXIT

port=
for _ in $(seq 100); do
  port=$(awk '/^PORT /{print $2; exit}' "$out/listener")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "listener did not start"; cat "$out/listener"; exit 1; }

"$srtplay" "srt://127.0.0.1:$port?streamid=smoke" 480x270 --seconds 5 >"$out/report" 2>"$out/log"
rc=$?
cat "$out/report"
[ $rc -eq 0 ] || { echo "srtplay exited with $rc"; tail -n 20 "$out/log"; exit 1; }

value() { awk -v k="$1" -F': ' '$1 == k {print $2}' "$out/report"; }
drawn=$(value "frames drawn")
received=$(value "frames received")
[ -n "$drawn" ] && [ -n "$received" ] || { echo "report incomplete"; exit 1; }
# About four seconds of a 25 fps stream after connecting.
[ "$drawn" -ge 60 ] || { echo "only $drawn pictures drawn"; exit 1; }
[ "$received" -ge "$drawn" ] || { echo "drew more than received"; exit 1; }
[ -n "$(value "latency median ms")" ] || { echo "no latency record"; exit 1; }
# A run of N seconds plays N seconds: the benchmarks read the screen until
# then, and a run that ended early read as pictures and sound missing.
played=$(value "played ms")
[ -n "$played" ] && [ "$played" -ge 5000 ] || { echo "played ${played:-?} ms of 5000"; exit 1; }
# The transport's own account comes with it.
[ "$(value "srt packets received")" -gt 0 ] 2>/dev/null || { echo "no SRT figures"; exit 1; }
# Stopped from outside (kill, Ctrl+C) it ends at once and still reports.
for sig in TERM INT; do
  "$srtplay" "srt://127.0.0.1:$port?streamid=smoke-$sig" 480x270 >"$out/report-$sig" 2>"$out/log-$sig" &
  ppid=$!
  sleep 2
  kill -s "$sig" "$ppid"
  for _ in $(seq 100); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$ppid" 2>/dev/null; then
    kill -9 "$ppid"; wait "$ppid" 2>/dev/null
    echo "srtplay ignored SIG$sig"; exit 1
  fi
  wait "$ppid"; rc=$?
  [ $rc -eq 0 ] || { echo "srtplay exited with $rc on SIG$sig"; tail -n 20 "$out/log-$sig"; exit 1; }
  grep -q '^frames received: ' "$out/report-$sig" || { echo "no report after SIG$sig"; exit 1; }
done
# A bad address is refused with a usage error.
"$srtplay" "srt://127.0.0.1" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "address without port accepted"; exit 1; }
exit 0

#!/usr/bin/env bash
# Whole-process benchmarks of the real binary (`make bench-process`), each
# figure beside a baseline measured in the same run:
#   1. start-up to the running line on a data root with 1,000 Markdown records
#      (5 MB) and 10,000 already-imported journal lines, beside the same
#      launcher starting a trivial process and `cat` of the records; idle VmRSS;
#      the same start-up with 100,000 journal lines (HISTORY_LINES) beside the
#      one with 10,000; the first start that imports those 100,000 lines beside
#      plain SQLite inserting the same rows in one transaction (WAL,
#      synchronous FULL);
#      VmRSS again after 40 chat turns sent at once (BURST_TURNS) and a few
#      quiet seconds, beside the same process at rest before them;
#   2. the local overhead of one chat turn on an instant provider, on a fresh
#      data root and on the one with 5 MB of records (whose prompt carries
#      them), beside its floor: the turn's fsync/fdatasync calls (counted
#      with strace) times their latency on the same disk;
#   3. a streamed chat turn: the first visible piece of the answer beside the
#      moment the provider sent its first piece (both ends in the driver, on
#      one clock);
#   4. 100 photos of 4 MB dropped into the inbox until all are available,
#      beside cp + sha256sum + sync of the same files; per photo, the store
#      and the classification request apart.
#   5. two figures of the store benchmarks, run here so that every figure of
#      the whole system prints in one place: the commit of a 5-operation
#      journal draft beside a one-row insert, and HEIC to JPEG beside
#      heif-convert (each reports vs_baseline).
# Usage: bench/process/run.sh [BUILD_DIR]
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
binary="$build/src/app/corvane"
driver="$build/bench/process_driver"
lock=/tmp/corvane-port-8083.lock
runs="${STARTUP_RUNS:-20}"
turns="${CHAT_TURNS:-30}"
photos="${PHOTOS:-100}"
history="${HISTORY_LINES:-100000}"
burst="${BURST_TURNS:-40}"
for tool in "$binary" "$driver"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is missing; build first" >&2; exit 1; }
done
for tool in hyperfine strace flock; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup --bench)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/corvane-process-bench-XXXXXX)"
trap 'for w in "$work" "$work/history" "$work/fresh" "$work/stream"; do "$driver" stop "$w" >/dev/null 2>&1 || true; done; rm -rf "$work"' EXIT
# The binary always listens on 8083, shared with other runs on this
# machine: every step that starts it holds the port lock, only while it runs.
locked() { flock "$lock" "$@"; }
# "name value unit" lines of the driver; the value of one name.
value() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }
# Median in ms of one command of a hyperfine CSV export (seconds).
median_ms() { awk -F, -v n="$2" '$1 == n { printf "%.1f", $4 * 1000 }' "$1"; }

echo "== 1. start-up and idle memory"
locked "$driver" prepare "$binary" "$work" | tee "$work/prepare.txt"
mkdir -p "$work/history"
locked "$driver" prepare "$binary" "$work/history" "$history" | tee "$work/prepare-history.txt"
"$driver" legacy-baseline "$work/history" | tee "$work/baseline.txt"
records="$work/root/PatientData/Records"
# The same launcher and keeper, starting a process that prints the running
# line at once: what the measurement itself costs.
printf '#!/bin/sh\necho "is running at: http://127.0.0.1:8083"\n' >"$work/trivial"
chmod +x "$work/trivial"
locked hyperfine --warmup 2 --runs "$runs" --export-csv "$work/startup.csv" \
  --prepare "'$driver' stop '$work'; '$driver' stop '$work/history'" \
  --cleanup "'$driver' stop '$work'; '$driver' stop '$work/history'" \
  -n corvane "'$driver' start '$binary' '$work'" \
  -n corvane-history "'$driver' start '$binary' '$work/history'" \
  -n trivial "'$driver' start '$work/trivial' '$work'" \
  -n cat "cat '$records'/*.md '$records'/*/*.md > /dev/null"
locked "$driver" idle-rss "$binary" "$work" | tee "$work/memory.txt"
locked "$driver" burst-rss "$binary" "$work" "$burst" | tee "$work/burst.txt"

echo "== 2. chat turn"
"$driver" sync-latency "$work/root/PatientData/System" 200 | tee "$work/sync.txt"
mkdir -p "$work/fresh/root"
locked "$driver" chat "$binary" "$work/fresh" "$turns" | tee "$work/chat.txt"
locked "$driver" chat "$binary" "$work" "$turns" | tee "$work/chat-records.txt"

echo "== 3. streamed answer"
mkdir -p "$work/stream/root"
locked "$driver" stream "$binary" "$work/stream" "$turns" | tee "$work/stream.txt"

echo "== 4. photo ingestion"
"$driver" photos "$work" "$photos"
hyperfine --runs 3 --export-csv "$work/copy.csv" \
  --prepare "rm -rf '$work/copies' && mkdir '$work/copies'" \
  -n copy "cp '$work'/photos/*.jpg '$work/copies/' && sha256sum '$work'/copies/*.jpg > /dev/null && sync '$work'/copies/*.jpg"
rm -rf "$work/copies"
locked "$driver" ingest "$binary" "$work" | tee "$work/ingest.txt"

echo "== 5. draft commit and HEIC conversion"
"$build/bench/journal_bench" --benchmark_filter='BM_Commit' | tee "$work/commit.txt"
"$build/bench/clinicalimage_bench" --benchmark_filter='BM_HeicToJpeg' | tee "$work/heic.txt"

start=$(median_ms "$work/startup.csv" corvane)
trivial=$(median_ms "$work/startup.csv" trivial)
cat_ms=$(median_ms "$work/startup.csv" cat)
start_history=$(median_ms "$work/startup.csv" corvane-history)
first_import=$(value "$work/prepare-history.txt" first_start_with_import)
plain_import=$(value "$work/baseline.txt" legacy_rows_plain_sqlite)
rss=$(value "$work/memory.txt" idle_rss)
rss_rest=$(value "$work/burst.txt" rss_before_burst)
rss_burst=$(value "$work/burst.txt" rss_at_burst_end)
rss_after=$(value "$work/burst.txt" rss_after_burst)
overhead=$(value "$work/chat.txt" turn_overhead_median)
overhead_records=$(value "$work/chat-records.txt" turn_overhead_median)
n_fsync=$(value "$work/chat.txt" turn_fsync_calls)
n_fdatasync=$(value "$work/chat.txt" turn_fdatasync_calls)
t_fsync=$(value "$work/sync.txt" fsync_4k_append)
t_fdatasync=$(value "$work/sync.txt" fdatasync_4k_append)
floor=$(awk -v a="$n_fsync" -v b="$t_fsync" -v c="$n_fdatasync" -v d="$t_fdatasync" \
  'BEGIN { printf "%.1f", a * b + c * d }')
first_piece=$(value "$work/stream.txt" stream_first_piece_median)
first_piece_max=$(value "$work/stream.txt" stream_first_piece_max)
ingest=$(value "$work/ingest.txt" ingest_drop_to_all_available)
pipeline=$(value "$work/ingest.txt" ingest_first_detected_to_last_available)
per_photo=$(value "$work/ingest.txt" ingest_per_photo_detected_to_available)
per_store=$(value "$work/ingest.txt" ingest_per_photo_store)
per_classify=$(value "$work/ingest.txt" ingest_per_photo_classification)
copy=$(median_ms "$work/copy.csv" copy)
ratio_of() { grep "^$2[/ ]" "$1" | grep -o 'vs_baseline=[0-9.]*' | head -1 | cut -d= -f2; }
commit_ratio=$(ratio_of "$work/commit.txt" BM_CommitDraft)
heic_ratio=$(ratio_of "$work/heic.txt" BM_HeicToJpeg)

echo
echo "== summary (this machine, this run)"
awk -v start="$start" -v trivial="$trivial" -v cat_ms="$cat_ms" -v rss="$rss" \
  -v burst="$burst" -v rss_rest="$rss_rest" -v rss_burst="$rss_burst" -v rss_after="$rss_after" \
  -v overhead="$overhead" -v overhead_records="$overhead_records" -v floor="$floor" \
  -v per_photo="$per_photo" -v per_store="$per_store" -v per_classify="$per_classify" -v nf="$n_fsync" -v tf="$t_fsync" \
  -v nd="$n_fdatasync" -v td="$t_fdatasync" -v ingest="$ingest" -v pipeline="$pipeline" \
  -v copy="$copy" -v photos="$photos" -v first_piece="$first_piece" -v first_piece_max="$first_piece_max" \
  -v commit_ratio="$commit_ratio" -v heic_ratio="$heic_ratio" \
  -v history="$history" -v start_history="$start_history" -v first_import="$first_import" -v plain_import="$plain_import" 'BEGIN {
  printf "start-up to the running line   %8.1f ms   trivial process %.1f ms, cat records %.1f ms   target < 300 ms\n", start, trivial, cat_ms
  printf "  with %d journal lines      %8.1f ms   vs 10000 lines %.1f ms = %.2fx   target <= 1.25x\n", history, start_history, start, start_history / start
  printf "first start importing %d lines %8.1f ms   plain SQLite, one transaction %.1f ms = %.2fx   target <= 3x\n", history, first_import, plain_import, first_import / plain_import
  printf "idle resident memory           %8.1f MiB                                              target < 30 MiB\n", rss
  printf "  after %d turns at once        %8.1f MiB   at rest before them %.1f MiB = %.2fx (%.1f MiB as the last ended)   target <= 1.3x\n", burst, rss_after, rss_rest, rss_after / rss_rest, rss_burst
  printf "chat turn, local overhead      %8.1f ms   floor %.1f ms (%d fsync x %.2f ms + %d fdatasync x %.2f ms) = %.2fx   target <= 1.5x\n", overhead, floor, nf, tf, nd, td, overhead / floor
  printf "  the same with 5 MB of records  %8.1f ms = %.2fx the small turn                       target <= 2x\n", overhead_records, overhead_records / overhead
  printf "streamed answer, first piece   %8.1f ms after the provider sent its first (max %.1f ms)   target <= 50 ms\n", first_piece, first_piece_max
  printf "ingest %d photos of 4 MB       %8.1f ms   cp + sha256sum + sync %.1f ms = %.2fx   target <= 2x (includes the inbox'"'"'s 3 s stability wait)\n", photos, ingest, copy, ingest / copy
  printf "  of which first taken to last available %.1f ms = %.2fx the baseline\n", pipeline, pipeline / copy
  printf "  one photo into the store     %8.1f ms   cp + sha256sum + sync per photo %.1f ms = %.2fx   target <= 1.2x\n", per_store, copy / photos, per_store / (copy / photos)
  printf "  per photo %.1f ms from taken to available (store %.1f ms, classification request %.1f ms) = %.2fx\n", per_photo, per_store, per_classify, per_photo / (copy / photos)
  printf "5-operation draft commit       %8.2fx a one-row insert (same pragmas)                       target <= 3x\n", commit_ratio
  printf "HEIC to JPEG, 12 MP            %8.2fx heif-convert -q 95                                   target <= 0.7x\n", heic_ratio
}'

#!/bin/bash
# After a campaign (fuzz/run.sh): merges each corpus, measures it, replays
# it under the sanitizers and keeps a small part of it in the tree.
#
#   fuzz/merge.sh CAMPAIGN_BUILD [KEEP_KIB]
#
# CAMPAIGN_BUILD is the build directory the campaign ran in (its corpus/
# and fuzz/ targets).  For each corpus kind:
#   1. libFuzzer's -merge=1 with the kind's first target writes the inputs
#      that keep every feature, smallest first, into CAMPAIGN_BUILD/merged;
#   2. a -runs=0 pass over it prints the coverage (edges "cov", features
#      "ft") that the campaign reached;
#   3. every merged input runs through the sanitizer build of each target
#      of the kind (build/fuzz, made by fuzz/run.sh), so that inputs found
#      without the sanitizers are checked with them;
#   4. fuzz/corpus/KIND gets the smallest merged inputs that a fresh seed
#      corpus lacks, up to KEEP_KIB KiB per kind (default 64), and a last
#      -runs=0 pass shows the coverage of the seeds alone and of the seeds
#      with what is kept.
# Prints one line per kind; exits non-zero when an input failed under the
# sanitizers.
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
CAMPAIGN=$(cd "${1:?usage: fuzz/merge.sh CAMPAIGN_BUILD [KEEP_KIB]}" && pwd)
KEEP_KIB=${2:-64}
SAN=$ROOT/build/fuzz
MAX_LEN=16384
KINDS=(archive:fuzz_lha decoder:fuzz_lha_decoders:fuzz_lha_decoders_bits32 rar:fuzz_rar rar_blocks:fuzz_rar_blocks
       rar_decoder:fuzz_rar_decoders:fuzz_rar_decoders_bits32)
SCRATCH=$(mktemp -d /dev/shm/sfx_fuzz_merge.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
export SFX_FUZZ_SCRATCH=$SCRATCH

# The coverage line of one pass over the given corpora.
coverage() {
  "$@" -runs=0 -max_len=$MAX_LEN 2>&1 </dev/null | sed -nE 's/.*INITED cov: ([0-9]+) ft: ([0-9]+).*/edges \1, features \2/p'
}

# The bytes of the files of a directory, in KiB.
kib() {
  echo $(( $(find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }') / 1024 ))
}

if [ ! -x "$SAN/fuzz/fuzz_lha" ]; then
  echo "merge: no sanitizer build in $SAN (run fuzz/run.sh first)" >&2
  exit 2
fi
SFX_FUZZ_SEED_ONLY=1 SFX_FUZZ_BUILD=$SCRATCH/seeds fuzz/run.sh >/dev/null || exit 2

status=0
for entry in "${KINDS[@]}"; do
  IFS=: read -r kind first others <<<"$entry"
  merged=$CAMPAIGN/merged/$kind
  rm -rf "$merged"
  mkdir -p "$merged"
  "$CAMPAIGN/fuzz/$first" -merge=1 -max_len=$MAX_LEN "$merged" "$CAMPAIGN/corpus/$kind" \
    >"$CAMPAIGN/merge-$kind.log" 2>&1 </dev/null
  reached=$(coverage "$CAMPAIGN/fuzz/$first" "$merged")
  for target in $first ${others//:/ }; do
    if ! "$SAN/fuzz/$target" -runs=0 -max_len=$MAX_LEN -artifact_prefix="$CAMPAIGN/replay-$target-" "$merged" >"$CAMPAIGN/replay-$target.log" 2>&1 </dev/null; then
      echo "merge: $target fails on an input of $merged under the sanitizers:"
      grep -E 'ERROR|SUMMARY|invariant|Test unit written' "$CAMPAIGN/replay-$target.log" | head -10
      status=1
    fi
  done

  keep=$ROOT/fuzz/corpus/$kind
  rm -rf "$keep"
  mkdir -p "$keep"
  budget=$((KEEP_KIB * 1024))
  while read -r size name; do
    [ -e "$SCRATCH/seeds/corpus/$kind/$name" ] && continue
    [ "$size" -gt "$budget" ] && break
    cp "$merged/$name" "$keep/"
    budget=$((budget - size))
  done < <(cd "$merged" && find . -type f -printf '%s %f\n' | sort -n)
  seeds=$(coverage "$CAMPAIGN/fuzz/$first" "$SCRATCH/seeds/corpus/$kind")
  both=$(coverage "$CAMPAIGN/fuzz/$first" "$SCRATCH/seeds/corpus/$kind" "$keep")
  echo "merge $kind: $(ls "$merged" | wc -l) inputs ($(kib "$merged") KiB) with $reached;" \
       "seeds alone $seeds; seeds and the $(ls "$keep" | wc -l) kept ($(kib "$keep") KiB) $both"
done
exit $status

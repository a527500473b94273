#!/usr/bin/env bash
# The demo song, assets/cascade.mid: exactly what its generator writes, and
# still what it is there for, as this build loads it: about a minute long,
# under 1 MB, every note taken, a second of thousands of notes, many tempos,
# and pitch bends that light bins no unbent key reaches. And the player's
# picture in the README, assets/screenshot.png, is still what
# scripts/screenshot draws from it.
# Called by CTest as: demo_song.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib/prologue.sh"
demo="$source/assets/cascade.mid"

"$build/quilvane-gen-demo" "$work/cascade.mid" || fail "the demo generator failed"
cmp -s "$work/cascade.mid" "$demo" ||
  fail "assets/cascade.mid differs from what quilvane-gen-demo writes (regenerate and commit it)"

"$render" --quiet --stats --grid "$work/grid.txt" "$demo" >"$work/stats.json" ||
  fail "the renderer could not load the demo"
python3 - "$steps" "$demo" "$work/stats.json" "$work/grid.txt" <<'PY' || fail "the demo lost what it is for"
import json, os, sys
steps, demo, stats_path, grid_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
stats = json.load(open(stats_path))
fps = stats["framesPerSecond"]
problems = []
size = os.path.getsize(demo)
if size >= 1 << 20:
    problems.append(f"{size} bytes, not under 1 MB")
if not 50 <= stats["seconds"] <= 90:
    problems.append(f"{stats['seconds']:.1f} s long, not about a minute")
if stats["refusedNotes"] != 0:
    problems.append(f"{stats['refusedNotes']} notes refused")

# Bins an unbent key lands on (the rest need a pitch bend).
def key_bin(key):
    if steps == 19:
        return (19 * (4096 * key + 8192) + 647167) // 49152 - 13
    return (4096 * key + 8192 - 7168) // 2048
key_bins = {key_bin(k) for k in range(128)}

totals, tempos, between = [], set(), set()
for line in open(grid_path):
    fields = line.rstrip("\n").split("\t")
    totals.append(int(fields[3]))
    tempos.add(int(fields[2]))
    for cell in fields[4].split() if len(fields) > 4 else []:
        b = int(cell.split(":")[0])
        if b not in key_bins:
            between.add(b)
densest = max(totals[r] - (totals[r - fps] if r >= fps else 0) for r in range(len(totals)))
if densest < 2000:
    problems.append(f"at most {densest} notes in a second")
if len(tempos - {0}) < 8:
    problems.append(f"only {len(tempos - {0})} tempos")
if len(between) < 20:
    problems.append(f"only {len(between)} bins between the keys lit")
print(f"demo: {stats['notes']} notes, {stats['seconds']:.1f} s, {size} bytes, densest second "
      f"{densest} notes, {len(tempos - {0})} tempos, {len(between)} bins between the keys")
for p in problems:
    print("  " + p)
sys.exit(1 if problems else 0)
PY

# The README's picture: the 19-step renderer's frame 1200, as
# scripts/screenshot draws it.
if [ "$steps" = 19 ]; then
  "$render" --quiet --png "$work/screenshot.png" --frame 1200 "$demo" ||
    fail "the renderer could not draw the README's picture"
  cmp -s "$work/screenshot.png" "$source/assets/screenshot.png" ||
    fail "assets/screenshot.png differs from what the renderer draws (run scripts/screenshot)"
fi

finish_checks "demo song"

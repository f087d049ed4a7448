#!/usr/bin/env bash
# Build cost: a clean C++ build (-j4, no compiler cache, the fallback page instead of npm) of this tree
# against the same build of another commit (default: main), one after the other in one run, plus the
# preprocessed size of one small source file and how many sources parse the whole JSON library.
# Prints wall time and CPU time (user + sys) of each build. Run it on a quiet machine: other builds
# running at the same time make the wall times meaningless (the CPU times less so).
#   bench/build_time.sh [OTHER_COMMIT] [SMALL_FILE]      (default: main app/src/core/ops.cpp)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
other="${1:-main}"
small="${2:-app/src/core/ops.cpp}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The compile command of one source from a build's compile_commands.json, with -E instead of -c.
preprocess_lines() {
  local build="$1" file="$2"
  python3 - "$build" "$file" <<'EOF'
import json, shlex, subprocess, sys
build, file = sys.argv[1], sys.argv[2]
for e in json.load(open(build + "/compile_commands.json")):
    if e["file"].endswith("/" + file):
        args, skip = [], False
        for a in shlex.split(e["command"]):
            if skip:
                skip = False
                continue
            if a in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if a in ("-c", "-MD", "-MMD"):
                continue
            args.append(a)
        out = subprocess.run(args + ["-E"], cwd=e["directory"], capture_output=True, text=True).stdout
        print(out.count("\n"))
        break
EOF
}

# Objects whose recorded header dependencies include the whole JSON library.
full_json_count() {
  ninja -C "$1" -t deps | awk '/^[^ \t]/ { target = $1 } /nlohmann\/json\.hpp/ { print target }' | sort -u | wc -l
}

measure() {
  local name="$1" src="$2"
  local build="$work/build-$name"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAVORA_BUILD_WEB=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
  local start end
  start="$(date +%s.%N)"
  CCACHE_DISABLE=1 /usr/bin/time -f "%U %S" -o "$work/$name.rusage" cmake --build "$build" -j4 >/dev/null
  end="$(date +%s.%N)"
  read -r user sys <"$work/$name.rusage"
  printf '%-8s wall %6.0f s  cpu %7.0f s  %s: %s lines preprocessed  sources parsing the JSON library: %s\n' \
    "$name" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$small" \
    "$(preprocess_lines "$build" "$small")" "$(full_json_count "$build")"
}

git -C "$root" archive "$other" | tar -x -C "$work" --one-top-level=other
measure "$other" "$work/other"
measure "this" "$root"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

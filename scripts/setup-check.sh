#!/usr/bin/env bash
# Proves that scripts/setup.sh installs everything the build reads and that
# the Debian package depends on everything the programs load.
#
# Build side: configures the release preset afresh with a CMake trace,
# builds it, and collects every file outside the source and build trees
# that the build read: the CMake files that ran (the trace), the headers
# (the compiler's dependency files), the libraries (the link lines) and the
# Python modules and libraries the manual's build loaded (Sphinx). Each
# is mapped to its Debian package with dpkg -S. A package passes when it is
# in the set-up list, in what that list depends on (recursively, without
# recommends or suggests), or of priority required or important; the base
# system and the git and make the README assumes count as given.
#
# Run side: builds the Debian package and maps every shared library that
# quorvan, quorvan-lab and the Qt platform plugins load (ldd), and every
# file the Python module loads (its libraries and Python modules), to its
# package, which must be in the package's Depends or what they depend on.
#
# Prints the packages found and fails naming those missing.
# The build folder is configured afresh (its cache is replaced), so the
# release build folder can be given to reuse its objects.
# Usage: scripts/setup-check.sh [build folder, default build/setup-check]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/setup-check}
mkdir -p "$build"
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "package path" for every file of the list that a package ships, asked of
# dpkg in one go. dpkg knows a file by the path its package ships, so for
# files it does not know the merged /lib and /usr/lib names are tried.
owners() {
  local files=$1
  tr '\n' '\0' <"$files" | xargs -0 -r dpkg -S 2>/dev/null | sed -n 's/^\([^/]*\): \(\/.*\)$/\1 \2/p' |
    while read -r packages path; do
      for package in ${packages//,/ }; do echo "${package%%:*} $path"; done
    done >"$work/owned"
  cut -d' ' -f2- "$work/owned" | sort -u >"$work/owned.paths"
  sort -u "$files" | comm -23 - "$work/owned.paths" | while read -r path; do
    real=$(readlink -f "$path")
    for candidate in "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real"; do
      if found=$(dpkg -S "$candidate" 2>/dev/null); then
        for package in $(echo "${found%%: *}" | tr ',' ' '); do echo "${package%%:*} $path"; done
        continue 2
      fi
    done
    echo "- $path"
  done
  cat "$work/owned"
}

# Every package that apt brings with the given ones, these included.
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null |
    sed -n 's/^ *\(|\)\{0,1\}\(Pre\)\{0,1\}Depends: //p; s/^\([a-z0-9][^ :<]*\)$/\1/p; s/^    \([a-z0-9][^ :<]*\)$/\1/p' |
    sed 's/:.*$//' | grep -v '^<' | sort -u
}

given() {
  dpkg-query -W -f='${Package} ${Priority}\n' | awk '$2 == "required" || $2 == "important" { print $1 }'
  closure git make
}

# Files outside the trees, one per line, mapped and checked against a list
# of allowed packages. Prints "package" lines for those not allowed.
check_files() {
  local files=$1 allowed=$2 label=$3
  owners "$files" >"$work/$label.all"
  grep -v '^- ' "$work/$label.all" >"$work/$label.owners" || true
  sed -n 's/^- //p' "$work/$label.all" >"$work/$label.unowned"
  cut -d' ' -f1 "$work/$label.owners" | sort -u >"$work/$label.packages"
  echo "$label: $(wc -l <"$files") files outside the tree, $(wc -l <"$work/$label.packages") packages:" \
    "$(tr '\n' ' ' <"$work/$label.packages")"
  if [[ -s "$work/$label.unowned" ]]; then
    echo "$label: $(wc -l <"$work/$label.unowned") files no package owns (made on this machine):" \
      "$(head -5 "$work/$label.unowned" | tr '\n' ' ')"
  fi
  comm -23 "$work/$label.packages" "$allowed"
}

outside() { grep -v -e "^$root/" -e "^$build/" -e '^$' | sort -u | while read -r f; do [[ -e "$f" ]] && echo "$f"; done; }

echo "== configure and build $build"
cmake --preset release -B "$build" --fresh \
  --trace-format=json-v1 --trace-redirect="$work/trace.json" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; echo "FAIL: configure" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log" >&2; echo "FAIL: build" >&2; exit 1; }

{
  grep -o '"file":"[^"]*"' "$work/trace.json" | sed 's/^"file":"//; s/"$//'
  find "$build" -name '*.o.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/'
  find "$build" -name link.txt -exec cat {} + | tr ' ' '\n' | grep '^/' | grep -E '\.(so|a)(\.|$)'
  # Libraries named with -l are looked up as the compiler would.
  find "$build" -name link.txt -exec cat {} + | tr ' ' '\n' | sed -n 's/^-l//p' | sort -u |
    while read -r lib; do
      for form in "lib$lib.so" "lib$lib.a"; do
        path=$(c++ -print-file-name="$form")
        [[ "$path" == /* ]] && { echo "$path"; break; }
      done
    done
  # What the manual's build loaded (docs/tools/build_manual.py lists it).
  if [[ -f "$build/docs/files-read.txt" ]]; then cat "$build/docs/files-read.txt"; fi
} | sed 's|/[^/]*/\.\./|/|g' | outside >"$work/build.files"

mapfile -t listed < <(bash scripts/setup.sh --list)
{ closure "${listed[@]}"; given; } | sort -u >"$work/build.allowed"
missing_build=$(check_files "$work/build.files" "$work/build.allowed" build)
echo "$missing_build" | grep -v ' ' | grep . >"$work/build.missing" || true
grep ' ' <<<"$missing_build" || true

echo "== Debian package"
(cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$(ls "$build"/quorvan_*.deb)
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep .)
echo "Depends: $(tr '\n' ' ' <<<"$depends")"
qtplugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
{
  for binary in "$build/window/quorvan" "$build/lab/quorvan-lab" "$qtplugins"/platforms/lib{qxcb,qoffscreen}.so; do
    ldd "$binary" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p'
  done
  # The Python module: the interpreter and every file it reads for the
  # module, its shared libraries and the Python modules it imports, without
  # the extras it uses only when they are installed (pandas, tqdm). What the
  # interpreter loaded before (the site's .pth files of other packages) is
  # not the module's.
  PYTHONPATH="$build/python" "$python" -c '
import sys
def loaded():
    files = {getattr(m, "__file__", None) for m in list(sys.modules.values())}
    files |= {line.split()[5] for line in open("/proc/self/maps") if len(line.split()) >= 6}
    return {f for f in files if f and f.startswith("/")}
before = loaded()
sys.modules["pandas"] = None
sys.modules["tqdm"] = None
import quorvan
quorvan.sync(runs=10, as_frame=False)
quorvan.sync_run(trace=True)
print(sys.executable)
print("\n".join(sorted(loaded() - before)))
'
} | outside >"$work/run.files"
{ closure $depends; given; } | sort -u >"$work/run.allowed"
missing_run=$(check_files "$work/run.files" "$work/run.allowed" run)
echo "$missing_run" | grep -v ' ' | grep . >"$work/run.missing" || true
grep ' ' <<<"$missing_run" || true

status=0
if [[ -s "$work/build.missing" ]]; then
  echo "FAIL: scripts/setup.sh does not install (nor bring) $(tr '\n' ' ' <"$work/build.missing")" >&2
  for package in $(cat "$work/build.missing"); do
    echo "  $package provides $(grep "^$package " "$work/build.owners" | head -3 | cut -d' ' -f2 | tr '\n' ' ')" >&2
  done
  status=1
fi
if [[ -s "$work/run.missing" ]]; then
  echo "FAIL: the Debian package's Depends do not bring $(tr '\n' ' ' <"$work/run.missing")" >&2
  status=1
fi
((status == 0)) && echo "setup check passed"
exit $status

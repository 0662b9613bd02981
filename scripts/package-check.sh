#!/usr/bin/env bash
# Builds the Debian package from the release build, checks its control data,
# contents, desktop entry, AppStream data and manual page, installs it with
# apt, opens the installed window on a virtual X server and closes it, and
# runs the installed quorvan-lab, its bash completion and the Python module. Removes the
# package again unless it was installed before. Runs apt-get through sudo
# when not root.
# Usage: scripts/package-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xwindow.sh

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
apt() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -f build/release/CMakeCache.txt ]] || cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
package=build/release/quorvan_${version}_amd64.deb
rm -f "$package"
(cd build/release && cpack >"$XW_WORK/cpack.log" 2>&1) || { cat "$XW_WORK/cpack.log" >&2; fail "cpack"; }
[[ -f "$package" ]] || fail "cpack made no $package"
echo "built $package ($(stat -c %s "$package") bytes)"

dpkg-deb -I "$package" >"$XW_WORK/control"
depends=$(sed -n 's/^ Depends: //p' "$XW_WORK/control")
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6charts6 fonts-liberation fonts-dejavu-core python3 python3-numpy; do
  [[ ",$depends," == *[\ ,]"$needed"[\ ,\(]* ]] || fail "Depends lacks $needed"
done

dpkg-deb -c "$package" | awk '{print $NF}' >"$XW_WORK/contents"
for path in usr/bin/quorvan usr/bin/quorvan-lab usr/share/man/man1/quorvan-lab.1.gz \
  usr/share/bash-completion/completions/quorvan-lab usr/share/applications/quorvan.desktop \
  usr/share/applications/quorvan-lecture.desktop \
  usr/share/metainfo/org.quorvan.Quorvan.metainfo.xml usr/share/icons/hicolor/scalable/apps/quorvan.svg \
  usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/quorvan.png \
  usr/share/doc/quorvan/html/index.html usr/share/doc/quorvan/html/reference/lab.html; do
  grep -qx "\./$path" "$XW_WORK/contents" || fail "the package lacks /$path"
done
python_dir=usr/lib/python3/dist-packages/quorvan
for path in $python_dir/__init__.py $python_dir/_core.pyi $python_dir/py.typed; do
  grep -qx "\./$path" "$XW_WORK/contents" || fail "the package lacks /$path"
done
grep -qx "\./$python_dir/_core\.cpython-.*\.so" "$XW_WORK/contents" || fail "the package lacks the module /$python_dir/_core"
echo "contents: $(grep -cv '/$' "$XW_WORK/contents") files, all expected ones present"

# Check the files as the package ships them.
dpkg-deb -x "$package" "$XW_WORK/root"
appstreamcli validate --no-net "$XW_WORK/root/usr/share/metainfo/org.quorvan.Quorvan.metainfo.xml" >"$XW_WORK/appstream" 2>&1 ||
  { cat "$XW_WORK/appstream" >&2; fail "appstreamcli validate"; }
echo "appstreamcli validate: $(grep -o 'Validation was successful.*' "$XW_WORK/appstream")"
for entry in quorvan quorvan-lecture; do
  desktop-file-validate "$XW_WORK/root/usr/share/applications/$entry.desktop" || fail "desktop-file-validate $entry"
done
echo "desktop-file-validate: no errors"
MANWIDTH=200 man --warnings -l "$XW_WORK/root/usr/share/man/man1/quorvan-lab.1.gz" >"$XW_WORK/manual" 2>&1 || fail "man -l"
grep -q '^ *quorvan-lab - batch statistics' "$XW_WORK/manual" || { cat "$XW_WORK/manual" >&2; fail "man -l: no NAME"; }
echo "man -l quorvan-lab.1.gz: $(wc -l <"$XW_WORK/manual") lines"

# Install from the file; remove it on exit when it was not installed before.
if dpkg-query -W -f='${Status}' quorvan 2>/dev/null | grep -q "install ok installed"; then
  echo "quorvan was installed before; it stays installed"
else
  remove_package() {
    stop_x
    apt remove quorvan >/dev/null 2>&1 || true
  }
  trap remove_package EXIT
fi
# apt reads a local package as the user _apt when it can: give it a readable copy.
install_dir=$(mktemp -d /tmp/quorvan-package.XXXXXX)
chmod 755 "$install_dir"
cp "$package" "$install_dir/"
chmod 644 "$install_dir/${package##*/}"
if ! apt install --reinstall "$install_dir/${package##*/}" >"$XW_WORK/apt.log" 2>&1; then
  # The package lists may be missing on a fresh machine.
  apt update >/dev/null
  apt install --reinstall "$install_dir/${package##*/}" >"$XW_WORK/apt.log" 2>&1 || { cat "$XW_WORK/apt.log" >&2; rm -rf "$install_dir"; fail "apt-get install"; }
fi
rm -rf "$install_dir"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' quorvan)"
if ldd /usr/bin/quorvan /usr/bin/quorvan-lab | grep 'not found'; then
  fail "libraries of the installed programs are missing"
fi

start_display
start_program /usr/bin/quorvan
find_window 60
close_window
wait_exit 30 || fail "the installed window did not end after closing it"
[[ "$EXIT_STATUS" == 0 ]] || fail "the installed window ended with status $EXIT_STATUS"
echo "/usr/bin/quorvan: the window appeared and closed; status 0"

/usr/bin/quorvan-lab --help >"$XW_WORK/lab-help" 2>&1 || { cat "$XW_WORK/lab-help" >&2; fail "quorvan-lab --help"; }
echo "/usr/bin/quorvan-lab --help: $(head -n 1 "$XW_WORK/lab-help")"
bash tests/lab/completion_test.sh /usr/bin/quorvan-lab /usr/share/bash-completion/completions/quorvan-lab \
  >"$XW_WORK/completion" || { cat "$XW_WORK/completion" >&2; fail "the installed bash completion"; }
echo "installed bash completion: $(tail -n 1 "$XW_WORK/completion")"
# The installed module, away from the source and build trees.
(cd / && env -u PYTHONPATH /usr/bin/python3 -c '
import quorvan
assert quorvan.__file__.startswith("/usr/lib/python3/dist-packages/"), quorvan.__file__
result = quorvan.sync(K=3, N=10, L=range(1, 4), runs=50, as_frame=False)
run = quorvan.sync_run(seed=1, first=0, trace=True)
print(quorvan.__file__, len(result.rows), "rows,", len(result.fits), "fits; one run of", run.steps, "steps")
') >"$XW_WORK/python" 2>&1 || { cat "$XW_WORK/python" >&2; fail "the installed Python module"; }
echo "installed Python module: $(cat "$XW_WORK/python")"
echo "package check passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what `cmake --install` and `cpack -G DEB` deliver from a finished build:
#   - the install tree: programs, desktop entry (desktop-file-validate), AppStream metadata
#     (appstreamcli validate and validate-tree, --no-net), hicolor icons at their sizes, manual
#     pages that render without groff warnings;
#   - the documentation: machine-readable copyright, changelog, the protocol and its examples;
#     the version of project() in every place that shows one;
#   - the Debian package: control fields, runtime dependencies found by dpkg-shlibdeps (one
#     libcurl line, no browser), exactly the files of the install tree, the hardening of its
#     programs, and lintian reporting no error;
#   - the programs from the unpacked package: glidewisp finds its fetch helper (it offers the
#     newer version a local site announces) and shows its window on a private Xvfb, and
#     glidewisp-send drags its pointer.
# Environment: GLIDEWISP_BUILD_DIR (a built tree), GLIDEWISP_SOURCE_DIR.
set -euo pipefail

build="${GLIDEWISP_BUILD_DIR:?set GLIDEWISP_BUILD_DIR to a built tree}"
source_dir="${GLIDEWISP_SOURCE_DIR:?set GLIDEWISP_SOURCE_DIR to the source tree}"
app_id=example.glidewisp.Glidewisp
icon_sizes=(16 24 32 48 256)

for tool in desktop-file-validate appstreamcli man identify dpkg-deb dpkg-shlibdeps file Xvfb \
            xdotool lintian readelf; do
  command -v "$tool" >/dev/null || { echo "install_test: $tool not found (scripts/setup.sh --tests)"; exit 1; }
done

work="$(mktemp -d /tmp/glidewisp-install-XXXXXX)"
xvfb_pid=""
program_pid=""
site_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
  [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "install_test: FAIL: $*"
  failures=$((failures + 1))
}

version="$(sed -nE 's/^project\(Glidewisp VERSION ([0-9.]+).*/\1/p' "$source_dir/CMakeLists.txt")"
[[ -n "$version" ]] || { echo "install_test: no version in project()"; exit 1; }

# --- The install tree -------------------------------------------------------------------------
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "install_test: cmake --install failed"; exit 1; }
usr="$root/usr"

[[ -x "$usr/bin/glidewisp" ]] || fail "usr/bin/glidewisp missing or not executable"
[[ -x "$usr/bin/glidewisp-send" ]] || fail "usr/bin/glidewisp-send missing or not executable"

desktop="$usr/share/applications/glidewisp.desktop"
if [[ -f "$desktop" ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects glidewisp.desktop"
  for entry in "Name=Glidewisp" "Exec=glidewisp" "Icon=glidewisp" "Terminal=false" \
               "Type=Application"; do
    grep -qx "$entry" "$desktop" || fail "glidewisp.desktop lacks $entry"
  done
  grep -qE '^Comment=.+' "$desktop" || fail "glidewisp.desktop has no Comment"
  grep -qE '^Categories=(.*;)?Utility;' "$desktop" || fail "glidewisp.desktop not in Utility"
else
  fail "share/applications/glidewisp.desktop missing"
fi

metainfo="$usr/share/metainfo/$app_id.metainfo.xml"
if [[ -f "$metainfo" ]]; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli rejects $app_id.metainfo.xml"; }
  # The tree as a whole: the launchable desktop file and the icon are found beside it.
  appstreamcli validate-tree --no-net "$root" >"$work/appstream-tree.log" 2>&1 ||
    { cat "$work/appstream-tree.log"; fail "appstreamcli validate-tree rejects the install tree"; }
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
  grep -q '<launchable type="desktop-id">glidewisp.desktop</launchable>' "$metainfo" ||
    fail "metainfo does not launch glidewisp.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "metainfo has no content rating"
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
    fail "metainfo has no project licence"
  grep -qE "@[A-Z_]+@" "$metainfo" && fail "metainfo has an unconfigured @VARIABLE@"
else
  fail "share/metainfo/$app_id.metainfo.xml missing"
fi

for size in "${icon_sizes[@]}"; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/glidewisp.png"
  if [[ -f "$icon" ]]; then
    actual="$(identify -format '%wx%h' "$icon")"
    [[ "$actual" == "${size}x${size}" ]] || fail "icon ${size}x${size} is $actual"
  else
    fail "icon ${size}x${size} missing"
  fi
done
svg="$usr/share/icons/hicolor/scalable/apps/glidewisp.svg"
[[ -f "$svg" ]] && grep -q "<svg" "$svg" || fail "scalable icon missing or not SVG"

for page in glidewisp glidewisp-send; do
  manpage="$usr/share/man/man1/$page.1.gz"
  if [[ -f "$manpage" ]]; then
    if ! MANWIDTH=80 man --warnings -l "$manpage" >"$work/$page.txt" 2>"$work/$page.err" ||
       [[ -s "$work/$page.err" ]]; then
      cat "$work/$page.err"
      fail "man $page(1) renders with errors or warnings"
    fi
    grep -q "EXIT STATUS" "$work/$page.txt" || fail "man $page(1) has no EXIT STATUS section"
    tail -n 1 "$work/$page.txt" | grep -q "^Glidewisp $version " ||
      fail "man $page(1) does not name version $version: $(tail -n 1 "$work/$page.txt")"
  else
    fail "man page $page.1.gz missing"
  fi
done
grep -q "217" "$work/glidewisp.txt" 2>/dev/null || fail "man glidewisp(1) omits exit status 217"
grep -q "8228" "$work/glidewisp.txt" 2>/dev/null || fail "man glidewisp(1) omits the port"

doc="$usr/share/doc/glidewisp"
if [[ -f "$doc/copyright" ]]; then
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$doc/copyright" || fail "copyright is not in the machine-readable format"
  grep -qx 'License: GPL-3+' "$doc/copyright" || fail "copyright does not name GPL-3+"
else
  fail "share/doc/glidewisp/copyright missing"
fi
if [[ -f "$doc/changelog.gz" ]]; then
  gzip -dc "$doc/changelog.gz" >"$work/changelog"
  changelog_version="$(dpkg-parsechangelog -l "$work/changelog" -S Version)"
  [[ "$changelog_version" == "$version" ]] ||
    fail "changelog's latest entry is $changelog_version, not $version"
else
  fail "share/doc/glidewisp/changelog.gz missing"
fi
cmp -s "$doc/protocol.md" "$source_dir/docs/protocol.md" || fail "protocol.md not installed"
for example in "$source_dir"/docs/examples/*.txt; do
  cmp -s "$doc/examples/$(basename "$example")" "$example" ||
    fail "example $(basename "$example") not installed"
done

# --- The Debian package -----------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "install_test: cpack failed"; exit 1; }
debs=("$work"/pkg/glidewisp_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { ls -l "$work/pkg"; echo "install_test: expected one .deb"; exit 1; }
deb="${debs[0]}"
[[ "$(basename "$deb")" == "glidewisp_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file is named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == glidewisp ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ "$(field Section)" == utils ]] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" == "Glidewisp developers <dev@glidewisp.example>" ]] ||
  fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Description | wc -l)" -gt 2 ]] || fail "Description has no long text"
depends="$(field Depends)"
for lib in 'libgtk2\.0-0' 'libxtst6' 'libcurl4 \(>= 7\.85\)' 'libx11-6' 'libc6'; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[[ "$(grep -o 'libcurl' <<<"$depends" | wc -l)" -eq 1 ]] ||
  fail "Depends names libcurl more than once: $depends"
grep -qE 'xdg-utils|browser|firefox|chromium' <<<"$depends, $(field Recommends)" &&
  fail "the package asks for a browser helper: $depends"

# The package holds exactly the install tree, owned by root.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' "$work/contents" | sort >"$work/packaged"
(cd "$root" && find . -type f -o -type l) | sed 's/^\.//' | sort >"$work/installed"
if ! diff -u "$work/installed" "$work/packaged" >"$work/contents.diff"; then
  cat "$work/contents.diff"
  fail "package contents differ from the install tree (- installed, + packaged)"
fi
for path in /usr/bin/glidewisp /usr/share/applications/glidewisp.desktop \
            "/usr/share/metainfo/$app_id.metainfo.xml" /usr/share/man/man1/glidewisp.1.gz \
            /usr/share/icons/hicolor/scalable/apps/glidewisp.svg; do
  grep -qx "$path" "$work/packaged" || fail "package lacks $path"
done
for size in "${icon_sizes[@]}"; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/glidewisp.png" "$work/packaged" ||
    fail "package lacks the ${size}x${size} icon"
done
awk '{print $2}' "$work/contents" | grep -vx root/root >/dev/null &&
  fail "package has files not owned by root"

# Hardening as dpkg-buildflags gives it: relro with bindnow in every program; in a build
# without the sanitizers (which replace them) also the stack protector and, when optimised,
# fortify.
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
sanitized=false
grep -q '^GLIDEWISP_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitized=true
for program in usr/bin/glidewisp usr/bin/glidewisp-send usr/libexec/glidewisp/glidewisp-fetch; do
  binary="$unpacked/$program"
  [[ -f "$binary" ]] || { fail "package lacks $program"; continue; }
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program is not linked with relro"
  readelf -dW "$binary" | grep -qE 'FLAGS.*BIND_NOW|\(BIND_NOW\)' ||
    fail "$program is not linked with bindnow"
  $sanitized && continue
  readelf -sW --dyn-syms "$binary" | grep -q __stack_chk_fail ||
    fail "$program has no stack protector"
  if [[ "$build_type" != Debug ]]; then
    readelf -sW --dyn-syms "$binary" | grep -qE '__[a-z_]+_chk@' ||
      fail "$program is not built with fortify"
  fi
done

# lintian: no error (its warnings are shown, for a person to judge).
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

# --- The packaged programs run from the unpacked package, outside the build tree -------------
# glidewisp asks its web site for the latest version at start (through its helper, which the
# package installs apart from it). Run it only when that site is a port on loopback: a local
# server there offers a newer version, and the question proves the helper was found.
site="$(sed -n 's/^GLIDEWISP_SITE:[A-Z]*=//p' "$build/CMakeCache.txt")"
if [[ "$site" =~ ^127\.0\.0\.1:([0-9]+)$ ]]; then
  site_port="${BASH_REMATCH[1]}"
else
  echo "install_test: not starting the packaged program: its web site '$site' is not on loopback"
  site_port=""
fi

# Polls COMMAND... every 0.1 s for at most SECONDS; true once it succeeds.
poll() {
  local seconds="$1"
  shift
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
x() { DISPLAY=":$display" "$@"; }
find_window() { x xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [[ -n "$(find_window "$1")" ]]; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$site_port") 2>/dev/null; }
running() { kill -0 "$program_pid" 2>/dev/null; }
window_or_end() { has_window "$1" || ! running; }

if [[ -n "$site_port" ]]; then
  mkdir -p "$work/site"
  printf '9.9' >"$work/site/version.txt"
  /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$site_port" \
    >"$work/site.log" 2>&1 &
  site_pid=$!
  poll 10 listening || { cat "$work/site.log"; echo "install_test: no web site on $site"; exit 1; }

  fifo="$work/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  display=""
  read -r -t 10 display <"$fifo" || true
  [[ -n "$display" ]] || { cat "$work/xvfb.log"; echo "install_test: Xvfb did not start"; exit 1; }

  (cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work" DISPLAY=":$display" \
     ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
     "$unpacked/usr/bin/glidewisp" >"$work/program.log" 2>&1) &
  program_pid=$!

  if poll 30 window_or_end Information && running; then
    # Escape declines: no browser is started.
    x xdotool windowfocus --sync "$(find_window Information)" key Escape
  else
    fail "the packaged program did not offer the newer version (is its fetch helper installed?)"
  fi
  if poll 30 window_or_end Glidewisp && running; then
    # The packaged sender drives the packaged program: a drag moves the pointer by its amount.
    pointer_x() { x xdotool getmouselocation | sed -E 's/^x:([0-9]+) .*/\1/'; }
    x xdotool mousemove 300 300
    start_x="$(pointer_x)"
    moved_by_40() { [[ "$(pointer_x)" -eq $((start_x + 40)) ]]; }
    env -i PATH=/usr/bin:/bin ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
      "$unpacked/usr/bin/glidewisp-send" drag 40,0 || fail "the packaged glidewisp-send failed"
    poll 5 moved_by_40 ||
      fail "glidewisp-send drag 40,0 moved the pointer from x=$start_x to x=$(pointer_x)"
  else
    fail "the packaged program showed no window"
  fi
  if running; then
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
  else
    fail "the packaged program ended by itself"
  fi
  program_pid=""
  [[ $failures -eq 0 ]] || cat "$work/program.log"
fi

if [[ $failures -ne 0 ]]; then
  echo "install_test: $failures failure(s)"
  exit 1
fi
echo "install_test: install tree and package $(basename "$deb") are complete"

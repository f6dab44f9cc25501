#!/usr/bin/env bash
# The installed program, from a built tree.
# Linux: `cmake --install` into a temporary prefix gives exactly the program,
# the window icon where the program looks for it, the desktop entry and the
# menu icons; the entry passes desktop-file-validate; the installed program
# keeps its settings in the user's configuration folder; the Debian package
# from cpack holds the same files and depends on what the program runs.
# macOS: the installed application bundle and its Info.plist.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs a step quietly; on failure shows its output and stops the test.
run_step() {
  local name=$1 log=$work/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: $name failed: $*"
    exit 1
  fi
}

# --- Linux ---------------------------------------------------------------

menu_icon_sizes=(16 22 24 32 48 64 128 256)

expected_linux_files() {
  echo bin/quorvel
  echo share/applications/quorvel.desktop
  echo share/quorvel/src/resources/icon.png
  echo share/man/man1/quorvel.1.gz
  echo share/doc/quorvel/copyright
  echo share/doc/quorvel/changelog.Debian.gz
  for size in "${menu_icon_sizes[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/quorvel.png"; done
}

# "width height" of a PNG file, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

# The value of one key of the desktop entry, or nothing.
entry_value() { sed -n "s/^$(printf '%s' "$1" | sed 's/[][]/\\&/g')=//p" "$2" | head -n 1; }

check_installed_tree() {
  local actual expected
  actual=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  expected=$(expected_linux_files | LC_ALL=C sort)
  [ "$actual" = "$expected" ] || fail "installed files differ from the expected tree:
$(diff <(echo "$expected") <(echo "$actual"))"
  [ -x "$prefix/bin/quorvel" ] || fail "bin/quorvel is not executable"
  for size in "${menu_icon_sizes[@]}"; do
    local icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quorvel.png
    [ -f "$icon" ] && [ "$(png_size "$icon")" != "$size $size" ] &&
      fail "$icon is $(png_size "$icon") pixels, not $size $size"
  done
}

check_desktop_entry() {
  local entry=$prefix/share/applications/quorvel.desktop report
  [ -f "$entry" ] || return
  if ! command -v desktop-file-validate >/dev/null; then
    fail "desktop-file-validate is missing (package desktop-file-utils)"
  elif ! report=$(desktop-file-validate "$entry" 2>&1); then
    fail "desktop-file-validate: $report"
  elif grep -Eq ': (error|warning):' <<<"$report"; then
    fail "desktop-file-validate: $report"
  fi
  local key
  for key in Name 'Name[zh_TW]' GenericName 'GenericName[zh_TW]' Comment 'Comment[zh_TW]'; do
    [ -n "$(entry_value "$key" "$entry")" ] || fail "the desktop entry has no $key"
  done
  [ "$(entry_value 'Comment[zh_TW]' "$entry")" != "$(entry_value Comment "$entry")" ] ||
    fail "the desktop entry's Chinese comment is the English one"
  local categories
  categories=";$(entry_value Categories "$entry")"
  [[ $categories == *";Photography;"* ]] || fail "the desktop entry's categories lack Photography: $categories"
  # More than one main category shows the program in more than one menu.
  local main_count=0
  for key in AudioVideo Audio Video Development Education Game Graphics Network Office Science Settings System Utility; do
    [[ $categories == *";$key;"* ]] && main_count=$((main_count + 1))
  done
  [ "$main_count" -eq 1 ] || fail "the desktop entry has $main_count main categories, not one: $categories"
  # The manual page is there and reads as one.
  if command -v man >/dev/null; then
    man -l "$prefix/share/man/man1/quorvel.1.gz" 2>&1 | grep -q 'back up camera memory cards' ||
      fail "man quorvel does not show its page"
  fi
  # The menu starts what was installed and shows the icon that was installed.
  [ -x "$prefix/bin/$(entry_value Exec "$entry")" ] || fail "Exec does not name bin/quorvel"
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$(entry_value Icon "$entry").png" ] ||
    fail "Icon does not name the installed icon"
  # The window's class, by which the desktop ties the window to this entry.
  [ "$(entry_value StartupWMClass "$entry")" = Quorvel ] || fail "StartupWMClass is not Quorvel"
}

# The installed program makes its settings file on start, before it opens
# its window; without a display it then stops. Case: the XDG variable, and
# where the file must appear.
check_settings_folder() {
  local home=$work/home xdg=$work/xdg
  local cases=("$xdg|$xdg/Quorvel/settings.json" "|$home/.config/Quorvel/settings.json")
  local case_ xdg_value file
  for case_ in "${cases[@]}"; do
    xdg_value=${case_%%|*}
    file=${case_#*|}
    rm -rf "$home" "$xdg"
    mkdir -p "$home"
    local env_args=(-u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home")
    [ -n "$xdg_value" ] && env_args+=(XDG_CONFIG_HOME="$xdg_value")
    env "${env_args[@]}" timeout 60 "$prefix/bin/quorvel" >"$work/run.log" 2>&1
    [ -f "$file" ] || fail "the installed program (XDG_CONFIG_HOME='$xdg_value') made no $file:
$(cat "$work/run.log")"
  done
}

# Package names in a Depends field, without versions; alternatives each count.
depends_names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$'; }

check_debian_package() {
  if ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: no dpkg-deb on this system; the Debian package is not checked"
    return
  fi
  run_step cpack cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package"
  local debs=("$work"/package/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    fail "cpack made no single .deb: ${debs[*]}"
    return
  }
  local deb=${debs[0]} depends contents listed expected name
  [ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for name in rsync libimage-exiftool-perl libtcl8.6 libtk8.6 libturbojpeg0 tkdnd fonts-noto-cjk fonts-noto-color-emoji; do
    depends_names "$depends" | grep -qx "$name" || fail "the package does not depend on $name"
  done
  # The package holds the installed tree, under /usr.
  contents=$(dpkg-deb -c "$deb")
  listed=$(awk '$1 ~ /^-/ { print $NF }' <<<"$contents" | sed 's|^\./usr/||' | LC_ALL=C sort)
  expected=$(expected_linux_files | LC_ALL=C sort)
  [ "$listed" = "$expected" ] || fail "the package's files differ from the installed tree:
$(diff <(echo "$expected") <(echo "$listed"))"
  grep -q '^-rwxr-xr-x .* \./usr/bin/quorvel$' <<<"$contents" || fail "usr/bin/quorvel is not executable"
  local maintainer
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer == *@localhost* ]] && fail "the package's maintainer has no real mail host: $maintainer"
  check_lintian "$deb"
}

# Debian's package checker finds no error in the package.
check_lintian() {
  if ! command -v lintian >/dev/null; then
    fail "lintian is missing (package lintian)"
    return
  fi
  local report
  report=$(lintian --tag-display-limit 0 "$1" 2>&1)
  echo "$report"
  grep -q '^E: ' <<<"$report" && fail "lintian reports errors"
}

# --- macOS ---------------------------------------------------------------

check_bundle() {
  local app=$prefix/Quorvel.app/Contents file
  for file in Info.plist MacOS/Quorvel Resources/quorvel.icns Resources/src/resources/icon.png; do
    [ -f "$app/$file" ] || fail "the bundle has no Contents/$file"
  done
  [ -f "$app/Info.plist" ] || return
  plutil -lint "$app/Info.plist" >/dev/null || fail "Info.plist does not parse"
  local pair key want
  for pair in CFBundleIdentifier=org.quorvel.Quorvel CFBundleShortVersionString=1.6.4 \
    CFBundleDisplayName=Quorvel CFBundleExecutable=Quorvel CFBundleIconFile=quorvel.icns; do
    key=${pair%%=*}
    want=${pair#*=}
    [ "$(plutil -extract "$key" raw -o - "$app/Info.plist")" = "$want" ] || fail "Info.plist: $key is not $want"
  done
}

run_step install cmake --install "$build" --prefix "$prefix"
if [ "$(uname -s)" = Darwin ]; then
  check_bundle
else
  check_installed_tree
  check_desktop_entry
  check_settings_folder
  check_debian_package
fi
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed tree, desktop entry, settings folder and package: all as expected"

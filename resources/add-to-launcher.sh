#!/bin/sh
# Adds this copy of Kobarin to the desktop's launcher for the current user: a menu entry in
# $XDG_DATA_HOME/applications that starts the executable beside this script. An update keeps
# the tree at the same place, so the entry stays right across updates.
set -eu
tree=$(CDPATH= cd -- "$(dirname -- "$0")/../.." && pwd -P)
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
# A desktop entry's Exec value: quoted, with \ " ` $ escaped and % doubled, then each \ doubled
# once more for the string value itself. Icon is a plain string value: only its \ are doubled.
quoted=$(printf '%s' "$tree/bin/kobarin" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
icon=$(printf '%s' "$tree/share/icons/hicolor/256x256/apps/kobarin.png" | sed -e 's/\\/\\\\/g')
mkdir -p "$apps"
# Written line by line rather than through sed, whose replacement text would read the
# backslashes again.
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf 'Exec="%s"\n' "$quoted" ;;
    Icon=*) printf 'Icon=%s\n' "$icon" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$tree/share/kobarin/kobarin.desktop.in" >"$apps/kobarin.desktop.tmp"
mv -f "$apps/kobarin.desktop.tmp" "$apps/kobarin.desktop"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$apps" || true
echo "Added Kobarin to the launcher: $apps/kobarin.desktop"

#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its control fields and contents.
# Usage: check_deb.sh BUILD_DIR WORK_DIR
set -euo pipefail
build_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { tail -n 40 "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/liro-desktop_0.1.0_*.deb)
[ -f "${debs[0]}" ] || fail "no liro-desktop_0.1.0_*.deb in $work"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = liro-desktop ] || fail "Package is $(field Package)"
[ "$(field Version)" = 0.1.0 ] || fail "Version is $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Section)" = editors ] || fail "Section is $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
description=$(field Description)
[ "${description%%$'\n'*}" = "Local-first AI document workbench" ] || fail "Description: $description"
grep -q '^ The package also contains the liro command-line tool' <<<"$description" || fail "long Description: $description"
depends=$(field Depends)
for dep in libqt6widgets6 libqt6network6 libsqlite3-0 libicu72 zlib1g libmd4c0 libgumbo1 qt6-qpa-plugins \
           libpoppler-cpp0v5 libtesseract5 tesseract-ocr-eng tesseract-ocr-kor; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents.txt"
for f in ./usr/bin/liro-desktop ./usr/bin/liro \
         ./usr/share/applications/liro-desktop.desktop \
         ./usr/share/mime/packages/liro-desktop.xml \
         ./usr/share/icons/hicolor/192x192/apps/liro-desktop.png \
         ./usr/share/icons/hicolor/512x512/apps/liro-desktop.png \
         ./usr/share/icons/hicolor/scalable/apps/liro-desktop.svg; do
  grep -qx "$f" "$work/contents.txt" || fail "the package lacks $f"
done
grep -qE '^\./usr/lib/([^/]+/)?liro/liro-pdf-render\.so$' "$work/contents.txt" ||
  fail "the package lacks the PDF renderer module liro-pdf-render.so"
for dep in libpango-1.0-0 libpangocairo-1.0-0 libcairo2; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep (the PDF renderer module's libraries): $depends"
done
echo "package check passed: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $depends"

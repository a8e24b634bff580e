#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the desktop integration is complete and
# valid: programs, desktop entry, MIME type (compiled by update-mime-database), icons.
# Usage: check_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for f in bin/liro-desktop bin/liro; do
  [ -x "$prefix/$f" ] || fail "$f is missing or not executable"
done
# The PDF renderer module, where the programs look for it: <prefix>/<libdir>/liro beside bin/.
modules=("$prefix"/lib/liro/liro-pdf-render.so "$prefix"/lib/*/liro/liro-pdf-render.so "$prefix"/lib64/liro/liro-pdf-render.so)
module=
for m in "${modules[@]}"; do [ -f "$m" ] && module=$m; done
[ -n "$module" ] || fail "the PDF renderer module liro-pdf-render.so is not installed"
nm -D --defined-only "$module" | grep -q ' liro_render_rich_pdf$' || fail "$module does not export its entry point"
desktop=$prefix/share/applications/liro-desktop.desktop
mime=$prefix/share/mime/packages/liro-desktop.xml
for f in "$desktop" "$mime" \
         "$prefix/share/icons/hicolor/scalable/apps/liro-desktop.svg"; do
  [ -s "$f" ] || fail "${f#"$prefix"/} is missing"
done
for size in 192 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/liro-desktop.png
  [ -s "$png" ] || fail "the ${size} px icon is missing"
  # PNG signature, then the IHDR width and height as 4-byte big-endian numbers.
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$dims"
  width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
  height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the ${size} px icon is ${width}x${height}"
done

grep -qx 'MimeType=application/vnd.liro.document+json;x-scheme-handler/liro;' "$desktop" || fail "MimeType line"
grep -qE '^Exec=liro-desktop .*%U' "$desktop" || fail "Exec does not take URLs (%U)"
grep -qx 'Icon=liro-desktop' "$desktop" || fail "Icon line"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
xmllint --noout "$mime" || fail "the MIME XML is not well-formed"
xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/liro-desktop.svg" || fail "the SVG icon is not well-formed"

# Compile the MIME database of the prefix: *.liro (any case) must map to the type.
XDG_DATA_DIRS="$prefix/share:/usr/share" update-mime-database "$prefix/share/mime" 2>"$work/mime.log" || { cat "$work/mime.log" >&2; fail "update-mime-database"; }
[ ! -s "$work/mime.log" ] || { cat "$work/mime.log" >&2; fail "update-mime-database complained"; }
grep -q ':application/vnd.liro.document+json:\*\.liro' "$prefix/share/mime/globs2" || fail "*.liro is not in globs2"
[ -s "$prefix/share/mime/application/vnd.liro.document+json.xml" ] || fail "the compiled MIME type is missing"

# The desktop database of the prefix routes both the document type and the "liro:" links to the app.
update-desktop-database "$prefix/share/applications" || fail "update-desktop-database"
cache=$prefix/share/applications/mimeinfo.cache
grep -qx 'application/vnd.liro.document+json=liro-desktop.desktop;' "$cache" || fail "no default app for *.liro in $cache"
grep -qx 'x-scheme-handler/liro=liro-desktop.desktop;' "$cache" || fail "no handler for liro: links in $cache"

"$prefix/bin/liro" --help >"$work/help.txt" || fail "the installed liro does not run"
grep -qi 'usage' "$work/help.txt" || fail "liro --help printed no usage"
# The installed liro finds the installed renderer module for a paginated PDF.
printf '# Installed\n\nA paragraph.\n' >"$work/doc.md"
"$prefix/bin/liro" import "$work/doc.md" -o "$work/doc.liro" >/dev/null || fail "the installed liro cannot import"
env -u LIRO_PDF_RENDER_MODULE "$prefix/bin/liro" export "$work/doc.liro" -f pdf --rich -o "$work/doc.pdf" >/dev/null \
  || fail "the installed liro cannot write a PDF document"
[ "$(head -c 5 "$work/doc.pdf")" = "%PDF-" ] || fail "the installed liro wrote no PDF document"
echo "install check passed: $(find "$prefix" -type f | wc -l) files"

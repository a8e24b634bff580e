# Debian packages the build and the tests need; sourced by ./run and ./test.
LIRO_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  nlohmann-json3-dev libcli11-dev libsqlite3-dev zlib1g-dev libicu-dev libmd4c-dev libgumbo-dev
  # The allocator of the two programs (large imports and exports build millions of small nodes).
  libmimalloc-dev
  # Reading PDF pages (every stream filter and font encoding) and OCR of scanned pages.
  libpoppler-cpp-dev libtesseract-dev
  # Text layout and drawing of the paginated PDF export (its renderer module).
  libpango1.0-dev libcairo2-dev
)
# What the app itself shows needs at run time: fonts with Korean glyphs for its Korean texts.
LIRO_RUN_PACKAGES=(
  fonts-noto-cjk
  # Latin and Arabic glyphs for the paginated PDF export.
  fonts-dejavu-core
  # The OCR's English and Korean language data.
  tesseract-ocr-eng tesseract-ocr-kor
)
LIRO_TEST_PACKAGES=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # The Markdown library's HTML renderer, which the Markdown import tests count constructs with.
  libmd4c-html0-dev
  clang libclang-rt-14-dev
  qpdf poppler-utils unzip sqlite3
  # The office suite that reads our DOCX files back and writes real ones for the import tests.
  libreoffice-writer-nogui
  # The install and package checks: desktop entry and MIME validation, and building the .deb.
  desktop-file-utils libxml2-utils shared-mime-info dpkg-dev file
)

# Installs whichever of the given packages are missing, through sudo when not root.
liro_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "These Debian packages are missing and sudo is not available: ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

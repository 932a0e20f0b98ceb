#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs. Safe to run again.
#
#   scripts/install-deps.sh --run    what building and running the application needs
#                                    (scripts/run.sh)
#   scripts/install-deps.sh --test   that, and everything only the tests use: the test and
#                                    benchmark libraries, clang for fuzzing, the desktop the
#                                    GUI tests bring (Xvfb, openbox, gnome-keyring, ...),
#                                    Chromium for the page tests, 7z and zip tools, and the
#                                    Windows tree (mingw-w64, wine, Debian's source packages)
#                                    (scripts/test.sh; the default)
set -euo pipefail
cd "$(dirname "$0")/.."

PROFILE=test
case "${1:-}" in
  --run) PROFILE=run ;;
  --test | "") PROFILE=test ;;
  *)
    echo "usage: scripts/install-deps.sh [--run|--test]" >&2
    exit 2
    ;;
esac

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev libasio-dev
  libsodium-dev libsecret-1-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libbrotli-dev libpng-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxext-dev
  libcpp-httplib-dev
  nodejs
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  clang libclang-rt-14-dev
  xvfb xauth dbus-x11 xdotool x11-utils imagemagick
  openbox wmctrl dbus gnome-keyring libsecret-tools
  p7zip-full libarchive-tools unzip zip
  chromium
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine dpkg-dev tcl nsis
)
DEB_PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$PROFILE" = test ]; then DEB_PACKAGES+=("${TEST_PACKAGES[@]}"); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

install_npm_packages() {
  if ! command -v npm >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
  fi
  # Page dependencies (chart library and fonts, browser driver for page tests). Never
  # downloads a browser.
  if [ -f package.json ]; then
    if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error "$@"
    fi
  fi
}

# The pages embed the chart library and fonts from npm, so the run profile needs npm too.
# (the run profile leaves out the browser driver, which only the page tests use).
if [ "$PROFILE" = run ]; then
  install_npm_packages --omit=dev
  exit 0
fi

# The Windows build compiles SQLite and the compression libraries from Debian's source
# packages (Debian ships them for Linux only), so apt needs a deb-src entry for the same
# Debian archive as the deb entries (the security archive's sources are left out: its
# mirrors often carry no sources, and a failed fetch would stop this script).
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/debian-security/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources | $SUDO tee /etc/apt/sources.list.d/vesko-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v debian-security | sed -E 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/vesko-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
fi

# Sources of the Windows build's libraries, unpacked once into a cache outside the
# repository (the Windows CMake build reads VESKO_WINDOWS_SOURCES or this default).
WIN_SOURCES=${VESKO_WINDOWS_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/vesko/windows-sources}
mkdir -p "$WIN_SOURCES"
for src in sqlite3 libzstd bzip2 xz-utils brotli libpng1.6 cpp-httplib; do
  if [ ! -f "$WIN_SOURCES/$src.ready" ]; then
    dir=$(mktemp -d "$WIN_SOURCES/.fetch-XXXXXX")
    (cd "$dir" && apt-get source -qq --download-only "$src" >/dev/null 2>&1 &&
      dpkg-source -x ./*.dsc unpacked >/dev/null)
    rm -rf "${WIN_SOURCES:?}/$src"
    mv "$dir/unpacked" "$WIN_SOURCES/$src"
    rm -rf "$dir"
    touch "$WIN_SOURCES/$src.ready"
  fi
done

install_npm_packages

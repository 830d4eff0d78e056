#!/usr/bin/env bash
# The library and the programs as a user gets them: installed with `cmake --install`, used by a
# project of someone else's, and packaged as Debian packages.
#   check_install.sh <step> <build folder> <source folder> <shared library>
# Steps (the ctest fixtures run "install" before the consumers and "packages" before the package
# checks; all work in <build folder>/install-check):
#   install        cmake --install into a DESTDIR; the expected files (manual pages included) are
#                  there; the menu entries pass desktop-file-validate
#   cmake          tests/install/consumer built with find_package(netloom) against it, and run
#   pkgconfig      the same program built with pkg-config's flags, and run
#   shared         the shared library's SONAME and exported symbols; the program linked to it
#   packages       cpack builds the Debian packages
#   apt            apt-get resolves the packages' dependencies on this machine (--simulate)
#   unpacked       the packages unpacked with dpkg -x; each program answers --version from there
#   lintian        lintian finds no error in the packages
set -euo pipefail
step=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
shared=$4
work=$build/install-check
root=$work/root
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
programs=(tovrel sarvell kelmish)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The consumer prints what it computed; the same line whatever way it was built.
check_consumer_output() {
  local out
  out=$("$@")
  echo "$out"
  [ "$out" = "bmV0bG9vbQ== netloom 2021-03-03 weekday 4 pop3 127.0.0.1:110" ] ||
    fail "the consumer printed '$out'"
}

case $step in
install)
  rm -rf "$root"
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$work.install.log" 2>&1 ||
    { cat "$work.install.log"; fail "cmake --install"; }
  for file in "usr/$libdir/libnetloom.a" usr/include/netloom/pop3/pop3_send.h \
    usr/include/netloom/socket/openssl/ssl_openssl.h \
    "usr/$libdir/cmake/netloom/netloomConfig.cmake" \
    "usr/$libdir/cmake/netloom/netloomConfigVersion.cmake" "usr/$libdir/pkgconfig/netloom.pc"; do
    [ -f "$root/$file" ] || fail "$file is not installed"
  done
  for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not installed"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$program.svg" ] ||
      fail "the icon of $program is not installed"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] ||
      fail "the manual page of $program is not installed"
    desktop-file-validate "$root/usr/share/applications/$program.desktop" ||
      fail "$program.desktop"
  done
  # The installed headers include each other by their installed names only.
  if grep -rn '#include "net/' "$root/usr/include/netloom"; then
    fail "an installed header includes a header by its name in the source tree"
  fi
  ;;
cmake)
  rm -rf "$work/consumer-cmake"
  cmake -S "$source_dir/tests/install/consumer" -B "$work/consumer-cmake" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
  cmake --build "$work/consumer-cmake"
  check_consumer_output "$work/consumer-cmake/consumer"
  ;;
pkgconfig)
  export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
  [ "$(pkg-config --modversion netloom)" = "$version" ] || fail "pkg-config --modversion"
  # shellcheck disable=SC2046 # the flags are words
  c++ -o "$work/consumer-pkgconfig" "$source_dir/tests/install/consumer/main.cpp" \
    $(pkg-config --cflags --libs netloom)
  check_consumer_output "$work/consumer-pkgconfig"
  ;;
shared)
  soname=$(readelf -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libnetloom.so.${version%%.*}" ] || fail "SONAME is '$soname'"
  # Only the public interface: names in namespace netloom, their virtual tables, type
  # information and thunks, and the version node.
  others=$(nm -D --defined-only -C "$shared" | cut -d' ' -f3- |
    grep -Ev '^(netloom::|(vtable|VTT|typeinfo|typeinfo name|guard variable) for netloom::|(non-virtual|virtual) thunk to netloom::|NETLOOM_0$)' || true)
  [ -z "$others" ] || fail "the shared library exports more than its interface: $(head -5 <<<"$others")"
  count=$(nm -D --defined-only "$shared" | wc -l)
  echo "$soname exports $count symbols"
  c++ -std=c++20 -o "$work/consumer-shared" "$source_dir/tests/install/consumer/main.cpp" \
    -I"$build/include" -L"$(dirname "$shared")" -lnetloom
  readelf -d "$work/consumer-shared" | grep -q "NEEDED.*\[$soname\]" ||
    fail "the program is not linked to $soname"
  check_consumer_output env LD_LIBRARY_PATH="$(dirname "$shared")" "$work/consumer-shared"
  ;;
packages)
  rm -rf "$work/packages"
  (cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack"; }
  for package in libnetloom-dev "${programs[@]}"; do
    deb=$(ls "$work/packages/${package}_${version}_"*.deb 2>/dev/null) ||
      fail "no package $package"
    printf '%-16s %8s bytes  Depends: %s  Recommends: %s\n' "$package" "$(stat -c %s "$deb")" \
      "$(dpkg-deb -f "$deb" Depends)" "$(dpkg-deb -f "$deb" Recommends)"
  done
  ;;
apt)
  apt-get install --simulate -q "$work"/packages/*.deb
  ;;
unpacked)
  rm -rf "$work/unpacked"
  for deb in "$work"/packages/*.deb; do
    dpkg -x "$deb" "$work/unpacked"
  done
  for program in "${programs[@]}"; do
    deb=$(ls "$work/packages/${program}_${version}_"*.deb)
    dpkg-deb -f "$deb" Depends | grep -q 'libgtk-3-0' || fail "$program does not depend on GTK"
    # The password or token is kept in the Secret Service through libsecret (dpkg-shlibdeps).
    dpkg-deb -f "$deb" Depends | grep -q 'libsecret-1-0' || fail "$program: no libsecret-1-0"
    [ "$program" = sarvell ] && field=Recommends || field=Depends
    dpkg-deb -f "$deb" "$field" | grep -q 'libssl3' || fail "$program: no libssl3 in $field"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/unpacked/usr/bin/$program" --version)
    [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
    echo "$out"
  done
  # The packaged mail receiver keeps its files in the user's data folder, not beside itself.
  for data_home in /srv/mail-data ""; do
    expected=${data_home:-$HOME/.local/share}/tovrel/temp
    env -u DISPLAY XDG_DATA_HOME="$data_home" "$work/unpacked/usr/bin/tovrel" --help |
      grep -qF "This copy saves them in $expected." ||
      fail "the packaged tovrel does not save in $expected"
  done
  ;;
lintian)
  lintian --fail-on error --allow-root \
    "$work"/packages/*.deb
  ;;
*)
  fail "unknown step $step"
  ;;
esac

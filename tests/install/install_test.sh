#!/usr/bin/env bash
# Installs the build into a staging prefix, builds a small host against it through pkg-config and
# through find_package, runs both on a simulated camera, and runs the installed kovon-grab (which
# must find the installed module by itself) and kovon-sim; checks that the GenTL producer is installed
# beside the module.
#   install_test.sh BUILD_DIR HOST_SOURCE_DIR CXX WORK_DIR
set -euo pipefail
build=$1 hostsrc=$2 cxx=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log"

libdir=$(dirname "$(find "$stage" -name libkovon40.so -print -quit)")
for f in bin/kovon-grab bin/kovon-sim include/kovon40/Lumora/Lumora.h include/kovon40/Base/GCString.h \
         include/kovon40/KovonSim/SimUsb2.h lib/udev/rules.d/60-kovon40.rules; do
    [[ -e $stage/$f ]] || { echo "not installed: $f"; exit 1; }
done
[[ -e $libdir/pkgconfig/kovon40.pc && -e $libdir/cmake/Kovon40/Kovon40Config.cmake ]] || {
    echo "pkg-config file or CMake package not installed"; exit 1; }
# The GenTL producer sits beside the module, which it loads from its own folder.
nm -D --defined-only "$libdir/Kovon40.cti" | grep -q ' GCInitLib$' || {
    echo "Kovon40.cti not installed beside the module, or without its C API"; exit 1; }

# The staging tree is moved before it is used: nothing in it may name the prefix it was installed to.
mv "$stage" "$work/moved"
stage=$work/moved
libdir=${libdir/$work\/stage/$stage}

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion kovon40) != "" ]]
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/host-pkgconfig" "$hostsrc/host.cpp" $(pkg-config --cflags --libs kovon40) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kovon40)"
"$work/host-pkgconfig"

# find_package
cmake -S "$hostsrc" -B "$work/host-build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$work/host-build" >/dev/null
"$work/host-build/host"

# The installed programs find the installed module without being told where it is.
out=$(cd "$work" && "$stage/bin/kovon-grab" --simulate list 2>&1)
grep -q "RT-GA47E_SN_48115000001" <<<"$out" || { echo "$out"; exit 1; }
"$stage/bin/kovon-sim" --help >/dev/null
rm -rf "$work"
echo "install test passed"

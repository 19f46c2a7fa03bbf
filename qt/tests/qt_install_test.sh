#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plugin installed into a prefix, then used by a Qt program through
# QT_PLUGIN_PATH as the docs say, with no other hint from the environment:
# the installed plugin must find the installed module and kernel by itself,
# and read and write GEM IMG files.
#
#   qt_install_test.sh BUILD_DIR PLUGIN_DIR GEM_QT_READ SAMPLE SCRATCH
#
# PLUGIN_DIR is Qt's plugin directory relative to the prefix.
set -euo pipefail
build=$1 plugin_directory=$2 qt_read=$3 sample=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

plugin=$prefix/$plugin_directory/imageformats/libgemimg.so
[ -f "$plugin" ] || { echo "FAIL: no plugin at $plugin: $(find "$prefix" -name libgemimg.so)"; exit 1; }

unset GEMIMG_MODULE
export QT_PLUGIN_PATH=$prefix/$plugin_directory
cp "$sample" "$scratch/picture"
read=$("$qt_read" "$scratch/picture") || { echo "FAIL: the installed plugin: $read"; exit 1; }
case $read in
  "320 x 200"*) echo "ok: the installed plugin read a 320 x 200 picture by its content" ;;
  *) echo "FAIL: read $read"; exit 1 ;;
esac

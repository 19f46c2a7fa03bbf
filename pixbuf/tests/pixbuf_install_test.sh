#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The loader installed into a prefix and registered as the README says
# (gdk-pixbuf-query-loaders, update-mime-database), then used by gdk-pixbuf's
# own thumbnailer with no hint from the environment: the installed loader
# must find the installed module and its kernel by itself.
#
#   pixbuf_install_test.sh BUILD_DIR QUERY_LOADERS THUMBNAILER SAMPLE SCRATCH [TOOL_ENV...]
set -euo pipefail
build=$1 query_loaders=$2 thumbnailer=$3 sample=$4 scratch=$5
shift 5
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

loader=$(find "$prefix" -name libpixbufloader-gemimg.so)
# gdk-pixbuf's own loaders directory, under this prefix instead of its own.
pixbuf_prefix=$(pkg-config --variable=prefix gdk-pixbuf-2.0)
pixbuf_loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
if [ "$loader" != "$prefix${pixbuf_loaders#"$pixbuf_prefix"}/libpixbufloader-gemimg.so" ]; then
  echo "FAIL: the loader is at '$loader', not in $prefix${pixbuf_loaders#"$pixbuf_prefix"}"
  exit 1
fi
for file in share/mime/packages/gemimg.xml share/thumbnailers/gemimg.thumbnailer; do
  [ -f "$prefix/$file" ] || { echo "FAIL: $file is not installed"; exit 1; }
done

unset GEMIMG_MODULE
"$@" "$query_loaders" "$(dirname "$loader")"/*.so >"$scratch/loaders.cache"
update-mime-database "$prefix/share/mime" >/dev/null 2>&1
export GDK_PIXBUF_MODULE_FILE=$scratch/loaders.cache
export XDG_DATA_DIRS=$prefix/share:/usr/local/share:/usr/share
"$@" "$thumbnailer" -s 128 "$sample" "$scratch/thumbnail.png"
case $(file -b "$scratch/thumbnail.png") in
  "PNG image data, 128 x 80,"*) echo "ok: the installed loader drew a 128 x 80 thumbnail" ;;
  *) echo "FAIL: thumbnail: $(file -b "$scratch/thumbnail.png")"; exit 1 ;;
esac

#!/usr/bin/env bash
# Builds the Debian package of the client: a release build in a folder of its own, then CPack.
# Prints the path of the .deb on the last line.
#
#   packaging/build-deb.sh [BUILD-FOLDER [CMAKE-OPTION...]]
#
# BUILD-FOLDER defaults to build-deb in the source tree. Options go to the configuration, e.g.
# -DKELP_INSTALL_SETTINGS_DIR=/path/with/config.ini+cef.ini for a deployment's own settings.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-deb}
shift || true

# dpkg-shlibdeps (dpkg-dev) turns the linked libraries into the package's dependencies.
for tool in cmake ninja dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-deb.sh: $tool is missing (see deps/packages.txt)" >&2
    exit 1
  fi
done

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_TESTS=OFF "$@" >&2
# Only what the package holds (not the tools, the demo portal or the plug-in).
cmake --build "$build_dir" --target kelp_install_parts >&2

package_dir=$build_dir/package
rm -rf "$package_dir"
(cd "$build_dir" && cpack --config CPackConfig.cmake -B "$package_dir") >&2

shopt -s nullglob
debs=("$package_dir"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "build-deb.sh: expected one .deb in $package_dir, found ${#debs[@]}" >&2
  exit 1
fi
# The libraries the client opens on first use are named by CMake, not by dpkg-shlibdeps; a
# package without them would install and then fail at its first transfer.
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for library in libcurl libarchive liblzma libssl; do
  if [[ "$depends" != *"$library"* ]]; then
    echo "build-deb.sh: the package does not depend on $library: $depends" >&2
    exit 1
  fi
done
echo "${debs[0]}"

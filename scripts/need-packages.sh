# SPDX-License-Identifier: MIT
# Sourced by run-sample and run-tests: need_packages PACKAGE... installs the
# Debian packages that are missing when run as root, and otherwise says
# exactly what to install and stops.
need_packages() {
  missing=""
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $package"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
  else
    echo "Missing Debian packages; install them first (as root):" >&2
    echo "  apt-get update && apt-get install$missing" >&2
    exit 1
  fi
}

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing, so a rerun on a prepared machine costs nothing.
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build ccache pkg-config
  libssl-dev libcurl4-openssl-dev libxml2-dev libboost-dev
  zlib1g-dev  # inflates the posture library within its size cap; the stand-in gateway's compressed answers
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gettext openssl xxd python3 iproute2 util-linux procps coreutils
  libxml2-utils  # xmllint, the judge of the XML the writer produces
  clang libclang-rt-14-dev  # the fuzz build: clang 14 and its libFuzzer runtime
  lld  # links the test and fuzz programs about five times faster than GNU ld
  net-tools  # /sbin/ifconfig and netstat, whose output the statistics export copies
  curl  # the judge of the stand-in gateway: a client nobody here wrote
  scep  # scepserver, the certificate authority the enrollment tests run against
  tinyproxy-bin  # the real HTTPS proxy, with and without Basic authentication, in front of the gateway tests
  libutf8proc-dev  # the command-line program's character widths and classes, the same in every locale
  locales  # locale sources for localedef: lower-casing is judged against tolower in Turkish and Latin-1 locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Another install on the machine (an unattended upgrade, a second build)
# holds the package manager's locks for a while: wait for them, up to ten
# minutes, instead of failing. DPkg::Lock::Timeout covers the dpkg lock; the
# loop covers the package lists' lock, which apt-get update does not wait for.
apt_waiting() {
  local deadline=$((SECONDS + 600)) log
  log=$(mktemp)
  until apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$log"; do
    if ! grep -q 'Could not get lock' "$log" || ((SECONDS >= deadline)); then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    echo "waiting for the package manager's lock" >&2
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_waiting update -qq
  apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
fi

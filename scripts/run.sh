#!/usr/bin/env bash
# Installs what is missing, builds everything, and shows the command-line
# client at work: the project's stand-in gateway (HTTPS) and stand-in agent
# listen on loopback in private network and mount namespaces, a sample
# profile sits in a temporary install root, and the client lists the hosts,
# connects to "Headquarters" (signing in with a user name, password and
# group), prints the statistics and disconnects, as a user would see it.
# With arguments, runs the client with those arguments instead (none of the
# above set up).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir=$("$root/scripts/build.sh" release)
cli="$dir/vpn/Api/apiDoc/examples/CLI/vpncli"
if [ "$#" -gt 0 ]; then
  exec "$cli" "$@"
fi
agent="$dir/tests/peers/standin-agent"
gateway="$dir/tests/peers/standin-gateway"
home=$(getent passwd "$(id -u)" | cut -d: -f6)

# Everything below runs in private network and mount namespaces: the fixed
# ports are free there, the gateway's name resolves to loopback, and the
# install root and home directory are scratch file systems that vanish with
# the namespace.
exec unshare --net --mount --propagation private bash -s -- "$cli" "$agent" "$gateway" "$home" <<'INNER'
set -euo pipefail
cli=$1 agent=$2 gateway=$3 home=$4
ip link set lo up
mount -t tmpfs none /opt
mount -t tmpfs none "$home"
scratch=$(mktemp -d)
mount -t tmpfs none "$scratch"
printf '127.0.0.1 localhost\n127.0.0.1 vpn.example.com\n' > "$scratch/hosts"
mount --bind "$scratch/hosts" /etc/hosts

mkdir -p /opt/velmora/keystrand/profile
cat > /opt/velmora/keystrand/profile/sample.xml <<'PROFILE'
<?xml version="1.0" encoding="UTF-8"?>
<Profile>
  <ServerList>
    <HostEntry><HostName>Headquarters</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>
    <HostEntry><HostName>Branch office</HostName><HostAddress>branch.example.com</HostAddress></HostEntry>
  </ServerList>
</Profile>
PROFILE
# The gateway hands out no client packages here: skip the downloader.
cat > /opt/velmora/keystrand/KeystrandLocalPolicy.xml <<'POLICY'
<?xml version="1.0" encoding="UTF-8"?>
<KeystrandLocalPolicy qzversion="5.0">
<BypassDownloader>true</BypassDownloader>
</KeystrandLocalPolicy>
POLICY

pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null || true' EXIT
# Starts a stand-in in the background and waits until it listens.
start() {
  local log="$scratch/$1.log"
  shift
  "$@" > "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q listening "$log" && return 0
    sleep 0.1
  done
  cat "$log" >&2
  exit 1
}
start gateway "$gateway" "$scratch" vpn.example.com 127.0.0.1
mkdir -p "$home/.velmora/certificates/ca"
cp "$scratch/ca.pem" "$home/.velmora/certificates/ca/ca.pem"
# Three clients attach in turn: connect, stats and disconnect.
start agent "$agent" session 127.0.0.1

for command in "hosts" "connect Headquarters alice s3cret Staff" "stats" "disconnect"; do
  echo "\$ vpncli $command"
  # shellcheck disable=SC2086
  "$cli" $command
  echo
done
INNER

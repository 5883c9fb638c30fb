#!/usr/bin/env bash
# Installs what is missing, builds everything, and shows the command-line
# client at work: the project's stand-in agent listens on loopback in a
# private network namespace, a sample profile sits in a temporary install
# root, and the client answers "hosts", "defaultHost", "state" and "stats"
# as a user would see them. With arguments, runs the client with those
# arguments instead (none of the above set up).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir=$("$root/scripts/build.sh" release)
cli="$dir/vpn/Api/apiDoc/examples/CLI/vpncli"
if [ "$#" -gt 0 ]; then
  exec "$cli" "$@"
fi
agent="$dir/tests/peers/standin-agent"
home=$(getent passwd "$(id -u)" | cut -d: -f6)

# Everything below runs in private network and mount namespaces: the agent's
# fixed port is free there, and the install root and home directory are
# scratch file systems that vanish with the namespace.
exec unshare --net --mount --propagation private bash -s -- "$cli" "$agent" "$home" <<'INNER'
set -euo pipefail
cli=$1 agent=$2 home=$3
ip link set lo up
mount -t tmpfs none /opt
mount -t tmpfs none "$home"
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

# Two clients attach: "state" and "stats"; the agent reports a tunnel up.
log=$(mktemp)
"$agent" connected 2 > "$log" 2>&1 &
agent_pid=$!
trap 'kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q listening "$log" && break
  sleep 0.1
done
grep -q listening "$log" || { cat "$log" >&2; exit 1; }

for command in hosts defaultHost state stats; do
  echo "\$ vpncli $command"
  "$cli" "$command"
  echo
done
INNER

#!/bin/sh
# Started by the test harness as
#   ip netns exec NS unshare -m --propagation private sh real_nm_start.sh DIR SOCKET BUS_CONFIG
# so it already runs in the test's network namespace and in a mount namespace
# of its own: what it mounts here is seen by nobody else.
# Starts a private system bus at SOCKET and NetworkManager on it, with every
# file NetworkManager writes kept in tmpfs or in DIR.
set -eu
dir=$1
socket=$2
bus_config=$3

# /run is covered whole so that not even an empty /run/NetworkManager is made
# on the host's /run.
mount -t tmpfs -o mode=0755 quillon-test-run /run
mkdir -p /run/NetworkManager
mount -t tmpfs -o mode=0755 quillon-test-run-nm /run/NetworkManager
mount -t tmpfs -o mode=0755 quillon-test-var-nm /var/lib/NetworkManager

dbus-daemon --config-file="$bus_config" --address="unix:path=$socket" --nofork --nopidfile --nosyslog &
tries=0
while [ ! -S "$socket" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 500 ]; then echo "private bus did not start" >&2; exit 1; fi
  sleep 0.02
done

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"
exec NetworkManager --no-daemon --debug \
  --config="$dir/NetworkManager.conf" --config-dir="$dir/conf.d" --system-config-dir="$dir/conf.d" \
  --intern-config="$dir/NetworkManager-intern.conf" --state-file="$dir/NetworkManager.state" \
  --pid-file="$dir/NetworkManager.pid"

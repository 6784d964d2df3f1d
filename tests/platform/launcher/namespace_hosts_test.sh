#!/bin/bash
# A job on three real hosts: three network namespaces, each with its own address on one bridge,
# with mpiexec in the first. The job runs once through a stand-in remote shell that enters the
# host's namespace, once through a real sshd in each of the other two; then, through both, it
# loses a node's daemon while it runs and must end at once, everywhere, saying which node it lost.
# Through sshd it also loses mpiexec itself, and meets a host that does not answer.
#
#   namespace_hosts_test.sh MPIEXEC PROGRAM STAND_IN_REMOTE_SHELL
#
# Everything runs in private process, IPC and mount namespaces, so that whatever the test starts
# dies with it and the shared memory it finds is the job's alone. The hosts' addresses live only
# on the namespaces' own links. Where it may not make namespaces it says so and exits 77, which
# the test runner counts as skipped.
set -euo pipefail

readonly skipped=77
# Whole paths: processes are told apart by the files they run.
mpiexec=$(realpath "$1")
program=$(realpath "$2")
stand_in=$(realpath "$3")
readonly mpiexec program stand_in

skip() {
  echo "skipped: $*"
  exit "$skipped"
}

if [ -z "${TAVO_HOSTS_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "network namespaces need root"
  command -v ip >/dev/null || skip "no ip command (iproute2)"
  command -v unshare >/dev/null || skip "no unshare command (util-linux)"
  timeout 10 unshare --pid --fork --mount-proc --ipc --mount true 2>/dev/null ||
    skip "no rights to make process, IPC and mount namespaces here"
  # Whatever way this process ends, unshare and then the inner script die with it, and all that
  # the inner script started and mounted goes with its namespaces.
  exec timeout -k 5 200 setpriv --pdeathsig KILL unshare --pid --fork --kill-child --mount-proc \
    --ipc --mount --propagation private env TAVO_HOSTS_INSIDE=1 bash "$0" "$@"
fi

# From here on this is process 1 of its own process namespace: its end ends everything it started.
readonly work=/run/tavo-hosts
daemon=$(dirname "$mpiexec")/node_daemon
readonly daemon
readonly net=10.254.14 port=2214
readonly bridge=tavo-bridge
readonly spaces=(tavo-a tavo-b tavo-c)
readonly addresses=("$net.1" "$net.2" "$net.3")
failures=0
sshd_pids=()

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

cleanup() {
  for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for space in "${spaces[@]}" "$bridge"; do ip netns del "$space" 2>/dev/null || true; done
}
trap cleanup EXIT

# Private /run and /dev/shm: the namespaces' names, the keys, sshd's files and the jobs' output
# stay here and vanish with the mount namespace, and any shared-memory file the job leaves shows.
{ mount -t tmpfs -o mode=755 tavo-run /run && mount -t tmpfs -o mode=1777 tavo-shm /dev/shm &&
  mkdir -m 700 "$work"; } 2>/dev/null || skip "no rights to mount a private /run and /dev/shm here"

ip netns add "$bridge" 2>/dev/null || skip "no rights to make network namespaces here"
ip -n "$bridge" link add br0 type bridge
ip -n "$bridge" link set br0 up
for i in 0 1 2; do
  space=${spaces[i]}
  ip netns add "$space"
  ip -n "$bridge" link add "port$i" type veth peer name eth0 netns "$space"
  ip -n "$bridge" link set "port$i" master br0 up
  ip -n "$space" addr add "${addresses[i]}/24" dev eth0
  ip -n "$space" link set eth0 up
  ip -n "$space" link set lo up
done
declare -A space_of inode_of
for i in 0 1 2; do
  space_of[${addresses[i]}]=${spaces[i]}
  inode_of[${addresses[i]}]=$(ip netns exec "${spaces[i]}" readlink /proc/self/ns/net)
  echo "${addresses[i]} ${spaces[i]}" >>"$work/namespaces"
done
export TAVO_NAMESPACE_MAP=$work/namespaces

# The host of each task when `tasks` tasks are dealt to "host:count,..." in turn.
deal() {
  local tasks=$1 entry count c
  local -a entries
  IFS=, read -ra entries <<<"$2"
  placed=()
  while [ "${#placed[@]}" -lt "$tasks" ]; do
    for entry in "${entries[@]}"; do
      count=1
      [[ $entry != *:* ]] || count=${entry##*:}
      for ((c = 0; c < count && ${#placed[@]} < tasks; ++c)); do placed+=("${entry%%:*}"); done
    done
  done
}

# Runs the job to its end from the first namespace and checks that every task ran on its host,
# in that host's namespace, and got the ring and the sum right.
run_job() {
  local name=$1 tasks=$2 hosts=$3 shell=$4 status=0 task
  timeout -k 2 60 ip netns exec "${spaces[0]}" "$mpiexec" -n "$tasks" --hosts "$hosts" \
    --remote-shell "$shell" "$program" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ "$status" != 0 ]; then
    fail "$name: mpiexec ended with status $status"
    sed 's/^/  /' "$work/$name.err"
    return
  fi
  deal "$tasks" "$hosts"
  for ((task = 0; task < tasks; ++task)); do
    local host=${placed[task]}
    local line="task $task of $tasks at $host:eth0 in ${inode_of[$host]}: ring and sum right"
    grep -qxF "$line" "$work/$name.out" || fail "$name: no line '$line'"
  done
  [ "$(wc -l <"$work/$name.out")" = "$tasks" ] || fail "$name: other output than the tasks' lines"
  [ ! -s "$work/$name.err" ] || fail "$name: mpiexec said: $(cat "$work/$name.err")"
  echo "$name: $tasks tasks on $hosts ran where they were placed"
}

# Processes in this process namespace that run `file`.
running() {
  local file=$1 entry found=""
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/exe" 2>/dev/null)" = "$file" ] && found+=" ${entry#/proc/}"
  done
  echo "$found"
}

# Starts a job whose tasks hold once they have done the ring and the sum, and waits until every
# task holds; mpiexec_pid is then mpiexec's process id.
start_holding() {
  local name=$1 tasks=$2 hosts=$3 shell=$4 deadline
  ip netns exec "${spaces[0]}" "$mpiexec" -n "$tasks" --hosts "$hosts" --remote-shell "$shell" \
    "$program" hold >"$work/$name.out" 2>"$work/$name.err" &
  mpiexec_pid=$!
  deadline=$(($(now_ms) + 30000))
  while [ "$(grep -c '^holding ' "$work/$name.out")" -lt "$tasks" ]; do
    if [ "$(now_ms)" -ge "$deadline" ] || ! kill -0 "$mpiexec_pid" 2>/dev/null; then
      fail "$name: the tasks did not all start"
      sed 's/^/  /' "$work/$name.err"
      kill -KILL "$mpiexec_pid" 2>/dev/null || true
      wait "$mpiexec_pid" || true
      return 1
    fi
    sleep 0.05
  done
  # So that the search for what is left after the job can find anything at all.
  local seen
  seen=$(running "$program" | wc -w)
  [ "$seen" = "$tasks" ] || fail "$name: $seen task processes to be seen, not $tasks"
}

# Checks that every task and daemon, on every host, is gone within two seconds of `since`, and
# that no shared memory is left.
nothing_left_since() {
  local name=$1 since=$2 left
  while :; do
    left="$(running "$program")$(running "$daemon")"
    if [ -z "$left" ] || [ "$(now_ms)" -ge $((since + 2000)) ]; then break; fi
    sleep 0.02
  done
  [ -z "$left" ] || fail "$name: processes left 2 s after the job's end began:$left"
  [ -z "$(ls -A /dev/shm)" ] || fail "$name: left in /dev/shm: $(ls -A /dev/shm)"
  [ -z "$(ipcs -m | awk '$1 ~ /^0x/')" ] || fail "$name: System V segments left: $(ipcs -m)"
}

# Kills the daemon of the third host by its process id while the job holds, and checks that the
# job ends within two seconds with one line naming that host.
lose_daemon() {
  local name=$1 victim=${addresses[2]} pid killed status=0
  start_holding "$@" || return 0
  local victims=()
  for pid in $(ip netns pids "${space_of[$victim]}"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$daemon" ] || victims+=("$pid")
  done
  if [ "${#victims[@]}" != 1 ]; then
    fail "$name: expected one daemon in ${space_of[$victim]}, found ${#victims[@]}"
    kill -KILL "$mpiexec_pid" 2>/dev/null || true
    wait "$mpiexec_pid" || true
    return
  fi
  kill -KILL "${victims[0]}"
  killed=$(now_ms)
  while kill -0 "$mpiexec_pid" 2>/dev/null && [ "$(now_ms)" -lt $((killed + 10000)) ]; do
    sleep 0.02
  done
  local ended=$(($(now_ms) - killed))
  if kill -0 "$mpiexec_pid" 2>/dev/null; then
    fail "$name: mpiexec still runs 10 s after the daemon of $victim was killed"
    kill -KILL "$mpiexec_pid"
  fi
  wait "$mpiexec_pid" || status=$?
  [ "$status" != 0 ] || fail "$name: the job ended with status 0"
  [ "$ended" -le 2000 ] || fail "$name: mpiexec took $ended ms to end the job"
  # One line of mpiexec's tells why the job ended, and that is the node's loss, not its echo. Tasks
  # elsewhere whose loss of a peer there reached mpiexec before the daemon's end are folded into
  # that line as its consequence.
  local said
  local consequence='(; (task [0-9]+|tasks [0-9]+(, [0-9]+)* and [0-9]+|[0-9]+ tasks) stopped in consequence, having lost a peer)?'
  said=$(grep '^mpiexec: ' "$work/$name.err" || true)
  [[ "$said" =~ ^"mpiexec: lost the daemon of host $victim"$consequence$ ]] ||
    fail "$name: mpiexec did not name the lost node alone; it said: $(cat "$work/$name.err")"
  nothing_left_since "$name" "$killed"
  echo "$name: the loss of $victim's daemon ended the job in $ended ms (status $status):"
  sed 's/^/  /' "$work/$name.err"
}

# Kills mpiexec itself while the job holds: the remote daemons, told only by their remote shells'
# end, must end their tasks on their own.
lose_launcher() {
  local name=$1 killed
  start_holding "$@" || return 0
  kill -KILL "$mpiexec_pid"
  killed=$(now_ms)
  wait "$mpiexec_pid" || true
  nothing_left_since "$name" "$killed"
  echo "$name: killing mpiexec ended every task on every host"
}

# A host on the network that nobody answers for: one line names it and the job ends, with no hang
# and nothing left.
unreachable() {
  local name=$1 shell=$2 host=$net.9 status=0 started
  started=$(now_ms)
  timeout -k 2 60 ip netns exec "${spaces[0]}" "$mpiexec" -n 2 --hosts "${addresses[0]},$host" \
    --remote-shell "$shell" "$program" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  local took=$(($(now_ms) - started))
  case $status in
    0 | 124 | 137) fail "$name: mpiexec ended with status $status" ;;
  esac
  grep -q "^mpiexec: cannot start the daemon on host $host: ." "$work/$name.err" ||
    fail "$name: mpiexec did not say why: $(cat "$work/$name.err")"
  [ "$(grep -c '^mpiexec: ' "$work/$name.err")" = 1 ] || fail "$name: more than one line"
  [ -z "$(running "$program")$(running "$daemon")" ] || fail "$name: processes left"
  echo "$name: mpiexec gave up on $host in $took ms:"
  sed 's/^/  /' "$work/$name.err"
}

# A real sshd in each remote namespace, on that host's address alone, with keys of its own.
start_sshds() {
  mkdir -p /run/sshd
  chmod 755 /run/sshd
  # An empty home, so that the login's shell runs the daemon without this machine's own start
  # files, which may wait on things the namespaces lack.
  local home
  home=$(getent passwd "$(id -un)" | cut -d: -f6)
  mount -t tmpfs -o mode=700 tavo-home "$home"
  ssh-keygen -q -t ed25519 -N '' -C tavo-host -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -C tavo-user -f "$work/user_key"
  local i deadline
  for i in 1 2; do
    cat >"$work/sshd_$i.conf" <<EOF
ListenAddress ${addresses[i]}:$port
HostKey $work/host_key
PidFile $work/sshd_$i.pid
AuthorizedKeysFile $work/user_key.pub
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
EOF
    ip netns exec "${spaces[i]}" /usr/sbin/sshd -D -f "$work/sshd_$i.conf" -E "$work/sshd_$i.log" &
    sshd_pids+=($!)
  done
  for i in 1 2; do
    deadline=$(($(now_ms) + 10000))
    until ip netns exec "${spaces[i]}" ss -Hltn "sport = :$port" | grep -q .; do
      if [ "$(now_ms)" -ge "$deadline" ]; then
        fail "sshd on ${addresses[i]} did not listen: $(cat "$work/sshd_$i.log")"
        return 1
      fi
      sleep 0.05
    done
  done
}

ssh="ssh -F /dev/null -i $work/user_key -p $port -o BatchMode=yes -o ConnectTimeout=10"
ssh+=" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
h=("${addresses[@]}")

run_job stand-in 6 "${h[0]}:2,${h[1]}:2,${h[2]}:2" "$stand_in"
run_job stand-in-dealt 7 "${h[0]},${h[1]}:2,${h[2]}" "$stand_in"
lose_daemon stand-in-loss 6 "${h[0]}:2,${h[1]}:2,${h[2]}:2" "$stand_in"
if ! command -v ssh-keygen >/dev/null || [ ! -x /usr/sbin/sshd ]; then
  fail "the sshd runs need openssh-server and openssh-client (make packages)"
elif start_sshds; then
  run_job sshd 6 "${h[0]}:1,${h[1]}:3,${h[2]}:2" "$ssh"
  lose_daemon sshd-loss 6 "${h[0]}:2,${h[1]}:2,${h[2]}:2" "$ssh"
  lose_launcher sshd-launcher-loss 6 "${h[0]}:2,${h[1]}:2,${h[2]}:2" "$ssh"
  unreachable sshd-unreachable "$ssh"
fi

if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "a job across three namespaces ran and ended as it should"

#!/usr/bin/env bash
# Runs the soak job again and again until SOAK_SECONDS have passed, each time over a placement,
# a thread count and settings drawn from SOAK_SEED, and stops at the first failure with what it
# takes to run that job again. A job that outlives its time by SOAK_GRACE seconds has hung: the
# stacks of its tasks go to the log before it is ended.
#
#   soak.sh <soak_job> <mpiexec>
#
#   SOAK_SECONDS     the whole run (default 60)
#   SOAK_SEED        what every draw follows (default: a fresh one, printed)
#   SOAK_PIECE       seconds of one job (default: drawn from 4 to 15)
#   SOAK_THREADS     threads per task (default: drawn from 1 to 3)
#   SOAK_PARTS       passed to the job: which kinds of traffic it runs
#   SOAK_GRACE       seconds past its time before a job counts as hung (default 60)
#   SOAK_KEEP_GOING  1: note a failure and go on with the next job
#   SOAK_LOG         folder for the output of each job (default: a new one under /tmp)
set -uo pipefail

job=$(realpath "$1")
mpiexec=$(realpath "$2")
total=${SOAK_SECONDS:-60}
seed=${SOAK_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
grace=${SOAK_GRACE:-60}
keep_going=${SOAK_KEEP_GOING:-0}
log=${SOAK_LOG:-$(mktemp -d /tmp/soak-log.XXXXXX)}
mkdir -p "$log"
folder=$(mktemp -d /tmp/soak-files.XXXXXX)
trap 'rm -rf "$folder"' EXIT

# Bash's own generator, seeded: the same seed draws the same jobs. Draws are made in this shell,
# never in a subshell, which would not pass the generator's state back.
RANDOM=$((seed % 32768))
draw() { drawn=$((RANDOM % $1)); }

# One node, two nodes of two, one and three; and odd sizes, which trees and rings treat apart.
placements=(
  "127.0.0.1:4"
  "127.0.0.1:2,127.0.0.2:2"
  "127.0.0.1:1,127.0.0.2:3"
  "127.0.0.1:3"
  "127.0.0.1:2,127.0.0.2:1"
)

# Each line is one choice: a setting, or settings that go together, with the values to draw
# from.
choices=(
  "MP_S_SHARED_MEMORY=yes"
  "MP_EAGER_LIMIT=0 64 1024 4096 65536 262144"
  "MP_CSS_INTERRUPT=yes no"
  "MP_SHARED_MEMORY=NO"
  "MP_S_SHMCC=yes"
  "MP_WAIT_MODE=YIELD SLEEP NOPOLL+MP_POLLING_INTERVAL=2000"
  "MP_S_USE_LW_XFER=NO"
  "MP_BUFFER_MEM=2M 8M,16M"
  "MP_ZAMDEVELOP=MIN DEBUG DEVELOP"
  "MP_S_USE_DSK_ALG=NO"
  "MP_CC_SCRATCH_BUF=NO"
  "MP_S_BCAST_ALG=1 -1"
  "MP_S_REDUCE_ALG=1 -1"
  "MP_S_ALLREDUCE_ALG=1 -1"
  "MP_S_ALGA_ALG=1 -1"
  "MP_S_ATOA_ALG=1 -1"
  "MP_S_SCATTER_ALG=1 -1"
  "MP_S_GATHER_ALG=1 -1"
  "MP_S_ATOA_RECV_FIRST=YES"
  "MP_S_ATOA_READY_SEND=NO"
  "MP_S_ATOA_PERM=NO"
  "MP_S_USE_13C_ALG=NO"
  "MP_S_PPB_MIN_MSG_SIZE=16 64"
  "MP_S_SHMCC_BUFSIZE=2048 8192"
  "MP_S_COUNT_LIMIT=0+MP_POLLING_INTERVAL=2000 10"
  "MP_S_POLL_COUNT=1 16"
  "MP_S_MAX_CALLBACK_THREADS=1 2"
  "MP_S_IO_RESPONDERS=1 2"
  "MP_IO_BUFFER_SIZE=4K 64K"
)
setting_percent=25

# Draws the settings of one job into `settings`, one VAR=value a word.
draw_settings() {
  settings=()
  local choice name values value
  for choice in "${choices[@]}"; do
    draw 100
    [ "$drawn" -lt "$setting_percent" ] || continue
    name=${choice%%=*}
    read -r -a values <<<"${choice#*=}"
    draw ${#values[@]}
    value=${values[$drawn]}
    # A value may carry settings that go with it, after plus signs.
    IFS=+ read -r -a extra <<<"$value"
    settings+=("$name=${extra[0]}" "${extra[@]:1}")
  done
}

# The tasks of one job: the processes that carry its tag in their environment.
tasks_of() {
  local tag=$1 pid
  for pid in $(pgrep -u "$(id -u)" -f -- "$job"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "SOAK_TAG=$tag" && echo "$pid"
  done
}

stacks() {
  local tag=$1 out=$2 pid
  for pid in $(tasks_of "$tag"); do
    echo "=== task process $pid" >>"$out"
    timeout 60 gdb -q -batch -p "$pid" -ex 'thread apply all bt 40' >>"$out" 2>&1 </dev/null
  done
}

start=$SECONDS
jobs_run=0
failures=0
echo "soak: seed $seed for $total s; output of each job in $log"
while [ $((SECONDS - start)) -lt "$total" ]; do
  jobs_run=$((jobs_run + 1))
  draw ${#placements[@]}
  hosts=${placements[$drawn]}
  tasks=0
  for host in ${hosts//,/ }; do tasks=$((tasks + ${host##*:})); done
  draw 3
  threads=${SOAK_THREADS:-$((drawn + 1))}
  draw 12
  piece=${SOAK_PIECE:-$((drawn + 4))}
  left=$((total - (SECONDS - start)))
  [ "$piece" -le "$left" ] || piece=$((left > 2 ? left : 2))
  job_seed=$(((RANDOM << 15) | RANDOM))
  draw_settings

  soak=(SOAK_SEED=$job_seed SOAK_SECONDS=$piece SOAK_THREADS=$threads)
  # Without the allocator's per-thread caches: they fill with freed blocks for minutes, which
  # count as held, and would feign a growth that is not the library's. And with its threshold for
  # giving large blocks their own mapping held still: by default the first large block freed raises
  # it, and the next blocks of that size then stay resident once freed, a step of a few MiB.
  soak+=(GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=131072)
  [ -n "${SOAK_PARTS:-}" ] && soak+=("SOAK_PARTS=$SOAK_PARTS")
  run=("${settings[@]}" "${soak[@]}" "$mpiexec" -n "$tasks" --hosts "$hosts" "$job")
  tag="$$-$jobs_run"
  out="$log/job-$jobs_run.txt"
  echo "soak: job $jobs_run: ${run[*]}" >"$out"
  printf 'soak: job %d: %d tasks on %s, %d threads, %d s:%s\n' "$jobs_run" "$tasks" "$hosts" \
    "$threads" "$piece" "$(printf ' %s' "${settings[@]}")"

  env "${settings[@]}" "${soak[@]}" SOAK_FOLDER="$folder" SOAK_TAG="$tag" \
    "$mpiexec" -n "$tasks" --hosts "$hosts" "$job" >>"$out" 2>&1 &
  launcher=$!
  deadline=$((SECONDS + piece + grace))
  hung=0
  while kill -0 "$launcher" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      hung=1
      stacks "$tag" "$out.stacks"
      kill -TERM "$launcher" 2>/dev/null
      sleep 5
      kill -KILL "$launcher" 2>/dev/null
      break
    fi
    sleep 1
  done
  wait "$launcher"
  status=$?
  [ "$hung" = 1 ] && status=hung
  if [ "$status" = 0 ]; then
    grep -h '^soak: seed' "$out" | sed 's/^/      /'
    continue
  fi

  failures=$((failures + 1))
  echo "soak: job $jobs_run FAILED ($status) under seed $seed; its output:"
  grep -v '^soak: job' "$out" | tail -20 | sed 's/^/      /'
  [ "$hung" = 1 ] && echo "      stacks of its tasks: $out.stacks"
  echo "soak: to run it again:"
  echo "      env ${run[*]}"
  [ "$keep_going" = 1 ] || break
done

echo "soak: $jobs_run jobs in $((SECONDS - start)) s, $failures failed (seed $seed)"
[ "$failures" = 0 ]

#!/usr/bin/env bash
# Runs a command on a real single-node SLURM cluster that lives in a scratch
# directory of this machine, and stops the cluster when the command ends.
#
#   usage: tools/slurm_cluster.sh [--keep] -- COMMAND [ARGUMENT ...]
#
# Installs, with apt-get, what the machine lacks (Debian's slurm-wlm, slurmdbd,
# mariadb-server and munge). Then, as root, in a new directory under
# ${TMPDIR:-/tmp}, it configures and starts munged, MariaDB, slurmdbd,
# slurmctld and slurmd on loopback ports that were free a moment before,
# registers a cluster, an account and the user with the accounting database,
# and waits until the node is idle. COMMAND runs with SLURM_CONF pointing at the
# cluster, USER set, and NKOEE_SLURM_ACCOUNT and NKOEE_SLURM_PARTITION naming
# the account and the partition. Every daemon runs in the foreground as a child
# of this script and is stopped by its process id when COMMAND ends, fails or
# is interrupted; nothing is stopped by name, and no system-wide service or
# configuration file is touched. The exit status is COMMAND's, or 1 when the
# cluster cannot be started (the daemons' logs then go to standard error).
# --keep leaves the scratch directory, logs included, in place.
set -euo pipefail

keep=0
while (($# > 0)) && [[ $1 != -- ]]; do
  case "$1" in
    --keep) keep=1 ;;
    *) echo "slurm_cluster.sh: unknown option '$1' (usage: slurm_cluster.sh [--keep] -- COMMAND ...)" >&2
       exit 2 ;;
  esac
  shift
done
if (($# < 2)); then
  echo "usage: slurm_cluster.sh [--keep] -- COMMAND [ARGUMENT ...]" >&2
  exit 2
fi
shift
if [[ $(id -u) -ne 0 ]]; then
  echo "slurm_cluster.sh: the daemons are started as root; run this as root" >&2
  exit 1
fi

say() { echo "slurm_cluster.sh: $*" >&2; }

# --- Packages ---------------------------------------------------------------
install_missing() {
  local missing=() command package
  while read -r command package; do
    command -v "$command" >/dev/null 2>&1 || missing+=("$package")
  done <<'EOF'
slurmctld slurm-wlm
slurmd slurm-wlm
sbatch slurm-wlm
slurmdbd slurmdbd
mariadbd mariadb-server
mariadb-install-db mariadb-server
munged munge
EOF
  ((${#missing[@]} > 0)) || return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  say "installing ${missing[*]}"
  # The packages' own services must not start: the cluster below is the only
  # one, and it stops with this script. policy-rc.d is Debian's switch for it.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  local status=0
  { apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"; } >&2 || status=$?
  ((made_policy == 0)) || rm -f "$policy"
  return "$status"
}
install_missing

# --- Scratch directory and ports --------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nkoee-slurm.XXXXXX")
# MariaDB drops to the mysql user and must reach its directories.
chmod 755 "$scratch"
mkdir -p "$scratch"/{etc,log,run,state,spool,munge,db}
mkdir -p "$scratch/mysqld"
chown mysql:mysql "$scratch/db" "$scratch/mysqld"

# Four loopback ports, held open together while they are chosen so that they
# differ; another program could take one before the daemons bind it, which
# then fails the start with the daemon's log.
read -r mysql_port dbd_port ctld_port slurmd_port < <(/usr/bin/python3 - <<'EOF'
import socket
sockets = [socket.socket() for _ in range(4)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
EOF
)

suffix=${scratch##*.}
cluster=nk$(echo "${suffix,,}" | tr -c 'a-z0-9\n' x)  # a name of its own, in lower case
account=nkoee
partition=nkoee
node=nkoee1
host=$(hostname -s)
user=${USER:-$(id -un)}
munge_socket="$scratch/munge/munge.socket"
mysql_socket="$scratch/mysqld/mysqld.sock"

# --- Stopping: every daemon by its pid, in reverse order of start ----------
pids=()
names=()
controller=0  # slurmctld was started: jobs may be running
stop_cluster() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n ${command_pid:-} ]]; then
    wait "$command_pid" 2>/dev/null || true
  fi
  if ((controller)); then
    # Jobs still running would outlive slurmd in their slurmstepd processes.
    scancel --full --quiet --user="$user" >/dev/null 2>&1 || true
    for _ in $(seq 50); do
      [[ -z $(squeue --noheader --user="$user" 2>/dev/null) ]] && break
      sleep 0.2
    done
  fi
  local index pid
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    pid=${pids[index]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      say "${names[index]} (pid $pid) did not stop in 10 s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  if ((status != 0)); then
    for log in "$scratch"/log/*.log; do
      [[ -s $log ]] || continue
      echo "== $log" >&2
      tail -n 30 "$log" >&2
    done
  fi
  if ((keep)); then
    say "the cluster's files are kept in $scratch"
  else
    rm -rf "$scratch"
  fi
  exit "$status"
}
trap stop_cluster EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start() {  # start NAME COMMAND ...: a daemon in the foreground, as a child
  "${@:2}" >>"$scratch/log/$1.log" 2>&1 </dev/null &
  pids+=($!)
  names+=("$1")
}

wait_for() {  # wait_for WHAT SECONDS COMMAND ...: until COMMAND succeeds
  local what=$1 deadline=$((SECONDS + $2)) pid
  shift 2
  until "$@" >/dev/null 2>&1; do
    for pid in "${pids[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        say "a daemon stopped while waiting for $what"
        return 1
      fi
    done
    if ((SECONDS >= deadline)); then
      say "gave up waiting for $what; the last try of '$*' said:"
      "$@" >&2 || true
      return 1
    fi
    sleep 0.2
  done
}

# --- munge ------------------------------------------------------------------
dd if=/dev/urandom of="$scratch/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$scratch/munge/munge.key"
start munged munged --foreground --force --key-file="$scratch/munge/munge.key" \
  --socket="$munge_socket" --pid-file="$scratch/munge/munged.pid" \
  --seed-file="$scratch/munge/munged.seed" --log-file="$scratch/log/munged.log"
wait_for munged 30 test -S "$munge_socket"

# --- MariaDB ----------------------------------------------------------------
mariadb-install-db --no-defaults --user=mysql --datadir="$scratch/db" \
  --auth-root-authentication-method=socket >"$scratch/log/mariadb-install-db.log" 2>&1
start mariadbd mariadbd --no-defaults --user=mysql --datadir="$scratch/db" \
  --socket="$mysql_socket" --pid-file="$scratch/mysqld/mysqld.pid" \
  --port="$mysql_port" --bind-address=127.0.0.1 --skip-name-resolve \
  --log-error="$scratch/log/mariadbd.log" --innodb-buffer-pool-size=64M
wait_for MariaDB 60 mysqladmin --no-defaults --socket="$mysql_socket" ping
# slurmdbd logs in over TCP with a password made for this cluster alone.
db_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
mariadb --no-defaults --socket="$mysql_socket" <<EOF
CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY '$db_password';
GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
EOF

# --- slurmdbd ---------------------------------------------------------------
cat >"$scratch/etc/slurmdbd.conf" <<EOF
AuthType=auth/munge
AuthInfo=socket=$munge_socket
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=$dbd_port
SlurmUser=root
LogFile=$scratch/log/slurmdbd.log
PidFile=$scratch/run/slurmdbd.pid
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$mysql_port
StorageUser=slurm
StoragePass=$db_password
StorageLoc=slurm_acct_db
EOF
chmod 600 "$scratch/etc/slurmdbd.conf"

# --- slurm.conf, shared by the daemons and the clients ---------------------
cat >"$scratch/etc/slurm.conf" <<EOF
ClusterName=$cluster
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge_socket
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool/%n
SlurmctldPidFile=$scratch/run/slurmctld.pid
SlurmdPidFile=$scratch/run/slurmd-%n.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=5
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=$dbd_port
# For slurmdbd connections this names the munge socket.
AccountingStoragePass=$munge_socket
AccountingStorageEnforce=associations
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=5
SlurmdParameters=config_overrides
PlugStackConfig=$scratch/etc/plugstack.conf
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=4 RealMemory=4000 State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
: >"$scratch/etc/plugstack.conf"
export SLURM_CONF="$scratch/etc/slurm.conf"

# slurmdbd reads slurmdbd.conf beside slurm.conf.
start slurmdbd slurmdbd -D

wait_for slurmdbd 60 sacctmgr --noheader list cluster
sacctmgr --immediate add cluster "$cluster" >/dev/null
sacctmgr --immediate add account "$account" cluster="$cluster" \
  description="nk-oee tests" organization=nk-oee >/dev/null
sacctmgr --immediate add user "$user" account="$account" cluster="$cluster" >/dev/null

start slurmctld slurmctld -D -f "$SLURM_CONF"
controller=1
wait_for slurmctld 60 scontrol ping
start slurmd slurmd -D -f "$SLURM_CONF" -N "$node"
node_idle() { [[ $(sinfo --noheader --nodes="$node" --format=%t) == idle ]]; }
wait_for "the node to be idle" 60 node_idle
say "cluster $cluster is up in $scratch (slurmctld port $ctld_port)"

# --- The command --------------------------------------------------------------
# It runs as a child that this script waits for, so that a signal to the script
# reaches the traps at once; they pass it on to the command by its pid.
export USER=$user NKOEE_SLURM_ACCOUNT=$account NKOEE_SLURM_PARTITION=$partition
"$@" &
command_pid=$!
# (A command started with & ignores SIGINT: it gets SIGTERM for either.)
trap 'kill -TERM "$command_pid" 2>/dev/null; exit 130' INT
trap 'kill -TERM "$command_pid" 2>/dev/null; exit 143' TERM
status=0
wait "$command_pid" || status=$?
command_pid=
exit "$status"

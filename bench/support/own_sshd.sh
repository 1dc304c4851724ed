# Sourced by the ssh benchmarks: start_own_sshd WORK BUILD starts an sshd of our own on 127.0.0.1 at a
# free port, with its own host key, authorized key and client configuration in WORK (the machine's sshd
# and ~/.ssh are never used). It sets sshd_pid and sshd_port, and writes WORK/ssh_config, whose `Host *`
# entry makes `ssh -F WORK/ssh_config node` and `ssh -F WORK/ssh_config -p PORT 127.0.0.1` reach it.
# The remote commands find BUILD's programs first on PATH. The caller kills sshd_pid.
start_own_sshd() {
  local work=$1 build=$2 user key
  user=$(id -un)
  for key in host_key client_key; do ssh-keygen -q -t ed25519 -N '' -C mirn-bench -f "$work/$key"; done
  cp "$work/client_key.pub" "$work/authorized_keys"
  sshd_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowUsers $user
PrintMotd no
SetEnv PATH=$build:/usr/local/bin:/usr/bin:/bin
CONF
  echo "[127.0.0.1]:$sshd_port $(cat "$work/host_key.pub")" >"$work/known_hosts"
  cat >"$work/ssh_config" <<CONF
Host node
  HostName 127.0.0.1
Host *
  Port $sshd_port
  User $user
  IdentityFile $work/client_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  ControlMaster no
  ControlPath none
  LogLevel ERROR
CONF
  # sshd run as root wants its privilege separation directory, which the package's service makes.
  if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "sshd did not start:" >&2
  cat "$work/sshd.log" >&2
  return 1
}

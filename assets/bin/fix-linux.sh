#!/bin/sh
# Opens the Quorvex AI companion's ports (TCP 1357-1367) to inbound connections
# in the firewall that manages this computer (firewalld or ufw), so that web
# pages on other devices can reach it. Says what it did. Exits non-zero when an
# active firewall could not be changed.

ports=1357-1367

# Runs a command as root, asking for the rights when they are missing.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v pkexec >/dev/null 2>&1; then
    pkexec "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo -n "$@"
  else
    echo "Root rights are needed to run: $*" >&2
    return 1
  fi
}

if command -v firewall-cmd >/dev/null 2>&1 && firewall-cmd --state >/dev/null 2>&1; then
  echo "firewalld is running: opening TCP ports $ports"
  if as_root firewall-cmd --permanent --add-port="$ports/tcp" && as_root firewall-cmd --reload; then
    echo "firewalld now allows inbound TCP connections on ports $ports"
    exit 0
  fi
  echo "Failed to open TCP ports $ports in firewalld" >&2
  exit 1
fi

if command -v ufw >/dev/null 2>&1; then
  if ! status=$(as_root ufw status 2>&1); then
    echo "Cannot read the state of ufw: $status" >&2
    exit 1
  fi
  case "$status" in
  *"Status: active"*)
    echo "ufw is active: opening TCP ports $ports"
    if as_root ufw allow 1357:1367/tcp; then
      echo "ufw now allows inbound TCP connections on ports $ports"
      exit 0
    fi
    echo "Failed to open TCP ports $ports in ufw" >&2
    exit 1
    ;;
  *)
    echo "ufw is installed but not active: no port needs opening"
    exit 0
    ;;
  esac
fi

echo "No active firewall manager (firewalld or ufw) was found: no port needs opening"
exit 0

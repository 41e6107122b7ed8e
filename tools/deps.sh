# Sourced by the build scripts: makes sure the Debian packages they need are
# installed, installing them with apt-get when run as root.
#
# CORVANE_UNAVAILABLE (a list of package names) makes those packages count as
# not installable: how the scripts' own tests play a machine that lacks them.

# True when every package is installed, or could be installed now.
corvane_have_packages() {
  local missing=()
  local p
  for p in "$@"; do
    case " ${CORVANE_UNAVAILABLE:-} " in *" $p "*) return 1 ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" = 0 ] || return 1
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq >/dev/null 2>&1 || return 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1
}

# Installs what is missing or stops the script with one line.
corvane_need_packages() {
  corvane_have_packages "$@" && return 0
  echo "error: missing packages that cannot be installed here; run: sudo apt-get install $*" >&2
  exit 1
}

# A step that cannot run on this machine: under CI (CI set to anything but
# "" or "false") the run fails with one line saying what is missing, as a
# green run must hold every step; elsewhere the step is skipped, with its line.
corvane_step_unavailable() {
  local step=$1 why=$2
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    echo "error: $step cannot run under CI: $why" >&2
    exit 1
  fi
  echo "$step: skipped ($why)"
}

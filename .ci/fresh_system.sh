#!/usr/bin/env bash
# A newcomer's machine: a bare Debian bookworm (debootstrap --variant=minbase) that gets only
# the packages given here, which .ci/run reads from README.md's Prerequisites. There, as an
# ordinary user, the README's steps: git clone, `cmake --workflow --preset example`, then the
# test preset's configure and build and every test outside the label "slow".
#
#   .ci/fresh_system.sh PACKAGE...
#
# Runs as root. The minbase system is made once and kept as a tarball under
# /var/cache/quorvint-ci (QUORVINT_CI_CACHE), holding nothing beyond what debootstrap put
# there; the packages are installed into a fresh copy of it on every run, from the registry
# that this machine's apt uses. Everything else lives in a scratch directory that is removed at
# the end (kept for a look when QUORVINT_CI_KEEP=1). The chroot's mounts exist only in a mount
# namespace of its own, and its processes only in a PID namespace of its own: neither outlives
# the job.
set -euo pipefail

suite=bookworm
user=newcomer
checkout=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "fresh system: $*" >&2
  exit 1
}
note() { echo "fresh system: $*"; }

# ---------------------------------------------------------------------------------------------
# Inside the job's own namespaces: mount what the chroot needs, then run the newcomer's steps.

# A /dev of its own for the chroot: the few devices a build uses, a private pts and shm.
mount_chroot_filesystems() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
  local node
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

# A clean environment for a command in the chroot as the given user, as a login would give
# it; a proxy that this machine's apt is told of through the environment goes along.
as_user_in_chroot() {
  local root=$1 name=$2 home=/root
  shift 2
  [ "$name" = root ] || home=/home/$name
  local environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$name"
    LOGNAME="$name" SHELL=/bin/bash TERM=dumb)
  local variable
  for variable in http_proxy https_proxy ftp_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -z "${!variable:-}" ] || environment+=("$variable=${!variable}")
  done
  chroot --userspec="$name:$name" "$root" /usr/bin/env -i "${environment[@]}" "$@"
}

install_readme_packages() {
  local root=$1 log=$2
  shift 2
  if ! as_user_in_chroot "$root" root DEBIAN_FRONTEND=noninteractive \
      sh -c 'apt-get update && apt-get install -y --no-install-recommends "$@"' sh "$@" \
      > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "apt-get could not install the README's packages into the fresh system (above)"
  fi
  local package missing=()
  for package in "$@"; do
    chroot "$root" dpkg-query -W -f='${Status}' "$package" 2> /dev/null |
      grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] || fail "apt-get left out ${missing[*]}"
  note "installed the README's packages and what they depend on:" \
    "$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages in all"
}

# The newcomer's steps, word for word from the README but for the slow tests, which the rest
# of CI runs.
run_as_newcomer() {
  local root=$1
  as_user_in_chroot "$root" "$user" bash -euo pipefail -c '
      step() { printf "\n---- fresh system, as %s: %s\n" "$(id -un)" "$*"; }
      cd
      step git clone /srv/quorvint.git quorvint
      git clone -q /srv/quorvint.git quorvint
      cd quorvint
      step cmake --workflow --preset example
      cmake --workflow --preset example
      step "cmake --preset test && cmake --build --preset test (the test workflow'"'"'s build)"
      cmake --preset test
      cmake --build --preset test
      # The README names mandoc and groff, so docs_lint must run here, not skip.
      step QUORVINT_REQUIRE_DOC_TOOLS=1 ctest --preset test -LE slow
      QUORVINT_REQUIRE_DOC_TOOLS=1 ctest --preset test -LE slow'
}

inside() {
  local root=$1 outer_namespace=$2 log=$3
  shift 3
  # Nothing may be mounted where the machine would see it.
  [ "$(readlink /proc/self/ns/mnt)" != "$outer_namespace" ] ||
    fail "not in a mount namespace of its own; nothing mounted"
  mount_chroot_filesystems "$root"
  install_readme_packages "$root" "$log" "$@"
  run_as_newcomer "$root"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# On the machine: the base system, the chroot's copy of it, and the job in its namespaces.

[ $# -gt 0 ] || fail "no packages given"
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
command -v debootstrap > /dev/null || fail "debootstrap is missing (apt-get install debootstrap)"

# The Debian mirror that serves this machine's apt the suite's main component.
host_mirror() {
  apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' "Release: $suite" \
    'Component: main' 2> /dev/null | head -n 1
}

# The minbase tarball: made by debootstrap when missing, written whole or not at all. Apt's
# package lists and downloaded packages, and the machine's resolv.conf and hostname that
# debootstrap copies, stay out of it.
base_tarball() {
  local cache=${QUORVINT_CI_CACHE:-/var/cache/quorvint-ci}
  local arch tarball
  arch=$(dpkg --print-architecture)
  tarball=$cache/$suite-minbase-$arch.tar.gz
  mkdir -p "$cache"
  exec 9> "$cache/lock"
  flock 9
  if [ -s "$tarball" ] && gzip -t "$tarball" 2> /dev/null; then
    note "minbase system from $tarball" >&2
  else
    local mirror
    mirror=$(host_mirror)
    [ -n "$mirror" ] || fail "this machine's apt has no source for $suite main"
    note "making the minbase system with debootstrap from $mirror" >&2
    local base=$scratch/base
    if ! debootstrap --variant=minbase --arch="$arch" "$suite" "$base" "$mirror" \
        > "$scratch/debootstrap.log" 2>&1; then
      tail -n 40 "$scratch/debootstrap.log" >&2
      fail "debootstrap could not make a $suite minbase system (above)"
    fi
    rm -rf "$base/var/lib/apt/lists/"* "$base/var/cache/apt/archives/"*.deb \
      "$base/etc/resolv.conf" "$base/etc/hostname"
    tar -C "$base" --numeric-owner -czf "$tarball.new" .
    mv "$tarball.new" "$tarball"
    rm -rf --one-file-system "$base"
  fi
  exec 9>&-
  echo "$tarball"
}

# This machine's way to its package registry: its sources, the keys they name, the apt
# settings that no package owns (those that packages own are the chroot's own packages'), and
# its name service.
copy_host_apt_setup() {
  local root=$1 file
  rm -f "$root/etc/apt/sources.list"
  [ ! -f /etc/apt/sources.list ] || cp /etc/apt/sources.list "$root/etc/apt/"
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && cp "$file" "$root/etc/apt/sources.list.d/"
  done
  for file in /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d/* /etc/apt/keyrings/* \
      $(grep -rhoE '(Signed-By:|signed-by=)[[:space:]]*/[^] ]+' /etc/apt/sources.list* 2> /dev/null |
        sed -E 's/^(Signed-By:|signed-by=)[[:space:]]*//'); do
    [ -f "$file" ] || continue
    [ -e "$root$file" ] || { mkdir -p "$root$(dirname "$file")" && cp "$file" "$root$file"; }
  done
  for file in /etc/apt/apt.conf.d/* /etc/apt/preferences.d/*; do
    [ -f "$file" ] || continue
    dpkg-query -S "$file" > /dev/null 2>&1 || cp "$file" "$root$file"
  done
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  cp /etc/hosts "$root/etc/hosts"
}

# The project's repository as a newcomer would clone it: the checkout's HEAD, committed files
# only.
publish_checkout() {
  local root=$1
  local bare=$root/srv/quorvint.git
  git init -q --bare "$bare"
  git -C "$checkout" push -q "$bare" HEAD:refs/heads/main
  git -C "$bare" symbolic-ref HEAD refs/heads/main
  chroot "$root" chown -R "$user:$user" /srv/quorvint.git
}

scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/quorvint-fresh-XXXXXX")
cleanup() {
  if [ "${QUORVINT_CI_KEEP:-}" = 1 ]; then
    note "kept $scratch"
  else
    rm -rf --one-file-system "$scratch"
  fi
}
trap cleanup EXIT

tarball=$(base_tarball)
root=$scratch/root
mkdir "$root"
tar -C "$root" --numeric-owner -xzf "$tarball" || fail "could not unpack $tarball"
copy_host_apt_setup "$root"
chroot "$root" useradd --create-home --user-group --shell /bin/bash "$user" ||
  fail "could not add the user $user"
publish_checkout "$root"

note "installing ${*} into a fresh $suite minbase system, then the README's steps as $user"
unshare --mount --propagation private --pid --fork --kill-child \
  "$0" --inside "$root" "$(readlink /proc/self/ns/mnt)" "$scratch/apt.log" "$@" ||
  fail "the newcomer's steps failed (above)"
note "the README's steps passed on a fresh $suite system with only the README's packages"

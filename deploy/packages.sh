# The Debian 12 packages of the project, in three lists; sourced by the
# install scripts and by deploy/measure-deps.sh.
#
# RUN_PACKAGES: building and running the programs (run.sh, a production host).
# TEST_PACKAGES: what the tests, the fuzzers and the benchmarks add on top.
# npm is added by the test install only where no npm command exists: a Node.js
# from elsewhere brings its own, which Debian's package would conflict with.

RUN_PACKAGES=(
  g++ make cmake pkg-config
  unixodbc unixodbc-dev libsqliteodbc sqlite3 odbc-postgresql
  libmseed-dev libmicrohttpd-dev libxml2-dev prometheus-cpp-dev
  curl ca-certificates python3
)

TEST_PACKAGES=(
  git ca-certificates clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  postgresql postgresql-contrib
  procps iproute2
  mseed2sac libxml2-utils
  haproxy linux-perf prometheus
  systemd openssl
  nodejs chromium
)

# PACKAGE_PACKAGES: what bench/package.sh adds to build the Debian package
# (its own build dependencies are in debian/control) and to install it into
# a pristine Debian 12 booted in a container.
PACKAGE_PACKAGES=(
  debhelper lintian git
  debootstrap systemd-container
)

# Installs those of the named packages that are not installed yet; nothing
# (not even a package list update) when all are there.
install_missing()
{
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

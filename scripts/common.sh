# Shared by the scripts in this folder: where things are, and installing what a fresh Debian
# machine lacks (as root, or through sudo).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

as_root()
{
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo > /dev/null; then
        sudo "$@"
    else
        echo "need root (or sudo) to run: $*" >&2
        return 1
    fi
}

# install_packages PACKAGE...: installs those that are missing, in one apt-get call.
install_packages()
{
    local missing=()

    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" || missing+=("$package")
    done

    if [ "${#missing[@]}" -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
    fi
}

build_packages=(cmake ninja-build ccache g++ pkg-config patch juce-modules-source juce-tools xvfb xauth)
test_packages=(libgtest-dev libbenchmark-dev libxtst-dev clang libclang-rt-14-dev)

# configure_project SOURCE DIR [CMAKE ARGS...]: quiet unless it fails; the log stays in DIR.
configure_project()
{
    local source="$1" dir="$2"
    shift 2
    mkdir -p "$dir"
    cmake -S "$source" -B "$dir" -G Ninja -Wno-dev "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
}

# configure DIR [CMAKE ARGS...]: the top-level project.
configure()
{
    configure_project "$repo" "$@"
}

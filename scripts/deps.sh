# Shared by ./run and ./test: make sure the Debian packages they need are
# installed. As root, missing ones are installed with apt-get; otherwise the
# one apt-get command to run is printed and the script stops.
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2 || true
        apt-get install -y -qq "${missing[@]}" >&2 || {
            echo "apt-get could not install: ${missing[*]}" >&2
            exit 1
        }
    else
        echo "Velmorix needs these Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

BUILD_PACKAGES=(cmake g++ make libncurses-dev libasound2-dev)
TEST_PACKAGES=(libgtest-dev tmux direwolf multimon-ng)

jobs() {
    local n
    n=$(nproc 2>/dev/null || echo 2)
    echo "$n"
}

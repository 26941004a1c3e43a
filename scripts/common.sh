# Shared by ./test.sh and ./run.sh: install the Debian packages the build needs
# (only those missing), then configure and build into ./build.

# Real package names, as dpkg knows them once installed (no virtual names, which dpkg
# never reports as installed): a second run then finds them all and needs no root.
# libsystemd-dev: the service notifications; dpkg-dev: dpkg-shlibdeps for the package.
PACKAGES="cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-serialport-dev \
libgl-dev zlib1g-dev python3 libsystemd-dev dpkg-dev"
PACKAGES="$PACKAGES lintian"   # the install test checks both Debian packages with it
PACKAGES="$PACKAGES libcurl4-openssl-dev"   # the mail library's SMTP and IMAP (tools/agentvx)
PACKAGES="$PACKAGES python3-aiosmtpd openssl"   # the mail tests' SMTP server and its certificate
PACKAGES="$PACKAGES dovecot-imapd dovecot-core"   # the mail tests' IMAP server (tests/common/dovecotserver.h)
PACKAGES="$PACKAGES qt6-httpserver-dev qt6-websockets-dev"   # the status endpoint (Qt HTTP Server's CMake files need the web sockets' too)
PACKAGES="$PACKAGES python3-prometheus-client"   # the endpoint's test reads /metrics with its text parser
PACKAGES="$PACKAGES xvfb dbus-x11"   # tst_startup: the window on a display of its own, and the bus that libdbus would start for it

install_packages() {
    missing=""
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
}

# build_project [TARGET...]: everything, or only the targets named. CONFIGURE_OPTIONS: more
# options for the configure (./test.sh: -DSARVIK_WERROR=ON).
build_project() {
    # shellcheck disable=SC2086
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${CONFIGURE_OPTIONS:-} >/dev/null
    if [ "$#" -gt 0 ]; then
        cmake --build "$ROOT/build" -j"$(nproc)" --target "$@"
    else
        cmake --build "$ROOT/build" -j"$(nproc)"
    fi
}

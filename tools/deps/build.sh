#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build (static, x86_64-w64-mingw32)
# from Debian's own source packages into a cache folder outside the checkout.
#
#   tools/deps/build.sh            build what is missing; last stdout line is the prefix
#   tools/deps/build.sh --prefix   print the prefix only, build nothing
#
# The prefix is ${ZAVORA_DEPS_CACHE:-$HOME/.cache/zavora-deps}/<key>; the key hashes the
# source package versions, the versions of the host packages whose files end up in the
# prefix, this script and the toolchain file, so any change there builds a new prefix.
# A prefix is only ever created by renaming a finished <key>.tmp, so a folder named <key>
# is always complete. ZAVORA_DEPS_JOBS (default 10) caps the compile jobs of all builds.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cache=${ZAVORA_DEPS_CACHE:-$HOME/.cache/zavora-deps}
jobs_total=${ZAVORA_DEPS_JOBS:-10}
triplet=x86_64-w64-mingw32
sysroot=/usr/$triplet

src_pkgs=(curl openssl xerces-c opencv libpolyclipping fmtlib spdlog googletest)
host_pkgs=(cmake ninja-build make perl dpkg-dev xz-utils
           gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
           libz-mingw-w64-dev nlohmann-json3-dev xsdcxx)
# Host packages whose files are compiled or copied into the prefix.
keyed_host_pkgs=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
                 libz-mingw-w64-dev nlohmann-json3-dev xsdcxx)

log() { printf '[deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get that waits for another apt/dpkg run to finish instead of failing on its lock.
apt_get() {
    local i
    for i in $(seq 1 60); do
        if as_root apt-get -o DPkg::Lock::Timeout=120 "$@" >&2; then return 0; fi
        if ! as_root fuser /var/lib/apt/lists/lock /var/lib/dpkg/lock-frontend \
                /var/lib/dpkg/lock >/dev/null 2>&1; then
            return 1
        fi
        log "apt is busy, waiting"
        sleep 5
    done
    return 1
}

have_deb_src() {
    grep -rqsE '^(Types:.*[[:space:]]deb-src([[:space:]]|$)|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/
}

# Adds deb-src entries mirroring the machine's own deb entries (same archives, suites and
# components), then refreshes the package lists. Does nothing when deb-src entries exist.
ensure_deb_src() {
    have_deb_src && return 0
    local tmp
    tmp=$(mktemp)
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        awk '{ if ($0 ~ /^Types: deb$/) print "Types: deb-src"; else print }' \
            /etc/apt/sources.list.d/debian.sources >"$tmp"
        as_root install -m 644 "$tmp" /etc/apt/sources.list.d/project-src.sources
    elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
        sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list >"$tmp"
        as_root install -m 644 "$tmp" /etc/apt/sources.list.d/project-src.list
    else
        rm -f "$tmp"
        die "no Debian apt source found to derive a deb-src entry from"
    fi
    rm -f "$tmp"
    log "added deb-src entries, updating package lists"
    apt_get update -q || die "apt-get update failed"
}

declare -A host_ver=()
read_host_versions() {
    host_ver=()
    local p s v
    while read -r p s v; do
        [ "$s" = ii ] && host_ver[$p]=$v
    done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev} ${Version}\n' \
                 "${host_pkgs[@]}" 2>/dev/null || true)
}

ensure_host_packages() {
    read_host_versions
    local missing=() p
    for p in "${host_pkgs[@]}"; do
        [ -n "${host_ver[$p]:-}" ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt_get install -y -q --no-install-recommends "${missing[@]}" \
        || die "could not install ${missing[*]}"
    read_host_versions
}

# Newest version of each source package the apt sources offer (what apt-get source picks).
# The answer is remembered until the package lists change, which keeps a warm run quick.
declare -A src_ver=()
read_source_versions() {
    src_ver=()
    local p v fp memo=$cache/.source-versions
    fp="$(stat -c '%n %s %Y' /var/lib/apt/lists/*Sources* 2>/dev/null | cksum) ${src_pkgs[*]}"
    if [ -f "$memo" ] && [ "$(head -n 1 "$memo")" = "$fp" ]; then
        while read -r p v; do src_ver[$p]=$v; done < <(tail -n +2 "$memo")
        return 0
    fi
    while read -r p v; do
        if [ -z "${src_ver[$p]:-}" ] || dpkg --compare-versions "$v" gt "${src_ver[$p]}"; then
            src_ver[$p]=$v
        fi
    done < <(apt-cache showsrc --only-source "${src_pkgs[@]}" 2>/dev/null |
                 awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }')
    for p in "${src_pkgs[@]}"; do [ -n "${src_ver[$p]:-}" ] || return 0; done
    mkdir -p "$cache"
    {
        echo "$fp"
        for p in "${src_pkgs[@]}"; do echo "$p ${src_ver[$p]}"; done
    } >"$memo.$$"
    mv "$memo.$$" "$memo"
}

ensure_source_versions() {
    read_source_versions
    local p missing=()
    for p in "${src_pkgs[@]}"; do [ -n "${src_ver[$p]:-}" ] || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "no source package for ${missing[*]}; updating package lists"
    apt_get update -q || die "apt-get update failed"
    read_source_versions
    for p in "${src_pkgs[@]}"; do
        [ -n "${src_ver[$p]:-}" ] || die "apt knows no source package $p"
    done
}

key=
compute_key() {
    local p
    key=$({
        for p in "${src_pkgs[@]}"; do echo "src $p ${src_ver[$p]}"; done
        for p in "${keyed_host_pkgs[@]}"; do echo "host $p ${host_ver[$p]:-}"; done
        sha256sum <"${BASH_SOURCE[0]}"
        sha256sum <"$toolchain"
    } | sha256sum | cut -c1-16)
}

# ---------------------------------------------------------------------------------------------
# Sources

upstream_version() { local v=${1#*:}; echo "${v%-*}"; }

# Downloads a source package once into $cache/src/<pkg>_<version>. Some archive mirrors lack
# the .dsc of the newest security upload while its orig tarball is there; the orig tarball
# alone is enough, so only a missing orig tarball is an error.
fetch_source() {
    local pkg=$1 ver=$2 d up
    d=$cache/src/${pkg}_${ver#*:}
    [ -f "$d/.complete" ] && return 0
    rm -rf "$d"
    mkdir -p "$d"
    (cd "$d" && apt-get source --download-only -q -o APT::Sandbox::User=root "$pkg=$ver") \
        >"$d/.fetch.log" 2>&1 || true
    up=$(upstream_version "$ver")
    if ! compgen -G "$d/${pkg}_${up}.orig.tar.*" >/dev/null; then
        cat "$d/.fetch.log" >&2
        die "download of $pkg $ver failed"
    fi
    touch "$d/.complete"
}

# Unpacks a source package into $2: with Debian's patches applied when the .dsc and the
# Debian tarball are there, else the plain orig tarball.
unpack_source() {
    local pkg=$1 dest=$2 ver=${src_ver[$1]} d up dsc orig
    d=$cache/src/${pkg}_${ver#*:}
    up=$(upstream_version "$ver")
    rm -rf "$dest"
    dsc=$d/${pkg}_${ver#*:}.dsc
    if [ -f "$dsc" ] && dpkg-source --no-check -x "$dsc" "$dest" >&2; then
        return 0
    fi
    rm -rf "$dest"
    mkdir -p "$dest"
    for orig in "$d/${pkg}_${up}".orig.tar.*; do
        case $orig in *.asc) continue ;; esac
        log "$pkg: using the orig tarball $(basename "$orig") without Debian's changes"
        tar -xf "$orig" -C "$dest" --strip-components=1
        return 0
    done
    die "no orig tarball for $pkg"
}

# ---------------------------------------------------------------------------------------------
# Recipes. Each runs in its own process with a job count, unpacks into $work/<lib>/src, builds
# in $work/<lib>/build and installs into $work/<lib>/stage.

cmake_build() { # <lib> <jobs> [cmake args...]
    local lib=$1 jobs=$2
    shift 2
    cmake -S "$work/$lib/src" -B "$work/$lib/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$work/$lib/stage" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        "${map_flags[@]}" "$@"
    cmake --build "$work/$lib/build" -j "$jobs"
    cmake --install "$work/$lib/build"
}

zlib_args=(-DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include")

build_openssl() {
    local jobs=$1 s=$work/openssl
    unpack_source openssl "$s/src"
    cd "$s/src"
    # Only libcrypto is used; build_libs also makes libssl, which is cheap.
    ./Configure mingw64 no-shared no-tests no-module \
        --cross-compile-prefix=$triplet- CC=gcc-posix \
        --prefix="$s/stage" --libdir=lib "-ffile-prefix-map=$work/="
    make -j "$jobs" build_libs
    make install_dev
    rm -rf "$s/stage/lib/pkgconfig" "$s/stage/lib/cmake"
}

build_curl() {
    local jobs=$1
    unpack_source curl "$work/curl/src"
    # Schannel's automatic certificate validation is a no-op under Wine: an untrusted peer is
    # accepted. curl's own validation (the path it takes for CURLOPT_CAINFO) builds the chain
    # with CertGetCertificateChain against the system roots and checks the host name itself,
    # on Windows and Wine alike, so always take it.
    perl -0pi -e 's/(#ifdef HAS_MANUAL_VERIFY_API\n  if\()conn_config->CAfile \|\| conn_config->ca_info_blob(\) \{\n    if\(curlx_verify_windows_version)/${1}1${2}/' \
        "$work/curl/src/lib/vtls/schannel.c"
    grep -q '^  if(1) {$' "$work/curl/src/lib/vtls/schannel.c" || die "curl: schannel patch failed"
    # TLS through Windows' Schannel only; peer and host verification stay on (the defaults).
    cmake_build curl "$jobs" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
        -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
        -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
        -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
        -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DCURL_ZLIB=ON "${zlib_args[@]}"
    rm -rf "$work/curl/stage/lib/pkgconfig" "$work/curl/stage/bin"
}

build_xerces() {
    local jobs=$1 s=$work/xerces
    unpack_source xerces-c "$s/src"
    cmake -S "$s/src" -B "$s/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$s/stage" -DCMAKE_INSTALL_LIBDIR=lib "${map_flags[@]}" \
        -DBUILD_SHARED_LIBS=OFF -Dtranscoder=windows -Dnetwork=OFF \
        -Dmessage-loader=inmemory -Dthreads=ON
    # The library only: its tests and samples do not cross-build.
    cmake --build "$s/build" -j "$jobs" --target xerces-c
    cmake --install "$s/build/src"
}

build_opencv() {
    local jobs=$1
    unpack_source opencv "$work/opencv/src"
    # core and imgproc only. Debian's tarball carries no 3rdparty sources, so everything that
    # would build one is off and zlib comes from the mingw sysroot. The dispatched kernels stop
    # at SSE4.2: GCC cannot keep the stack 32-byte aligned for AVX spills on Win64.
    cmake_build opencv "$jobs" \
        -DBUILD_LIST=core,imgproc -DBUILD_SHARED_LIBS=OFF -DBUILD_opencv_world=OFF \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF \
        -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF \
        -DOPENCV_PYTHON_SKIP_DETECTION=ON -DBUILD_PACKAGE=OFF -DINSTALL_TESTS=OFF \
        -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_GENERATE_SETUPVARS=OFF \
        -DENABLE_PRECOMPILED_HEADERS=OFF \
        -DCPU_BASELINE=SSE3 "-DCPU_DISPATCH=SSE4_1;SSE4_2" \
        -DWITH_OPENMP=ON -DWITH_TBB=OFF -DWITH_PTHREADS_PF=OFF \
        -DWITH_IPP=OFF -DBUILD_IPP_IW=OFF -DWITH_ITT=OFF -DBUILD_ITT=OFF \
        -DWITH_OPENCL=OFF -DWITH_OPENCLAMDFFT=OFF -DWITH_OPENCLAMDBLAS=OFF -DWITH_VA=OFF \
        -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_VULKAN=OFF -DWITH_DIRECTX=OFF \
        -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF -DBUILD_PROTOBUF=OFF \
        -DWITH_ADE=OFF -DWITH_QUIRC=OFF -DWITH_HALIDE=OFF -DWITH_FLATBUFFERS=OFF \
        -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF \
        -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
        -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF \
        -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF \
        -DWITH_OBSENSOR=OFF -DWITH_WIN32UI=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_VTK=OFF \
        -DWITH_1394=OFF -DWITH_OPENVX=OFF -DWITH_CAROTENE=OFF \
        -DBUILD_ZLIB=OFF "${zlib_args[@]}" \
        -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_LIB_INSTALL_PATH=lib \
        -DOPENCV_3P_LIB_INSTALL_PATH=lib -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 \
        -DOPENCV_BIN_INSTALL_PATH=bin -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4 \
        -DOPENCV_OTHER_INSTALL_PATH=share/opencv4
    rm -rf "$work/opencv/stage/bin" "$work/opencv/stage/share/opencv4" "$work/opencv/stage"/*.cmake
}

build_clipper() {
    local s=$work/clipper src
    unpack_source libpolyclipping "$s/src"
    src=$(find "$s/src" -name clipper.cpp -not -path '*/debian/*' | head -n 1)
    [ -n "$src" ] || die "clipper.cpp not found"
    mkdir -p "$s/build" "$s/stage/lib" "$s/stage/include/polyclipping"
    $triplet-g++-posix -O2 -DNDEBUG "-ffile-prefix-map=$work/=" -c "$src" -o "$s/build/clipper.o"
    rm -f "$s/stage/lib/libpolyclipping.a"
    $triplet-gcc-ar-posix rcs "$s/stage/lib/libpolyclipping.a" "$s/build/clipper.o"
    install -m 644 "$(dirname "$src")/clipper.hpp" "$s/stage/include/polyclipping/"
}

build_fmt() {
    local jobs=$1
    unpack_source fmtlib "$work/fmt/src"
    cmake_build fmt "$jobs" -DBUILD_SHARED_LIBS=OFF -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_spdlog() {
    local jobs=$1
    unpack_source spdlog "$work/spdlog/src"
    # Debian's tarball has the bundled fmt removed: use the fmt built above.
    cmake_build spdlog "$jobs" -Dfmt_DIR="$work/fmt/stage/lib/cmake/fmt" \
        -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF -DSPDLOG_BUILD_EXAMPLE=OFF \
        -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
}

build_gtest() {
    local jobs=$1
    unpack_source googletest "$work/gtest/src"
    cmake_build gtest "$jobs" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
        -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
}

# Runs one recipe in the background unless an earlier, interrupted run of the same key
# already finished it. Output goes to $logs/<lib>.log.
declare -A job_pid=()
run_recipe() { # <lib> <jobs>
    local lib=$1 jobs=$2
    if [ -f "$work/$lib.done" ]; then
        log "$lib: already built"
        return 0
    fi
    log "$lib: building (-j$jobs), log $logs/$lib.log"
    (
        set -euo pipefail
        start=$SECONDS
        rm -rf "${work:?}/$lib"
        mkdir -p "$work/$lib"
        "build_$lib" "$jobs"
        touch "$work/$lib.done"
        echo "built in $((SECONDS - start)) s"
    ) >"$logs/$lib.log" 2>&1 &
    job_pid[$lib]=$!
}

run_chain() { # <jobs> <lib>... : recipes that run one after the other
    local jobs=$1
    shift
    (
        for lib in "$@"; do
            run_recipe "$lib" "$jobs"
            [ -z "${job_pid[$lib]:-}" ] || wait "${job_pid[$lib]}" || exit 1
        done
    ) &
    job_pid[chain:$*]=$!
}

# ---------------------------------------------------------------------------------------------

build_all() {
    local prefix=$1 tmp=$1.tmp
    work=$cache/work-$key
    logs=$cache/logs/$key
    mkdir -p "$work" "$logs"
    # Source paths inside the libraries (assertion texts, __FILE__) relative to the work folder.
    map_flags=("-DCMAKE_C_FLAGS=-ffile-prefix-map=$work/=" "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$work/=")

    log "downloading sources"
    local p pids=()
    for p in "${src_pkgs[@]}"; do
        fetch_source "$p" "${src_ver[$p]}" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || die "source download failed"; done

    # Share the job budget: OpenCV is the longest build; the others spend much of their
    # time in serial configure checks.
    local j_cv=$(( jobs_total * 4 / 10 )) j_2=$(( jobs_total * 2 / 10 ))
    [ "$j_cv" -ge 1 ] || j_cv=1
    [ "$j_2" -ge 1 ] || j_2=1
    job_pid=()
    run_recipe opencv "$j_cv"
    run_chain "$j_2" openssl clipper
    run_recipe curl "$j_2"
    run_chain "$j_2" fmt spdlog gtest xerces
    local failed=0 name
    for name in "${!job_pid[@]}"; do
        wait "${job_pid[$name]}" || failed=1
    done
    for p in opencv openssl clipper curl fmt spdlog gtest xerces; do
        if [ ! -f "$work/$p.done" ]; then
            failed=1
            if [ -f "$logs/$p.log" ]; then
                log "$p failed; last lines of $logs/$p.log:"
                tail -n 40 "$logs/$p.log" >&2
            fi
        else
            log "$p: $(tail -n 1 "$logs/$p.log" 2>/dev/null || true)"
        fi
    done
    [ "$failed" -eq 0 ] || die "build failed (finished libraries are kept for the next run)"

    rm -rf "$tmp"
    mkdir -p "$tmp/lib"
    for p in opencv openssl clipper curl fmt spdlog gtest xerces; do
        cp -a "$work/$p/stage/." "$tmp/"
    done
    cp "$sysroot/lib/libz.a" "$tmp/lib/libz.a"
    # Header-only libraries, each in an include folder of its own so that the cross compiler
    # never sees the build machine's /usr/include.
    mkdir -p "$tmp/json/include" "$tmp/xsd/include"
    cp -a /usr/include/nlohmann "$tmp/json/include/"
    cp -a /usr/include/xsd "$tmp/xsd/include/"
    {
        for p in "${src_pkgs[@]}"; do echo "source $p ${src_ver[$p]}"; done
        for p in "${keyed_host_pkgs[@]}"; do echo "host $p ${host_ver[$p]:-}"; done
    } >"$tmp/versions.txt"
    mv "$tmp" "$prefix"
    rm -rf "$work"
}

main() {
    local only_prefix=0
    case ${1:-} in
        --prefix) only_prefix=1 ;;
        "") ;;
        *) die "usage: $0 [--prefix]" ;;
    esac
    ensure_deb_src
    ensure_host_packages
    ensure_source_versions
    compute_key
    local prefix=$cache/$key
    if [ "$only_prefix" -eq 1 ] || [ -d "$prefix" ]; then
        echo "$prefix"
        return 0
    fi

    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    if ! flock -n 9; then
        log "another build holds $cache/.lock, waiting"
        flock 9
    fi
    if [ ! -d "$prefix" ]; then
        local start=$SECONDS
        log "building into $prefix"
        build_all "$prefix"
        log "done in $((SECONDS - start)) s"
    fi
    echo "$prefix"
}

main "$@"

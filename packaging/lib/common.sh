# shellcheck shell=bash
# What the project's scripts share, sourced by each after it sets `program`, the name that its
# messages begin with:
#
#   program=release
#   . "$(dirname "$0")/lib/common.sh"

# A failure that ends the script, in one line that names the fix.
die() {
    # shellcheck disable=SC2154 # program is set by the script that sources this file
    echo "$program: $*" >&2
    exit 1
}

# Counted checks: each says which way it went, and the script reports the counts at its end
# (finish), in the line that packaging/check-release adds up.
failures=0
passes=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok:   $*"
    passes=$((passes + 1))
}
check() { # WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
# The counted checks of a part that ran in a subshell, from its output in LOG, added to these.
add_counts() { # LOG
    passes=$((passes + $(grep -c '^ok: ' "$1")))
    failures=$((failures + $(grep -c '^FAIL: ' "$1")))
}
# The last line of a counted check, and its exit: 0 when nothing failed.
finish() {
    echo "$program: $passes passed, $failures failed"
    ((failures == 0)) || exit 1
    exit 0
}

# A pipeline whose reader leaves before its writer has written everything (grep -q, head, awk's
# exit) kills the writer by SIGPIPE, and under pipefail fails at random. So a script matches the
# output of a command once it has it all: grep -q PATTERN <<<"$(COMMAND)", or COMMAND | sed -n 1p
# for the first line.

# The line that the program writes, and the check that a run of it (COMMAND..., an emulator's
# words first where it has one) wrote exactly that line and a line feed on standard output,
# nothing on standard error, and exited 0. Where it did not, it says what the run did instead.
report_line='The #5 term in the sequence is 5'
prints_line() {
    local output status
    output=$(mktemp -d) || return 1
    "$@" >"$output/out" 2>"$output/err"
    status=$?
    if ((status == 0)) && [ ! -s "$output/err" ] && cmp -s "$output/out" <(printf '%s\n' "$report_line"); then
        rm -rf "$output"
        return 0
    fi
    echo "      $* exited $status, with $(wc -c <"$output/out") bytes on standard output," \
        "\"$(head -c 200 "$output/out" | tr '\n' '|')\", and on standard error \"$(head -c 200 "$output/err" | tr '\n' ' ')\""
    rm -rf "$output"
    return 1
}

# Tools that a script runs: need collects in $missing the package of each COMMAND not on PATH,
# so that the script can name them all before it starts.
missing=()
need() { # PACKAGE COMMAND
    command -v "$2" >/dev/null || missing+=("$1")
}
# Ends the script where $missing names anything, with the command that installs it.
refuse_missing() {
    ((${#missing[@]} > 0)) || return 0
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    die "missing $(IFS=,; echo "${missing[*]}" | sed 's/,/, /g'); install them with: sudo packaging/install-prerequisites"
}

# The value of a CPack setting of a build: cpack_setting BUILD_DIR NAME.
cpack_setting() {
    sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "$1/CPackConfig.cmake"
}

# The version of the release whose builds are in BUILDS (build/release-builds), as the CPack
# settings of any one of its targets' builds give it: all are configured from the one tree, and a
# release of some targets alone (--only) has no other.
release_version() { # BUILDS
    local config
    for config in "$1"/*/CPackConfig.cmake; do
        [ -f "$config" ] || continue
        cpack_setting "${config%/*}" CPACK_PACKAGE_VERSION
        return
    done
}

# The words that run a command whose archives must say that root packed them, whoever runs it:
# CPack, rpmbuild and libarchive record each entry's owner as they find it, so another user than
# root runs the command in a user namespace of its own where that user is root (util-linux's
# unshare). Sets packing, empty for root.
# shellcheck disable=SC2034 # packing is for the scripts that call it
packing_as_root() {
    packing=()
    [ "$(id -u)" = 0 ] || packing=(unshare --map-root-user)
}

# Whether dpkg has PACKAGE (NAME or NAME:ARCH) installed.
installed() {
    grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)"
}

# The table of targets in $table, as `cmake -P cmake/targets.cmake` prints it: a line for each
# target ("target NAME SYSTEM TRIPLET PROCESSOR RPM EMULATOR LINK DEB FLAGS PRESET COMPILER
# PACKAGES"), one for each static target's runtime ("runtime NAME FOLDER PACKAGES"), one for each
# target with a container image ("image NAME OCI-ARCHITECTURE VARIANT") and the hardening lines. Run from the repository root.
read_table() {
    table=$(cmake -P cmake/targets.cmake) ||
        die "cmake -P cmake/targets.cmake failed; the table of targets must be mended first"
}

# apt-get or apt-cache (COMMAND ARGUMENT...), with a cache of the package lists. apt builds one on
# every call where the machine keeps none (Dir::Cache::pkgcache "", as container images often
# set), which with several architectures' lists is seconds of work each time; there the scripts
# keep one of their own in build/apt, which apt checks against the lists and makes anew when they
# change, as it does its own.
apt_cache_folder=$(realpath -m "$(dirname "${BASH_SOURCE[0]}")/../../build/apt")
apt_cached() {
    local command=$1 cache=()
    shift
    if [ "$(apt-config shell cache Dir::Cache::pkgcache)" = "cache=''" ] && mkdir -p "$apt_cache_folder"; then
        cache=(-o Dir::Cache::pkgcache="$apt_cache_folder/pkgcache-$(id -u).bin")
    fi
    "$command" "${cache[@]}" "$@"
}

# The archive's candidate version of each PACKAGE (NAME or NAME:ARCH), as apt-cache policy gives
# it: a line "NAME:ARCH VERSION" each, where the archive has one. One call for them all, since
# each call of apt-cache may read the whole archive's lists anew.
candidate_versions() {
    local native
    native=$(dpkg --print-architecture)
    apt_cached apt-cache policy "$@" 2>/dev/null | awk -v native="$native" '
        /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1); if (name !~ /:/) name = name ":" native }
        /^  Candidate: / && $2 != "(none)" { print name, $2 }'
}

# The version of PACKAGE in a static target's runtime FOLDER, or, where FOLDER is -, on this
# machine; nothing where it is not there.
runtime_version() { # FOLDER PACKAGE
    local admindir=()
    [ "$1" = - ] || admindir=(--admindir="$1")
    dpkg-query "${admindir[@]}" -W -f='${db:Status-Abbrev}|${Version}\n' "$2" 2>/dev/null |
        sed -n 's/^ii *|//p' || true
}

# Every package of the static targets' runtimes, from the table: a line "TARGET FOLDER PACKAGE
# VERSION CANDIDATE" each, with - for a version that is not there or a candidate that the
# archive does not have.
runtimes() {
    local kind name folder packages package version newest native all=() candidates
    native=$(dpkg --print-architecture)
    while read -r kind name folder packages; do
        [ "$kind" = runtime ] || continue
        IFS=, read -ra packages <<<"$packages"
        all+=("${packages[@]}")
    done <<<"$table"
    ((${#all[@]} > 0)) || return 0
    candidates=$(candidate_versions "${all[@]}")
    while read -r kind name folder packages; do
        [ "$kind" = runtime ] || continue
        IFS=, read -ra packages <<<"$packages"
        for package in "${packages[@]}"; do
            version=$(runtime_version "$folder" "$package")
            [[ $package == *:* ]] || package=$package:$native
            newest=$(awk -v name="$package" '$1 == name { print $2 }' <<<"$candidates")
            echo "$name $folder $package ${version:--} ${newest:--}"
        done
    done <<<"$table"
}

# Those of the lines of runtimes, on standard input, whose version is missing, older than the
# archive's candidate, or not known to be the newest, because the archive offers no candidate.
outdated_runtimes() {
    local name folder package version newest
    while read -r name folder package version newest; do
        if [ "$version" = - ] || [ "$newest" = - ] || dpkg --compare-versions "$version" lt "$newest"; then
            echo "$name $folder $package $version $newest"
        fi
    done
}

# Unpacks the .debs DEB... of a target's runtime into FOLDER, anew, with a dpkg database of their
# own (FOLDER/status and FOLDER/info), which dpkg-query --admindir=FOLDER reads their versions
# from; the build takes its start files and libraries from FOLDER. A later .deb's files go over an
# earlier one's, so the order is the table's. Links that name an absolute path are made relative,
# so that they stay within FOLDER; and the libraries' symbols files are gathered into
# FOLDER/DEBIAN/symbols, where dpkg-shlibdeps reads them for a library found in FOLDER.
unpack_runtime() { # FOLDER DEB...
    local folder=$1 deb list link target
    shift
    rm -rf "$folder.new"
    mkdir -p "$folder.new/info" "$folder.new/DEBIAN" && echo 1 >"$folder.new/info/format" || return 1
    : >"$folder.new/DEBIAN/symbols" || return 1
    for deb; do
        dpkg-deb -x "$deb" "$folder.new" || return 1
        list=$(dpkg-deb -f "$deb" Package)
        [ "$(dpkg-deb -f "$deb" Multi-Arch)" != same ] || list=$list:$(dpkg-deb -f "$deb" Architecture)
        dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -vx '/\?' >"$folder.new/info/$list.list" ||
            return 1
        { dpkg-deb -f "$deb" | sed '1a Status: install ok installed'; echo; } >>"$folder.new/status" || return 1
        dpkg-deb --ctrl-tarfile "$deb" | tar -xO --wildcards './symbols' >>"$folder.new/DEBIAN/symbols" 2>/dev/null || true
    done
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$folder.new$target")" "$link" || return 1
    done < <(find "$folder.new" -type l -lname '/*' -print0)
    rm -rf "$folder" && mv "$folder.new" "$folder"
}

# The command that gives apt a candidate for PACKAGE (NAME:ARCH) where it offers none: the lists
# of an architecture that dpkg has not added are never read, so that comes first.
candidate_fix() { # PACKAGE
    local architecture=${1##*:}
    if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
        ! grep -qx "$architecture" <<<"$(dpkg --print-foreign-architectures)"; then
        echo "sudo dpkg --add-architecture $architecture && sudo apt-get update"
    else
        echo "sudo apt-get update"
    fi
}

# SOURCE_DATE_EPOCH, the date of everything in a release: as it is set, or the last commit's
# time; exported, and refused where it is not whole seconds.
source_date_epoch() {
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$(dirname "${BASH_SOURCE[0]}")" log -1 --format=%ct)}
    [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
        die "SOURCE_DATE_EPOCH must be whole seconds since 1970, as git log -1 --format=%ct gives them: $SOURCE_DATE_EPOCH"
    export SOURCE_DATE_EPOCH
}

# The time zone and locale that a release builds in, whatever the machine's or its user's, so
# that two machines' builds read the same files (their traces agree) and write the same dates and
# messages: packaging/release exports them, and each .buildinfo records them with
# SOURCE_DATE_EPOCH.
# shellcheck disable=SC2034 # build_environment is for the scripts that source this file
build_environment=(TZ=UTC LC_ALL=C.UTF-8)

# The parts of a release that each have a .buildinfo, with the folder in BUILDS that made each:
# a line "PART TREE ARCHITECTURE" for each target of the table (its name, which for Linux is
# Debian's architecture), the container images (images, and their targets' names, separated by
# commas) and the source packages (source). Reads $table.
release_parts() { # BUILDS
    awk -v builds="$1" '
        $1 == "target" { print $2, builds "/" $11, $2 }
        $1 == "image" { images = images sep $2; sep = "," }
        END { if (images != "") print "images", builds "/images", images; print "source", builds "/source", "source" }' <<<"$table"
}

# What the checks of a release share.

# The release that a check looks at, DIST (by default build/dist), and the builds that made it,
# in release-builds beside it: sets dist, builds, version and epoch, the release's
# SOURCE_DATE_EPOCH. Run from the repository root.
release_folders() { # [DIST]
    dist=${1:-build/dist}
    builds=$(dirname "$dist")/release-builds
    [ -d "$dist" ] && [ -d "$builds" ] || die "no $dist or $builds; run packaging/release first"
    version=$(release_version "$builds")
    [ -n "$version" ] || die "no version in the CPackConfig.cmake of any build in $builds; run packaging/release again"
    # shellcheck disable=SC2034 # epoch is for the checks that source this file
    epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
}

# The files of the release in DIST that SHA256SUMS lists and the SBOM names: every file but the
# checksums, their signature and the key, which are made after them and checked by the key's
# fingerprint.
release_files() { # DIST
    (cd "$1" && LC_ALL=C find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
        grep -vx -e SHA256SUMS -e SHA256SUMS.asc -e 'sequence-report-release-key\.\(asc\|gpg\)')
}

# The command that packaging/README.md gives users to check SHA256SUMS.asc with ("Install and
# verify a download"), over as many lines as end in a pipe: it reads gpgv's status lines for a
# good signature whose primary key is FINGERPRINT, a word to put in its place, and is run in the
# folder of the downloads, beside the keyring ./sequence-report-release-key.gpg.
download_check_command() {
    sed -n '/^gpgv --status-fd /{:a;/|$/{N;ba;};p;q;}' "$(dirname "${BASH_SOURCE[0]}")/../README.md"
}

# Whether DIST/SHA256SUMS.asc is a good signature of DIST/SHA256SUMS by the key FINGERPRINT (40
# or 64 hexadecimal digits) of KEYRING, checked by the documented command, in a scratch folder
# that holds copies of the three, so that DIST need not be writable and no other keyring counts.
# What the command says goes to standard output.
sums_signed_by() { # DIST KEYRING FINGERPRINT
    local command folder status
    command=$(download_check_command)
    [[ $command == *FINGERPRINT* ]] && [[ $3 =~ ^[[:xdigit:]]{40}([[:xdigit:]]{24})?$ ]] || return 1
    folder=$(mktemp -d) || return 1
    # gpgv takes a binary keyring; an armored one is made binary first.
    if grep -q '^-----BEGIN PGP PUBLIC KEY BLOCK-----' "$2" 2>/dev/null; then
        gpg --batch --yes --dearmor --output "$folder/sequence-report-release-key.gpg" "$2" 2>/dev/null
    else
        cp "$2" "$folder/sequence-report-release-key.gpg"
    fi &&
        cp "$1/SHA256SUMS" "$1/SHA256SUMS.asc" "$folder/" &&
        (cd "$folder" && bash -c "${command//FINGERPRINT/${3^^}}" 2>&1)
    status=$?
    rm -rf "$folder"
    return $status
}

# The fingerprint of the first primary key in the OpenPGP keyring FILE: for a release's
# sequence-report-release-key.gpg, the one that its publisher gives beside the downloads.
key_fingerprint() { # FILE
    gpg --batch --with-colons --show-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" && !found++ { print $10 }'
}

# The packages that the table's targets of SYSTEM, or where none is given of every system, need
# here (their compilers and emulators), added to $missing where they are not installed.
need_target_tools() { # [SYSTEM]
    local kind system tools package
    while read -r kind _ system _ _ _ _ _ _ _ _ _ tools; do
        [ "$kind" = target ] && [ "${1:-$system}" = "$system" ] || continue
        IFS=, read -ra tools <<<"$tools"
        for package in "${tools[@]}"; do
            installed "$package" || missing+=("$package")
        done
    done <<<"$table"
}

# The hardening flags of each system, from the table, as hardening[compile_Linux] and so on.
read_hardening() {
    declare -gA hardening
    local kind system flags
    while read -r kind system flags; do
        case $kind in
        hardening-compile) hardening[compile_$system]=$flags ;;
        hardening-link) hardening[link_$system]=$flags ;;
        esac
    done <<<"$table"
}

# SYSTEM BUILD TARGET_FLAGS...: that main.cpp was compiled, and the program linked, with the
# system's hardening and the target's own flags. Sets link_command.
check_flags() {
    local system=$1 build=$2 commands compile flag compile_flags link_flags target_flags=("${@:3}")
    read -ra compile_flags <<<"${hardening[compile_$system]}"
    read -ra link_flags <<<"${hardening[link_$system]}"
    commands=$(ninja -C "$build" -t commands sequence-report)
    compile=$(grep -- ' -c .*main\.cpp$' <<<"$commands") || { fail "no compile command for main.cpp in $build"; compile=; }
    link_command=$(tail -n 1 <<<"$commands")
    local before=$failures
    for flag in "${compile_flags[@]}" "${target_flags[@]}"; do
        grep -qe " $flag " <<<"$compile " || fail "main.cpp is compiled without $flag in $build"
    done
    for flag in "${link_flags[@]}"; do
        grep -qe " $flag " <<<"$link_command " || fail "the program of $build is linked without $flag"
    done
    ((failures > before)) || pass "hardening flags: ${compile_flags[*]} ${target_flags[*]} ${link_flags[*]}"
}

# BUILD: that the packages whose C library and C++ runtime a static program of BUILD links are
# the archive's newest, as its CPack settings name them, unless the release allowed otherwise.
runtime_is_newest() {
    local build=$1 library package version newest stale
    stale=$(cpack_setting "$build" CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME)
    for library in LIBC RUNTIME; do
        package=$(cpack_setting "$build" CPACK_SEQUENCE_REPORT_${library}_PACKAGE)
        version=$(cpack_setting "$build" CPACK_SEQUENCE_REPORT_${library}_VERSION)
        [[ $package == *:* ]] || package=$package:$(dpkg --print-architecture)
        # shellcheck disable=SC2154 # runtime_lines is the runtimes' lines, which the check reads first
        newest=$(awk -v package="$package" '$3 == package { print $5 }' <<<"$runtime_lines")
        is_newest "the linked runtime" "$package" "$version" "$newest" "$stale"
    done
}

# WHAT PACKAGE VERSION NEWEST STALE: a counted check that VERSION of PACKAGE (NAME:ARCH) is no
# older than the archive's NEWEST (empty or - where it offers none), or, where it is older or
# cannot be compared, that the release allowed that: STALE, the release's
# CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME, is not empty.
is_newest() {
    local what=$1 package=$2 version=$3 newest=$4 stale=$5
    if [ -z "$newest" ] || [ "$newest" = - ]; then
        if [ -n "$stale" ]; then
            pass "$what: $package $version: the archive offers no candidate, so whether it is the newest is not known, as the release allowed (--allow-outdated-runtime)"
        else
            fail "$what: the archive offers no candidate of $package to compare $version with; give apt one with: $(candidate_fix "$package"), and check again"
        fi
    elif ! dpkg --compare-versions "$version" lt "$newest"; then
        pass "$what: $package $version is no older than the archive's $newest"
    elif [ -n "$stale" ]; then
        pass "$what: $package $version is older than the archive's $newest, as the release allowed (--allow-outdated-runtime)"
    else
        fail "$what: $package $version is older than the archive's $newest: run sudo packaging/install-prerequisites and release again"
    fi
}

# Runs CHECK TARGET PRESET LINK DEB FLAGS for each target of the table whose system is SYSTEM,
# side by side, each in a subshell with its output in $scratch; then shows their output in the
# table's order and adds up their counts.
each_target() { # SYSTEM CHECK
    local kind name system link deb flags preset names=() pids=()
    # shellcheck disable=SC2154 # scratch is the scratch folder of the check that sources this file
    while read -r kind name system _ _ _ _ link deb flags preset _; do
        [ "$kind" = target ] && [ "$system" = "$1" ] || continue
        names+=("$name")
        (
            "$2" "$name" "$preset" "$link" "$deb" "$flags"
            echo "done" >"$scratch/$name.done"
        ) >"$scratch/$name.log" 2>&1 &
        pids+=($!)
    done <<<"$table"
    ((${#pids[@]} == 0)) || wait "${pids[@]}"
    for name in "${names[@]}"; do
        cat "$scratch/$name.log"
        add_counts "$scratch/$name.log"
        [ -e "$scratch/$name.done" ] || fail "the checks of $name stopped before their end"
    done
}

# FOLDER NAME SUBJECT EXTENSIONS FROM UNTIL SIGNER...: a certificate to try Authenticode with,
# never for a release that is given out: FOLDER/NAME.pem, of CN=SUBJECT, with a new key in
# FOLDER/NAME.key and the EXTENSIONS (lines, as printf %b takes them), valid from FROM until
# UNTIL (times as date -d takes them, whole days apart, in UTC) and signed as SIGNER says:
# -signkey FOLDER/NAME.key for one of its own, or -CA CERT -CAkey KEY. openssl 3.0's x509 dates a
# certificate from the clock alone, so faketime sets the clock to FROM.
throwaway_certificate() {
    local folder=$1 name=$2 days
    days=$((($(date -u -d "$6" +%s) - $(date -u -d "$5" +%s)) / 86400)) || return 1
    openssl req -newkey rsa:3072 -nodes -keyout "$folder/$name.key" -out "$folder/$name.csr" -subj "/CN=$3" 2>/dev/null &&
        printf '%b' "$4" >"$folder/$name.ext" &&
        TZ=UTC faketime "$5" openssl x509 -req -in "$folder/$name.csr" -days "$days" \
            -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' ')" -extfile "$folder/$name.ext" "${@:7}" \
            -out "$folder/$name.pem" 2>/dev/null &&
        rm "$folder/$name.csr" "$folder/$name.ext"
}

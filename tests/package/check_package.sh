#!/usr/bin/env bash
# Checks the Debian package on this machine: builds it to load a page on loopback, installs it with apt-get, runs
# the installed /usr/bin/velmora under Xvfb against a fixture page (test_installed_package.py), then removes it.
# Needs root. The machine is left as it was found: the package, and anything apt-get brought in for it, are removed
# again whether the check passes or not, and the installed package set is compared with the one before.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
page_url=http://127.0.0.1:38080/app

step() { printf '\n== %s\n' "$*"; }
ok() { printf '   ok: %s\n' "$*"; }
fail() {
    printf '   FAILED: %s\n' "$*" >&2
    exit 1
}
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 == "ii" { print $2 }' | sort; }
is_installed() { dpkg-query -W -f='${db:Status-Abbrev}' velmora 2>/dev/null | grep -q '^ii'; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }

[[ $(id -u) == 0 ]] || fail "the check installs a package: run it as root"
is_installed && fail "velmora is already installed here; the check leaves an installed package alone"

work=$(mktemp -d)
chmod 755 "$work" # apt's download user reads the .deb from here
installed_by_us=()
cleanup() {
    status=$?
    if ((${#installed_by_us[@]})); then
        step "removing what the check installed: ${installed_by_us[*]}"
        apt_get remove "${installed_by_us[@]}" >"$work/remove.log" 2>&1 || {
            cat "$work/remove.log" >&2
            status=1
        }
        installed_packages >"$work/after-remove.txt"
        if ! diff -u "$work/before.txt" "$work/after-remove.txt"; then
            printf '   FAILED: the installed package set differs from the one before the check\n' >&2
            status=1
        elif ! is_installed && [[ ! -e /usr/bin/velmora ]]; then
            ok "velmora removed, /usr/bin/velmora gone, the installed package set is the one before the check"
        else
            printf '   FAILED: velmora is still installed\n' >&2
            status=1
        fi
    fi
    rm -rf "$work"
    if ((status == 0)); then
        printf '\npackage check: passed\n'
    else
        printf '\npackage check: FAILED\n' >&2
    fi
    exit $status
}
trap cleanup EXIT

step "building the package for $page_url"
tools/package --page-url "$page_url" --output "$work" >/dev/null
debs=("$work"/velmora_*.deb)
((${#debs[@]} == 1)) && [[ -f "${debs[0]}" ]] || fail "tools/package made no velmora_*.deb"
deb=${debs[0]}
chmod 644 "$deb"
ok "$(basename "$deb"), lintian found no error"

step "what the package holds"
[[ $(dpkg-deb -f "$deb" Package) == velmora ]] || fail "the package is not named velmora"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libwebkit2gtk-4.1-0* && "$depends" == *libgtk-3-0* && "$depends" == *libc6* ]] ||
    fail "Depends lacks the engine, GTK or the C library: $depends"
ok "Depends: $depends"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
identifier=$(dpkg-deb -c "$deb" | sed -n 's|.* \./usr/share/applications/\(.*\)\.desktop$|\1|p')
[[ -n "$identifier" ]] || fail "the package holds no desktop entry"
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/bin/velmora "./usr/lib/$multiarch/velmora/libvelmora-web-process.so" \
    "./usr/share/applications/$identifier.desktop" "./usr/share/metainfo/$identifier.metainfo.xml" \
    ./usr/share/velmora/ ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.gz \
    ./usr/share/icons/hicolor/{32x32,48x48,64x64,128x128,256x256}/apps/velmora.png; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
ok "program, extension, desktop entry, metainfo, resource folder, copyright, changelog and icons 32 to 256"

step "installing it: apt-get install -y ./$(basename "$deb")"
installed_packages >"$work/before.txt"
installed_by_us=(velmora) # from here on, the clean-up removes it
(cd "$work" && apt_get install "./$(basename "$deb")") >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get could not install the package"
}
installed_packages >"$work/after-install.txt"
mapfile -t brought_in < <(comm -13 "$work/before.txt" "$work/after-install.txt" | grep -v '^velmora:' | sed 's/:.*//')
installed_by_us+=("${brought_in[@]}")
is_installed || fail "dpkg does not list velmora as installed"
ok "installed$( ((${#brought_in[@]})) && echo ", with ${brought_in[*]}")"

step "the installed files"
[[ -x /usr/bin/velmora ]] || fail "/usr/bin/velmora is not an executable"
markers=$(grep -ao 'VELMORA_PACKAGE_TAG_VAR_DEB' /usr/bin/velmora | wc -l)
[[ "$markers" == 1 ]] && ! grep -aq 'VELMORA_PACKAGE_TAG_VAR_UNK' /usr/bin/velmora ||
    fail "the installed program does not carry the DEB marker exactly once"
ok "/usr/bin/velmora carries the package-kind marker DEB once"
desktop-file-validate "/usr/share/applications/$identifier.desktop" || fail "the desktop entry does not validate"
ok "desktop-file-validate: /usr/share/applications/$identifier.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$identifier.metainfo.xml" >"$work/appstream.txt" 2>&1 || {
    cat "$work/appstream.txt" >&2
    fail "the AppStream metadata does not validate"
}
ok "appstreamcli validate: $(tail -n1 "$work/appstream.txt")"
for size in 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png
    [[ $(identify -format '%wx%h' "$icon") == "${size}x${size}" ]] || fail "$icon is not $size pixels square"
done
ok "icons: 32, 48, 64, 128 and 256 pixels"

step "running /usr/bin/velmora under Xvfb against $page_url"
(cd tests/package && VELMORA_SHELL=/usr/bin/velmora flock /tmp/velmora-e2e.lock \
    python3 -m unittest -v test_installed_package) || fail "the installed shell failed its run"
ok "the installed shell answers bundle_type \"deb\" and its window class is $identifier"

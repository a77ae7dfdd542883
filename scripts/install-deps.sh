#!/usr/bin/env bash
# Installs the Debian packages the build, tests, demo and benchmarks need; skips what is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  nlohmann-json3-dev libjpeg62-turbo-dev libturbojpeg0-dev liblcms2-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-randr0-dev libxcb-res0-dev
  libxcb-damage0-dev libxcb-xfixes0-dev libxcb-render0-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  xvfb x11-xserver-utils ffmpeg imagemagick
  python3-jsonschema man-db groff-base dpkg-dev binutils
  weston xwayland metacity i3-wm fluxbox xsettingsd
  nodejs python3-pytest python3-venv
  libpipewire-0.3-dev libsystemd-dev libwayland-dev wayland-protocols plasma-wayland-protocols
  pipewire pipewire-bin wireplumber dbus-x11
  gnome-shell mutter xdg-desktop-portal xdg-desktop-portal-gnome dconf-service libglib2.0-bin
  kwin-wayland xdg-desktop-portal-kde qtwayland5 libkf5service-bin dbus-daemon
  qml-module-org-kde-kirigami2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtgraphicaleffects qml-module-org-kde-pipewire libtaskmanager6abi1
)
# npm comes with NodeSource's nodejs and as a package of its own with Debian's; asking for the
# package beside NodeSource's would clash with it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package present"
else
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The KDE portal's window picker is QML that imports a few pieces Debian ships only inside
# plasma-workspace (its task manager plugin, the system dialog and the Breeze look-and-feel's
# dialog frame), whose dependencies make 174 packages and 463 MB. The KDE tests take those few
# files (about 1 MB) from the two packages of the version installed beside them, unpacked into a
# folder of their own that no program outside the tests looks at.
plasma_dialog=/opt/kelm-test-deps/plasma-dialog
plasma_version=$(dpkg-query -W -f='${Version}' libtaskmanager6abi1)
if [ "$(cat "$plasma_dialog/version" 2>/dev/null)" != "$plasma_version" ]; then
  echo "install-deps: unpacking the KDE picker's pieces of plasma-workspace $plasma_version"
  work=$(mktemp -d)
  download() {
    (cd "$work" && apt-get download -qq "plasma-workspace=$plasma_version" \
       "plasma-workspace-data=$plasma_version" 2>/dev/null)
  }
  # Package lists older than the installed version know no file of it: read them anew once.
  download || { "${sudo_cmd[@]}" apt-get update -qq && download; }
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
  lib="$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt5"
  staged="$work/plasma-dialog"
  mkdir -p "$staged/qml/org/kde/plasma/workspace" "$staged/plugins/kpackage" \
    "$staged/share/plasma/look-and-feel"
  cp -r "$lib/qml/org/kde/taskmanager" "$staged/qml/org/kde/"
  cp -r "$lib/qml/org/kde/plasma/lookandfeel" "$staged/qml/org/kde/plasma/"
  cp -r "$lib/qml/org/kde/plasma/workspace/dialogs" "$staged/qml/org/kde/plasma/workspace/"
  cp -r "$lib/plugins/kpackage/packagestructure" "$staged/plugins/kpackage/"
  cp -r "$work/root/usr/share/plasma/look-and-feel/org.kde.breeze.desktop" \
    "$staged/share/plasma/look-and-feel/"
  echo "$plasma_version" >"$staged/version"
  "${sudo_cmd[@]}" rm -rf "$plasma_dialog"
  "${sudo_cmd[@]}" mkdir -p "$(dirname "$plasma_dialog")"
  "${sudo_cmd[@]}" cp -r "$staged" "$plasma_dialog"
  rm -rf "$work"
fi

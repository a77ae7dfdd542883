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

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that the named make targets need
# and this machine lacks; a machine that has everything installs nothing.
#   usage: tools/install_deps.sh run|test|bench|format|fuzz|python ...
# A tool counts as present when its command is on PATH (whatever installed
# it); a library or Python module when its Debian package is installed.
set -euo pipefail

missing=()
need_command() {  # need_command COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || missing+=("$2")
}
need_package() {
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
}

need_build_tools() {
  need_command g++ g++
  need_command cmake cmake
  need_command make make
}

# The Python package: its engine is built against Debian's python3 and
# pybind11, and pip installs it into a virtual environment that sees
# Debian's pandas; run_many's progress bar is tqdm's, and a notebook's
# kernel is ipykernel's.
need_python_package() {
  need_command git git
  need_package python3-dev pybind11-dev python3-pybind11 python3-setuptools python3-wheel python3-pip \
    python3-venv python3-pandas python3-tqdm python3-ipywidgets python3-ipykernel
}

for target in "$@"; do
  case "$target" in
    run)
      need_build_tools
      ;;
    test)
      need_build_tools
      need_package libgtest-dev libbenchmark-dev python3-matplotlib python3-pandas python3-pytest \
        python3-dendropy python3-nbclient  # the example notebook, run headless
      need_command snakemake snakemake
      need_python_package
      ;;
    python)
      need_build_tools
      need_python_package
      ;;
    bench)
      need_build_tools
      need_package libbenchmark-dev python3-matplotlib  # the plot of the study sizes
      ;;
    format)
      need_command clang-format-14 clang-format-14  # one version: formats differ between them
      ;;
    fuzz)
      need_command clang++-14 clang-14  # the compiler that matches the runtime below
      need_package libclang-rt-14-dev
      ;;
    *)
      echo "install_deps.sh: unknown target '$target' (run, test, bench, format, fuzz or python)" >&2
      exit 2
      ;;
  esac
done

if ((${#missing[@]} == 0)); then exit 0; fi
# One package can be asked for by several targets.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "install_deps.sh: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"

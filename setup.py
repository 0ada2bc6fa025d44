"""Builds the package nkoee: its pure-Python modules from python/nkoee, and its
engine, nkoee._engine, by CMake from the same library as the program.

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation .

Everything it needs comes from Debian's packages (tools/install_deps.sh python);
no package index is asked.
"""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Builds the module's CMake target optimised, for the interpreter that installs."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DNKOEE_BUILD_TESTS=OFF", "-DNKOEE_BUILD_PYTHON=ON",
                        f"-DPYTHON_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", ext.target,
                        "-j", str(os.cpu_count() or 1)], check=True)
        built = os.path.join(build, "python", *ext.name.split(".")[:-1],
                             os.path.basename(self.get_ext_fullpath(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    packages=["nkoee"],
    # The program's interface as --describe prints it, which the readers use.
    package_data={"nkoee": ["interface.json"]},
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("nkoee._engine", "nkoee_engine")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)

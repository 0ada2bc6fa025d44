# The commands of the README and docs/options.md.
JOBS := $(shell nproc)
# Every Google Benchmark program; run_bench, which runs the whole program, goes last.
MICRO_BENCHES := $(filter-out run_bench,$(basename $(notdir $(wildcard bench/*_bench.cpp))))

.PHONY: run test sanitize bench bench-python fuzz cluster-test format

# An optimised build, then the default experiment in run/.
run:
	tools/install_deps.sh run
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF
	cmake --build build/release -j$(JOBS)
	mkdir -p run
	cd run && ../build/release/nk-oee

# The test build keeps assertions on and fails on any warning; benchmarks are
# built so they keep compiling.
test:
	tools/install_deps.sh test
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNKOEE_BUILD_TESTS=ON -DNKOEE_BUILD_BENCH=ON \
	  -DNKOEE_WERROR=ON
	cmake --build build/test -j$(JOBS)
	cd build/test && ctest --output-on-failure -j$(JOBS)

# An optimised build of the program and the benchmarks, every micro-benchmark,
# then the runs a study makes, each against its draw floor, the scaling table
# and the study sizes, whose table and log-log plot go to docs/.
bench:
	tools/install_deps.sh bench
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF -DNKOEE_BUILD_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	set -e; for b in $(MICRO_BENCHES); do echo; echo "== $$b"; build/bench/$$b; done
	@echo
	build/bench/run_bench build/bench/nk-oee docs/study_sizes.csv
	$(PYTHON) tools/plot_study_sizes.py docs/study_sizes.csv docs/study_sizes.png

# A run through the Python package beside the same run of the program, each
# built as its users get it (the program as `make run` builds it, the package
# as pip builds it), and replicates in threads beside processes.
bench-python:
	tools/install_deps.sh run python
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF
	cmake --build build/release -j$(JOBS)
	cmake -S . -B build/python -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF -DNKOEE_BUILD_PYTHON=ON \
	  -DPYTHON_EXECUTABLE=/usr/bin/python3
	cmake --build build/python -j$(JOBS) --target nkoee_engine
	PYTHONPATH=build/python/python /usr/bin/python3 tools/python_bench.py --binary build/release/nk-oee

# The whole suite (long runs shortened), then a soak of random small runs, all
# built with the address, leak and undefined-behaviour sanitizers; the first
# finding ends the process that made it, and with it the target.
# The soak draws the same configurations every time unless SOAK_SEED is
# given, so that the target passes or fails alike on every machine.
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
SOAK_SEED ?= 1
sanitize:
	tools/install_deps.sh test
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNKOEE_BUILD_TESTS=ON -DNKOEE_SANITIZE=ON
	cmake --build build/sanitize -j$(JOBS)
	cd build/sanitize && $(SANITIZE_ENV) ctest --output-on-failure -j$(JOBS)
	$(SANITIZE_ENV) python3 tools/soak.py --binary build/sanitize/nk-oee --count 25 --seed $(SOAK_SEED) --jobs $(JOBS)

# The command line and the checkpoint reader under libFuzzer and the
# sanitizers, for a minute each (clang 14, installed when missing); any
# finding fails.
fuzz:
	bash fuzz/run_fuzz.sh

# The workflow's SLURM profile end to end on a real single-node cluster that
# tools/slurm_cluster.sh installs (when missing), starts as root in a scratch
# directory and stops again; a few minutes, most of them the run that the
# cluster kills at its time limit and the rerun of it.
PYTHON ?= /usr/bin/python3
cluster-test:
	tools/install_deps.sh test
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF
	cmake --build build/release -j$(JOBS)
	tools/slurm_cluster.sh -- $(PYTHON) tests/tools/cluster_test.py $(CURDIR)/build/release/nk-oee $(CURDIR)

# Formats every C++ file with the repository's .clang-format (clang-format 14).
format:
	tools/check_format.sh --fix

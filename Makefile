# The commands of the README.
JOBS := $(shell nproc)
# Every Google Benchmark program; run_bench, which runs the whole program, goes last.
MICRO_BENCHES := $(filter-out run_bench,$(basename $(notdir $(wildcard bench/*_bench.cpp))))

.PHONY: run test sanitize bench

# An optimised build, then the default experiment in run/.
run:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF
	cmake --build build/release -j$(JOBS)
	mkdir -p run
	cd run && ../build/release/nk-oee

# The test build keeps assertions on; benchmarks are built so they keep compiling.
test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNKOEE_BUILD_TESTS=ON -DNKOEE_BUILD_BENCH=ON
	cmake --build build/test -j$(JOBS)
	cd build/test && ctest --output-on-failure -j$(JOBS)

# An optimised build of the program and the benchmarks, every micro-benchmark,
# then the default run against its draw floor and the scaling table.
bench:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNKOEE_BUILD_TESTS=OFF -DNKOEE_BUILD_BENCH=ON
	cmake --build build/bench -j$(JOBS)
	set -e; for b in $(MICRO_BENCHES); do echo; echo "== $$b"; build/bench/$$b; done
	@echo
	build/bench/run_bench build/bench/nk-oee

# The whole suite under the address and undefined-behaviour sanitizers.
sanitize:
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNKOEE_BUILD_TESTS=ON -DNKOEE_SANITIZE=ON
	cmake --build build/sanitize -j$(JOBS)
	cd build/sanitize && ctest --output-on-failure -j$(JOBS)

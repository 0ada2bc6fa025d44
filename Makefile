# The two set-up commands of the README.
JOBS := $(shell nproc)

.PHONY: run test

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

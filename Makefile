# Every target installs what it needs first (scripts/install-deps is a no-op
# when everything is present).
JOBS ?= $(shell nproc)
SECONDS ?= 30
CMAKE_FLAGS ?=

.PHONY: deps build test sanitize tsan bench demo fuzz clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLENT_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j $(JOBS)

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLENT_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLENT_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-release -j $(JOBS)
	bench/run-all build-release

fuzz: deps
	scripts/run-fuzz $(SECONDS)

demo: build
	./build/engine/vl-engine stream --query examples/sales.vl

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz

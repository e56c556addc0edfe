# Orvane — front door.
#   make run    install what is missing, build, run the management server and the host window
#   make test   install what is missing, build, run every test
#   make bench  run the benchmarks
#   make preview  the page in an ordinary browser, its terminal on the server's relay
#   make fuzz   run each libFuzzer target for FUZZ_SECONDS (default 60)
#   make package  the Linux package (.deb) of the release build
.PHONY: all deps build build-unit build-release build-fuzz package run preview test test-unit test-node test-e2e bench fuzz clean format

JOBS ?= $(shell nproc)
RELEASE := build/release
UNIT := build/unit
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
# Unity builds compile each library's sources in batches: a clean build (CI's)
# instantiates Beast's and Asio's templates once per batch instead of once per
# file, and takes well under half the time. A change to one file recompiles its
# batch: UNITY=OFF builds file by file.
UNITY ?= ON

all: build

deps:
	@scripts/install-deps

build-release: deps
	@scripts/configure $(RELEASE) -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_HOST=ON -DORVANE_BUILD_SERVER=ON -DORVANE_SERVER_URL=http://localhost:8787
	@ninja -C $(RELEASE) -j$(JOBS)

build-unit: deps
	@scripts/configure $(UNIT) -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_HOST=ON -DORVANE_BUILD_SERVER=ON
	@ninja -C $(UNIT) -j$(JOBS)

# libFuzzer needs clang; its own build directory, every library instrumented.
# Only the fuzz targets and what they link are built there (no window, no page).
build-fuzz: deps
	@scripts/configure $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_HOST=ON -DORVANE_BUILD_SERVER=ON
	@ninja -C $(FUZZ) -j$(JOBS) fuzzers

build: build-release

# The Linux package (.deb) of the release build, in build/release/.
package: build-release
	@cd $(RELEASE) && cpack -G DEB

run: build-release
	@scripts/run

preview: build-release
	@scripts/preview

test: build-release build-unit
	@scripts/test

fuzz: build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

bench: build-release
	@ninja -C $(RELEASE) -j$(JOBS) bench_helpers
	@scripts/bench

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf build

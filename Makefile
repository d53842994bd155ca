# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build clang test run bench soak clean

all: build

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/release -j $(JOBS)

# The tree must also build warning-free with clang (the fuzz targets need it).
clang: bootstrap
	cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build/clang -j $(JOBS)

test: bootstrap clang
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	scripts/run build/release

bench: build
	bench/run build/release

# Minutes per soak: lychgate under guests and logins, ate under test stations.
SOAK_MINUTES ?= 10
SOAK_ATE_MINUTES ?= 5
soak: build
	soak/run.sh build/release --minutes $(SOAK_MINUTES) --ate-minutes $(SOAK_ATE_MINUTES)

clean:
	rm -rf build

# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build clang test run bench fuzz soak clean bootstrap-cross cross test-cross deb

all: build

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/release -j $(JOBS)

# The tree must also build warning-free with clang; this build is also the
# fuzz build (libFuzzer, ASan, UBSan), so the fuzz targets come with it.
clang: bootstrap
	cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON
	cmake --build build/clang -j $(JOBS)

# The fuzz targets run a fixed number of executions each, so they never rot.
# ctest-brief prints a line per test program and a failed test in full; the
# last line adds up both runs.
test: bootstrap clang
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	rm -f build/test-tally
	scripts/ctest-brief --tally build/test-tally --kind "fuzz smoke runs" \
		--test-dir build/clang --output-on-failure -j $(JOBS) -L fuzz
	scripts/ctest-brief --tally build/test-tally --kind tests \
		--test-dir build/asan --output-on-failure -j $(JOBS) --timeout 300
	scripts/ctest-brief --total build/test-tally
	@echo "screenshots of the browser test: build/asan/artefacts/browser/"

# The Debian packages (debian/): dpkg-buildpackage on a copy of the tree, so
# that its build and its files stay in build/deb; then lintian on them.
deb: bootstrap
	rm -rf build/deb
	mkdir -p build/deb/src
	rsync -a --exclude=/build --exclude=/run --exclude=/.git ./ build/deb/src/lychgate/
	cd build/deb/src/lychgate && dpkg-buildpackage -us -uc -b -j$(JOBS)
	mv build/deb/src/*.deb build/deb/src/*.changes build/deb/src/*.buildinfo build/deb/
	lintian --fail-on error build/deb/*.changes

# Every fuzz target for SECONDS seconds, JOBS at a time: `make fuzz SECONDS=600`.
SECONDS ?= 60
fuzz: clang
	scripts/fuzz --seconds $(SECONDS) -j $(JOBS) build/clang

# `make run NETNS=dev2 GUEST=guest2 INTERNET=inet2 ROOT=run/dev2`: a second device beside the first.
NETNS ?= fwdev
GUEST ?= fwguest
INTERNET ?= internet
ROOT ?= run/device
run: build
	scripts/run --netns $(NETNS) --guest $(GUEST) --internet $(INTERNET) --root $(ROOT) build/release

bench: build
	bench/run build/release

# Minutes per soak: lychgate under guests and logins, ate under test stations.
SOAK_MINUTES ?= 10
SOAK_ATE_MINUTES ?= 5
soak: build
	soak/run.sh build/release --minutes $(SOAK_MINUTES) --ate-minutes $(SOAK_ATE_MINUTES)

# The router targets: Debian's cross compilers and the target libraries
# through multiarch (cmake/toolchains/); the unit tests run under qemu-user.
CROSS_TARGETS = armhf aarch64

bootstrap-cross:
	scripts/bootstrap-cross

cross: $(CROSS_TARGETS:%=cross-%)

$(CROSS_TARGETS:%=cross-%): cross-%: bootstrap-cross
	cmake -S . -B build/cross-$* -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/$*.cmake
	$(MAKE) -C build/cross-$* -j $(JOBS) lychgate ate
	$(MAKE) -C build/cross-$*/tests/unit -j $(JOBS)

# Tests labelled no-qemu need what qemu-user does not emulate (see the label).
test-cross: cross
	for t in $(CROSS_TARGETS); do \
		ctest --test-dir build/cross-$$t/tests/unit --output-on-failure -j $(JOBS) --timeout 300 -LE no-qemu || exit 1; \
	done

clean:
	rm -rf build

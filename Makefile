# Entry points of mirn-tools. Every target installs what is missing first (scripts/install-deps).
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

CMAKE_RELEASE = cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
CMAKE_ASAN    = cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DMIRN_SANITIZE=ON
CMAKE_BENCH   = cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DMIRN_BENCH=ON -DMIRN_TESTS=OFF
CMAKE_FUZZ    = cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRN_FUZZ=ON -DMIRN_TESTS=OFF \
                -DCMAKE_CXX_COMPILER=clang++-16

.PHONY: all deps build test test-release test-asan bench fuzz demo install clean

all: build

deps:
	@scripts/install-deps

build: deps
	$(CMAKE_RELEASE) >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

# Every test twice: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build.
test: deps
	$(MAKE) test-release
	$(MAKE) test-asan

test-release:
	$(CMAKE_RELEASE) >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	$(CMAKE_BENCH) >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	bench/run $(BUILD)/bench

fuzz: deps
	$(CMAKE_FUZZ) >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	fuzz/run $(BUILD)/fuzz $(FUZZ_SECONDS)

demo: build
	@if [ -x $(BUILD)/release/mirnsim ] && [ -x $(BUILD)/release/mirntop ]; then \
	  scripts/demo $(BUILD)/release; \
	else \
	  echo "demo: the simulated node and the monitor are not built yet; try: $(BUILD)/release/mirnctl --help"; \
	fi

install: build
	install -D -m 0755 $(BUILD)/release/mirnctl $(DESTDIR)$(PREFIX)/bin/mirnctl
	@if [ -x $(BUILD)/release/mirntop ]; then \
	  install -D -m 0755 $(BUILD)/release/mirntop $(DESTDIR)$(PREFIX)/bin/mirntop; fi

clean:
	rm -rf $(BUILD)

# Entry points of mirn-tools. Every target first installs the Debian packages it needs that are missing
# (scripts/install-deps with the sets it needs): building and the demo need only the build set, testing adds
# the test set.
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

# build/release holds the programs; the tests are added to it by the test targets only, so that building
# and installing need none of the test packages.
CMAKE_RELEASE = cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
CMAKE_ASAN    = cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DMIRN_SANITIZE=ON
CMAKE_BENCH   = cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DMIRN_BENCH=ON -DMIRN_TESTS=OFF
CMAKE_FUZZ    = cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRN_FUZZ=ON -DMIRN_TESTS=OFF \
                -DCMAKE_CXX_COMPILER=clang++-16

.PHONY: all deps deps-test build test test-release test-asan bench fuzz demo install uninstall deb clean

all: build

deps:
	@scripts/install-deps build

deps-test:
	@scripts/install-deps build test

build: deps
	$(CMAKE_RELEASE) -DMIRN_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

# Every test twice: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build.
test: deps-test
	$(MAKE) test-release
	$(MAKE) test-asan

test-release:
	$(CMAKE_RELEASE) -DMIRN_TESTS=ON >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE_ASAN) >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps build bench
	$(CMAKE_BENCH) >/dev/null
	cmake --build $(BUILD)/bench -j $(JOBS)
	bench/run $(BUILD)/bench

fuzz:
	@scripts/install-deps build fuzz
	$(CMAKE_FUZZ) >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	fuzz/run $(BUILD)/fuzz $(FUZZ_SECONDS)

# The monitor is full-screen: the terminal is checked before anything is installed or built.
demo:
	@scripts/demo --check-terminal
	@$(MAKE) --no-print-directory build
	scripts/demo $(BUILD)/release

# Programs, man pages and completions under $(PREFIX) (and $(DESTDIR)); the list of installed files is
# kept in $(BUILD)/release/install_manifest.txt for uninstall (with the same DESTDIR).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)/release --prefix $(PREFIX)

uninstall:
	@if [ ! -f $(BUILD)/release/install_manifest.txt ]; then \
	  echo "uninstall: nothing recorded in $(BUILD)/release/install_manifest.txt"; exit 1; fi
	@# The manifest lists the paths under PREFIX; give the same DESTDIR as to install.
	while IFS= read -r f || [ -n "$$f" ]; do \
	  case "$$f" in "$(DESTDIR)"/*) ;; *) f="$(DESTDIR)$$f" ;; esac; \
	  rm -f -- "$$f"; \
	done < $(BUILD)/release/install_manifest.txt
	rm -f $(BUILD)/release/install_manifest.txt

# The Debian package mirn-tools, built by scripts/build-deb with dpkg-buildpackage from a copy of the
# sources in $(BUILD)/deb (so the tree stays clean), with the checkout's revision; the .deb ends up there.
deb:
	@scripts/install-deps build deb
	DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" scripts/build-deb . $(BUILD)/deb
	@ls -1 $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD)

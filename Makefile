# The front door. CMake does the building underneath:
#   build/host   the console stub, the builder, the packer, tests and benchmarks
#   build/win32  the Windows stub and the Wine driver (mingw cross build)
#   build/asan   the unit tests under AddressSanitizer and UBSan
#   build/fuzz   the libFuzzer targets (clang)
# Everything that ships lands in build/bin.

JOBS ?= 2
BUILD := build
BIN := $(BUILD)/bin
CMAKE_HOST := cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=Release
CMAKE_WIN32 := cmake -S . -B $(BUILD)/win32 -DCMAKE_BUILD_TYPE=MinSizeRel \
	-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTSFX_PACKER=$(abspath $(BUILD)/host/tsfx-pack)

.PHONY: all host win32 asan fuzz deps demo test test-large unit-test e2e-test bench fuzz-run clean

all: host win32
	@mkdir -p $(BIN)
	@cp $(BUILD)/host/tsfx $(BUILD)/host/tsfx-build $(BUILD)/win32/tsfx.exe $(BUILD)/win32/tsfx-build.exe \
		$(BUILD)/win32/tsfx-drive.exe $(BUILD)/win32/tsfx-recorder.exe $(BIN)/
	@echo "built: $(BIN)/tsfx.exe $(BIN)/tsfx $(BIN)/tsfx-build $(BIN)/tsfx-build.exe $(BIN)/tsfx-drive.exe" \
		"$(BIN)/tsfx-recorder.exe"

host:
	@test -f $(BUILD)/host/CMakeCache.txt || $(CMAKE_HOST)
	cmake --build $(BUILD)/host -j$(JOBS)

win32: host
	@test -f $(BUILD)/win32/CMakeCache.txt || $(CMAKE_WIN32)
	cmake --build $(BUILD)/win32 -j$(JOBS)

asan:
	@test -f $(BUILD)/asan/CMakeCache.txt || cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug \
		-DTSFX_SANITIZE=ON -DTSFX_TESTS_ONLY=ON
	cmake --build $(BUILD)/asan -j$(JOBS) --target tsfx-tests

fuzz:
	@test -f $(BUILD)/fuzz/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSFX_FUZZ=ON \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
	cmake --build $(BUILD)/fuzz -j$(JOBS)

deps:
	@scripts/deps

# The main job: make a sample package for each stub and run it.
demo: deps all
	scripts/demo

# Every test: unit tests (plain and sanitized), console and Wine end to end, a fuzz smoke run.
test: deps all asan fuzz
	scripts/run-tests

# Packages over a GiB, under Wine: slow, so not part of `make test`.
test-large: deps all
	/usr/bin/python3 -m pytest -q -s -p no:cacheprovider --large -m large tests/e2e

# Speed side by side: the inflater and CRC-32, then whole extraction against
# unzip, 7z and Python. CORPUS=DIR takes the shared perf corpus's archives.
bench: host
	$(BUILD)/host/tsfx-bench
	python3 bench/extract_bench.py $(if $(CORPUS),--corpus $(CORPUS))

# A longer fuzzing session: make fuzz-run SECONDS=300
SECONDS ?= 300
fuzz-run: fuzz
	scripts/fuzz $(SECONDS)

# The builder, its stubs (and the builder for Windows, to copy there), its
# manual page and the README: make install [PREFIX=/usr/local] [DESTDIR=...].
# The installed builder finds the stubs in ../share/tsfx from its own folder.
PREFIX ?= /usr/local
DATADIR = $(DESTDIR)$(PREFIX)/share
install: all
	install -d $(DESTDIR)$(PREFIX)/bin $(DATADIR)/tsfx $(DATADIR)/man/man1 $(DATADIR)/doc/tsfx
	install -m 755 $(BIN)/tsfx-build $(DESTDIR)$(PREFIX)/bin/
	install -m 755 $(BIN)/tsfx $(DATADIR)/tsfx/
	install -m 644 $(BIN)/tsfx.exe $(BIN)/tsfx-build.exe $(DATADIR)/tsfx/
	install -m 644 doc/tsfx-build.1 $(DATADIR)/man/man1/
	install -m 644 README.md $(DATADIR)/doc/tsfx/

# A Debian package of the same, built with dpkg-deb: build/tsfx_VERSION_ARCH.deb.
deb: all
	scripts/make-deb

clean:
	rm -rf $(BUILD)

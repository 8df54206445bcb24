# A thin layer over the CMake presets: `make run` and `make test` are all a
# newcomer needs. Each configuration is written once, in CMakePresets.json.
JOBS ?= $(shell nproc)
WERROR ?= OFF
# 1: fail when the Windows cross compiler or Wine is missing (CI sets it).
REQUIRE_WINDOWS ?= 0

MINGW_CXX := x86_64-w64-mingw32-g++-posix
WINE := /usr/lib/wine/wine64
HAVE_MINGW := $(shell command -v $(MINGW_CXX) >/dev/null && echo 1)
HAVE_WINE := $(shell [ -x $(WINE) ] && echo 1)

# $(call configure,PRESET) and $(call build,PRESET,TARGETS)
configure = cmake --preset $(1) -DMATICE_WERROR=$(WERROR) >/dev/null
build = cmake --build --preset $(1) -j $(JOBS) $(if $(2),--target $(2))
# $(call build_and_test,PRESET): configure, build all, run every test.
define build_and_test
	$(call configure,$(1))
	$(call build,$(1))
	ctest --preset $(1) -j $(JOBS)
endef

.PHONY: run test test-linux test-windows test-clang sanitize test-native fuzz tidy \
        format-check exhaustive package bench clean

# The program alone (cmake, make and a C++17 compiler), on inputs/MATICE.TXT.
run:
	$(call configure,linux)
	$(call build,linux,matice)
	build/linux/matice

test: test-linux test-windows

test-linux:
	$(call build_and_test,linux)

test-windows:
ifeq ($(HAVE_MINGW)$(HAVE_WINE),11)
	$(call build_and_test,windows)
else ifeq ($(REQUIRE_WINDOWS),1)
	@echo "Windows tests need the packages g++-mingw-w64-x86-64-posix and wine64." >&2; exit 1
else
	@echo "Windows tests skipped: install the packages g++-mingw-w64-x86-64-posix and wine64."
endif

# The Linux suite built with clang++, a second compiler.
test-clang:
	$(call build_and_test,clang)

# The whole suite in a debug build with AddressSanitizer and UBSan.
sanitize:
	$(call build_and_test,sanitize)

# The suite built for this machine's own processor, with FMA where it has it:
# the product must round the same. Generic tuning, because some -march tunings
# (znver2) avoid fusing a reduction like ours even when allowed, which would
# leave the check with nothing to catch.
test-native:
	$(call build_and_test,native)

# The input fuzzer for FUZZ_SECONDS, from the seeds in fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	$(call configure,fuzz)
	$(call build,fuzz)
	rm -rf build/fuzz/corpus && cp -r fuzz/corpus build/fuzz/corpus
	build/fuzz/fuzz/fuzz_input -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=10 \
	  -rss_limit_mb=4096 -print_final_stats=1 build/fuzz/corpus

# clang-tidy over the program's sources (the Windows layer needs Windows headers).
tidy:
	$(call configure,linux)
	clang-tidy -p build/linux --quiet $(filter-out src/platform_win32.cpp,$(wildcard src/*.cpp))

SOURCES := $(wildcard src/*.cpp src/*.h tests/*.cpp tests/unit/*.cpp tests/unit/*.h fuzz/*.cpp bench/*.cpp)
format-check:
	clang-format --dry-run -Werror $(SOURCES)

# The entry formatter against printf over all 2^32 floats, on all cores.
exhaustive:
	$(call configure,linux)
	$(call build,linux,entry_sweep)
	build/linux/tests/entry_sweep 1

# Release archives for Linux and, with the cross compiler, Windows; each is
# unpacked and run once to check it.
package:
	$(call configure,linux)
	$(call build,linux,matice)
	cd build/linux && cpack
	python3 tests/check_package.py build/linux/packages/matice-*-linux-*.tar.gz
ifeq ($(HAVE_MINGW),1)
	$(call configure,windows)
	$(call build,windows,matice)
	cd build/win64 && cpack
	$(if $(HAVE_WINE),python3 tests/check_package.py build/win64/packages/matice-*-win64.zip build/win64/wine-run)
else
	@echo "Windows package skipped: install the package g++-mingw-w64-x86-64-posix."
endif

# A whole 20 x 20 run against a static one-line C++ program, on Linux and,
# with the cross compiler and Wine, on Windows under Wine.
LINUX_BENCH := build/linux/matice build/linux/bench/bench_floor \
  build/linux/bench/bench_file_work build/linux/bench/bench_interleave
bench:
	$(call configure,linux)
	$(call build,linux,matice bench_floor bench_file_work bench_interleave)
ifeq ($(HAVE_MINGW)$(HAVE_WINE),11)
	$(call configure,windows)
	$(call build,windows,matice bench_floor)
	python3 bench/run.py $(LINUX_BENCH) \
	  --windows build/win64/matice.exe build/win64/bench/bench_floor.exe --wine-prefix build/win64/wineprefix
else
	python3 bench/run.py $(LINUX_BENCH)
endif

clean:
	rm -rf build

# A thin layer over the CMake presets: `make run` and `make test` are all a
# newcomer needs. Each configuration is written once, in CMakePresets.json.
JOBS ?= $(shell nproc)
WERROR ?= OFF
# 1: fail when the Windows cross compiler or Wine is missing (CI sets it).
REQUIRE_WINDOWS ?= 0

# make's own "Entering directory" lines say nothing here.
MAKEFLAGS += --no-print-directory

# The cross compiler and Wine, as the Windows toolchain file names them.
TOOLCHAIN := cmake/mingw-w64-x86_64.cmake
toolchain_value = $(shell sed -n 's/^set($(1) \(.*\))$$/\1/p' $(TOOLCHAIN))
MINGW_CXX := $(call toolchain_value,CMAKE_CXX_COMPILER)
WINE := $(call toolchain_value,CMAKE_CROSSCOMPILING_EMULATOR)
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
        format-check check-workflows exhaustive package bench clean

# The program alone (cmake, make and a C++17 compiler), on inputs/MATICE.TXT.
# The build says only what went wrong; then the program's own text. When the
# program fails, make fails too (make's own status is 2).
run:
	@$(call configure,linux)
	@$(call build,linux,matice) >/dev/null
	@build/linux/matice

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

# clang-tidy over the program's sources: the Linux build's, and with the
# cross compiler the Windows layer against MinGW's headers and libstdc++.
MINGW_GCC_DIR := $(firstword $(wildcard /usr/lib/gcc/x86_64-w64-mingw32/*-posix))
WIN32_TIDY_ARGS := --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ \
  $(foreach dir,include/c++ include/c++/x86_64-w64-mingw32 include/c++/backward, \
    --extra-arg=-isystem$(MINGW_GCC_DIR)/$(dir))
tidy:
	$(call configure,linux)
	clang-tidy -p build/linux --quiet $(filter-out %_win32.cpp,$(wildcard src/*.cpp src/platform/*.cpp))
ifeq ($(HAVE_MINGW),1)
	$(call configure,windows)
	clang-tidy -p build/win64 --quiet $(WIN32_TIDY_ARGS) $(wildcard src/platform/*_win32.cpp)
else
	@echo "Windows sources not tidied: install the package g++-mingw-w64-x86-64-posix."
endif

SOURCES := $(wildcard src/*.cpp src/*.h src/platform/*.cpp src/platform/*.h tests/*.cpp tests/unit/*.cpp tests/unit/*.h fuzz/*.cpp bench/*.cpp)
# clang-format over the C++, and pyflakes (Debian's pyflakes3) over the Python.
format-check:
	clang-format --dry-run -Werror $(SOURCES)
	pyflakes3 tests bench

# The GitHub workflows against the workflow schema, with a validator from npm,
# and their commands against the Makefile's targets and the presets; a
# workflow broken on purpose must fail each, so that the checks can fail.
VALIDATOR := build/tools/node_modules/.bin/action-validator
check-workflows:
	@[ -x $(VALIDATOR) ] || npm install --silent --no-audit --no-fund --prefix build/tools @action-validator/cli@0.6.0 >/dev/null
	$(VALIDATOR) .github/workflows/*.yml
	@mkdir -p build/tools && sed 's/runs-on:/runs-onn:/' .github/workflows/ci.yml > build/tools/broken.yml
	@! $(VALIDATOR) build/tools/broken.yml >/dev/null 2>&1 || { echo "the validator passed a broken workflow" >&2; exit 1; }
	@echo "workflows valid"
	python3 tests/check_workflow_commands.py .github/workflows/*.yml
	@sed 's/--preset msvc/--preset msvcc/' .github/workflows/ci.yml > build/tools/renamed.yml
	@! python3 tests/check_workflow_commands.py build/tools/renamed.yml >/dev/null || { echo "the command check passed a renamed preset" >&2; exit 1; }

# The entry formatter against printf over all 2^32 floats, on all cores.
exhaustive:
	$(call configure,linux)
	$(call build,linux,entry_sweep)
	build/linux/tests/entry_sweep 1 --progress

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
# with the cross compiler and Wine, on Windows under Wine (bench/README.md).
bench:
	$(call configure,linux)
	$(call build,linux,bench_programs)
ifeq ($(HAVE_MINGW)$(HAVE_WINE),11)
	$(call configure,windows)
	$(call build,windows,bench_programs)
	python3 bench/run.py build/linux --windows build/win64
else
	python3 bench/run.py build/linux
endif

clean:
	rm -rf build

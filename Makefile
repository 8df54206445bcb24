# A thin layer over CMake: `make run` and `make test` are all a newcomer needs.
JOBS ?= $(shell nproc)
WERROR ?= OFF
# 1: fail when the Windows cross compiler or Wine is missing (CI sets it).
REQUIRE_WINDOWS ?= 0

LINUX_BUILD := build/linux
WINDOWS_BUILD := build/win64
MINGW_CXX := x86_64-w64-mingw32-g++-posix
WINE := /usr/lib/wine/wine64

CTEST := ctest -j $(JOBS) --timeout 300 --output-on-failure
LINUX_CONFIGURE := cmake -S . -B $(LINUX_BUILD) -DCMAKE_BUILD_TYPE=Release
WINDOWS_CONFIGURE := cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
  -DMATICE_WERROR=$(WERROR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

# $(call build_and_test,FOLDER,CMAKE OPTIONS): configure, build all, run every test.
define build_and_test
	cmake -S . -B $(1) -DMATICE_WERROR=$(WERROR) $(2)
	cmake --build $(1) -j $(JOBS)
	cd $(1) && $(CTEST)
endef

.PHONY: run test test-linux test-windows package bench sanitize test-native fuzz tidy clean

run:
	$(LINUX_CONFIGURE)
	cmake --build $(LINUX_BUILD) --target matice -j $(JOBS)
	$(LINUX_BUILD)/matice

test: test-linux test-windows

test-linux:
	$(call build_and_test,$(LINUX_BUILD),-DCMAKE_BUILD_TYPE=Release)

test-windows:
	@if command -v $(MINGW_CXX) >/dev/null && [ -x $(WINE) ]; then \
	  $(WINDOWS_CONFIGURE) && \
	  cmake --build $(WINDOWS_BUILD) -j $(JOBS) && \
	  cd $(WINDOWS_BUILD) && $(CTEST); \
	elif [ "$(REQUIRE_WINDOWS)" = 1 ]; then \
	  echo "Windows tests need the packages g++-mingw-w64-x86-64-posix and wine64." >&2; exit 1; \
	else \
	  echo "Windows tests skipped: install the packages g++-mingw-w64-x86-64-posix and wine64."; \
	fi

# Release archives for Linux and, with the cross compiler, Windows; each is
# unpacked and run once to check it.
package:
	$(LINUX_CONFIGURE)
	cmake --build $(LINUX_BUILD) --target matice -j $(JOBS)
	cd $(LINUX_BUILD) && cpack
	python3 tests/check_package.py $(LINUX_BUILD)/packages/matice-*-linux-*.tar.gz
	@if command -v $(MINGW_CXX) >/dev/null; then \
	  $(WINDOWS_CONFIGURE) && \
	  cmake --build $(WINDOWS_BUILD) --target matice -j $(JOBS) && \
	  (cd $(WINDOWS_BUILD) && cpack) && \
	  if [ -x $(WINE) ]; then \
	    python3 tests/check_package.py $(WINDOWS_BUILD)/packages/matice-*-win64.zip $(WINDOWS_BUILD)/wine-run; \
	  fi; \
	else \
	  echo "Windows package skipped: install the package g++-mingw-w64-x86-64-posix."; \
	fi

clean:
	rm -rf build

# Times a whole 20 x 20 run against a static one-line C++ program.
bench:
	$(LINUX_CONFIGURE)
	cmake --build $(LINUX_BUILD) --target matice bench_floor -j $(JOBS)
	python3 bench/run.py $(LINUX_BUILD)/matice $(LINUX_BUILD)/bench/bench_floor

# The whole suite in a debug build with AddressSanitizer and UBSan.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
sanitize:
	$(call build_and_test,build/sanitize,-DCMAKE_BUILD_TYPE=Debug -DMATICE_STATIC=OFF \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)")

# The suite built for this machine's own processor, with FMA where it has it:
# the product must round the same. Generic tuning, because some -march tunings
# (znver2) avoid fusing a reduction like ours even when allowed, which would
# leave the check with nothing to catch.
test-native:
	$(call build_and_test,build/native,-DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS="-march=native -mtune=generic")

# The input fuzzer for FUZZ_SECONDS, from the seeds in fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
	  -DMATICE_STATIC=OFF -DMATICE_FUZZ=ON -DMATICE_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all"
	cmake --build build/fuzz --target fuzz_input -j $(JOBS)
	rm -rf build/fuzz/corpus && cp -r fuzz/corpus build/fuzz/corpus
	build/fuzz/fuzz/fuzz_input -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=10 \
	  -rss_limit_mb=4096 -print_final_stats=1 build/fuzz/corpus

# clang-tidy over the program's sources (the Windows layer needs Windows headers).
tidy:
	$(LINUX_CONFIGURE)
	clang-tidy -p $(LINUX_BUILD) --quiet $(filter-out src/platform_win32.cpp,$(wildcard src/*.cpp))

# A thin layer over CMake: `make run` and `make test` are all a newcomer needs.
JOBS ?= $(shell nproc)
WERROR ?= OFF
# 1: fail when the Windows cross compiler or Wine is missing (CI sets it).
REQUIRE_WINDOWS ?= 0

LINUX_BUILD := build/linux
WINDOWS_BUILD := build/win64
MINGW_CXX := x86_64-w64-mingw32-g++-posix
WINE := /usr/lib/wine/wine64

.PHONY: run test test-linux test-windows package bench clean

run:
	cmake -S . -B $(LINUX_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(LINUX_BUILD) --target matice -j $(JOBS)
	$(LINUX_BUILD)/matice

test: test-linux test-windows

test-linux:
	cmake -S . -B $(LINUX_BUILD) -DCMAKE_BUILD_TYPE=Release -DMATICE_WERROR=$(WERROR)
	cmake --build $(LINUX_BUILD) -j $(JOBS)
	cd $(LINUX_BUILD) && ctest -j $(JOBS) --timeout 300 --output-on-failure

test-windows:
	@if command -v $(MINGW_CXX) >/dev/null && [ -x $(WINE) ]; then \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release -DMATICE_WERROR=$(WERROR) \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake && \
	  cmake --build $(WINDOWS_BUILD) -j $(JOBS) && \
	  cd $(WINDOWS_BUILD) && ctest -j $(JOBS) --timeout 300 --output-on-failure; \
	elif [ "$(REQUIRE_WINDOWS)" = 1 ]; then \
	  echo "Windows tests need the packages g++-mingw-w64-x86-64-posix and wine64." >&2; exit 1; \
	else \
	  echo "Windows tests skipped: install the packages g++-mingw-w64-x86-64-posix and wine64."; \
	fi

clean:
	rm -rf build

# Times a whole 20 x 20 run against a static one-line C++ program.
bench:
	cmake -S . -B $(LINUX_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(LINUX_BUILD) --target matice bench_floor -j $(JOBS)
	python3 bench/run.py $(LINUX_BUILD)/matice $(LINUX_BUILD)/bench/bench_floor

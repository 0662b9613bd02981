# make run: set up, build and open the window. make test: set up, build, run every test.
# make docs: set up and build the HTML manual into build/release/docs/html.
JOBS ?= $(shell nproc)

.PHONY: setup build run test docs bench asan clean

setup:
	bash scripts/setup.sh

build: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@if [ -x build/release/window/quorvan ]; then build/release/window/quorvan; \
	else echo "The window is not built yet."; fi

test: build
	ctest --preset release -j $(JOBS)

docs: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target docs
	@echo "The manual: build/release/docs/html/index.html"

bench: build
	build/release/bench/engine/engine_bench
	bash scripts/with-display.sh build/release/bench/window/display_bench

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build

# The two commands of a fresh Debian 12 machine: `make run` and `make test`.
# Both install whatever is missing first; so does `make bench` (figures, not tests).

OUT        ?= out
# The test and demo builds talk to the fake cloud on this loopback origin.
CLOUD_URL  ?= http://127.0.0.1:18780
CMAKE_ARGS ?=

.PHONY: run test bench deps build program unit-test page-test fuzz-test e2e-test clean

# The demo needs only the program users run (and the page inside it): the
# tests and the test build are left for `make test`.
run: program
	./scripts/demo.sh $(OUT)

test: build
	$(MAKE) --no-print-directory unit-test page-test fuzz-test e2e-test

deps:
	./scripts/install-deps.sh
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
		npm ci --no-audit --no-fund; \
	fi

$(OUT)/build.ninja: | deps
	cmake -S . -B $(OUT) -G Ninja -DKORVANE_BUILD_E2E_PROGRAM=ON -DKORVANE_BUILD_TESTS=ON \
		-DKORVANE_CLOUD_BASE_URL=$(CLOUD_URL) $(CMAKE_ARGS)

build: deps $(OUT)/build.ninja
	cmake --build $(OUT)

program: deps $(OUT)/build.ninja
	cmake --build $(OUT) --target korvane

# The benchmark programs are built into the same tree once it is configured with them.
bench: deps $(OUT)/build.ninja
	@grep -q '^KORVANE_BUILD_BENCH:BOOL=ON' $(OUT)/CMakeCache.txt || cmake -S . -B $(OUT) -DKORVANE_BUILD_BENCH=ON
	cmake --build $(OUT)
	node bench/run.js

unit-test:
	ctest --test-dir $(OUT) --output-on-failure

page-test:
	npx svelte-kit sync
	npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
	npx vitest run

fuzz-test:
	./tests/fuzz/run.sh 10

e2e-test:
	node tests/e2e/run.js

clean:
	rm -rf $(OUT) build .svelte-kit

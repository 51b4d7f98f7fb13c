# Front door: `make demo` to see quarlo on the bundled example sessions,
# `make test` to build and run every test, `make install` to install it.
#
# Two build folders: BUILD holds the program users run (optimised, with
# debug information, no tests) and the benchmarks; TEST_BUILD holds the
# quick build of the program and its tests.
#
# `make test SANITIZE=address` builds the program and its tests with
# AddressSanitizer and UndefinedBehaviorSanitizer, `make test SANITIZE=thread`
# with ThreadSanitizer, each in a folder of its own (build-sanitize-address,
# build-sanitize-thread), and runs the suite there: the first fault a
# sanitizer finds ends the program that met it, and fails its test. Slower;
# CI runs the plain suite.
SANITIZE ?=
BUILD ?= build
TEST_BUILD ?= $(if $(SANITIZE),build-sanitize-$(SANITIZE),build-tests)
BUILD_TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make test` runs the suite once more in each of these zones (UTC-12 and
# UTC+14, the two ends of the world's clocks), so a test that passes only near
# UTC cannot land. A zone the system does not know would quietly be UTC, so
# each is checked first.
FAR_ZONES = Etc/GMT+12 Etc/GMT-14
ifeq ($(CI),true)
CMAKE_FLAGS += -DQUARLO_WERROR=ON
endif

# A value as one word of the shell, whatever it holds (spaces, quotes, '$',
# '*'): in single quotes, each quote of its own closed, escaped and opened
# again. Every path a recipe names goes through it; CMAKE_FLAGS and CXX are
# lists of words and stay as they are.
quote = '$(subst ','\'',$(1))'

# Provider locations are unset so the demo reads only its own home. The
# shell unsets them and starts the program, never `env`, which would read a
# program path holding '=' as one more variable to set.
DEMO_UNSET = unset CODEX_HOME CLAUDE_CONFIG_DIR KIMI_SHARE_DIR PI_HOME OPENCODE_DB \
  CHERRY_STUDIO_USER_DATA_DIR DEEPCHAT_USER_DATA_DIR MINIMAX_DATA_DIR MAVIS_DATA_DIR \
  XDG_CACHE_HOME XDG_DATA_HOME

.PHONY: deps build test demo install bench clean

deps:
	@scripts/install-deps

# Configuring again is cheap when nothing changed, and keeps the folder's
# settings what these targets promise even if it was configured otherwise.
build:
	@scripts/install-deps build
	cmake -S . -B $(call quote,$(BUILD)) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUARLO_TESTS=OFF -DQUARLO_SANITIZE= $(CMAKE_FLAGS)
	cmake --build $(call quote,$(BUILD)) -j $(JOBS)

test:
	@scripts/install-deps test
	cmake -S . -B $(call quote,$(TEST_BUILD)) -G Ninja -DCMAKE_BUILD_TYPE=Dev -DQUARLO_TESTS=ON \
	  -DQUARLO_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(call quote,$(TEST_BUILD)) -j $(JOBS)
	cd $(call quote,$(TEST_BUILD)) && ctest --output-on-failure -j $(JOBS)
	@for zone in $(FAR_ZONES); do \
	  [ "$$(TZ=$$zone date +%z)" != +0000 ] || { echo "time zone $$zone is not installed" >&2; exit 1; }; \
	  echo "== the tests again with TZ=$$zone"; \
	  (cd $(call quote,$(TEST_BUILD)) && TZ=$$zone ctest --output-on-failure -j $(JOBS)) || exit 1; \
	done

# The example SQLite stores are built from their SQL text into a copy of the
# example home, so the source tree holds no generated databases.
DEMO_HOME = $(CURDIR)/$(BUILD)/demo-home
demo: build
	@rm -rf -- $(call quote,$(DEMO_HOME)) && cp -R examples/home $(call quote,$(DEMO_HOME))
	@$(CXX) -std=c++20 -I. examples/stores/build.cpp -o $(call quote,$(BUILD)/demo-stores) -lsqlite3
	@$(call quote,$(BUILD)/demo-stores) examples/stores/opencode.sql \
	  $(call quote,$(DEMO_HOME)/.local/share/opencode/opencode.db)
	@$(call quote,$(BUILD)/demo-stores) examples/stores/zcode.sql \
	  $(call quote,$(DEMO_HOME)/.zcode/cli/db/db.sqlite)
	@$(call quote,$(BUILD)/demo-stores) examples/stores/cursor.sql \
	  $(call quote,$(DEMO_HOME)/Library/Application Support/Cursor/User/globalStorage/state.vscdb)
	@$(call quote,$(BUILD)/demo-stores) examples/stores/deepchat.sql \
	  $(call quote,$(DEMO_HOME)/Library/Application Support/DeepChat/app_db/agent.db)
	@$(call quote,$(BUILD)/demo-stores) examples/stores/cherry.sql \
	  $(call quote,$(DEMO_HOME)/Library/Application Support/CherryStudio/Data/cherrystudio.sqlite)
	@$(call quote,$(BUILD)/demo-stores) examples/stores/minimax.sql \
	  $(call quote,$(DEMO_HOME)/.minimax/v2/sqlite/runtime-state.sqlite)
	@cd $(call quote,$(DEMO_HOME)) && $(DEMO_UNSET) && HOME=$(call quote,$(DEMO_HOME)) \
	  $(call quote,$(CURDIR)/$(BUILD)/quarlo) --list --days 36500

# DESTDIR stages the files under another root (for packaging).
install: build
	DESTDIR=$(call quote,$(DESTDIR)) cmake --install $(call quote,$(BUILD)) --prefix $(call quote,$(PREFIX)) --strip

bench:
	@scripts/install-deps bench
	cmake -S . -B $(call quote,$(BUILD)) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUARLO_TESTS=OFF -DQUARLO_BENCH=ON -DQUARLO_SANITIZE= $(CMAKE_FLAGS)
	cmake --build $(call quote,$(BUILD)) -j $(JOBS)
	@set -e; for b in $(call quote,$(BUILD))/bench_*; do echo "== $$b"; "$$b"; done

clean:
	rm -rf -- $(call quote,$(BUILD)) $(call quote,$(TEST_BUILD)) build-tests build-sanitize-address \
	  build-sanitize-thread

# Entry points for a fresh Debian machine. `make demo` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# What the plug-ins, the renderer and the other command-line tools need (make demo, make install, make deb)...
DEMO_PACKAGES := cmake g++ make pkg-config ccache juce-modules-source libfftw3-dev libflac-dev libvorbis-dev \
            libogg-dev libpng-dev libjpeg-dev zlib1g-dev python3 patch fonts-dejavu-core
# ...and everything: the tests, the benchmarks, the sanitizer build and the fuzzers add theirs (make test).
PACKAGES := $(DEMO_PACKAGES) libgtest-dev libbenchmark-dev libebur128-dev liblilv-dev clang libclang-rt-14-dev llvm \
            xvfb xauth libx11-dev libx11-xcb1 fluidsynth fluid-soundfont-gm clang-format
# CPack's Debian generator finds the package's dependencies with dpkg-shlibdeps, and its binaries with file.
DEB_PACKAGES := $(DEMO_PACKAGES) dpkg-dev file
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
RENDER := $(BUILD)/tools/render/amberbow-render
# The plug-in formats and the renderer: all that `make demo` builds.
DEMO_TARGETS := AmberBow_VST3 AmberBow_LV2 AmberBow_Standalone amberbow-render
# What `make install` and `make deb` ship: the two bundles and the command-line programs.
INSTALL_TARGETS := $(DEMO_TARGETS) amberbow-viewer amberbow-snapshot
# `make install` puts the bundles into ~/.vst3 and ~/.lv2 and the programs into ~/.local/bin; with PREFIX
# (e.g. PREFIX=/usr/local) into PREFIX/lib/vst3, PREFIX/lib/lv2 and PREFIX/bin for everyone. Each install
# keeps a manifest (~/.local/share/qm-amber-bow, or PREFIX/share/qm-amber-bow) that `make uninstall` follows.
PREFIX ?=
INSTALL_SCRIPT = cmake -DBUILD_DIR=$(abspath $(BUILD)) -DPREFIX=$(PREFIX) -DMODE=$(1) -P cmake/InstallByManifest.cmake
# One clang build with the address and undefined-behaviour sanitizers serves the sanitizer run of the unit
# tests and the fuzzers (libFuzzer); FUZZ_SECONDS is each fuzz target's time.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 60
SAN_ENV := UBSAN_OPTIONS=print_stacktrace=1

.PHONY: all deps deps-demo deps-deb configure configure-demo build build-demo demo install uninstall deb presets-ab \
        snapshot test check-format bench sanitize-build sanitize fuzz check-ardour clean

all: build

# $(call install-missing,<packages>): installs those of the packages that are missing.
define install-missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

deps-demo:
	$(call install-missing,$(DEMO_PACKAGES))

deps-deb:
	$(call install-missing,$(DEB_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DAMBERBOW_TESTS=ON -DAMBERBOW_BENCH=ON

# A new build folder is configured without the tests and benchmarks (whose packages may be missing); one
# that `make test` has configured keeps them, and the demo's targets build from it all the same.
configure-demo: deps-demo
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD); \
	else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DAMBERBOW_TESTS=OFF -DAMBERBOW_BENCH=OFF; fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

build-demo: configure-demo
	cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS)

demo: build-demo
	@mkdir -p out
	$(RENDER) -o out/amberbow-demo.wav --match-loudness --report out/amberbow-demo-report.txt --plot out/amberbow-demo.png
	@echo
	@echo "Listen to out/amberbow-demo-input.wav (the phrase) and out/amberbow-demo.wav (processed, at the phrase's loudness);"
	@echo "out/amberbow-demo-report.txt lists the reduction per note, out/amberbow-demo.png draws the render."
	@echo "Plug-ins: $(BUILD)/source/AmberBow_artefacts/Release/{VST3,LV2,Standalone}; make install puts them into ~/.vst3 and ~/.lv2."

install: configure-demo
	cmake --build $(BUILD) -j$(JOBS) --target $(INSTALL_TARGETS)
	$(call INSTALL_SCRIPT,install)

uninstall:
	$(call INSTALL_SCRIPT,uninstall)

# A Debian package of the same files under /usr (lib/vst3, lib/lv2, bin), written to out/.
deb: configure-demo deps-deb
	cmake --build $(BUILD) -j$(JOBS) --target $(INSTALL_TARGETS)
	cpack --config $(BUILD)/CPackConfig.cmake -B $(abspath out)
	@rm -rf out/_CPack_Packages
	@ls out/*.deb

# Every factory preset over the recorded strings it was made for, at the input's loudness, beside the input:
# out/presets/violin.wav against out/presets/violin-Violin_Close_Mic.wav and so on.
presets-ab: configure
	cmake --build $(BUILD) -j$(JOBS) --target amberbow-render
	python3 tools/presets/preset_material.py out/presets
	@$(RENDER) --list-presets | sed -n 's/^factory  //p' | while read -r preset; do \
	    case "$$preset" in \
	        Viola) material=viola ;; Cello) material=cello ;; "String Section") material=strings ;; \
	        "Gentle Polish") material="violin viola cello strings" ;; *) material=violin ;; \
	    esac; \
	    for m in $$material; do \
	        $(RENDER) out/presets/$$m.wav --preset "$$preset" --match-loudness --quiet \
	            -o "out/presets/$$m-$$(echo "$$preset" | tr ' ' _).wav" | grep -E 'loudness|peak' ; \
	    done; \
	done

snapshot: build
	@mkdir -p out
	$(BUILD)/tools/snapshot/amberbow-snapshot -o out/panel.png
	$(BUILD)/tools/snapshot/amberbow-snapshot --view window --band 3 -o out/window.png

# The knob panel's tests paint real components: they get their own X server, and the fonts are
# DejaVu so text measures the same on every machine.
test: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j$(JOBS)

# Every C++ file as .clang-format lays it out (tools/check-format --fix rewrites those that differ).
check-format: deps
	tools/check-format

bench: build
	$(BUILD)/bench/amberbow_bench
	$(BUILD)/bench/amberbow_panel_bench
	$(BUILD)/bench/amberbow_eq_bench
	$(BUILD)/bench/amberbow_window_bench

sanitize-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DAMBERBOW_SANITIZE="address;undefined" -DAMBERBOW_FUZZ=ON -DAMBERBOW_BENCH=OFF
	$(SAN_ENV) cmake --build $(SAN_BUILD) -j$(JOBS)

sanitize: sanitize-build
	cd $(SAN_BUILD) && $(SAN_ENV) xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j$(JOBS)

fuzz: sanitize-build
	$(SAN_ENV) tests/fuzz/run $(SAN_BUILD) $(FUZZ_SECONDS)

# The plug-ins in a real host: headless Ardour 7 (Debian's ardour, installed when missing) inserts the LV2
# and the VST3, reloads the session and exports; logs and the comparison go to out/check-ardour/.
check-ardour: configure
	@dpkg -s ardour >/dev/null 2>&1 || { $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends ardour >/dev/null; }
	cmake --build $(BUILD) -j$(JOBS) --target AmberBow_LV2 AmberBow_VST3
	tests/ardour/check-ardour.sh $(BUILD) out/check-ardour

clean:
	rm -rf $(BUILD) $(SAN_BUILD) out

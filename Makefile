# Entry points for a fresh Debian machine. `make demo` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake g++ make pkg-config ccache juce-modules-source libfftw3-dev libgtest-dev libbenchmark-dev \
            libflac-dev libebur128-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev python3 \
            liblilv-dev clang libclang-rt-14-dev llvm xvfb xauth fonts-dejavu-core libx11-dev libx11-xcb1 \
            fluidsynth fluid-soundfont-gm patch
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
RENDER := $(BUILD)/tools/render/amberbow-render
# One clang build with the address and undefined-behaviour sanitizers serves the sanitizer run of the unit
# tests and the fuzzers (libFuzzer); FUZZ_SECONDS is each fuzz target's time.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 60
SAN_ENV := UBSAN_OPTIONS=print_stacktrace=1

.PHONY: all deps configure build demo presets-ab snapshot test bench sanitize-build sanitize fuzz check-ardour clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	@mkdir -p out
	$(RENDER) -o out/amberbow-demo.wav --match-loudness --report out/amberbow-demo-report.txt --plot out/amberbow-demo.png
	@echo
	@echo "Listen to out/amberbow-demo-input.wav (the phrase) and out/amberbow-demo.wav (processed, at the phrase's loudness);"
	@echo "out/amberbow-demo-report.txt lists the reduction per note, out/amberbow-demo.png draws the render."
	@echo "Plug-ins: $(BUILD)/source/AmberBow_artefacts/Release/{VST3,LV2,Standalone}"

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

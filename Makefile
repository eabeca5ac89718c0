# The README's commands. PYTHON=python3.14 uses an existing interpreter on the host instead of
# the provisioned Debian testing root.
PYTHON ?=
DEVENV := $(if $(PYTHON),env VELMORA_PYTHON=$(PYTHON) ,)tools/devenv
BUILD ?= build/dev

.PHONY: test demo bench check env clean
test:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) tools/test

demo:
	VELMORA_BUILD_DIR=$(BUILD) $(DEVENV) python3 demo/run_demo.py --out demo-output

env:
	tools/provision

clean:
	rm -rf build
